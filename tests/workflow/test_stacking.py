"""Copies predicted many to a call must give each copy's own predictions: a
model whose prediction of a row depends on the other rows of its call gets
one call per copy, with the numbers of scikit-learn's functions."""

import numpy as np
import pandas as pd
import pytest
from sklearn import metrics
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.inspection import permutation_importance as sklearn_permutation_importance
from sklearn.linear_model import Ridge
from sklearn.metrics import get_scorer
from sklearn.utils.validation import check_array, check_is_fitted, check_X_y

from vantrel._testing.counting import FedClock, PacedRidge, TickingClock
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


class KernelLikeRidge(Ridge):
    """A Ridge whose call builds, as a kernel model's does, a matrix of its
    rows by ``training`` rows (numpy's, which tracemalloc sees)."""

    def __init__(self, training=1000):
        super().__init__()
        self.training = training

    def predict(self, X):
        np.ones((len(X), self.training)).sum()
        return super().predict(X)


# Timings fed to the models' calls: the calls of a stacking must not follow
# them, and a busy machine or a traced process makes no other calls.
TIMINGS = {
    "untimed": None,
    "every call alike": dict(fixed=0.5),
    "by the row": dict(per_row=1e-5),
    "more a row in a larger call": dict(per_row=1e-5, growth=1e-7),
    "fixed, and a row costs more in a larger call": dict(fixed=0.05, per_row=1e-6, growth=1e-7),
    "a pause in a large call": dict(fixed=0.05, pause=2.0, pause_rows=600),
}


