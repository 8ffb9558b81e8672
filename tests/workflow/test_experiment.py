"""The experiment object: it owns a data set, runs every step mixin's set-up,
registers models and refuses the data steps that need a preparation."""

import pytest
from sklearn.ensemble import GradientBoostingRegressor

from vantrel.workflow import DataSet, Experiment, ModelPipeline
from vantrel.workflow.data_steps import DataSteps
from vantrel.workflow.experiment import Experiment as ExperimentClass


@pytest.fixture
def prepared():
    data = DataSet.load("diabetes")
    data.data_prepare(target_feature="target", task_type="Regression")
    data.preprocessing()
    data.prepare_splits(test_ratio=0.2, cv_fold=3, random_state=0)
    return data


def test_experiment_owns_its_data_and_sets_up_every_step(prepared):
    exp = Experiment(prepared, platform="colab")
    assert exp.data is prepared and exp.platform == "colab"
    assert exp.tableboard is None and exp.insightboard is None
    assert exp.training_panel is None and exp.tuning_panel is None
    assert list(exp.registered_pipeline) == [] and exp.res_inter == {}
    assert issubclass(ExperimentClass, DataSteps)


def test_experiment_needs_a_data_set():
    with pytest.raises(TypeError, match="data must be a DataSet"):
        Experiment(DataSet.load("diabetes").raw)


def test_registered_model_is_reached_by_name(prepared):
    exp = Experiment(prepared)
    model = GradientBoostingRegressor(n_estimators=5, random_state=0).fit(prepared.train_x, prepared.train_y)
    pipe = exp.register_model(model, name="gbm")
    assert isinstance(pipe, ModelPipeline) and exp.get_pipeline("gbm") is pipe
    assert pipe.get_feature_names() == prepared.feature_names
    assert (pipe.predict(prepared.test_x) == model.predict(prepared.test_x)).all()
    with pytest.raises(KeyError, match="'other' is not registered; registered models: \\['gbm'\\]"):
        exp.get_pipeline("other")


@pytest.mark.parametrize("step, match", [
    ("eda", "data_prepare"),
    ("data_config", "data_prepare_panel"),
])
def test_data_steps_that_need_a_preparation_say_so(step, match):
    exp = Experiment(DataSet.load("diabetes"))
    with pytest.raises(ValueError, match=match):
        getattr(exp, step)()
