"""The data set: construction, summary, feature types, preparation, scaling,
splits, display names and metrics; refused calls leave it as it was and
readers cannot change it."""

import copy
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression, Ridge

from vantrel.workflow import DataSet

RNG = np.random.default_rng(0)
N = 80


def mixed_frame(n=N):
    rng = np.random.default_rng(1)
    return pd.DataFrame({
        "age": rng.normal(40, 10, n),
        "income": rng.uniform(1000, 5000, n),
        "city": rng.choice(["Oslo", "Rome", "Lima"], n),
        "flag": rng.integers(0, 2, n),
        "label": rng.choice(["no", "yes"], n),
        "y": rng.normal(size=n),
    })


def snapshot(ds):
    """Everything a data set holds, as plain values."""
    state = {"columns": ds.columns, "types": {k: v["type"] for k, v in ds.meta_info.items()},
             "data": ds.data.copy(), "target": ds.target_feature, "task": ds.task_type,
             "active": ds.active_feature, "inactive": ds.inactive_feature,
             "labels": ds.class_labels, "strategy": ds.normalize_strategy,
             "scaler": dict(ds.scaler_params), "ratio": ds.test_ratio, "folds": ds.cv_fold,
             "seed": ds.random_state}
    for name in ("x", "y", "active_all_data", "train_idx", "test_idx"):
        value = getattr(ds, name)
        state[name] = None if value is None else value.copy()
    state["cv"] = None if ds.train_idx is None else [(a.copy(), b.copy()) for a, b in ds.cv_splits]
    return state


def assert_same(a, b):
    assert a.keys() == b.keys()
    for key in a:
        if key == "cv" and a[key] is not None:
            assert all(np.array_equal(p, q) and np.array_equal(r, s)
                       for (p, r), (q, s) in zip(a[key], b[key])), key
        elif isinstance(a[key], np.ndarray):
            # missing values count as equal to each other
            assert pd.DataFrame(a[key]).equals(pd.DataFrame(b[key])), key
        else:
            assert a[key] == b[key], key


@pytest.fixture
def ready():
    ds = DataSet(mixed_frame())
    ds.data_prepare(inactive_feature=["label"], target_feature="y", task_type="Regression")
    ds.preprocessing(normalize_strategy="minmax")
    ds.prepare_splits(test_ratio=0.25, cv_fold=4, random_state=3)
    return ds


# ---- construction and summary ----------------------------------------------
def test_types_summary_and_shape_follow_the_columns():
    ds = DataSet(mixed_frame())
    assert ds.columns == ["age", "income", "city", "flag", "label", "y"]
    assert {k: v["type"] for k, v in ds.meta_info.items()} == {
        "age": "numerical", "income": "numerical", "city": "categorical",
        "flag": "categorical", "label": "categorical", "y": "numerical"}
    assert ds.data.shape == (N, 6) and ds.data[0, 2] in ("Oslo", "Rome", "Lima")
    s = ds.summary()
    assert list(s) == ["Numerical", "Categorical", "Shape"]
    assert s["Numerical"].iloc[:, 0].tolist() == ["age", "income", "y"]
    assert s["Categorical"].iloc[:, 0].tolist() == ["city", "flag", "label"]
    assert s["Shape"] == "80 rows x 6 columns"
    row = s["Numerical"].set_index("Name").loc["income"]
    assert row["Min"] == pytest.approx(mixed_frame()["income"].min(), abs=1e-4)
    assert s["Categorical"].set_index("Name").loc["city", "Levels"] == 3

    ds.set_meta_info("flag", "numerical")
    ds.set_meta_info("age", "categorical")
    s = ds.summary()
    assert s["Numerical"]["Name"].tolist() == ["income", "flag", "y"]
    assert s["Categorical"]["Name"].tolist() == ["age", "city", "label"]
    assert ds.meta_info["flag"]["type"] == "numerical"


