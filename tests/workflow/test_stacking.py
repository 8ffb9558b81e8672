"""Copies predicted many to a call must give each copy's own predictions: a
model whose prediction of a row depends on the other rows of its call gets
one call per copy, with the numbers of scikit-learn's functions. How many
copies a call holds follows what the model is, never what its calls cost:
a model whose memory by the row is known stacks by the block, any other is
never called on more rows than it was handed whole."""

import numpy as np
import pandas as pd
import pytest
from sklearn import metrics
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.inspection import permutation_importance as sklearn_permutation_importance
from sklearn.linear_model import Ridge
from sklearn.metrics import get_scorer
from sklearn.utils.validation import check_array, check_is_fitted, check_X_y

from vantrel._testing.counting import CountedCalls, FedClock, PacedRidge, TickingClock
from vantrel.workflow import DataSet, Experiment, stacking
from vantrel.workflow.explanation import partial_dependence, permutation_importance
from vantrel.workflow.stacking import stacked_predictions


class CallNormalisedRegressor(RegressorMixin, BaseEstimator):
    """A ridge regression on a layer of units that each add up all features
    and one of them again, the units standardised over the rows of each
    call, as a network's layer normalised over its batch reads them."""

    def __init__(self, alpha=1.0):
        self.alpha = alpha

    def _layer(self, X):
        units = X @ (np.eye(X.shape[1]) + 1.0)
        spread = units.std(axis=0)
        return (units - units.mean(axis=0)) / np.where(spread > 0, spread, 1.0)

    def fit(self, X, y):
        X, y = check_X_y(X, y)
        self.ridge_ = Ridge(alpha=self.alpha).fit(self._layer(X), y)
        return self

    def predict(self, X):
        check_is_fitted(self)
        X = check_array(X)
        return self.ridge_.predict(self._layer(X))


class MinimumRelativeRegressor(RegressorMixin, BaseEstimator):
    """A ridge regression on the features measured from their smallest
    value in each call: a copy holding the smallest value of its call reads
    the same alone as stacked, the others do not."""

    def fit(self, X, y):
        X, y = check_X_y(X, y)
        self.ridge_ = Ridge().fit(X - X.min(axis=0), y)
        return self

    def predict(self, X):
        check_is_fitted(self)
        X = check_array(X)
        return self.ridge_.predict(X - X.min(axis=0))


class FirstRowRelativeRegressor(RegressorMixin, BaseEstimator):
    """A ridge regression whose predictions are read from that of its call's
    first row: a copy at the top of a stacked call reads the same alone as
    stacked, the copies after it do not."""

    def fit(self, X, y):
        X, y = check_X_y(X, y)
        self.ridge_ = Ridge().fit(X, y)
        return self

    def predict(self, X):
        check_is_fitted(self)
        predicted = self.ridge_.predict(check_array(X))
        return predicted - predicted[0]


def rows(seed=0, n=300):
    """Features that move together, so that permuting one changes the
    spread of the units that add them up."""
    rng = np.random.default_rng(seed)
    common = rng.normal(size=(n, 1))
    x = (common + 0.5 * rng.normal(size=(n, 4))) * [1.0, 2.0, 0.5, 3.0] + [0.0, 1.0, -2.0, 5.0]
    y = 2 * x[:, 0] - x[:, 1] + 0.5 * x[:, 2] * x[:, 3] + rng.normal(0, 0.3, n)
    return x, y


@pytest.fixture(scope="module")
def fitted():
    x, y = rows()
    return CallNormalisedRegressor().fit(x[:200], y[:200]), x, y


@pytest.mark.parametrize("stack", [None, True])
def test_permutation_importance_of_a_model_that_reads_its_calls_rows_together(fitted, stack):
    model, x, y = fitted
    scorer = get_scorer("r2")
    expected = sklearn_permutation_importance(model, x[200:], y[200:], scoring=scorer, n_repeats=5,
                                              random_state=0)
    got = permutation_importance(model, x[200:], y[200:], scoring=scorer, n_repeats=5, random_state=0,
                                 stack=stack)
    np.testing.assert_array_equal(got.importances, expected.importances)


