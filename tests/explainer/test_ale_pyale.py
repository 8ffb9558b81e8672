"""The package's accumulated-local-effects routine and the shapes it returns."""

import logging
import warnings

import numpy as np
import pandas as pd
import pytest
from PyALE import ale as pyale_ale
from sklearn.compose import make_column_transformer
from sklearn.ensemble import GradientBoostingRegressor, RandomForestRegressor
from sklearn.linear_model import LinearRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder

from vantrel.explainer.PyALE import ale


@pytest.fixture(scope="module")
def mixed():
    """Feature a takes four values, b and c are continuous; y has an a*b interaction."""
    rng = np.random.RandomState(0)
    X = np.c_[rng.randint(0, 4, 800).astype(float), rng.uniform(size=800), rng.uniform(size=800)]
    y = 3 * X[:, 0] * X[:, 1] + X[:, 2]
    model = GradientBoostingRegressor(n_estimators=40, random_state=0).fit(X, y)
    return model, pd.DataFrame(X, columns=["a", "b", "c"])


def test_one_feature_gives_grid_index_and_effect_column(mixed):
    model, frame = mixed
    effect = ale(X=frame, model=model, feature=["b"], grid_size=10, include_CI=False, plot=False)
    assert isinstance(effect, pd.DataFrame)
    assert "eff" in effect.columns
    assert effect.index.name == "b"
    grid = np.asarray(effect.index, dtype=float)
    assert len(grid) == 11 and np.all(np.diff(grid) > 0)
    assert grid[0] == frame["b"].min() and grid[-1] == frame["b"].max()
    assert np.all(np.isfinite(effect["eff"].values))


def test_pair_gives_row_grid_of_the_first_and_column_grid_of_the_second(mixed):
    model, frame = mixed
    effect = ale(X=frame, model=model, feature=["b", "c"], grid_size=6, include_CI=False, plot=False)
    assert effect.index.name == "b" and effect.columns.name == "c"
    assert effect.shape == (7, 7)
    assert effect.values.shape == (len(effect.index), len(effect.columns))
    assert effect.index.min() == frame["b"].min() and effect.columns.max() == frame["c"].max()


def test_pair_is_the_same_surface_in_either_order(mixed):
    # the first feature has four grid points, the second eleven
    model, frame = mixed
    ab = ale(X=frame, model=model, feature=["a", "b"], grid_size=10, include_CI=False, plot=False)
    ba = ale(X=frame, model=model, feature=["b", "a"], grid_size=10, include_CI=False, plot=False)
    assert ab.shape == (4, 11) and ba.shape == (11, 4)
    assert ab.index.name == "a" and ab.columns.name == "b"
    np.testing.assert_allclose(ab.values, ba.values.T, atol=1e-12)


class CountingRegressor(GradientBoostingRegressor):
    """Gradient boosting that counts the rows it is asked to predict."""

    rows_predicted = 0

    def predict(self, X):
        self.rows_predicted += len(X)
        return super().predict(X)


@pytest.mark.parametrize("pair", [["a", "b"], ["b", "a"], ["b", "c"]])
def test_pair_predicts_every_row_four_times_in_either_order(mixed, pair):
    _, frame = mixed
    y = 3 * frame["a"] * frame["b"] + frame["c"]
    model = CountingRegressor(n_estimators=10, random_state=0).fit(frame.values, y)
    ale(X=frame, model=model, feature=pair, grid_size=10, include_CI=False, plot=False)
    # one row first, to let the model's own errors through
    assert model.rows_predicted == 4 * len(frame) + 1


def test_routine_keeps_the_notebook_quiet(mixed, caplog):
    model, frame = mixed  # fitted on an array, asked with a frame
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with caplog.at_level(logging.INFO):
            ale(X=frame, model=model, feature=["a"], grid_size=5, include_CI=False, plot=False)
            ale(X=frame, model=model, feature=["b", "c"], grid_size=5, include_CI=False, plot=False)
    assert caplog.records == []
    assert logging.getLogger("PyALE._ALE_generic").level == logging.INFO


def test_pair_can_still_be_drawn_by_the_routine(mixed):
    import matplotlib.pyplot as plt

    model, frame = mixed
    ale(X=frame, model=model, feature=["a", "b"], grid_size=5, include_CI=False, plot=True)
    ax = plt.gcf().axes[0]
    assert (ax.get_xlabel(), ax.get_ylabel()) == ("b", "a")


