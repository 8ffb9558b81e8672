"""The experiment builds the model dashboard's pages on itself."""

import pytest

from vantrel.workflow import DataSet, Experiment

trainboard = pytest.importorskip("vantrel.dashboard.trainboard")


@pytest.fixture
def experiment():
    ds = DataSet.load("diabetes")
    ds.data_prepare(target_feature="target", task_type="Regression")
    ds.prepare_splits(test_ratio=0.2, cv_fold=5, random_state=0)
    return Experiment(ds, platform="colab")


def test_training_page_is_built_on_the_experiment(experiment, capsys):
    assert experiment.model_train() is None
    panel = experiment.training_panel
    assert isinstance(panel, trainboard.ModelTrainingPanel)
    assert panel.experiment is experiment and panel.DataSet is experiment.data
    assert panel.platform == "colab"
    assert list(panel.model_lis) == ["ebm", "gaminet", "reludnn"]
    assert dict(panel.model_name_list) == {"ebm": "EBM", "gaminet": "GAMI-Net", "reludnn": "ReLU-DNN"}


def test_tuning_page_is_built_on_the_experiment(experiment, capsys):
    assert experiment.model_tune() is None
    panel = experiment.tuning_panel
    assert isinstance(panel, trainboard.ModelTuningPanel)
    assert panel.experiment is experiment and panel.DataSet is experiment.data and panel.platform == "colab"