@pytest.mark.parametrize("column, levels, top", [
    (pd.Categorical(["a", "b", "b", "b"] * (N // 4), categories=["a", "b", "zz"]), 2, ("b", 60)),
    (pd.Categorical(["a", None, "c", "c"] * (N // 4), categories=["d", "c", "b", "a"]), 2, ("c", 40)),
    # ratings 1 to 5 of which three were given
    (pd.Categorical([1, 2, 3, 2] * (N // 4), categories=[1, 2, 3, 4, 5], ordered=True), 3, (2, 40)),
    (pd.Series(["x", "y", None, "x"] * (N // 4), dtype="string"), 2, ("x", 40)),
], ids=["unused category", "unused categories and missing values", "unused ratings", "string with missing"])
def test_levels_are_the_values_the_rows_hold(column, levels, top):
    frame = mixed_frame()
    frame["c"] = column
    ds = DataSet(frame)
    ds.set_meta_info("c", "categorical")
    row = ds.summary()["Categorical"].set_index("Name").loc["c"]
    assert (row["Levels"], row["Top"], row["Top Count"]) == (levels, *top)
    assert row["Missing"] == frame["c"].isna().sum()
    # the preparation holds as many levels, the missing values' own level aside
    ds.data_prepare(target_feature="y")
    codes = ds.x[:, ds.feature_names.index("c")]
    assert np.unique(codes[frame["c"].notna().to_numpy()]).size == levels


@pytest.mark.parametrize("name, rows, target_type", [
    ("diabetes", 442, "numerical"),
    ("breast_cancer", 569, "categorical"),
    ("wine", 178, "numerical"),
])
def test_bundled_data_sets(name, rows, target_type):
    ds = DataSet.load(name)
    assert ds.data.shape[0] == rows and ds.columns[-1] == "target"
    assert ds.meta_info["target"]["type"] == target_type


@pytest.mark.parametrize("frame, error, match", [
    (pd.DataFrame(), ValueError, "empty"),
    (pd.DataFrame({"a": []}), ValueError, "empty"),
    (pd.DataFrame([[1.0, 2.0]], columns=[1, "1"]), ValueError, "duplicated"),
    (pd.DataFrame({" ": [1.0], "y": [2.0]}), ValueError, "blank"),
    (np.zeros((3, 2)), TypeError, "frame must be a pandas DataFrame"),
])
def test_bad_frames_are_refused(frame, error, match):
    with pytest.raises(error, match=match):
        DataSet(frame)


def test_unknown_bundled_name_is_refused():
    with pytest.raises(ValueError, match="name must be one of"):
        DataSet.load("california_housing")


@pytest.mark.parametrize("name, kind, match", [
    ("nope", "numerical", "name must be a column"),
    ("Select", "numerical", "name must be a column"),
    (["age"], "numerical", "name must be a column"),
    ("age", "Type", "type must be"),
    ("city", "numerical", "holds text"),
])
def test_refused_type_change_changes_nothing(ready, name, kind, match):
    before = snapshot(ready)
    with pytest.raises(ValueError, match=match):
        ready.set_meta_info(name, kind)
    assert_same(before, snapshot(ready))


# ---- preparation ---------------------------------------------------------------
def test_regression_preparation():
    ds = DataSet(mixed_frame())
    ds.data_prepare(inactive_feature=["income", "Select", "y"], target_feature="y", task_type="Regression")
    assert ds.active_feature == ds.feature_names == ["age", "city", "flag", "label"]
    assert ds.inactive_feature == ["income", "Select", "y"]
    assert ds.x.shape == (N, 4) and ds.active_all_data.shape == (N, 5)
    np.testing.assert_array_equal(ds.active_all_data[:, -1], mixed_frame()["y"].to_numpy())
    # categorical columns become sorted level codes, numerical ones stay as they are
    np.testing.assert_array_equal(ds.x[:, 1], pd.factorize(mixed_frame()["city"], sort=True)[0])
    np.testing.assert_array_equal(ds.x[:, 0], mixed_frame()["age"].to_numpy())
    ds.set_meta_info("age", "categorical")
    ds.data_prepare(target_feature="y", task_type="Regression")
    np.testing.assert_array_equal(ds.x[:, 0], pd.factorize(mixed_frame()["age"], sort=True)[0])
    assert ds.train_idx is None
    with pytest.raises(ValueError, match="prepare_splits"):
        ds.train_x


def test_classification_encodes_two_classes_and_stratifies():
    ds = DataSet(mixed_frame(200))
    ds.data_prepare(inactive_feature=[], target_feature="label", task_type="Classification")
    assert ds.class_labels == ["no", "yes"]
    np.testing.assert_array_equal(ds.y, (mixed_frame(200)["label"] == "yes").astype(int))
    ds.prepare_splits(test_ratio=0.3, cv_fold=3, random_state=0)
    assert ds.test_y.mean() == pytest.approx(ds.y.mean(), abs=0.03)
    for train, valid in ds.cv_splits:
        assert ds.y[valid].mean() == pytest.approx(ds.y.mean(), abs=0.06)


@pytest.mark.parametrize("change, kwargs, match", [
    (None, dict(target_feature="y", task_type="Task Type"), "task_type must be"),
    (None, dict(target_feature="Select", task_type="Regression"), "target_feature must be a column"),
    (None, dict(target_feature=["y"], task_type="Regression"), "target_feature must be a column"),
    (None, dict(target_feature="y", task_type="Regression", inactive_feature=[["age"]]),
     "inactive_feature names columns"),
    (None, dict(target_feature="y", task_type="Regression", inactive_feature=["agee"]),
     "inactive_feature names columns"),
    (None, dict(target_feature="y", task_type="Regression", inactive_feature="age"),
     "inactive_feature must be a list"),
    (None, dict(target_feature="y", task_type="Regression",
                inactive_feature=["age", "income", "city", "flag", "label"]), "no feature is left"),
    (None, dict(target_feature="city", task_type="Regression"), "must be numeric"),
    (None, dict(target_feature="city", task_type="Classification"), "exactly two classes"),
    ("nan_target", dict(target_feature="y", task_type="Regression"), "missing values"),
    ("one_class", dict(target_feature="label", task_type="Classification"), "exactly two classes"),
    ("inf_feature", dict(target_feature="y", task_type="Regression"), "infinite"),
])
def test_refused_preparation_changes_nothing(change, kwargs, match):
    frame = mixed_frame()
    if change == "nan_target":
        frame.loc[5, "y"] = np.nan
    elif change == "one_class":
        frame["label"] = "yes"
    elif change == "inf_feature":
        frame.loc[3, "age"] = np.inf
    ds = DataSet(frame)
    ds.data_prepare(inactive_feature=["label", "age", "y"], target_feature="flag",
                    task_type="Classification")
    ds.preprocessing(normalize_strategy="standard")
    ds.prepare_splits(test_ratio=0.2, cv_fold=3, random_state=1)
    before = snapshot(ds)
    with pytest.raises(ValueError, match=match):
        ds.data_prepare(**kwargs)
    assert_same(before, snapshot(ds))


def test_missing_feature_values_are_filled_and_counted():
    frame = mixed_frame()
    frame.loc[[1, 2], "age"] = np.nan
    frame.loc[4, "city"] = None
    ds = DataSet(frame)
    ds.data_prepare(target_feature="y", task_type="Regression")
    assert ds.missing_filled == {"age": 2, "city": 1}
    assert ds.x[1, 0] == np.nanmedian(frame["age"]) and ds.x[4, 2] == 3
    assert not np.isnan(ds.x).any()
    assert ds.summary()["Numerical"].set_index("Name").loc["age", "Missing"] == 2


def test_active_all_data_holds_the_data_as_they_are():
    frame = mixed_frame()
    frame.loc[[1, 2], "age"] = np.nan
    frame["city"] = frame["city"].astype("string")
    frame.loc[4, "city"] = None
    frame["member"] = pd.array([True, False, None] * (N // 3) + [True] * (N % 3), dtype="boolean")
    frame["mixed"] = pd.Series([1, "b"] * (N // 2) + [1] * (N % 2), dtype=object)
    ds = DataSet(frame)
    ds.data_prepare(target_feature="label", task_type="Classification")
    ds.preprocessing(normalize_strategy="standard")
    values, levels = ds.active_all_data, ds.active_levels
    assert ds.active_feature == ["age", "income", "city", "flag", "y", "member", "mixed"]
    # numbers stay numbers beside the text columns, not one Python object each
    assert values.dtype == np.float64 and values.shape == (N, 8) and not values.flags.writeable
    column = dict(zip(ds.active_feature + ["label"], values.T))
    # numbers before scaling, missing ones missing (not the median the model reads)
    np.testing.assert_array_equal(column["age"], frame["age"].to_numpy())
    np.testing.assert_array_equal(column["income"], frame["income"].to_numpy())
    assert set(levels) == {"city", "flag", "member", "mixed", "label"}

    def named(name):
        codes = column[name]
        present = ~np.isnan(codes)
        return np.where(present, np.asarray(levels[name], dtype=object)[np.where(present, codes, 0).astype(int)],
                        None), present

    # levels by the codes the model reads (in ascending order of the levels),
    # named by active_levels; missing ones NaN
    for name in ("city", "flag", "member"):
        names, present = named(name)
        assert (~present).sum() == frame[name].isna().sum()
        assert names[present].tolist() == frame[name][present].tolist()
        np.testing.assert_array_equal(column[name][present], ds.x[present, ds.active_feature.index(name)])
    assert list(levels["city"]) == ["Lima", "Oslo", "Rome"] and list(levels["member"]) == [False, True]
    # labels of several kinds keep their own values, in the order the model codes them
    assert list(levels["mixed"]) == [1, "b"] and named("mixed")[0][:2].tolist() == [1, "b"]
    # the target by the codes of y, named by the class labels
    np.testing.assert_array_equal(column["label"], ds.y)
    assert list(levels["label"]) == ds.class_labels == ["no", "yes"]


def test_active_all_data_of_numbers_only_is_a_float_array():
    ds = DataSet(mixed_frame()[["age", "income", "y"]])
    ds.data_prepare(target_feature="y", task_type="Regression")
    ds.preprocessing()
    assert ds.active_all_data.dtype == np.float64 and dict(ds.active_levels) == {}
    np.testing.assert_array_equal(ds.active_all_data, mixed_frame()[["age", "income", "y"]].to_numpy())
    # a new preparation reads the data afresh
    ds.set_meta_info("income", "categorical")
    ds.data_prepare(target_feature="age", task_type="Regression")
    income = mixed_frame()["income"].to_numpy()
    assert ds.active_all_data.dtype == np.float64
    np.testing.assert_array_equal(ds.active_levels["income"][ds.active_all_data[:, 0].astype(int)], income)
    np.testing.assert_array_equal(ds.active_all_data[:, -1], mixed_frame()["age"].to_numpy())


def test_an_ordered_categorical_is_coded_in_the_order_of_its_categories():
    sizes = pd.Categorical(["small", "large", "mid", None, "mid"] * 4, categories=["small", "mid", "large"],
                           ordered=True)
    ds = DataSet(pd.DataFrame({"size": sizes, "y": np.arange(20.0)}))
    ds.data_prepare(target_feature="y")
    assert list(ds.active_levels["size"]) == ["small", "mid", "large"]
    np.testing.assert_array_equal(ds.active_all_data[:5, 0], [0, 2, 1, np.nan, 1])
    # the codes the model reads: missing values are one more level there
    np.testing.assert_array_equal(ds.x[:5, 0], [0, 2, 1, 3, 1])


def test_active_all_data_reads_a_feature_by_the_type_it_has_now():
    # the exploratory charts go by meta_info: a type changed after the
    # preparation (say on the data dashboard) reads the values that way
    frame = mixed_frame()
    frame["day"] = pd.Series(pd.date_range("2019-03-01", periods=N, freq="D")).where(frame.index % 9 != 0)
    ds = DataSet(frame)
    ds.set_meta_info("day", "categorical")
    ds.data_prepare(target_feature="label", task_type="Classification")
    x, day = ds.x.copy(), ds.active_feature.index("day")

    def day_one():
        return ds.active_levels["day"][int(ds.active_all_data[1, day])]

    assert day_one() == pd.Timestamp("2019-03-02") and np.isnan(ds.active_all_data[0, day])
    ds.set_meta_info("day", "numerical")
    days = ds.active_all_data[:, day]
    np.testing.assert_array_equal(days, (frame["day"] - pd.Timestamp("1970-01-01")).dt.days.to_numpy(float))
    assert "day" not in ds.active_levels
    assert not ds.active_all_data.flags.writeable and ds.active_all_data is ds.active_all_data
    ds.set_meta_info("day", "categorical")
    assert day_one() == pd.Timestamp("2019-03-02")
    # the prepared features stay as they were prepared
    np.testing.assert_array_equal(ds.x, x)


# ---- scaling and splits -------------------------------------------------------
def test_scaling_touches_numerical_features_only_and_starts_from_raw_values():
    ds = DataSet(mixed_frame())
    ds.data_prepare(target_feature="y", task_type="Regression")
    raw = ds.x.copy()
    ds.preprocessing(normalize_strategy="minmax")
    num = [ds.active_feature.index(c) for c in ("age", "income")]
    cat = [ds.active_feature.index(c) for c in ("city", "flag", "label")]
    assert ds.x[:, num].min() == 0 and ds.x[:, num].max() == 1
    np.testing.assert_array_equal(ds.x[:, cat], raw[:, cat])
    # the data as they are hold no scaled values
    np.testing.assert_array_equal(ds.active_all_data[:, num], raw[:, num])
    ds.preprocessing(normalize_strategy="standard")
    np.testing.assert_allclose(ds.x[:, num].mean(axis=0), 0, atol=1e-12)
    np.testing.assert_allclose(ds.x[:, num].std(axis=0), 1)
    offset, scale = ds.scaler_params["age"]
    np.testing.assert_allclose(ds.x[:, num[0]] * scale + offset, raw[:, num[0]])


@pytest.mark.parametrize("name, now", [("age", "categorical"), ("city", "numerical"), ("flag", "numerical")])
def test_a_type_changed_after_preparing_waits_for_the_next_preparation(name, now):
    frame = mixed_frame()
    frame["city"] = frame["city"].map({"Lima": 1, "Oslo": 2, "Rome": 3}).astype(str)
    ds = DataSet(frame)
    ds.data_prepare(inactive_feature=["label"], target_feature="y", task_type="Regression")
    before = ds.feature_types
    assert before == [ds.meta_info[f]["type"] for f in ds.feature_names]
    prepared_id = ds.preparation_id
    ds.set_meta_info(name, now)
    assert ds.meta_info[name]["type"] == now
    # the prepared values, their types and their identity stay as prepared,
    # and scaling goes by the same types as the values it scales
    assert ds.feature_types == before and ds.preparation_id == prepared_id
    ds.preprocessing(normalize_strategy="minmax")
    scaled = [f for f, kind in zip(ds.feature_names, before) if kind == "numerical"]
    assert sorted(ds.scaler_params) == sorted(scaled)
    column = ds.x[:, ds.feature_names.index(name)]
    assert column.max() <= 1 if before[ds.feature_names.index(name)] == "numerical" else column.max() >= 1
    ds.data_prepare(inactive_feature=["label"], target_feature="y", task_type="Regression")
    assert ds.feature_types[ds.feature_names.index(name)] == now


def test_the_types_of_a_preparation_are_part_of_its_identity():
    # codes 0, 1, 2 of three levels and the numbers 0, 1, 2 are the same values
    frame = pd.DataFrame({"k": [0, 1, 2, 1, 0, 2] * 5, "y": np.arange(30.0)})
    ds = DataSet(frame)
    ds.data_prepare(target_feature="y")
    ds.prepare_splits(test_ratio=0.2, cv_fold=2, random_state=0)
    numbers, x = ds.preparation_id, ds.x.copy()
    ds.set_meta_info("k", "categorical")
    ds.data_prepare(target_feature="y")
    ds.prepare_splits(test_ratio=0.2, cv_fold=2, random_state=0)
    np.testing.assert_array_equal(ds.x, x)
    assert ds.preparation_id != numbers


def test_constant_feature_scales_to_zero():
    frame = mixed_frame()
    frame["age"] = 7.0
    ds = DataSet(frame)
    ds.set_meta_info("age", "numerical")
    ds.data_prepare(target_feature="y", task_type="Regression")
    ds.preprocessing()
    assert (ds.x[:, 0] == 0).all()


def test_splits_are_disjoint_repeatable_and_cover_all_rows(ready):
    tr, te = ready.train_idx, ready.test_idx
    assert len(te) == 20 and len(tr) == 60 and not set(tr) & set(te)
    np.testing.assert_array_equal(np.sort(np.r_[tr, te]), np.arange(N))
    np.testing.assert_array_equal(ready.train_x, ready.x[tr])
    np.testing.assert_array_equal(ready.test_y, ready.y[te])
    assert len(ready.cv_splits) == 4
    np.testing.assert_array_equal(np.sort(np.concatenate([v for _, v in ready.cv_splits])), tr)
    again = DataSet(mixed_frame())
    again.data_prepare(inactive_feature=["label"], target_feature="y", task_type="Regression")
    again.prepare_splits(test_ratio=0.25, cv_fold=4, random_state=3)
    np.testing.assert_array_equal(again.test_idx, te)


@pytest.mark.parametrize("method, kwargs, match", [
    ("preprocessing", dict(normalize_strategy="robust"), "normalize_strategy"),
    ("prepare_splits", dict(test_ratio=0), "test_ratio"),
    ("prepare_splits", dict(test_ratio=1.0), "test_ratio"),
    ("prepare_splits", dict(test_ratio="0.2"), "test_ratio"),
    ("prepare_splits", dict(cv_fold=1), "cv_fold"),
    ("prepare_splits", dict(cv_fold=True), "cv_fold"),
    ("prepare_splits", dict(cv_fold=2.5), "cv_fold"),
    ("prepare_splits", dict(test_ratio=0.99, cv_fold=5), "too few"),
    ("prepare_splits", dict(random_state="seed"), "random_state"),
])
def test_refused_scaling_or_split_changes_nothing(ready, method, kwargs, match):
    before = snapshot(ready)
    with pytest.raises(ValueError, match=match):
        getattr(ready, method)(**kwargs)
    assert_same(before, snapshot(ready))


# ---- finite values whose arithmetic overflows -----------------------------------
def overflowing_frame():
    """The mixed frame with a column "huge" of finite values near +-1.5e308:
    their range, sum and spread exceed the largest float."""
    frame = mixed_frame()
    rng = np.random.default_rng(2)
    frame["huge"] = rng.choice([-1.0, 1.0], N) * rng.uniform(1.4e308, 1.6e308, N)
    return frame


def test_summary_of_values_near_the_largest_float_is_finite_and_right():
    frame = overflowing_frame()
    table = DataSet(frame).summary()["Numerical"].set_index("Name")
    scaled = frame["huge"] / 1e308
    assert table.loc["huge", "Mean"] == pytest.approx(float(scaled.mean() * 1e308), rel=1e-12)
    assert table.loc["huge", "Std"] == pytest.approx(float(scaled.std() * 1e308), rel=1e-12)
    assert table.loc["huge", "Max"] == float(frame["huge"].max())
    # ordinary columns keep the plain statistics
    assert table.loc["income", "Mean"] == round(frame["income"].mean(), 4)
    assert table.loc["income", "Std"] == round(frame["income"].std(), 4)


@pytest.mark.parametrize("kwargs, match", [
    (dict(target_feature="y", task_type="Regression"), "feature 'huge' cannot be prepared: its values range"),
    (dict(target_feature="huge", task_type="Regression", inactive_feature=["y"]),
     "target_feature 'huge' cannot be prepared: its values range"),
])
def test_preparation_refuses_a_column_whose_range_overflows(kwargs, match):
    ds = DataSet(overflowing_frame())
    ds.data_prepare(inactive_feature=["huge"], target_feature="y", task_type="Regression")
    ds.preprocessing(normalize_strategy="minmax")
    ds.prepare_splits(test_ratio=0.2, cv_fold=3, random_state=0)
    assert np.isfinite(ds.x).all()
    before = snapshot(ds)
    with pytest.raises(ValueError, match=match):
        ds.data_prepare(**kwargs)
    assert_same(before, snapshot(ds))


@pytest.mark.parametrize("column, values", [
    ("wide", np.linspace(0.0, 1e160, N)),  # its squared deviations overflow
    ("level", np.full(N, 1e307)),  # its sum overflows
])
def test_standard_scaling_refuses_a_feature_whose_statistics_overflow(column, values):
    frame = mixed_frame()
    frame[column] = values
    ds = DataSet(frame)
    ds.set_meta_info(column, "numerical")
    ds.data_prepare(inactive_feature=["label"], target_feature="y", task_type="Regression")
    ds.preprocessing(normalize_strategy="minmax")
    assert np.isfinite(ds.x).all() and ds.x[:, ds.active_feature.index(column)].max() <= 1
    before = snapshot(ds)
    with pytest.raises(ValueError, match="normalize_strategy 'standard' cannot scale feature '%s'" % column):
        ds.preprocessing(normalize_strategy="standard")
    assert_same(before, snapshot(ds))


@pytest.mark.parametrize("method", ["preprocessing", "prepare_splits"])
def test_steps_need_a_preparation_first(method):
    with pytest.raises(ValueError, match="data_prepare"):
        getattr(DataSet(mixed_frame()), method)()


# ---- readers cannot change it -----------------------------------------------------
def test_readers_cannot_change_the_data_set(ready):
    before = snapshot(ready)
    for name in ("data", "x", "y", "active_all_data", "train_idx", "test_idx"):
        with pytest.raises(ValueError, match="read-only"):
            getattr(ready, name)[0] = 0
    with pytest.raises(TypeError):
        ready.meta_info["age"] = {"type": "categorical"}
    with pytest.raises(TypeError):
        ready.meta_info["age"]["type"] = "categorical"
    with pytest.raises(TypeError):
        ready.truncated_columns_dict[10]["age"] = "a"
    ready.columns.append("extra")
    ready.feature_names.clear()
    raw, numerical = ready.raw, ready.summary()["Numerical"]
    raw.loc[0, "age"] = -1
    numerical.iloc[0, 1] = 99
    list(ready.scoring)
    plain = ready.meta_info.copy()
    plain["age"]["type"] = "categorical"
    ready.train_x[:] = 0
    assert_same(before, snapshot(ready))


READ_ONLY, NEW_COPY = "read-only", "a new writeable copy at every read"
ARRAYS = {
    "data": READ_ONLY, "x": READ_ONLY, "y": READ_ONLY, "active_all_data": READ_ONLY,
    "train_idx": READ_ONLY, "test_idx": READ_ONLY,
    "cv_splits": READ_ONLY,  # each fold's row numbers
    "train_x": NEW_COPY, "train_y": NEW_COPY, "test_x": NEW_COPY, "test_y": NEW_COPY,
}


def arrays_read(ds, name):
    value = getattr(ds, name)
    return [rows for fold in value for rows in fold] if name == "cv_splits" else [value]


@pytest.mark.parametrize("name", list(ARRAYS))
def test_every_array_is_read_only_or_a_copy_whose_writes_leave_the_data_set_unchanged(ready, name):
    before = snapshot(ready)
    first = arrays_read(ready, name)
    if ARRAYS[name] == READ_ONLY:
        for array in first:
            assert not array.flags.writeable
            with pytest.raises(ValueError, match="read-only"):
                array[0] = 0
        return
    (array,) = first
    kept = [a for a in (ready.data, ready.x, ready.y, ready.active_all_data) if a is not None]
    assert array.flags.writeable and not any(np.shares_memory(array, a) for a in kept)
    unchanged = array.copy()
    array[...] = -7
    (again,) = arrays_read(ready, name)
    assert again is not array and np.array_equal(again, unchanged)
    assert_same(before, snapshot(ready))


def test_what_the_steps_record_is_handed_out_as_copies():
    frame = mixed_frame(200)
    frame.loc[3, "age"] = np.nan
    ds = DataSet(frame)
    ds.data_prepare(inactive_feature=["y"], target_feature="label", task_type="Classification")
    ds.preprocessing(normalize_strategy="minmax")
    ds.prepare_splits(test_ratio=0.3, cv_fold=3, random_state=0)
    before, identity = snapshot(ds), ds.preparation_id
    filled, scaled = ds.missing_filled, ds.scaler_params
    assert filled == {"age": 1} and scaled
    ds.class_labels[0] = "maybe"
    ds.missing_filled["age"] = 99
    ds.scaler_params.clear()
    ds.prepare_splits(test_ratio=0.3, cv_fold=3, random_state=0)
    assert_same(before, snapshot(ds))
    assert ds.class_labels == ["no", "yes"] and list(ds.active_levels["label"]) == ["no", "yes"]
    assert (ds.missing_filled, ds.scaler_params, ds.preparation_id) == (filled, scaled, identity)


@pytest.mark.parametrize("duplicate", [copy.deepcopy, lambda ds: pickle.loads(pickle.dumps(ds))])
def test_copies_are_independent_and_keep_their_live_view(ready, duplicate):
    twin = duplicate(ready)
    view = twin.meta_info
    twin.set_meta_info("age", "categorical")
    assert view["age"]["type"] == "categorical" and ready.meta_info["age"]["type"] == "numerical"
    assert_same(snapshot(ready), snapshot(duplicate(ready)))
    with pytest.raises(ValueError, match="read-only"):
        twin.x[0, 0] = 1


def test_a_data_set_pickled_with_prepared_values_to_explore_reads_the_data_afresh(ready):
    state = pickle.loads(pickle.dumps(ready)).__dict__
    # as data sets were pickled when they explored the prepared values
    del state["_active_types"]
    state["_all"] = np.column_stack([ready.x, ready.y])
    old = DataSet.__new__(DataSet)
    old.__setstate__(state)
    assert old.active_all_data.tolist() == ready.active_all_data.tolist()
    assert not old.active_all_data.flags.writeable


def test_a_data_set_pickled_before_it_kept_the_types_of_its_preparation(ready):
    state = pickle.loads(pickle.dumps(ready)).__dict__
    del state["_prepared_types"]
    old = DataSet.__new__(DataSet)
    old.__setstate__(state)
    assert old.feature_types == ready.feature_types == ["numerical", "numerical", "categorical", "categorical"]


def test_meta_info_is_a_live_view():
    ds = DataSet(mixed_frame())
    view = ds.meta_info
    ds.set_meta_info("flag", "numerical")
    assert view["flag"]["type"] == "numerical" and ds.meta_info is view


# ---- display names and metrics ----------------------------------------------------
@pytest.mark.parametrize("width", [10, 15])
def test_shortened_names_fit_and_stay_unique(width):
    names = ["mean radius of the cell", "mean radius of the core", "mean radius",
             "mean radi..", "mean radius of t~1", "x" * width, "target"]
    frame = pd.DataFrame({n: RNG.normal(size=5) for n in names})
    short = DataSet(frame).truncated_columns_dict[width]
    assert set(short) == set(names)
    assert all(len(s) <= width for s in short.values())
    assert len(set(short.values())) == len(names)
    assert short["target"] == "target" and short["x" * width] == "x" * width


@pytest.mark.parametrize("target, task, model, keys", [
    ("y", "Regression", Ridge(), ["MSE", "MAE", "R2"]),
    ("label", "Classification", LogisticRegression(), ["ACC", "AUC", "F1", "LogLoss"]),
])
def test_scoring_lists_the_default_metric_first(target, task, model, keys):
    ds = DataSet(mixed_frame(150))
    ds.data_prepare(target_feature=target, task_type=task)
    ds.preprocessing()
    ds.prepare_splits()
    assert list(ds.scoring) == keys
    model.fit(ds.train_x, ds.train_y)
    scores = {k: scorer(model, ds.test_x, ds.test_y) for k, scorer in ds.scoring.items()}
    assert all(np.isfinite(v) for v in scores.values())


def test_scoring_needs_a_task():
    with pytest.raises(ValueError, match="data_prepare"):
        DataSet(mixed_frame()).scoring
