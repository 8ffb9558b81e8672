"""ALE turns the routine's effects into plain grids, effects and a matrix."""

import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import make_friedman1
from sklearn.ensemble import GradientBoostingRegressor
from sklearn.linear_model import LinearRegression

from vantrel.explainer import PyALE, ale as ale_module
from vantrel.explainer.ale import ALE


class Formula:
    """A fitted model that is exactly a formula of the columns."""

    def __init__(self, formula):
        self.formula = formula

    def predict(self, X):
        return self.formula(np.asarray(X, dtype=float))


@pytest.fixture(scope="module")
def uniform_data():
    return np.random.RandomState(0).uniform(size=(400, 3))


@pytest.fixture
def calls(monkeypatch):
    """Records every call of the routine (the real one still does the work)."""
    seen = []

    def recording(**kwargs):
        seen.append(kwargs)
        return PyALE.ale(**kwargs)

    monkeypatch.setattr(ale_module, "ale", recording)
    return seen


def fixed_effect(monkeypatch, values, rows=(0.0, 1.0), columns=(0.0, 2.0)):
    """Stands in for the routine with a given two-feature effect matrix."""
    frame = pd.DataFrame(np.asarray(values, dtype=float), index=list(rows), columns=list(columns))
    monkeypatch.setattr(ale_module, "ale", lambda **kwargs: frame)


def test_one_feature_gives_rounded_grid_and_unrounded_effects(uniform_data, calls):
    model = Formula(lambda X: np.sin(3 * X[:, 0]) + X[:, 1])
    explainer = ALE(model, grid=8)
    explainer.fit(uniform_data)
    grid, effects = explainer.explain("x0")
    assert isinstance(grid, list) and isinstance(effects, list)
    assert len(grid) == len(effects) == 9
    (call,) = calls
    assert list(call) == ["X", "model", "feature", "grid_size", "include_CI", "plot"]
    assert call["model"] is model and call["feature"] == ["x0"] and call["grid_size"] == 8
    assert call["include_CI"] is False and call["plot"] is False
    assert call["X"].columns.tolist() == ["x0", "x1", "x2"]
    direct = PyALE.ale(**call)
    assert grid == np.round(list(direct.index), 4).tolist()
    assert effects == direct["eff"].values.tolist()
    assert any(g != x for g, x in zip(grid, direct.index))  # rounding happened
    # the effect of sin(3 x) rises then falls
    assert max(effects) > effects[0] and max(effects) > effects[-1]


def test_pair_gives_row_grid_column_grid_and_rounded_matrix(uniform_data):
    explainer = ALE(Formula(lambda X: X[:, 0] * X[:, 1] ** 2), grid=6)
    explainer.fit(uniform_data)
    rows, columns, z = explainer.explain("x0", "x1")
    direct = PyALE.ale(
        X=pd.DataFrame(uniform_data, columns=["x0", "x1", "x2"]),
        model=explainer.estimator, feature=["x0", "x1"], grid_size=6, include_CI=False, plot=False,
    )
    assert rows == direct.index.tolist() and columns == direct.columns.tolist()
    assert isinstance(rows, list) and isinstance(columns, list)
    np.testing.assert_array_equal(z, np.round(direct.values, 4))
    assert z.shape == (len(rows), len(columns)) == (7, 7)


def test_additive_model_has_no_interaction(uniform_data, capsys):
    model = LinearRegression().fit(uniform_data, uniform_data @ [2.0, -1.0, 0.5])
    explainer = ALE(model)
    explainer.fit(uniform_data)
    assert explainer.explain("x0", "x1") is None
    assert capsys.readouterr().out == "No this interaction effect\n"


def test_boosted_model_of_a_product_has_an_interaction():
    X, _ = make_friedman1(n_samples=300, random_state=0)
    y = 5 * X[:, 0] * X[:, 1] + X[:, 2]
    model = GradientBoostingRegressor(n_estimators=40, random_state=0).fit(X, y)
    explainer = ALE(model, grid=5)
    explainer.fit(X)
    rows, columns, z = explainer.explain("x0", "x1")
    assert z.shape == (len(rows), len(columns))
    assert np.abs(z).max() > 0.1
    # the product's interaction is positive where both features are high or both low
    assert z[-1, -1] > 0 and z[0, 0] > 0 and z[0, -1] < 0


