"""Bad data and bad settings reach the overfit and underfit fronts and the
detectors: each is refused with a message naming what is wrong, or gives a
sensible result; never a crash inside numpy or scikit-learn, nor a silent NaN."""

import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.neighbors import NearestNeighbors

from vantrel.diagnoser.gapprobe import HistogramDetector, OverFit, TreeDetector, UnderFit

METHODS = ["histogram", "tree"]
FRONTS = [OverFit, UnderFit]


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(4)
    x = rng.uniform(size=(300, 3))
    y = x[:, 0] + np.where(x[:, 1] > 0.7, rng.normal(size=300), 0.0)
    return x, y, LinearRegression().fit(x, y)


def with_value(y, value):
    y = y.copy()
    y[7] = value
    return y


def huge(y):
    # finite targets whose squared errors overflow
    return y * 1e300


DATA_CASES = [
    ("nan target", lambda x, y: (x, with_value(y, np.nan)), ValueError, "test_y holds NaN or infinite values"),
    ("inf target", lambda x, y: (x, with_value(y, np.inf)), ValueError, "test_y holds NaN or infinite values"),
    ("no rows", lambda x, y: (x[:0], y[:0]), ValueError, "test_x has no rows"),
    ("mismatched lengths", lambda x, y: (x, y[:-1]), ValueError, "test_y has 299 rows but test_x has 300"),
    ("one-dimensional", lambda x, y: (x[:, 0], y), ValueError, "test_x must be a two-dimensional array"),
    ("huge targets", lambda x, y: (x, huge(y)), ValueError, "scores of the test rows overflowed"),
    ("one row", lambda x, y: (x[:1], y[:1]), None, None),
    ("constant column", lambda x, y: (np.c_[np.ones(len(x)), x[:, 1:]], y), None, None),
]


@pytest.mark.parametrize("front", FRONTS)
@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("case, change, error, message", DATA_CASES, ids=[c[0] for c in DATA_CASES])
def test_front_bad_data(data, front, method, case, change, error, message, diagnose_after_fit):
    x, y, model = data
    test_x, test_y = change(x, y)
    f = front(model, method=method, min_support=5)
    out = diagnose_after_fit(f, (x, y, test_x, test_y), error, message)
    if error is not None:
        return
    assert out["regions"] == f"No {f.diag.mode} regions detected."


SETTING_CASES = [
    ("n_bins", 0, ["histogram"], "n_bins must be a positive integer, got 0"),
    ("n_bins", -3, ["histogram"], "n_bins must be a positive integer, got -3"),
    ("n_neighbors", 0, ["histogram", "tree"], "n_neighbors must be a positive integer, got 0"),
    ("n_neighbors", 1.5, ["histogram", "tree"], "n_neighbors must be an integer, got 1.5"),
    ("max_depth", 0, ["tree"], "max_depth must be a positive integer, got 0"),
    ("min_support", 0, ["tree"], "min_support must be a positive integer, got 0"),
    ("min_support", -1, ["histogram"], "min_support must be at least 0, got -1"),
    ("min_support", -1, ["tree"], "min_support must be a positive integer, got -1"),
]


@pytest.mark.parametrize("setting, value, methods, message", SETTING_CASES)
def test_front_refuses_bad_settings_where_read(data, setting, value, methods, message, diagnose_after_fit):
    x, y, model = data
    for method in METHODS:
        f = OverFit(model, method=method, **{setting: value})
        if method in methods:
            diagnose_after_fit(f, (x, y, x, y), (ValueError, TypeError), message)
        elif setting != "min_support":
            diagnose_after_fit(f, (x, y, x, y))


@pytest.mark.parametrize("method", METHODS)
def test_dataframes_and_series_give_the_array_result(data, method, assert_same_diagnosis):
    x, y, model = data
    rng = np.random.default_rng(0)
    train_y = y + rng.normal(scale=0.3, size=len(y))
    f = OverFit(model, method=method, min_support=5)
    f.fit(x, train_y, x[::-1], y[::-1])
    expected = f.diagnose("X0", "X1")
    frame = pd.DataFrame(x, columns=list("abc"))
    f = OverFit(model, method=method, min_support=5)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        f.fit(frame, pd.Series(train_y, index=np.arange(300) + 7), frame.iloc[::-1], pd.Series(y[::-1]))
        got = f.diagnose("X0", "X1")
    assert_same_diagnosis(got, expected)