@pytest.mark.parametrize("feature", ["b", [], ["a", "b", "c"]])
def test_feature_must_be_a_list_of_one_or_two(mixed, feature):
    model, frame = mixed
    with pytest.raises(ValueError, match="feature must be a list of one or two column names"):
        ale(X=frame, model=model, feature=feature, plot=False)


@pytest.mark.parametrize("grid_size", [5, 6, 14, 20, 49])
def test_pair_grid_spans_each_feature_for_every_grid_size(mixed, grid_size):
    # some grid sizes step the quantile levels to just below 1 or past it
    model, frame = mixed
    effect = ale(X=frame, model=model, feature=["b", "c"], grid_size=grid_size, include_CI=False, plot=False)
    assert effect.shape == (grid_size + 1, grid_size + 1)
    assert effect.index.max() == frame["b"].max() and effect.columns.max() == frame["c"].max()
    assert np.all(np.isfinite(effect.values))


# ---- PyALE's own results where PyALE is right -----------------------------

@pytest.fixture(scope="module")
def clustered():
    """Two clusters, so that most cells of a pair's grid hold no row and are
    filled in; c takes five values, g three categories."""
    rng = np.random.default_rng(1)
    a = np.r_[rng.uniform(0, 1, 150), rng.uniform(2, 3, 150)]
    frame = pd.DataFrame({"a": a, "b": a + rng.normal(0, 0.2, 300), "c": rng.integers(0, 5, 300).astype(float),
                          "g": rng.choice(["p", "q", "r"], 300)})
    y = frame["a"] * frame["b"] - frame["c"] + 2 * (frame["g"] == "q")
    coded = make_column_transformer((OneHotEncoder(), ["g"]), remainder="passthrough")
    models = {"linear": make_pipeline(coded, LinearRegression()).fit(frame, y),
              "forest": make_pipeline(coded, RandomForestRegressor(n_estimators=20, random_state=0)).fit(frame, y)}
    return frame, models


@pytest.mark.parametrize("model_name", ["linear", "forest"])
@pytest.mark.parametrize("feature, options", [
    (["b"], dict(grid_size=8)),
    (["b"], dict(grid_size=8, include_CI=False)),
    (["c"], {}),
    (["c"], dict(include_CI=False, C=0.8)),
    (["g"], dict(encode_fun=lambda d: d, predictors=["a", "b", "c", "g"])),
    (["g"], dict(encode_fun=lambda d: d, predictors=["a", "b", "c", "g"], include_CI=False)),
    (["a", "b"], dict(grid_size=3)),
    (["a", "b"], dict(grid_size=10)),
    (["b", "a"], dict(grid_size=20)),
    (["a", "c"], dict(grid_size=10)),
], ids=["continuous", "continuous without intervals", "discrete", "discrete at 80%", "categorical",
        "categorical without intervals", "pair of 3", "pair of 10", "pair of 20", "pair of a discrete second"])
def test_effect_is_pyales_own(clustered, model_name, feature, options):
    # curves, and pairs whose second feature has no more grid points than
    # the first, at grid sizes whose quantile levels PyALE steps right
    frame, models = clustered
    ours = ale(X=frame.copy(), model=models[model_name], feature=feature, plot=False, **options)
    theirs = pyale_ale(X=frame.copy(), model=models[model_name], feature=feature, plot=False, **options)
    pd.testing.assert_frame_equal(ours, theirs, check_exact=True)


@pytest.mark.parametrize("model_name", ["linear", "forest"])
@pytest.mark.parametrize("grid_size", [10, 20])
def test_pair_with_the_finer_grid_second_is_pyales_other_order_transposed(clustered, model_name, grid_size):
    frame, models = clustered
    ours = ale(X=frame, model=models[model_name], feature=["c", "a"], grid_size=grid_size, plot=False)
    theirs = pyale_ale(X=frame, model=models[model_name], feature=["a", "c"], grid_size=grid_size, plot=False)
    assert ours.shape[0] < ours.shape[1]
    pd.testing.assert_frame_equal(ours, theirs.T, check_exact=True)