@pytest.mark.parametrize(
    "values, expected",
    [
        ([[0.5, -0.5], [-0.5, 0.5]], [[0.5, -0.5], [-0.5, 0.5]]),  # cancels out, still an interaction
        ([[0.123456, 0.0], [0.0, -0.1]], [[0.1235, 0.0], [0.0, -0.1]]),
        ([[0.3, 0.3], [0.3, 0.3]], [[0.3, 0.3], [0.3, 0.3]]),
    ],
)
def test_matrices_with_an_entry_left_after_rounding_are_returned(monkeypatch, uniform_data, values, expected):
    fixed_effect(monkeypatch, values)
    explainer = ALE(None)
    explainer.fit(uniform_data)
    rows, columns, z = explainer.explain("x0", "x2")
    assert rows == [0.0, 1.0] and columns == [0.0, 2.0]
    np.testing.assert_array_equal(z, expected)


@pytest.mark.parametrize("values", [[[0.0, 0.0], [0.0, 0.0]], [[3e-5, -1e-6], [0.0, 4.9e-5]]])
def test_matrices_that_round_to_zero_are_no_interaction(monkeypatch, uniform_data, capsys, values):
    fixed_effect(monkeypatch, values)
    explainer = ALE(None)
    explainer.fit(uniform_data)
    assert explainer.explain("x0", "x2") is None
    assert capsys.readouterr().out == "No this interaction effect\n"


def test_same_name_twice_prints_and_skips_the_routine(uniform_data, calls, capsys):
    explainer = ALE(Formula(lambda X: X[:, 0]))
    explainer.fit(uniform_data)
    assert explainer.explain("x1", "x1") is None
    assert capsys.readouterr().out == "Two feature names should be different\n"
    assert calls == []


def test_names_are_kept_as_given_and_defaults_set_once(uniform_data):
    names = ["a", "b", "c"]
    explainer = ALE(Formula(lambda X: X[:, 0]), names)
    assert explainer.fit(uniform_data) is None
    assert explainer.feature_names is names and explainer.X is uniform_data
    other = uniform_data[:100]
    explainer.fit(other)
    assert explainer.feature_names is names and explainer.X is other
    unnamed = ALE(None)
    assert (unnamed.feature_names, unnamed.grid) == (None, 20)
    unnamed.fit(uniform_data)
    assert isinstance(unnamed.feature_names, np.ndarray)
    assert unnamed.feature_names.tolist() == ["x0", "x1", "x2"]
    unnamed.fit(uniform_data[:, :2])
    assert unnamed.feature_names.tolist() == ["x0", "x1", "x2"]


def test_a_data_frame_is_read_by_position(uniform_data):
    frame = pd.DataFrame(uniform_data, columns=["p", "q", "r"])
    explainer = ALE(Formula(lambda X: X[:, 0] * X[:, 1]), ["a", "b", "c"], grid=5)
    explainer.fit(frame)
    by_frame = explainer.explain("a", "b")
    explainer.fit(uniform_data)
    by_array = explainer.explain("a", "b")
    np.testing.assert_array_equal(by_frame[2], by_array[2])


def test_integer_features_work(uniform_data):
    X = np.random.RandomState(1).randint(0, 6, size=(300, 3))
    explainer = ALE(Formula(lambda X: X[:, 0] * X[:, 1] + X[:, 2]))
    explainer.fit(X)
    grid, effects = explainer.explain("x0")
    assert grid == [0, 1, 2, 3, 4, 5]
    rows, columns, z = explainer.explain("x0", "x1")
    assert z.shape == (len(rows), len(columns))


@pytest.mark.parametrize(
    "names, message",
    [
        (("nope",), "feature_name0='nope' is not one of the feature names"),
        (("nope", "x1"), "feature_name0='nope'"),
        (("x1", "x7"), "feature_name1='x7'"),
    ],
)
def test_unknown_name_is_a_value_error_naming_it(uniform_data, calls, names, message):
    explainer = ALE(Formula(lambda X: X[:, 0]))
    explainer.fit(uniform_data)
    with pytest.raises(ValueError, match=message):
        explainer.explain(*names)
    assert calls == []


def test_misuse_is_reported_clearly(uniform_data):
    with pytest.raises(ValueError, match="not fitted yet"):
        ALE(None).explain("x0")
    explainer = ALE(Formula(lambda X: X[:, 0]), ["a", "b"])
    explainer.fit(uniform_data)
    with pytest.raises(ValueError):  # two names for three columns
        explainer.explain("a")


def test_module_holds_its_imports_and_the_class():
    public = [n for n in vars(ale_module) if not n.startswith("__")]
    assert public == ["np", "pd", "ale", "plt", "ALE"]
    assert ale_module.ale is PyALE.ale
    assert type(ALE) is type and ALE.__doc__ is None
    assert list(k for k in vars(ALE) if not k.startswith("__") or k == "__init__") == [
        "__init__", "fit", "explain", "show"
    ]
    assert ALE.__init__.__defaults__ == (None, 20)
    assert ALE.show.__defaults__ == (None, None, None, None, (8, 6))
