"""Meaneffect computes partial dependence exactly as scikit-learn's brute
method does: the averaged prediction over the grid, for every estimator."""

import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import make_friedman1
from sklearn.ensemble import GradientBoostingRegressor
from sklearn.inspection import partial_dependence
from sklearn.linear_model import LinearRegression

from vantrel.explainer import meaneffect
from vantrel.explainer.meaneffect import Meaneffect


@pytest.fixture(scope="module")
def friedman():
    X, y = make_friedman1(n_samples=200, random_state=0)
    model = GradientBoostingRegressor(n_estimators=30, max_depth=3, random_state=0).fit(X, y)
    return model, X


def assert_same_result(ours, direct):
    assert set(direct) <= set(ours)
    for got, want in zip(ours["values"], direct["grid_values"]):
        np.testing.assert_array_equal(got, want)
    np.testing.assert_array_equal(ours["average"], direct["average"])


@pytest.mark.parametrize(
    "settings, names, columns",
    [
        ({}, ("x0", None), [0]),
        ({}, ("x3",), [3]),
        ({}, ("x1", "x4"), [1, 4]),
        ({"percentiles": (0.05, 0.95), "grid": 7}, ("x2",), [2]),
        ({"percentiles": (0.1, 0.9), "grid": 5, "kind": "both"}, ("x4", "x0"), [4, 0]),
    ],
)
def test_explain_equals_a_direct_library_call(friedman, settings, names, columns):
    model, X = friedman
    explainer = Meaneffect(model, **settings)
    explainer.fit(X)
    ours = explainer.explain(*names)
    direct = partial_dependence(
        model,
        features=columns,
        X=X,
        percentiles=settings.get("percentiles", (0, 1)),
        grid_resolution=settings.get("grid", 20),
        kind=settings.get("kind", "average"),
        method="brute",
    )
    assert_same_result(ours, direct)
    assert ours["values"] is ours["grid_values"]
    assert ours["average"][0].shape == tuple(len(v) for v in ours["values"])


def test_names_are_stored_as_the_constructor_says(friedman):
    model, X = friedman
    as_list = Meaneffect(model, ["a", "b", "c"])
    assert isinstance(as_list.feature_names, np.ndarray)
    assert as_list.feature_names.tolist() == ["a", "b", "c"]
    names = ("a", "b", "c")
    assert Meaneffect(model, names).feature_names is names
    array = np.array(["a", "b"])
    assert Meaneffect(model, array).feature_names is array
    explainer = Meaneffect(model)
    assert (explainer.percentiles, explainer.grid, explainer.kind) == ((0, 1), 20, "average")
    assert explainer.feature_names is None


def test_fit_sets_default_names_once_and_keeps_given_ones(friedman):
    model, X = friedman
    explainer = Meaneffect(model)
    assert explainer.fit(X[:, :3]) is None
    assert explainer.feature_names.tolist() == ["x0", "x1", "x2"]
    explainer.fit(X)
    assert explainer.X is X
    assert explainer.feature_names.tolist() == ["x0", "x1", "x2"]
    named = Meaneffect(model, ["only", "two"])
    named.fit(X)
    assert named.feature_names.tolist() == ["only", "two"]


@pytest.mark.parametrize("names", [["a", "b", "a"] + [f"z{i}" for i in range(7)], tuple("abacdefghi")])
def test_duplicate_names_resolve_to_the_first_column(friedman, names):
    model, X = friedman
    explainer = Meaneffect(model, names, grid=5)
    explainer.fit(X)
    direct = partial_dependence(model, features=[0], X=X, percentiles=(0, 1), grid_resolution=5,
                                method="brute")
    assert_same_result(explainer.explain("a"), direct)


def test_same_name_twice_returns_none_silently(friedman, capsys):
    model, X = friedman
    explainer = Meaneffect(model)
    explainer.fit(X)
    assert explainer.explain("x1", "x1") is None
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize(
    "names, argument",
    [(("nope",), "feature_name0"), (("nope", "x1"), "feature_name0"), (("x1", "X2"), "feature_name1")],
)
def test_unknown_name_is_a_value_error_naming_it(friedman, names, argument):
    model, X = friedman
    explainer = Meaneffect(model)
    explainer.fit(X)
    bad = names[0] if argument == "feature_name0" else names[1]
    with pytest.raises(ValueError, match=f"{argument}='{bad}' is not one of the feature names"):
        explainer.explain(*names)


def test_explain_before_fit_says_so(friedman):
    with pytest.raises(ValueError, match="not fitted yet"):
        Meaneffect(friedman[0]).explain("x0")


def test_integer_columns_are_explained_as_floats():
    rng = np.random.RandomState(0)
    X = rng.randint(0, 10, size=(120, 3))
    model = LinearRegression().fit(X, X[:, 0] + 3 * X[:, 1])
    explainer = Meaneffect(model)
    explainer.fit(X)
    result = explainer.explain("x0", "x1")
    direct = partial_dependence(model, features=[0, 1], X=X.astype(float), percentiles=(0, 1))
    assert_same_result(result, direct)
    np.testing.assert_array_equal(result["values"][0], np.arange(10.0))

    frame = pd.DataFrame({"a": X[:, 0], "b": X[:, 1].astype(float), "c": X[:, 2]})
    framed = Meaneffect(LinearRegression().fit(frame, X[:, 0] + 3 * X[:, 1]), list(frame.columns))
    framed.fit(frame)
    assert framed.explain("a")["values"][0].tolist() == list(range(10))
    assert frame["a"].dtype.kind == "i"  # the caller's frame is left alone


def test_module_holds_its_imports_and_the_class():
    public = [n for n in vars(meaneffect) if not n.startswith("__")]
    assert public == ["np", "partial_dependence", "plt", "Meaneffect"]
    assert type(Meaneffect) is type and Meaneffect.__doc__ is None
    assert Meaneffect.__init__.__defaults__ == (None, (0, 1), 20, "average")
