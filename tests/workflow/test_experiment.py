"""The experiment object: it owns a data set, runs every step mixin's set-up,
registers models (only those every analysis can read, each tied to the
preparation of the data it was fitted on) and refuses the data steps that
need a preparation."""

import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import GradientBoostingClassifier, GradientBoostingRegressor, RandomForestClassifier
from sklearn.linear_model import LogisticRegression, RidgeClassifier

from vantrel.workflow import DataSet, Experiment, ModelPipeline
from vantrel.workflow.data_steps import DataSteps
from vantrel.workflow.experiment import Experiment as ExperimentClass


def _prepared(name, task):
    data = DataSet.load(name)
    data.data_prepare(target_feature="target", task_type=task)
    data.preprocessing()
    data.prepare_splits(test_ratio=0.2, cv_fold=3, random_state=0)
    return data


@pytest.fixture
def prepared():
    return _prepared("diabetes", "Regression")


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


# ---- what a model may be registered with ------------------------------------
def _classification():
    return _prepared("breast_cancer", "Classification")


def _unfitted(data):
    return GradientBoostingRegressor()


def _unfitted_pipeline(data):
    return ModelPipeline(GradientBoostingRegressor(), prefitted=True)


def _classifier_on_regression_rows(data):
    return RandomForestClassifier(n_estimators=5, random_state=0).fit(data.train_x, data.train_y > 140)


def _unfitted_classifier_pipeline(data):
    return ModelPipeline(RandomForestClassifier(n_estimators=5, random_state=0))


def _regressor_on_class_codes(data):
    return GradientBoostingRegressor(n_estimators=5, random_state=0).fit(data.train_x, data.train_y)


def _classifier_of_labels(data):
    labels = np.where(data.train_y == 1, "benign", "malignant")
    return LogisticRegression(max_iter=5000).fit(data.train_x, labels)


def _classifier_of_three_classes(data):
    first = data.train_x[:, 0]
    return LogisticRegression(max_iter=5000).fit(data.train_x, np.digitize(first, np.quantile(first, [0.3, 0.6])))


def _fewer_features(data):
    return GradientBoostingRegressor(n_estimators=5, random_state=0).fit(data.train_x[:, :3], data.train_y)


def _other_feature_names(data):
    frame = pd.DataFrame(data.train_x, columns=["f%d" % i for i in range(data.train_x.shape[1])])
    return GradientBoostingRegressor(n_estimators=5, random_state=0).fit(frame, data.train_y)


def _feature_names_in_another_order(data):
    frame = pd.DataFrame(data.train_x, columns=data.feature_names).iloc[:, ::-1]
    return GradientBoostingRegressor(n_estimators=5, random_state=0).fit(frame, data.train_y)


