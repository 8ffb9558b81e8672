"""Frames as users bring them: every column text or booleans (a passenger
list), and the integer column labels of ``pd.DataFrame(array)``."""

import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn import metrics
from sklearn.linear_model import LogisticRegression
from sklearn.tree import DecisionTreeClassifier

from vantrel.workflow import DataSet, Experiment

N = 240


def passengers(n=N, seed=0):
    """Class, age group, sex and survival, all as text; survival depends on
    sex and age so that a model has something to learn."""
    rng = np.random.default_rng(seed)
    sex = rng.choice(["male", "female"], n)
    age = rng.choice(["adult", "child"], n, p=[0.85, 0.15])
    chance = 0.15 + 0.6 * (sex == "female") + 0.2 * (age == "child")
    return pd.DataFrame({
        "class": rng.choice(["first", "second", "third", "crew"], n),
        "age": age,
        "sex": sex,
        "survived": np.where(rng.uniform(size=n) < chance, "yes", "no"),
    })


def flags(n=N, seed=1):
    """Booleans only, the target among them."""
    frame = passengers(n, seed)
    return pd.DataFrame({"child": frame["age"] == "child", "female": frame["sex"] == "female",
                         "crew": frame["class"] == "crew", "survived": frame["survived"] == "yes"})


def text_and_flags(n=N, seed=2):
    frame = passengers(n, seed)
    frame["female"] = frame.pop("sex") == "female"
    return frame[["class", "age", "female", "survived"]]


FRAMES = {"text": (passengers, ["no", "yes"]), "booleans": (flags, [False, True]),
          "text and booleans": (text_and_flags, ["no", "yes"])}


# ---- frames without a numeric column ----------------------------------------
@pytest.mark.parametrize("kind", list(FRAMES))
def test_a_frame_without_numbers_is_prepared_with_every_feature_categorical(kind):
    make, labels = FRAMES[kind]
    frame = make()
    ds = DataSet(frame)
    assert {v["type"] for v in ds.meta_info.values()} == {"categorical"}
    summary = ds.summary()
    assert summary["Numerical"].empty
    assert summary["Categorical"]["Name"].tolist() == list(frame.columns)

    ds.data_prepare(target_feature="survived", task_type="Classification")
    ds.preprocessing(normalize_strategy="minmax")
    ds.prepare_splits(test_ratio=0.25, cv_fold=3, random_state=0)
    assert ds.class_labels == labels
    np.testing.assert_array_equal(ds.y, (frame["survived"] == labels[1]).astype(int))
    features = list(frame.columns[:-1])
    assert ds.feature_names == features and ds.scaler_params == {}
    # each feature is the codes of its sorted levels, untouched by the scaling
    for j, name in enumerate(features):
        np.testing.assert_array_equal(ds.x[:, j], pd.factorize(frame[name], sort=True)[0])
    assert ds.test_y.mean() == pytest.approx(ds.y.mean(), abs=0.03)


@pytest.mark.parametrize("kind", list(FRAMES))
def test_a_frame_without_numbers_refuses_what_needs_numbers(kind):
    ds = DataSet(FRAMES[kind][0]())
    with pytest.raises(ValueError, match="a regression target must be numeric; target_feature 'survived'"):
        ds.data_prepare(target_feature="survived", task_type="Regression")
    with pytest.raises(ValueError, match="cannot be numerical"):
        ds.set_meta_info(ds.columns[0], "numerical")
    assert ds.x is None and ds.meta_info[ds.columns[0]]["type"] == "categorical"


def test_passenger_list_end_to_end(capsys):
    """The road a new user takes: the dashboards' default preparation, two
    models fitted on the prepared rows, registered, and their scores."""
    frame = passengers()
    ds = DataSet(frame)
    exp = Experiment(ds)
    exp.data_summary()
    exp.data_prepare_panel()
    # the default target is the last column; text of two classes is a classification
    assert (ds.target_feature, ds.task_type, ds.class_labels) == ("survived", "Classification", ["no", "yes"])
    assert ds.train_idx is not None and ds.feature_names == ["class", "age", "sex"]

    models = {"logistic": LogisticRegression(), "tree": DecisionTreeClassifier(max_depth=3, random_state=0)}
    for name, model in models.items():
        exp.register_model(model.fit(ds.train_x, ds.train_y), name=name)
    for name, model in models.items():
        scoring = exp.get_accuracy(name).get_scoring()
        header = exp.get_accuracy(name).get_metric()
        test = dict(zip(header, scoring[1][1:]))
        proba = model.predict_proba(ds.test_x)[:, 1]
        assert test["ACC"] == pytest.approx(metrics.accuracy_score(ds.test_y, model.predict(ds.test_x)), abs=1e-6)
        assert test["AUC"] == pytest.approx(metrics.roc_auc_score(ds.test_y, proba), abs=1e-6)
    # the model learnt the survival rule it was given
    assert exp.get_accuracy("logistic").get_scoring()[1][1] > 0.65
    board = exp.get_Regboard("ACC")
    assert sorted(board["Model"]) == ["logistic", "tree"]
    exp.data_config()
    exp.eda()


