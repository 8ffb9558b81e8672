"""The WeakSpot front: argument parsing, slicer choice, cut-off line and display."""

import numpy as np
import pytest
from sklearn.linear_model import LinearRegression

from vantrel.diagnoser import frailscan
from vantrel.diagnoser.frailscan import WeakSpot

NAMES = ["X0", "X1", "X2", "X3", "X4", "X5"]


@pytest.fixture(scope="module")
def small_regression():
    rng = np.random.default_rng(11)
    x = rng.uniform(0, 10, size=(200, 3))
    y = x[:, 0] + rng.normal(0, 1, 200)
    return LinearRegression().fit(x, y), x, y


@pytest.mark.parametrize(
    "args, expected",
    [
        (("X3", None, None, None), ["X3"]),
        ((None, None, 2, None), ["X2"]),
        (("X2", None, 5, None), ["X2"]),
        ((None, None, 0, None), ["X0"]),
        (("", None, None, None), [""]),
        ((None, "X1", 4, 5), ["X4", "X1"]),
        ((None, None, 4, 0), ["X4", "X0"]),
        (("X1", "X1", None, None), ["X1", "X1"]),
        ((None, None, -1, None), ["X5"]),
    ],
)
def test_parse_params(args, expected):
    assert WeakSpot(None, feature_names=NAMES).parse_params(*args) == expected


@pytest.mark.parametrize(
    "args, error, match",
    [
        ((None, "X1", None, 1), ValueError, "Please specify feature_name0 or feature_id0."),
        ((None, None, 6, None), IndexError, "feature_id0 6"),
        (("X0", None, None, -7), IndexError, "feature_id1 -7"),
    ],
)
def test_parse_params_errors(args, error, match):
    with pytest.raises(error, match=match):
        WeakSpot(None, feature_names=NAMES).parse_params(*args)


def test_constructor_stores_settings():
    w = WeakSpot("est")
    assert (w.estimator, w.feature_names, w.threshold_ratio, w.method) == ("est", None, 1.2, "tree")
    assert (w.n_bins, w.max_depth, w.n_estimators, w.min_support) == (10, 3, 50, 20)
    assert WeakSpot.__doc__ is None


@pytest.mark.parametrize("method", ["Tree", "gbdt", None])
def test_fit_refuses_an_unknown_method(small_regression, method):
    model, x, y = small_regression
    w = WeakSpot(model, method=method)
    with pytest.raises(ValueError, match="'tree', 'hdr', 'xgb' or 'histogram'"):
        w.fit(x, y, x, y)
    assert not hasattr(w, "diag") and not hasattr(w, "train_x")


@pytest.mark.parametrize(
    "shapes, match",
    [
        (((200, 3), 199, (200, 3), 200), "train_x has 200 rows but train_y has 199"),
        (((200, 3), 200, (50, 3), 40), "test_x has 50 rows but test_y has 40"),
        (((200, 3), 200, (50, 2), 50), "train_x has 3 columns but test_x has 2"),
        (((200,), 200, (50, 3), 50), "train_x must be a two-dimensional array"),
    ],
)
def test_fit_refuses_mismatched_arrays(small_regression, shapes, match):
    model = small_regression[0]
    arrays = [np.zeros(s) for s in shapes]
    with pytest.raises(ValueError, match=match):
        WeakSpot(model).fit(*arrays)