@pytest.mark.parametrize("task, make, error, reason", [
    ("Regression", _unfitted, ValueError,
     "model 'm' (GradientBoostingRegressor) cannot be registered: it is not fitted"),
    ("Regression", _unfitted_pipeline, ValueError,
     "model 'm' (GradientBoostingRegressor) cannot be registered: it is not fitted"),
    ("Regression", _classifier_on_regression_rows, ValueError,
     "model 'm' (RandomForestClassifier) cannot be registered: the data set is prepared for regression and the "
     "model is a classifier"),
    ("Regression", _unfitted_classifier_pipeline, ValueError,
     "model 'm' (RandomForestClassifier) cannot be registered: the data set is prepared for regression"),
    ("Classification", _regressor_on_class_codes, ValueError,
     "model 'm' (GradientBoostingRegressor) cannot be registered: the data set is prepared for classification "
     "and the model is a regressor"),
    ("Classification", _classifier_of_labels, ValueError,
     "it was fitted on the classes ['benign', 'malignant'], but the prepared target's classes are [0, 1]"),
    ("Classification", _classifier_of_three_classes, ValueError,
     "it was fitted on the classes [0, 1, 2], but the prepared target's classes are [0, 1]"),
    ("Regression", _fewer_features, ValueError, "it was fitted on 3 features, but the data set has 10"),
    ("Regression", _other_feature_names, ValueError,
     "it was fitted on the features ['f0', 'f1', 'f2', 'f3', 'f4', 'f5', 'f6', 'f7', 'f8', 'f9'], but the "
     "prepared features are ['age', 'sex', 'bmi', 'bp', 's1', 's2', 's3', 's4', 's5', 's6'], in this order"),
    ("Regression", _feature_names_in_another_order, ValueError, "it was fitted on the features ['s6', 's5'"),
])
def test_registration_refuses_a_model_no_analysis_can_read(prepared, task, make, error, reason):
    data = prepared if task == "Regression" else _classification()
    exp = Experiment(data)
    kept = GradientBoostingRegressor if task == "Regression" else GradientBoostingClassifier
    exp.register_model(kept(n_estimators=5, random_state=0).fit(data.train_x, data.train_y), name="kept")
    with pytest.raises(error) as refused:
        exp.register_model(make(data), name="m")
    assert reason in str(refused.value)
    assert list(exp.registered_pipeline) == ["kept"]


def test_registration_accepts_a_model_fitted_on_the_prepared_frame(prepared):
    exp = Experiment(prepared)
    frame = pd.DataFrame(prepared.train_x, columns=prepared.feature_names)
    model = GradientBoostingRegressor(n_estimators=5, random_state=0).fit(frame, prepared.train_y)
    assert exp.register_model(model, name="frame").estimator is model


# ---- a registered model belongs to one preparation of the data ------------------
def _model(data):
    return GradientBoostingRegressor(n_estimators=20, random_state=0).fit(data.train_x, data.train_y)


ANALYSES = {
    "get_accuracy": lambda exp: exp.get_accuracy("gbm"),
    "get_residual": lambda exp: exp.get_residual("bmi", "gbm"),
    "get_reliability": lambda exp: exp.get_reliability("gbm"),
    "get_resilience": lambda exp: exp.get_resilience("gbm"),
    "get_robust": lambda exp: exp.get_robust("gbm", ["bmi"], 0.1),
    "frailscan": lambda exp: exp.frailscan("gbm", fidx1="bmi", method="histogram"),
    "meaneffect_explain": lambda exp: exp.meaneffect_explain("gbm", "bmi"),
    "permutation_vi": lambda exp: exp.permutation_vi("gbm"),
    "local_explain": lambda exp: exp.local_explain(reg_model_name="gbm", method="LIME", sample_index=0),
    "model_explain": lambda exp: exp.model_explain("gbm"),
    "interpret_vi": lambda exp: exp.interpret_vi("relu"),
    "local_interpret": lambda exp: exp.local_interpret(reg_model_name="relu", sample_index=0),
    "model_diagnose": lambda exp: exp.model_diagnose("gbm"),
}


@pytest.mark.parametrize("change", [
    lambda data: data.preprocessing("standard"),
    lambda data: data.prepare_splits(test_ratio=0.2, cv_fold=3, random_state=1),
    lambda data: data.data_prepare(inactive_feature=["s6"], target_feature="target", task_type="Regression"),
], ids=["scaled again", "split again", "a feature dropped"])
def test_analyses_of_a_model_whose_preparation_changed_are_refused(prepared, change):
    from vantrel.workflow.models import ReluDNNRegressor

    exp = Experiment(prepared)
    exp.register_model(_model(prepared), name="gbm")
    relu = ReluDNNRegressor(hidden_layer_sizes=[8], max_epochs=5, random_state=0)
    exp.register_model(relu.fit(prepared.train_x, prepared.train_y), name="relu")
    change(prepared)
    if prepared.train_idx is None:
        prepared.prepare_splits(test_ratio=0.2, cv_fold=3, random_state=0)
    for what, analysis in ANALYSES.items():
        name = "relu" if "interpret" in what else "gbm"
        with pytest.raises(ValueError) as refused:
            analysis(exp)
        assert str(refused.value) == (
            "model %r was registered on another preparation of the data (features, scaling or train/test "
            "split have changed since); fit it on the current training rows and register it again" % name), what


