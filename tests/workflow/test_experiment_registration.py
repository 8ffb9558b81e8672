"""Registering models brought from other libraries: fitted on the prepared
features as an array or as a frame, they report the feature names their
library kept, made up or rewrote. Those names stand for the prepared
features; a different number of features, or names that are really other
features, do not.

The prepared names hold blanks (the breast-cancer table's "mean radius"),
which LightGBM rewrites to "mean_radius"."""

import lightgbm
import numpy as np
import pandas as pd
import pytest
import xgboost
from interpret.glassbox import ExplainableBoostingClassifier
from sklearn.linear_model import LogisticRegression
from sklearn.pipeline import Pipeline, make_pipeline
from sklearn.preprocessing import StandardScaler

from vantrel.workflow import DataSet, Experiment, ModelPipeline


@pytest.fixture(scope="module")
def data():
    data = DataSet.load("breast_cancer")
    data.data_prepare(target_feature="target", task_type="Classification")
    data.preprocessing()
    data.prepare_splits(test_ratio=0.2, cv_fold=3, random_state=0)
    assert data.feature_names[0] == "mean radius"
    return data


def _lightgbm():
    # one thread: a few small trees fit at once, OpenMP's thread start would be most of the time
    return lightgbm.LGBMClassifier(n_estimators=5, verbose=-1, random_state=0, n_jobs=1)


MODELS = {
    "scikit-learn": lambda: LogisticRegression(max_iter=5000),
    "scikit-learn Pipeline": lambda: make_pipeline(StandardScaler(), LogisticRegression(max_iter=5000)),
    "xgboost": lambda: xgboost.XGBClassifier(n_estimators=5, random_state=0, n_jobs=1),
    "LightGBM": _lightgbm,
    "LightGBM in a Pipeline": lambda: make_pipeline(_lightgbm()),
    "EBM": lambda: ExplainableBoostingClassifier(interactions=0, max_rounds=20, random_state=0),
}


def _array(data):
    return data.train_x


def _frame(data):
    return pd.DataFrame(data.train_x, columns=data.feature_names)


def _numbered_frame(data):
    # a frame built from the array without naming its columns
    return pd.DataFrame(data.train_x)


def _column_frame(data):
    # LightGBM 4.5 and 4.6 name an unnamed array's columns so, and report them
    return pd.DataFrame(data.train_x, columns=["Column_%d" % i for i in range(data.train_x.shape[1])])


def _kept_names(model):
    # every LightGBM release keeps the names it fitted on in feature_name_;
    # as feature_names_in_ 4.5 and 4.6 report them always, 4.7 for frames only
    final = model.steps[-1][1] if isinstance(model, Pipeline) else model
    if isinstance(final, lightgbm.LGBMModel):
        return final.feature_name_
    return getattr(model, "feature_names_in_", None)


FITS = {"array": _array, "frame": _frame, "numbered frame": _numbered_frame, "Column_N frame": _column_frame}


@pytest.mark.parametrize("road", ["estimator", "ModelPipeline"])
@pytest.mark.parametrize("library, fit, reported", [
    ("scikit-learn", "array", None),
    ("scikit-learn", "frame", "mean radius"),
    ("scikit-learn Pipeline", "array", None),
    ("scikit-learn Pipeline", "frame", "mean radius"),
    ("xgboost", "array", None),
    ("xgboost", "frame", "mean radius"),
    ("xgboost", "numbered frame", "0"),
    ("LightGBM", "array", "Column_0"),
    ("LightGBM", "frame", "mean_radius"),
    ("LightGBM", "numbered frame", "0"),
    ("LightGBM", "Column_N frame", "Column_0"),
    ("LightGBM in a Pipeline", "array", "Column_0"),
    ("LightGBM in a Pipeline", "frame", "mean_radius"),
    ("LightGBM in a Pipeline", "Column_N frame", "Column_0"),
    ("EBM", "array", "feature_0000"),
    ("EBM", "frame", "mean radius"),
    ("EBM", "numbered frame", "0"),
])
def test_a_model_fitted_on_the_prepared_features_is_registered(data, library, fit, reported, road):
    model = MODELS[library]().fit(FITS[fit](data), data.train_y)
    names = _kept_names(model)
    assert (None if names is None else str(names[0])) == reported
    exp = Experiment(data)
    pipeline = exp.register_model(model if road == "estimator" else ModelPipeline(model, prefitted=True), name="m")
    assert exp.get_pipeline("m") is pipeline and pipeline.estimator is model
    # the analyses hand the model the prepared arrays
    test_row, = [row for row in exp.get_accuracy("m").get_scoring() if row[0] == "Test"]
    assert test_row[1] == pytest.approx(np.mean(model.predict(data.test_x) == data.test_y), abs=1e-6)