# ---- integer column labels ------------------------------------------------------
def numbered(n=60, seed=3):
    """``pd.DataFrame(array)``: columns labelled 0..4, the last one a 0/1 target."""
    rng = np.random.default_rng(seed)
    values = rng.normal(size=(n, 5))
    values[:, 4] = (values[:, 0] + rng.normal(scale=0.5, size=n) > 0).astype(float)
    return pd.DataFrame(values)


def _target_by_label(ds, label):
    ds.data_prepare(target_feature=label, task_type="Classification")
    assert ds.target_feature == "4" and ds.feature_names == ["0", "1", "2", "3"]


def _exclusion_by_label(ds, label):
    ds.data_prepare(inactive_feature=[label - 4, "Select"], target_feature="4", task_type="Classification")
    assert ds.inactive_feature == ["0", "Select"] and ds.feature_names == ["1", "2", "3"]


def _type_change_by_label(ds, label):
    ds.set_meta_info(label - 3, "categorical")
    assert ds.meta_info["1"]["type"] == "categorical"


@pytest.mark.parametrize("label", [4, np.int64(4)], ids=["int", "numpy int"])
@pytest.mark.parametrize("entry", [_target_by_label, _exclusion_by_label, _type_change_by_label],
                         ids=["target_feature", "inactive_feature", "set_meta_info"])
def test_a_column_is_taken_by_its_label_in_the_frame(entry, label):
    ds = DataSet(numbered())
    assert ds.columns == ["0", "1", "2", "3", "4"]
    entry(ds, label)


def test_a_column_taken_by_its_label_reaches_a_registered_model():
    # a pickled data set keeps the labels of its frame
    ds = pickle.loads(pickle.dumps(DataSet(numbered())))
    ds.data_prepare(inactive_feature=[3], target_feature=4, task_type="Classification")
    ds.prepare_splits(test_ratio=0.25, cv_fold=3, random_state=0)
    exp = Experiment(ds)
    model = LogisticRegression().fit(ds.train_x, ds.train_y)
    assert exp.register_model(model, name="m").get_feature_names() == ["0", "1", "2"]
    assert exp.get_accuracy("m").get_scoring()[1][1] > 0.6


@pytest.mark.parametrize("columns, call, match", [
    # the frame labels the column with text: say which text is meant
    ([0, 1, "4"], lambda ds: ds.data_prepare(target_feature=4),
     r"target_feature must be a column of the data set, got 4; the columns are named by text: "
     r"did you mean '4'\?"),
    ([0, 1, "4"], lambda ds: ds.set_meta_info(4, "categorical"),
     r"name must be a column of the data set, got 4; the columns are named by text: did you mean '4'\?"),
    ([0, 1, "4"], lambda ds: ds.data_prepare(inactive_feature=[4, 7], target_feature=0),
     r"inactive_feature names columns the data set does not have: \[4, 7\]; the columns are named by "
     r"text: did you mean '4' for 4\?"),
    # 1 and 1.0 are equal labels of two columns
    ([1, 1.0, 2], lambda ds: ds.data_prepare(target_feature=1),
     r"target_feature 1 matches more than one column of the data set: \['1', '1.0'\]; name the column by "
     r"its text"),
    ([1, 1.0, 2], lambda ds: ds.data_prepare(inactive_feature=[1], target_feature=2),
     r"inactive_feature entry 1 matches more than one column"),
    # a flag is not a column position, although True == 1
    ([0, 1, 2], lambda ds: ds.data_prepare(target_feature=True), "got True$"),
    ([0, 1, 2], lambda ds: ds.data_prepare(target_feature=[2]), r"got \[2\]$"),
    ([0, 1, 2], lambda ds: ds.data_prepare(target_feature=7), "got 7$"),
])
def test_a_label_that_names_no_single_column_is_refused_saying_why(columns, call, match):
    frame = pd.DataFrame(np.random.default_rng(0).normal(size=(20, 3)), columns=pd.Index(columns, dtype=object))
    ds = DataSet(frame)
    with pytest.raises(ValueError, match=match):
        call(ds)
    assert ds.x is None and {v["type"] for v in ds.meta_info.values()} == {"numerical"}