def test_preparing_again_the_same_way_keeps_the_model_and_a_refit_registers_again(prepared):
    exp = Experiment(prepared)
    exp.register_model(_model(prepared), name="gbm")
    before = exp.get_accuracy("gbm").get_scoring()
    prepared.data_prepare(target_feature="target", task_type="Regression")
    prepared.preprocessing()
    prepared.prepare_splits(test_ratio=0.2, cv_fold=3, random_state=0)
    assert exp.get_accuracy("gbm").get_scoring() == before

    prepared.preprocessing("standard")
    with pytest.raises(ValueError, match="register it again"):
        exp.get_accuracy("gbm")
    # the stale entry makes way for the model fitted on the current rows
    refit = _model(prepared)
    exp.register_model(refit, name="gbm")
    assert exp.get_pipeline("gbm").estimator is refit
    scores = exp.get_accuracy("gbm").get_scoring()
    expected = np.mean((refit.predict(prepared.test_x) - prepared.test_y) ** 2)
    assert scores[1][1] == pytest.approx(expected, abs=1e-6)
    with pytest.raises(ValueError, match="already registered as 'gbm'"):
        exp.register_model(_model(prepared), name="gbm")


def test_a_pipeline_fitted_on_an_earlier_preparation_is_refused(prepared):
    exp = Experiment(prepared)
    pipeline = ModelPipeline(GradientBoostingRegressor(n_estimators=5, random_state=0)).fit(prepared)
    prepared.prepare_splits(test_ratio=0.3, cv_fold=3, random_state=0)
    with pytest.raises(ValueError, match="model 'gbm' cannot be registered: it was fitted on another "
                                         "preparation of the data"):
        exp.register_model(pipeline, name="gbm")
    assert list(exp.registered_pipeline) == []


def test_the_board_keeps_every_model_and_says_why_one_is_not_scored(prepared):
    exp = Experiment(prepared)
    exp.register_model(_model(prepared), name="old")
    prepared.prepare_splits(test_ratio=0.2, cv_fold=3, random_state=1)
    fresh = exp.register_model(_model(prepared), name="fresh")
    board = exp.get_Regboard("MSE")
    assert list(board.columns) == ["Model", "Family", "MSE", "Train MSE", "Note"]
    assert list(board["Model"]) == ["fresh", "old"]
    expected = np.mean((fresh.predict(prepared.test_x) - prepared.test_y) ** 2)
    assert board.loc[0, "MSE"] == pytest.approx(expected) and board.loc[0, "Note"] == ""
    assert np.isnan(board.loc[1, "MSE"]) and np.isnan(board.loc[1, "Train MSE"])
    assert board.loc[1, "Note"] == "not scored: fitted on another preparation of the data"


def test_the_board_marks_a_model_the_metric_cannot_score():
    data = _classification()
    exp = Experiment(data)
    exp.register_model(LogisticRegression(max_iter=5000).fit(data.train_x, data.train_y), name="logistic")
    exp.register_model(RidgeClassifier().fit(data.train_x, data.train_y), name="ridge")
    board = exp.get_Regboard("LogLoss")
    assert list(board["Model"]) == ["logistic", "ridge"] and np.isfinite(board.loc[0, "LogLoss"])
    assert board.loc[1, "Note"].startswith("not scored: AttributeError: ")
    assert "predict_proba" in board.loc[1, "Note"] and len(board.loc[1, "Note"]) <= 120
    assert list(exp.get_Regboard("ACC").columns) == ["Model", "Family", "ACC", "Train ACC"]