@pytest.mark.parametrize("library", list(MODELS))
def test_an_unfitted_pipeline_is_fitted_on_the_prepared_arrays_and_registered(data, library):
    # LightGBM 4.5 and 4.6 report "Column_0", ... for the arrays the pipeline is fitted on
    exp = Experiment(data)
    pipeline = exp.register_model(ModelPipeline(MODELS[library]()), name="m")
    assert exp.get_pipeline("m") is pipeline and pipeline.get_feature_names() == data.feature_names


def _reversed_frame(data):
    return _frame(data).iloc[:, ::-1]


def _fewer_columns(data):
    return _frame(data).iloc[:, :-1]


def _other_names(data):
    return _frame(data).rename(columns=lambda name: name.replace("mean", "median"))


def _fewer_column_names(data):
    return _column_frame(data).iloc[:, :-1]


@pytest.mark.parametrize("library", ["scikit-learn", "xgboost", "LightGBM", "EBM"])
@pytest.mark.parametrize("fit, reason", [
    (_reversed_frame, "it was fitted on the features ['worst%sfractal%sdimension'"),
    (_other_names, "it was fitted on the features ['median%sradius'"),
    (_fewer_columns, "it was fitted on 29 features, but the data set has 30 prepared features"),
    (_fewer_column_names, "it was fitted on 29 features, but the data set has 30 prepared features"),
], ids=["other order", "other names", "fewer features", "fewer made-up names"])
def test_a_model_fitted_on_other_features_is_refused(data, library, fit, reason):
    model = MODELS[library]().fit(fit(data), data.train_y)
    exp = Experiment(data)
    with pytest.raises(ValueError) as refused:
        exp.register_model(model, name="m")
    blank = "_" if library == "LightGBM" else " "
    assert reason.replace("%s", blank) in str(refused.value)
    assert list(exp.registered_pipeline) == []


# A data set built from pd.DataFrame(array): its columns are named 0, 1, ...,
# the very names libraries make up for the columns of an unnamed array. There
# they name the data set's own columns, the target's among them.

def _numbered_table(labels, target):
    # a two-class target in column `target`, read from two of the others
    rng = np.random.default_rng(0)
    df = pd.DataFrame(rng.normal(size=(300, 5)))
    first, second = [c for c in df.columns if c != target][1:3]
    df[target] = (df[first] - df[second] + 0.3 * rng.normal(size=300) > 0).astype(int)
    return df.rename(columns=labels)


def _numbered_data(frame, target, inactive):
    data = DataSet(frame)
    data.data_prepare(target_feature=target, inactive_feature=list(inactive), task_type="Classification")
    data.prepare_splits(test_ratio=0.2, cv_fold=3, random_state=0)
    return data


LABELS = {"int labels": lambda label: label, "text labels": str}

# data set: (target, excluded columns, column order); the model is fitted on
# the columns listed, by their labels in the frame
NUMBERED_WRONG = {
    "target first": ((0, (), None), [0, 1, 2, 3], "the target '0' among them"),
    "an excluded column": ((4, (2,), None), [0, 1, 2], "(the excluded column '2' among them)"),
    "shuffled order": ((4, (), [2, 0, 3, 1, 4]), [0, 1, 2, 3], "the prepared features are ['2', '0', '3', '1']"),
}