@pytest.mark.parametrize("front", FRONTS)
def test_names_ids_and_order_of_calls(data, front):
    x, y, model = data
    f = front(model, feature_names=["age", "BMI2", "bp"])
    for call in (lambda: f.show("age"), lambda: f.diagnose("age")):
        with pytest.raises(NotFittedError, match=f"{front.__name__} has no results yet: call fit first."):
            call()
    f.fit(x, y, x, y)
    with pytest.raises(ValueError, match=r"'BMI'.*\['age', 'BMI2', 'bp'\]"):
        f.show("BMI")
    with pytest.raises(IndexError, match="feature_id1=3 is out of range for 3 features"):
        f.diagnose(feature_id0=0, feature_id1=3)


@pytest.mark.parametrize("cls", [HistogramDetector, TreeDetector])
def test_detectors_before_analyze_and_with_a_lone_name(data, cls):
    x, y, model = data
    d = cls(model, mode="Overfit")
    for call in (d.global_visualize, d.diagnose):
        with pytest.raises(AttributeError, match=f"{cls.__name__} has no results yet: call analyze first."):
            call()
    with pytest.raises(TypeError, match="fnames must be a list of one or two feature names"):
        d.analyze(x, y, x, y, "X0")


def test_nan_in_a_tree_slicing_column_is_refused(data):
    x, y, _ = data
    d = TreeDetector(LinearRegression(), mode="Overfit", threshold=0.0)
    gaps = np.abs(y - y.mean())
    x = x.copy()
    x[3, 2] = np.nan
    with pytest.raises(ValueError, match="Slicing feature 'X2' holds NaN or infinite values"):
        d.fit(x, gaps, ["X2"])


def test_one_class_labels_give_no_regions(data):
    x, _, _ = data
    model = LogisticRegression().fit(x, (x[:, 0] > 0.5).astype(int))
    ones = np.ones(len(x), dtype=int)
    for method in METHODS:
        f = UnderFit(model, method=method, min_support=5)
        f.fit(x, ones, x, ones)
        out = f.diagnose("X0")
        assert np.isfinite(out["threshold"])


class PositionsAsNone(HistogramDetector):
    def get_index(self, x, lb1, ub1, lb2=None, ub2=None, right=False):
        return None


def test_get_index_that_returns_none_is_named(data):
    x, y, model = data
    with pytest.raises(TypeError, match=r"PositionsAsNone.get_index returned None; it must return an array"):
        PositionsAsNone(model, mode="Overfit", min_support=5).analyze(x, y, x, y, ["X0"])


class CountingNeighbours(NearestNeighbors):
    searches = 0

    def kneighbors(self, *args, **kwargs):
        type(self).searches += 1
        return super().kneighbors(*args, **kwargs)


@pytest.mark.parametrize("front", FRONTS)
def test_neighbour_search_runs_once_per_fit(data, front, monkeypatch):
    from vantrel.diagnoser import gapprobe

    monkeypatch.setattr(gapprobe, "NearestNeighbors", CountingNeighbours)
    CountingNeighbours.searches = 0
    x, y, model = data
    x = x.copy()
    noisy = y + np.random.default_rng(1).normal(scale=0.2, size=len(y))
    f = front(model, method="histogram", min_support=5)
    f.fit(x[:150], noisy[:150], x[150:], y[150:])
    first = [f.diagnose("X0")["regions"], f.diagnose("X1", "X0")["regions"]]
    f.show("X2")
    assert CountingNeighbours.searches == 1
    fresh = front(model, method="histogram", min_support=5)
    fresh.fit(x[:150], noisy[:150], x[150:], y[150:])
    again = fresh.diagnose("X0")["regions"]
    assert CountingNeighbours.searches == 2
    assert str(again) == str(first[0])
    # rows changed in place are searched afresh
    f.test_x[0, 0] += 0.5
    f.diagnose("X0")
    assert CountingNeighbours.searches == 3
