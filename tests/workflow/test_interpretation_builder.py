"""The experiment builds the interpretation dashboard of a registered model."""

import pytest
from sklearn.linear_model import LinearRegression

from vantrel.workflow import DataSet, Experiment

insightboard = pytest.importorskip("vantrel.dashboard.insightboard")


@pytest.fixture(scope="module")
def experiment():
    ds = DataSet(DataSet.load("diabetes").raw.iloc[:200], name="diabetes")
    ds.data_prepare(target_feature="target", task_type="Regression")
    ds.prepare_splits(test_ratio=0.25, cv_fold=5, random_state=0)
    exp = Experiment(ds)
    exp.model_config_setting(gami_interactions=1)
    exp.custom_model_dict["g"] = exp.model_prepare()["gaminet"]
    exp.singlerun("g")
    exp.register_model(exp.custom_model_dict["g"]["pipeline"], name="g")
    exp.register_model(LinearRegression().fit(ds.train_x, ds.train_y), name="lin")
    return exp


def test_dashboard_is_built_for_a_registered_model(experiment, capsys):
    assert experiment.model_interpret("g") is None
    board = experiment.insightboard
    assert isinstance(board, insightboard.Insightboard)
    assert board.experiment is experiment and board.reg_model_name == "g"
    assert "g" in experiment.res_inter


@pytest.mark.parametrize("name, error, message", [
    ("ghost", KeyError, "'ghost' is not registered"),
    ("lin", ValueError, "'lin' .* no interpretable family"),
])
def test_dashboard_refuses_models_it_cannot_interpret(experiment, name, error, message):
    with pytest.raises(error, match=message):
        experiment.model_interpret(name)