@pytest.mark.parametrize("library, labels", [
    (library, labels) for library in ["scikit-learn", "xgboost", "LightGBM", "EBM"] for labels in LABELS
    # scikit-learn keeps no names of a frame whose labels are numbers
    if (library, labels) != ("scikit-learn", "int labels")])
@pytest.mark.parametrize("case", list(NUMBERED_WRONG))
def test_a_model_fitted_on_other_columns_of_a_numbered_frame_is_refused(case, library, labels):
    (target, inactive, order), fitted, reason = NUMBERED_WRONG[case]
    label = LABELS[labels]
    df = _numbered_table(label, target)
    frame = df if order is None else df[[label(c) for c in order]]
    data = _numbered_data(frame, label(target), [label(c) for c in inactive])
    model = MODELS[library]().fit(frame.iloc[data.train_idx][[label(c) for c in fitted]], data.train_y)
    assert [str(n) for n in _kept_names(model)] == [str(c) for c in fitted]
    exp = Experiment(data)
    with pytest.raises(ValueError) as refused:
        exp.register_model(model, name="wrong")
    assert reason in str(refused.value)
    assert "names of the data set's own columns" in str(refused.value)
    assert list(exp.registered_pipeline) == []


def _prepared_columns(frame, data):
    # the frame's own columns that are the prepared features, in their order
    return frame.iloc[data.train_idx][[c for c in frame.columns if str(c) in data.feature_names]]


NUMBERED_RIGHT = {
    "prepared columns": ((0, (), None), _prepared_columns),
    "prepared columns of a shuffled frame": ((4, (), [2, 0, 3, 1, 4]), _prepared_columns),
    "prepared columns, one excluded": ((0, (2,), None), _prepared_columns),
    "array": ((0, (), None), lambda frame, data: data.train_x),
    "array, one excluded": ((4, (2,), None), lambda frame, data: data.train_x),
    # with the target last, the positions of the prepared array are the labels
    "numbered prepared array": ((4, (), None), lambda frame, data: pd.DataFrame(data.train_x)),
}


@pytest.mark.parametrize("labels", list(LABELS))
@pytest.mark.parametrize("library", ["scikit-learn", "xgboost", "LightGBM", "EBM"])
@pytest.mark.parametrize("case", list(NUMBERED_RIGHT))
def test_a_model_fitted_on_the_prepared_columns_of_a_numbered_frame_is_registered(case, library, labels):
    (target, inactive, order), fit = NUMBERED_RIGHT[case]
    label = LABELS[labels]
    df = _numbered_table(label, target)
    frame = df if order is None else df[[label(c) for c in order]]
    data = _numbered_data(frame, label(target), [label(c) for c in inactive])
    model = MODELS[library]().fit(fit(frame, data), data.train_y)
    exp = Experiment(data)
    pipeline = exp.register_model(model, name="right")
    assert exp.get_pipeline("right") is pipeline
    test_row, = [row for row in exp.get_accuracy("right").get_scoring() if row[0] == "Test"]
    assert test_row[1] == pytest.approx(np.mean(model.predict(data.test_x) == data.test_y), abs=1e-6)
    assert test_row[1] > 0.65  # it learnt the target from the right columns


@pytest.mark.filterwarnings("error:X does not have valid feature names:UserWarning")
def test_a_model_that_chooses_its_columns_by_name_or_by_position_is_registered(data):
    # fitted on a frame of the prepared features, its columns chosen by name:
    # the analyses give it frames of those names
    from sklearn.compose import make_column_transformer

    exp = Experiment(data)
    for name, columns in [("by name", ["mean radius", "mean texture"]), ("by position", [0, 1])]:
        model = make_pipeline(make_column_transformer((StandardScaler(), columns), remainder="passthrough"),
                              LogisticRegression(max_iter=5000)).fit(_frame(data), data.train_y)
        exp.register_model(model, name=name)
        test_row, = [row for row in exp.get_accuracy(name).get_scoring() if row[0] == "Test"]
        expected = np.mean(model.predict(pd.DataFrame(data.test_x, columns=data.feature_names)) == data.test_y)
        assert test_row[1] == pytest.approx(expected, abs=1e-6)
