"""Bad data and bad settings reach the weak-spot front and the slicers:
each is refused with a message naming what is wrong, or gives a sensible
result; never a crash inside numpy or scikit-learn, nor a silent NaN."""

import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.tree import DecisionTreeRegressor

from vantrel.diagnoser.frailscan import (EnsembleTreeSlicing, HDRSlicing, HistogramSlicing, ManualSlicing,
                                         TreeSlicing, WeakSpot)

METHODS = ["histogram", "hdr", "tree", "xgb"]


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(3)
    x = rng.uniform(size=(300, 3))
    y = x[:, 0] + np.where(x[:, 1] > 0.7, rng.normal(size=300), 0.0)
    return x, y, LinearRegression().fit(x, y)


def with_nan(y):
    y = y.copy()
    y[7] = np.nan
    return y


def with_inf(y):
    y = y.copy()
    y[7] = -np.inf
    return y


def strings_in_slicing_column(x):
    x = x.astype(object)
    x[:, 0] = "a"
    return x


# (case, change of (x, y), error, message); None means a sensible result.
DATA_CASES = [
    ("nan target", lambda x, y: (x, with_nan(y)), ValueError, "test_y holds NaN or infinite values"),
    ("inf target", lambda x, y: (x, with_inf(y)), ValueError, "test_y holds NaN or infinite values"),
    ("no rows", lambda x, y: (x[:0], y[:0]), ValueError, "has no rows"),
    ("mismatched lengths", lambda x, y: (x, y[:-1]), ValueError, "300 rows but test_y has 299 values"),
    ("one-dimensional", lambda x, y: (x[:, 0], y), ValueError, "two-dimensional"),
    ("huge targets", lambda x, y: (x, y * 1e300), ValueError, "overflowed"),
    ("one row", lambda x, y: (x[:1], y[:1]), None, None),
    ("constant column", lambda x, y: (np.c_[np.ones(len(x)), x[:, 1:]], y), None, None),
]


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("case, change, error, message", DATA_CASES, ids=[c[0] for c in DATA_CASES])
def test_weakspot_bad_data(data, method, case, change, error, message, diagnose_after_fit):
    x, y, model = data
    test_x, test_y = change(x, y)
    w = WeakSpot(model, method=method, min_support=5)
    out = diagnose_after_fit(w, (x, y, test_x, test_y), error, message)
    if error is not None:
        return
    assert out["regions"] == "No weak regions detected."


# (setting, value, methods that read it, message)
# The rows of the table that a hand-given slice meets the same way.
MANUAL_CASES = [c for c in DATA_CASES if c[0] in ("nan target", "inf target", "huge targets", "no rows")]


@pytest.mark.parametrize("side", ["test", "train"])
@pytest.mark.parametrize("case, change, error, message", MANUAL_CASES, ids=[c[0] for c in MANUAL_CASES])
def test_manual_slicing_bad_data(data, side, case, change, error, message):
    x, y, model = data
    bad_x, bad_y = change(x, y)
    args = (x, y, bad_x, bad_y) if side == "test" else (bad_x, bad_y, x, y)
    with pytest.raises(error, match=message.replace("test_y", side + "_y")):
        ManualSlicing(model).analyze(*args, slice_config={"X0": {"lb": 0.2, "ub": 0.8}})
    with pytest.raises(error, match=message.replace("test_y", "y")):
        ManualSlicing(model).evaluate(bad_x, bad_y, {})


SETTING_CASES = [
    ("n_bins", 0, ["histogram"], "n_bins must be a positive integer, got 0"),
    ("n_bins", -3, ["histogram"], "n_bins must be a positive integer, got -3"),
    ("n_bins", 2.5, ["histogram"], "n_bins must be an integer, got 2.5"),
    ("n_estimators", 0, ["xgb"], "n_estimators must be a positive integer, got 0"),
    ("n_estimators", -2, ["xgb"], "n_estimators must be a positive integer, got -2"),
    ("max_depth", 0, ["tree"], "max_depth must be a positive integer, got 0"),
    ("min_support", 0, ["tree"], "min_support must be a positive integer, got 0"),
    ("min_support", -1, ["histogram", "hdr", "xgb"], "min_support must be at least 0, got -1"),
    ("min_support", -1, ["tree"], "min_support must be a positive integer, got -1"),
]


@pytest.mark.parametrize("setting, value, methods, message", SETTING_CASES)
def test_weakspot_refuses_bad_settings_where_read(data, setting, value, methods, message, diagnose_after_fit):
    x, y, model = data
    for method in METHODS:
        w = WeakSpot(model, method=method, **{setting: value})
        if method in methods:
            diagnose_after_fit(w, (x, y, x, y), (ValueError, TypeError), message)
        elif setting != "min_support":
            diagnose_after_fit(w, (x, y, x, y))


def test_two_feature_histogram_reads_n_bins_too(data):
    x, y, model = data
    with pytest.raises(ValueError, match="n_bins must be a positive integer"):
        HDRSlicing(model, n_bins=0).fit(x, y, ["X0", "X1"])
    with pytest.raises(ValueError, match="kde_subsample_size must be a positive integer"):
        HDRSlicing(model, kde_subsample_size=0).fit(x, y, ["X0"])