@pytest.mark.parametrize("stack", [None, True])
@pytest.mark.parametrize("columns", [[0], [1, 3]])
def test_partial_dependence_of_a_model_that_reads_its_calls_rows_together(fitted, stack, columns,
                                                                          brute_partial_dependence):
    model, x, _ = fitted
    grids = [np.linspace(x[:, c].min(), x[:, c].max(), 9) for c in columns]
    expected = brute_partial_dependence(model, x, columns, grids)
    got = partial_dependence(model, x, columns, grids, stack=stack)
    np.testing.assert_allclose(got["average"], expected, rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("stack", [None, True])
def test_partial_dependence_of_a_model_that_reads_its_rows_from_their_minimum(stack, brute_partial_dependence):
    # the grid rises from the column's smallest value: the first copy holds
    # the smallest value of every stacked call
    x, y = rows(4)
    model = MinimumRelativeRegressor().fit(x, y)
    grid = np.linspace(x[:, 0].min(), x[:, 0].max(), 9)
    expected = brute_partial_dependence(model, x, [0], [grid])
    got = partial_dependence(model, x, [0], [grid], stack=stack)
    np.testing.assert_allclose(got["average"], expected, rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("stack", [None, True])
def test_partial_dependence_over_a_sample_of_a_model_that_reads_its_rows_from_the_first(
        stack, brute_partial_dependence):
    # a sample of 100 of the 1,000 rows the model was handed: ten copies may
    # share a call, and only the second copy, predicted alone and stacked,
    # shows that the model reads its rows together
    x, y = rows(6, n=1000)
    model = FirstRowRelativeRegressor().fit(x, y)
    sample = x[::10]
    grid = np.linspace(x[:, 1].min(), x[:, 1].max(), 9)
    expected = brute_partial_dependence(model, sample, [1], [grid])
    got = partial_dependence(model, sample, [1], [grid], stack=stack, handed_rows=len(x))
    np.testing.assert_allclose(got["average"], expected, rtol=1e-12, atol=1e-12)


def test_noise_on_a_model_that_reads_its_calls_rows_together():
    x, y = rows(1)
    frame = pd.DataFrame(x, columns=["a", "b", "c", "d"]).assign(y=y)
    data = DataSet(frame, name="normalised")
    data.data_prepare(target_feature="y", task_type="Regression")
    data.prepare_splits(random_state=0)
    experiment = Experiment(data)
    model = CallNormalisedRegressor().fit(data.train_x, data.train_y)
    experiment.register_model(model, name="m")
    result = experiment.get_robust("m", ["a", "d"], 0.2)
    expected = [[metrics.mean_squared_error(data.test_y, model.predict(result.noisy_test_x(level, seed)))
                 for seed in range(result.scores.shape[1])] for level in result.noise_levels]
    np.testing.assert_array_equal(result.scores, expected)


# Timings fed to the model's calls: the calls of a stacking must not follow
# them, and a busy machine makes no other calls.
TIMINGS = {
    "untimed": None,
    "every call alike": dict(fixed=0.5),
    "by the row": dict(per_row=1e-5),
    "more a row in a larger call": dict(per_row=1e-5, growth=1e-7),
    "fixed, and a row costs more in a larger call": dict(fixed=0.05, per_row=1e-6, growth=1e-7),
    "a pause in a large call": dict(fixed=0.05, pause=2.0, pause_rows=600),
}


@pytest.mark.parametrize("timings", list(TIMINGS), ids=list(TIMINGS))
@pytest.mark.parametrize("most_rows, calls", [
    # memory by the row known: the first two copies alone, then all 40 in
    # one call (the first two again, to check them)
    (None, [1, 1, 40]),
    # handed 3,000 rows whole: calls of at most ten copies of 300
    (3000, [1, 1, 10, 10, 10, 10]),
    # handed 700: two copies a call
    (700, [1, 1] + [2] * 20),
    # handed no more than the copy's rows: one call each
    (300, [1] * 40),
])
def test_the_calls_follow_the_rows_a_model_may_take_whatever_they_cost(monkeypatch, timings, most_rows, calls):
    monkeypatch.setattr(stacking, "clock", FedClock())
    x, y = rows(5, n=600)
    model = PacedRidge(**(TIMINGS[timings] or {})).fit(x[:300], y[:300])
    x = x[300:]
    made = []

    def predict(rows):
        made.append(len(rows) // len(x))
        return model.predict(rows)

    def shift(rows, by):
        rows[:, 1] += by

    shifts = np.linspace(-1.0, 1.0, 40)
    got = list(stacked_predictions(predict, x, shifts, shift, most_rows=most_rows))
    assert made == calls
    for output, by in zip(got, shifts):
        np.testing.assert_allclose(output, Ridge.predict(model, x + [0, by, 0, 0]), rtol=1e-9)


@pytest.mark.parametrize("block_cells, calls", [
    # the first two copies alone, then one call of all ten
    (None, [1, 1, 10]),
    # a block of four copies: calls of 4, 4 and the last 2
    (4 * 300 * 4, [1, 1, 4, 4, 2]),
    # a block of one copy: one call each
    (300 * 4, [1] * 10),
])
def test_a_model_that_reads_each_row_alone_is_stacked(block_cells, calls):
    x, y = rows(2)
    model = Ridge().fit(x, y)
    made = []

    def predict(rows):
        made.append(len(rows) // len(x))
        return model.predict(rows)

    def shift(rows, by):
        rows[:, 0] += by

    shifts = np.arange(10.0)
    got = list(stacked_predictions(predict, x, shifts, shift, block_cells=block_cells))
    assert made == calls
    for output, by in zip(got, shifts):
        np.testing.assert_allclose(output, model.predict(x + [by, 0, 0, 0]), rtol=1e-12)


def test_a_wide_output_counts_in_the_block():
    """A call of many classes' probabilities holds as many copies as its
    output's values fit in the block, where they are more than its
    features: 10 copies of 50 rows of 4 features, but 40 probabilities a
    row, fill a block of 20,000 values."""
    x, y = rows(9, n=50)
    classes = np.repeat(np.arange(40), 2)[:50]
    made = []

    def predict(rows):
        made.append(len(rows) // len(x))
        return np.tile(np.eye(40)[classes], (len(rows) // len(x), 1))

    got = list(stacked_predictions(predict, x, np.arange(30.0), lambda rows, by: None, block_cells=20_000))
    assert made == [1, 1, 10, 10, 10]
    assert len(got) == 30


def test_permutation_importance_stacked_over_missing_values():
    from sklearn.tree import DecisionTreeRegressor

    x, y = rows(3)
    x[::7, 1] = np.nan
    x[::5, 3] = np.nan
    model = DecisionTreeRegressor(max_depth=5, random_state=0).fit(x[:200], y[:200])
    scorer = get_scorer("neg_mean_absolute_error")
    expected = sklearn_permutation_importance(model, x[200:], y[200:], scoring=scorer, n_repeats=5,
                                              random_state=0)
    with CountedCalls(DecisionTreeRegressor) as counted:
        got = permutation_importance(model, x[200:], y[200:], scoring=scorer, n_repeats=5, random_state=0,
                                     stack=True)
    # a missing value left in place is no change: every copy of the 20
    # (4 columns, 5 repeats) is replayed, the first two predicted alone,
    # then all in one call
    assert counted.calls == 3
    np.testing.assert_array_equal(got.importances, expected.importances)


def test_permutation_importance_of_a_kernel_model_is_the_librarys(monkeypatch):
    """However its calls are timed (here as if each cost a fixed time), a
    kernel ridge regression's permutation importance is scikit-learn's own
    run: its calls, one copy of the 300 rows each, and no call of its own
    to time the model."""
    from sklearn.kernel_ridge import KernelRidge

    monkeypatch.setattr(stacking, "clock", TickingClock())
    x, y = rows(7, n=900)
    model = KernelRidge(kernel="rbf", gamma=0.1).fit(x[:600], y[:600])
    scorer = get_scorer("r2")
    with CountedCalls(KernelRidge) as counted:
        got = permutation_importance(model, x[600:], y[600:], scoring=scorer, n_repeats=5, random_state=0)
    assert counted.rows == [300] * (1 + 4 * 5)
    expected = sklearn_permutation_importance(model, x[600:], y[600:], scoring=scorer, n_repeats=5,
                                              random_state=0)
    np.testing.assert_array_equal(got.importances, expected.importances)