@pytest.mark.parametrize("timings", list(TIMINGS), ids=list(TIMINGS))
@pytest.mark.parametrize("kind, calls", [
    # each copy of 300 rows builds a matrix of 2.4 MB: every copy alone
    ("kernel", [1] * 40),
    # little: the two first copies alone, then all 40 in one call (the
    # first two again, to check them)
    ("linear", [1, 1, 40]),
])
def test_the_calls_follow_what_a_copy_allocates_whatever_they_cost(monkeypatch, traced, timings, kind, calls):
    monkeypatch.setattr(stacking, "clock", FedClock())
    monkeypatch.setattr(stacking, "STACK_BYTES", 1 << 22)
    x, y = rows(5, n=600)
    if kind == "kernel":
        model = KernelLikeRidge(training=1000).fit(x[:300], y[:300])
    else:
        model = PacedRidge(**(TIMINGS[timings] or {})).fit(x[:300], y[:300])
    x = x[300:]
    made = []

    def predict(rows):
        made.append(len(rows) // len(x))
        if kind == "kernel" and TIMINGS[timings]:
            stacking.clock.now += TIMINGS[timings].get("fixed", 0.0) + 1e-5 * len(rows)
        return model.predict(rows)

    def shift(rows, by):
        rows[:, 1] += by

    shifts = np.linspace(-1.0, 1.0, 40)
    got = list(stacked_predictions(predict, x, shifts, shift))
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


def test_permutation_importance_stacked_over_missing_values():
    from sklearn.tree import DecisionTreeRegressor

    from vantrel._testing.counting import Calls

    class CountingTree(Calls, DecisionTreeRegressor):
        pass

    x, y = rows(3)
    x[::7, 1] = np.nan
    x[::5, 3] = np.nan
    model = CountingTree(max_depth=5, random_state=0).fit(x[:200], y[:200])
    scorer = get_scorer("neg_mean_absolute_error")
    expected = sklearn_permutation_importance(model, x[200:], y[200:], scoring=scorer, n_repeats=5,
                                              random_state=0)
    before = model.calls
    got = permutation_importance(model, x[200:], y[200:], scoring=scorer, n_repeats=5, random_state=0,
                                 stack=True)
    # a missing value left in place is no change: every copy of the 20
    # (4 columns, 5 repeats) is replayed, the first two predicted alone,
    # then all in one call
    assert model.calls - before == 3
    np.testing.assert_array_equal(got.importances, expected.importances)


def test_permutation_importance_of_a_model_whose_calls_allocate_by_their_rows_is_the_librarys(monkeypatch):
    """However its calls are timed, kernel ridge regression's permuted
    copies are predicted one a call, as the library predicts them, with no
    call of two copies to time it."""
    from sklearn.kernel_ridge import KernelRidge

    class RecordedKernelRidge(KernelRidge):
        def predict(self, X):
            self.calls_.append(len(X))
            return super().predict(X)

    monkeypatch.setattr(stacking, "clock", TickingClock())
    monkeypatch.setattr(stacking, "STACK_BYTES", 1 << 20)
    x, y = rows(7, n=900)
    model = RecordedKernelRidge(kernel="rbf", gamma=0.1).fit(x[:600], y[:600])
    model.calls_ = []
    scorer = get_scorer("r2")
    got = permutation_importance(model, x[600:], y[600:], scoring=scorer, n_repeats=5, random_state=0)
    assert max(model.calls_) == 300
    expected = sklearn_permutation_importance(model, x[600:], y[600:], scoring=scorer, n_repeats=5,
                                              random_state=0)
    np.testing.assert_array_equal(got.importances, expected.importances)



def test_what_a_call_allocates_is_measured_again_for_a_model_fitted_again():
    """What a model's call of rows of a shape allocates is measured once and
    read again, until the model is fitted again: kernel ridge regression
    refitted on more training rows builds a larger matrix a call."""
    class Recorded(KernelLikeRidge):
        def predict(self, X):
            self.calls_.append(len(X))
            return super().predict(X)

    x, y = rows(8, n=900)
    model = Recorded(training=10).fit(x[:300], y[:300])
    x = x[300:600]

    def shift(rows, by):
        rows[:, 1] += by

    shifts = np.linspace(-1.0, 1.0, 12)
    for training, expected in [(10, [1, 1, 12]), (10, [1, 1, 12]), (20_000, [1] * 12)]:
        if training != model.training:
            model.training = training
            model.fit(x, y[300:600])
        model.calls_ = []
        list(stacked_predictions(model.predict, x, shifts, shift))
        assert [n // len(x) for n in model.calls_] == expected, training


def test_ending_what_is_not_a_span_is_refused():
    """The counting's begin and end take only a span its span() made:
    another object, a capsule of another name or of none is refused, the
    span then still ends and reads its own allocation."""
    import ctypes

    from vantrel.workflow import _allocations

    make = ctypes.pythonapi.PyCapsule_New
    make.restype = ctypes.py_object
    make.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
    span = _allocations.span()
    try:
        _allocations.begin(span)
        held = np.ones(1 << 17)
        for other in (object(), make(1, b"mem_handler", None), make(1, None, None)):
            for call in (_allocations.begin, _allocations.end):
                with pytest.raises(TypeError):
                    call(other)
        with pytest.raises(ValueError):
            _allocations.begin(span)
    finally:
        counted = _allocations.end(span)
    assert counted >= held.nbytes
    assert _allocations.end(span) == counted
    assert _allocations.end(_allocations.span()) == 0


@pytest.mark.parametrize("traced", [False, True], ids=["untraced", "traced"], indirect=True)
def test_a_short_lived_peak_is_read_by_its_call_and_kept_by_the_process(traced):
    """The first call allocates 96 MB and frees it; a second call, in
    another thread, begins and ends; then the first ends: it reads at least
    its 96 MB, the second none of them, and a process that traced its memory
    keeps its traced peak."""
    import threading
    import tracemalloc

    x, y = rows(2)
    freed, second_done = threading.Event(), threading.Event()
    measured = {}

    class Peaking(Ridge):
        def predict(self, X):
            np.ones(12 << 20).sum()
            freed.set()
            second_done.wait(60)
            return super().predict(X)

    def second():
        freed.wait(60)
        measured["second"] = stacking.allocated_call(Ridge().fit(x, y).predict, x)[1]
        second_done.set()

    thread = threading.Thread(target=second)
    thread.start()
    try:
        measured["first"] = stacking.allocated_call(Peaking().fit(x, y).predict, x)[1]
    finally:
        freed.set()
        thread.join()
    assert measured["first"] >= 96 << 20
    assert measured["second"] < 1 << 20
    assert tracemalloc.is_tracing() == traced
    if traced:
        assert tracemalloc.get_traced_memory()[1] >= 96 << 20


@pytest.mark.parametrize("traced", [False, True], ids=["untraced", "traced"], indirect=True)
def test_a_call_reads_its_own_allocation_when_another_call_frees_during_it(traced):
    """Another thread's measured call holds 64 MB when this call begins and
    frees them during it; this call then allocates 16 MB: it reads its 16 MB
    (the other's freeing hides nothing of it), and the other its 64 MB."""
    import threading

    x, y = rows(2)
    holding, begun, released = threading.Event(), threading.Event(), threading.Event()
    measured = {}

    class Holding(Ridge):
        def predict(self, X):
            block = np.ones(8 << 20)
            holding.set()
            begun.wait(60)
            del block
            released.set()
            return super().predict(X)

    class Allocating(Ridge):
        def predict(self, X):
            begun.set()
            released.wait(60)
            np.ones(2 << 20).sum()
            return super().predict(X)

    def other():
        measured["other"] = stacking.allocated_call(Holding().fit(x, y).predict, x)[1]

    thread = threading.Thread(target=other)
    thread.start()
    try:
        holding.wait(60)
        measured["this"] = stacking.allocated_call(Allocating().fit(x, y).predict, x)[1]
    finally:
        begun.set()
        thread.join()
    assert measured["this"] >= 16 << 20
    assert measured["other"] >= 64 << 20


def test_calls_measured_in_two_threads_at_once_are_each_measured_whole():
    """A call measured in another thread while one is measured is read
    whole, not as allocating nothing once the first call has ended, and the
    process is left untraced. The first call starts the second and waits (a
    second at most) for it to start; the second allocates 16 MB once the
    first is done."""
    import threading
    import tracemalloc

    assert not tracemalloc.is_tracing()
    x, y = rows(2)
    started, done = threading.Event(), threading.Event()
    measured = {}

    class Allocating(Ridge):
        def predict(self, X):
            started.set()
            done.wait(1.0)
            np.ones(1 << 21).sum()
            return super().predict(X)

    def second():
        measured["second"] = stacking.allocated_call(Allocating().fit(x, y).predict, x)[1]

    thread = threading.Thread(target=second)

    class Starting(Ridge):
        def predict(self, X):
            thread.start()
            started.wait(1.0)
            return super().predict(X)

    try:
        measured["first"] = stacking.allocated_call(Starting().fit(x, y).predict, x)[1]
    finally:
        done.set()
        thread.join()
    assert not tracemalloc.is_tracing()
    assert measured["second"] >= 1 << 24


def test_a_model_whose_predict_waits_on_another_threads_analysis_is_not_held_up(diabetes):
    """No lock is held while a model runs: a model whose ``predict`` hands
    an analysis of another registered model to a worker thread and waits
    for it (a curve, which measures that model's calls) gets it, while its
    own calls are measured. A minute is far more than the curve takes on a
    busy machine; were the worker held up, it would wait for ever."""
    from concurrent.futures import ThreadPoolExecutor

    names = diabetes.feature_names
    inner = Experiment(diabetes)
    inner.register_model(Ridge().fit(diabetes.train_x, diabetes.train_y), name="inner")
    waited = []

    class Waiting(RegressorMixin, BaseEstimator):
        armed = False

        def fit(self, X, y):
            self.ridge_ = Ridge(alpha=0.5).fit(X, y)
            return self

        def predict(self, X):
            if self.armed:
                pool = ThreadPoolExecutor(1)
                try:
                    waited.append(pool.submit(inner.meaneffect_explain, "inner", names[0]).result(timeout=60))
                except TimeoutError:
                    # kept apart from any error an analysis may catch of a model
                    waited.append(None)
                    raise
                finally:
                    pool.shutdown(wait=False)
            return self.ridge_.predict(X)

    model = Waiting().fit(diabetes.train_x, diabetes.train_y)
    outer = Experiment(diabetes)
    outer.register_model(model, name="outer")
    model.armed = True
    got = outer.meaneffect_explain("outer", names[1])
    model.armed = False
    assert waited and all(result is not None for result in waited)
    expected = Experiment(diabetes)
    expected.register_model(Waiting().fit(diabetes.train_x, diabetes.train_y), name="outer")
    np.testing.assert_allclose(got["average"], expected.meaneffect_explain("outer", names[1])["average"],
                               rtol=1e-12)


@pytest.mark.parametrize("traced", [False, True], ids=["untraced", "traced"], indirect=True)
def test_calls_measured_in_two_threads_overlapping_each_read_their_own_peak(traced):
    """Two calls measured at the same time in two threads, each allocating
    16 MB while the other runs: neither finds the tracing stopped or its
    peak reset under it, each reads at least its own 16 MB, and a process
    that traced its memory before finds it still tracing, its peak kept."""
    import threading
    import tracemalloc

    earlier = tracemalloc.get_traced_memory()[1] if traced else None
    x, y = rows(2)
    inside = threading.Barrier(2, timeout=60)
    measured = {}

    class Allocating(Ridge):
        def predict(self, X):
            inside.wait()
            block = np.ones(1 << 21)
            # the other thread begins, allocates or ends while this block is held
            inside.wait()
            block.sum()
            return super().predict(X)

    def measure(name):
        measured[name] = stacking.allocated_call(Allocating().fit(x, y).predict, x)[1]

    threads = [threading.Thread(target=measure, args=(name,)) for name in ("first", "second")]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert measured["first"] >= 1 << 24 and measured["second"] >= 1 << 24, measured
    assert tracemalloc.is_tracing() == traced
    if traced:
        assert tracemalloc.get_traced_memory()[1] >= earlier