@pytest.mark.parametrize("method", METHODS)
def test_dataframes_and_series_give_the_array_result(data, method, assert_same_diagnosis):
    x, y, model = data
    frames = (pd.DataFrame(x, columns=list("abc")), pd.Series(y, index=np.arange(300) + 1000))
    w = WeakSpot(model, method=method, min_support=5)
    w.fit(x, y, x, y)
    expected = w.diagnose("X0", "X1")
    w = WeakSpot(model, method=method, min_support=5)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # a model fitted without column names
        w.fit(*frames, *frames)
        got = w.diagnose("X0", "X1")
    assert_same_diagnosis(got, expected)


@pytest.mark.parametrize("cls", [HistogramSlicing, HDRSlicing, TreeSlicing, EnsembleTreeSlicing])
def test_slicers_accept_frames_and_integer_columns(data, cls):
    x, y, model = data
    xi = np.round(x * 8).astype(int)
    s = cls(model, min_support=5)
    table = s.analyze(pd.DataFrame(xi), pd.Series(y), pd.DataFrame(xi), pd.Series(y), ["X0"])
    assert isinstance(s.x, np.ndarray) and isinstance(s.y, np.ndarray)
    assert not isinstance(table, str) and np.isfinite(table["Gap"]).all()
    assert xi[:, 0].min() <= table["[X0"].min() and np.nanmax(table.filter(["X0)", "X0]"])) <= xi[:, 0].max()


@pytest.mark.parametrize("method", METHODS)
def test_names_ids_and_order_of_calls(data, method):
    x, y, model = data
    w = WeakSpot(model, method=method, feature_names=["age", "BMI2", "bp"])
    for call in (lambda: w.show("age"), lambda: w.diagnose("age")):
        with pytest.raises(NotFittedError, match="WeakSpot has no results yet: call fit first."):
            call()
    w.fit(x, y, x, y)
    with pytest.raises(ValueError, match=r"'BMI'.*\['age', 'BMI2', 'bp'\]"):
        w.show("BMI")
    with pytest.raises(IndexError, match="feature_id1 3 is out of range for 3 features"):
        w.diagnose(feature_id0=0, feature_id1=3)


@pytest.mark.parametrize("cls", [HistogramSlicing, HDRSlicing, TreeSlicing, EnsembleTreeSlicing])
def test_slicers_before_analyze_and_with_a_lone_name(data, cls):
    x, y, model = data
    s = cls(model)
    for call in (s.global_visualize, s.diagnose, lambda: s.local_visualize(0)):
        with pytest.raises(AttributeError, match=f"{cls.__name__} has no results yet: call analyze first."):
            call()
    with pytest.raises(TypeError, match=r"fnames must be a list .* got the string 'X0'; write \['X0'\]"):
        s.analyze(x, y, x, y, "X0")


@pytest.mark.parametrize("cls", [TreeSlicing, HistogramSlicing, HDRSlicing])
def test_nan_in_a_slicing_column_is_refused(data, cls):
    x, y, _ = data
    x = x.copy()
    x[4, 1] = np.nan
    model = DecisionTreeRegressor(max_depth=3).fit(x, y)  # predicts with NaN
    with pytest.raises(ValueError, match="Slicing feature 'X1' holds NaN or infinite values"):
        cls(model, min_support=5).fit(x, y, ["X1"])
    cls(model, min_support=5).fit(x, y, ["X0"])  # other columns may hold NaN


def test_strings_in_the_slicing_column_are_refused(data):
    x, y, _ = data
    xs = strings_in_slicing_column(x)

    class FirstColumnBlind(LinearRegression):
        def predict(self, x):
            return super().predict(np.asarray(x[:, 1:], dtype=float))

    model = FirstColumnBlind().fit(x[:, 1:], y)
    with pytest.raises(ValueError, match="Slicing feature 'X0' is not numeric"):
        HistogramSlicing(model).fit(xs, y, ["X0"])


@pytest.mark.parametrize("method", METHODS)
def test_one_class_labels_give_a_finite_result(data, method):
    x, _, _ = data
    labels = (x[:, 0] > 0.5).astype(int)
    model = LogisticRegression().fit(x, labels)
    ones = np.ones(len(x), dtype=int)
    w = WeakSpot(model, method=method, min_support=5)
    w.fit(x, ones, x, ones)
    out = w.diagnose("X0")
    assert np.isfinite(out["threshold"])
    if not isinstance(out["regions"], str):
        assert np.isfinite(out["regions"]["Gap"]).all()


class PositionsAsNone(HistogramSlicing):
    def get_index(self, x, lb1, ub1, lb2=None, ub2=None, right=False):
        return None


def test_get_index_that_returns_none_is_named(data):
    x, y, model = data
    with pytest.raises(TypeError, match=r"PositionsAsNone.get_index returned None; it must return an array"):
        PositionsAsNone(model, min_support=5).fit(x, y, ["X0"])


def test_booster_surrogate_runs_on_one_thread_for_small_data(data):
    x, y, model = data
    seen = []

    s = EnsembleTreeSlicing(model, min_support=5)
    fit = s.tree_estimator.fit

    def recording_fit(*args, **kwargs):
        seen.append(s.tree_estimator.get_params()["n_jobs"])
        return fit(*args, **kwargs)

    s.tree_estimator.fit = recording_fit
    s.analyze(x, y, x, y, ["X0", "X1"])
    assert seen == [1] and s.tree_estimator.get_params()["n_jobs"] is None
