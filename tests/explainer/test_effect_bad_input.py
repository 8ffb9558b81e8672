"""Both effect explainers on bad data: a clear error naming the argument, or
a sensible result, never a grid of NaN or an error from deep inside the
outside routines."""

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression
from sklearn.tree import DecisionTreeRegressor

from vantrel.explainer.ale import ALE
from vantrel.explainer.meaneffect import Meaneffect

RNG = np.random.default_rng(0)
X = RNG.normal(size=(60, 3))
Y = X[:, 0] + X[:, 1] * X[:, 2]


def with_value(value, row=3, col=0):
    out = X.copy()
    out[row, col] = value
    return out


def constant_first():
    out = X.copy()
    out[:, 0] = 1.0
    return out


@pytest.fixture(scope="module")
def tree():
    return DecisionTreeRegressor(max_depth=3, random_state=0).fit(X, Y)


def explain(cls, model, data, feature="x0", **settings):
    explainer = cls(model, **settings)
    explainer.fit(data)
    return explainer.explain(feature)


BAD = [
    # (case, data, settings, feature, error, message)
    ("nan", with_value(np.nan), {}, "x0", ValueError, "feature_name0='x0': its column of X holds NaN or infinite values \\(row 3\\)"),
    ("inf", with_value(-np.inf), {}, "x0", ValueError, "holds NaN or infinite values"),
    ("empty", X[:0], {}, "x0", ValueError, "X has 0 rows"),
    ("1-D", X[:, 0], {}, "x0", ValueError, "X must be a two-dimensional array"),
    ("text", X.astype(str), {}, "x0", TypeError, "X must hold numbers only"),
    ("objects", np.array([["a", 1.0, 2.0]] * 5, dtype=object), {}, "x0", TypeError, "X must hold numbers only"),
    ("unknown name", X, {}, "zz", ValueError, "feature_name0='zz' is not one of the feature names"),
    ("grid 0", X, {"grid": 0}, "x0", ValueError, "grid must be a positive integer, got 0"),
    ("grid -3", X, {"grid": -3}, "x0", ValueError, "grid must be a positive integer, got -3"),
    ("grid 2.5", X, {"grid": 2.5}, "x0", TypeError, "grid must be a positive integer"),
    ("names too few", X, {"feature_names": ["a", "b"]}, "a", ValueError, "feature_names holds 2 names but X has 3 columns"),
]


@pytest.mark.parametrize("cls", [Meaneffect, ALE])
@pytest.mark.parametrize("case, data, settings, feature, error, message", BAD, ids=[b[0] for b in BAD])
def test_bad_data_is_refused_naming_the_argument(cls, tree, case, data, settings, feature, error, message):
    with pytest.raises(error, match=message):
        explain(cls, tree, data, feature, **settings)


@pytest.mark.parametrize("case, data, message", [
    ("one row", X[:1], "X has 1 rows; accumulated local effects need at least two rows"),
    ("constant", constant_first(), "feature_name0='x0': its column of X is constant"),
])
def test_ale_needs_spread_in_the_explained_feature(tree, case, data, message):
    with pytest.raises(ValueError, match=message):
        explain(ALE, tree, data)


def test_ale_passes_on_the_model_own_error_for_values_out_of_its_range(tree):
    # The tree works in single precision: 1e300 is out of its range.
    with pytest.raises(ValueError, match="too large for dtype\\('float32'\\)"):
        explain(ALE, tree, X * 1e300)


def test_overflowing_predictions_are_refused_not_returned():
    wild = LinearRegression().fit(X, Y)
    wild.coef_ = np.array([1e308, 0.0, 0.0])
    for cls, what in [(Meaneffect, "The partial dependence"), (ALE, "The accumulated local effect")]:
        with pytest.raises(ValueError, match=what + " holds NaN or infinite values"):
            explain(cls, wild, X * 10)


@pytest.mark.parametrize("case, data", [
    ("one row", X[:1]),
    ("constant column", constant_first()),
    ("integers", np.round(X * 3).astype(int)),
])
def test_partial_dependence_of_thin_data_is_finite(tree, case, data):
    result = explain(Meaneffect, tree, data)
    assert np.isfinite(result["average"]).all() and np.isfinite(result["values"][0]).all()


def test_nan_in_another_column_does_not_stop_the_explained_one():
    from sklearn.ensemble import HistGradientBoostingRegressor
    data = with_value(np.nan, col=2)
    model = HistGradientBoostingRegressor(max_iter=20, random_state=0).fit(data, Y)
    result = explain(Meaneffect, model, data)
    assert np.isfinite(result["average"]).all()


@pytest.mark.parametrize("cls", [Meaneffect, ALE])
def test_a_data_frame_is_read_by_position(tree, cls):
    frame = pd.DataFrame(X, columns=["p", "q", "r"], index=np.arange(60)[::-1] + 500)
    as_array, as_frame = explain(cls, tree, X), explain(cls, tree, frame)
    if cls is ALE:
        assert as_frame == as_array
    else:
        np.testing.assert_array_equal(as_frame["average"], as_array["average"])


@pytest.mark.parametrize("cls", [Meaneffect, ALE])
def test_explaining_before_fit_names_fit(tree, cls):
    with pytest.raises(ValueError, match="call fit\\(X\\) before explaining"):
        cls(tree).show("x0")
