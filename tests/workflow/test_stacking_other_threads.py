"""Threads that count for no call, making numpy arrays while an analysis
measures its calls: a user's loop beside, another analysis in a thread of
its own. Their arrays are not the model's work, and must neither make the
analysis's calls many nor make a model whose work the count cannot see read
as seen.

The neighbour here makes its arrays when the model's call asks it to (and
holds each until the next), so that every measured call sees one made
during it, however the threads are scheduled on a busy machine."""

import array
import queue
import threading

import numpy as np
import pytest
from sklearn.ensemble import HistGradientBoostingRegressor, RandomForestRegressor
from sklearn.linear_model import Ridge

from vantrel._testing.counting import Calls, TickingClock
from vantrel.workflow import stacking
from vantrel.workflow.explanation import partial_dependence

WAIT = 30.0


@pytest.fixture(autouse=True)
def ticking(monkeypatch):
    monkeypatch.setattr(stacking, "clock", TickingClock(0.05))


@pytest.fixture(autouse=True)
def two_openmp_threads():
    from threadpoolctl import threadpool_limits

    with threadpool_limits(limits=2, user_api="openmp"):
        yield


class Neighbour:
    """A thread of the user's own making an array of ``megabytes`` each time
    :meth:`make` asks, holding it through the next call until the one after
    (``keep``: a loop keeping what it made, which a pool's worker, letting
    go of its chunk within the call or at the latest when it takes the next
    call's work, does not), or until :meth:`drop` asks, as a pool's worker
    lets go of its chunk within the call."""

    def __init__(self, megabytes=8, keep=True):
        self.size = megabytes * (1 << 20) // 8
        self.keep = keep
        self.asked = queue.Queue()
        self.done = queue.Queue()
        self.count = 0
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        held = []
        while True:
            what = self.asked.get()
            if what is None:
                return
            if what == "make":
                held = held[-1:] + [np.ones(self.size)]
                self.count += 1
            else:
                held = []
            self.done.put(what)

    def _ask(self, what):
        self.asked.put(what)
        assert self.done.get(timeout=WAIT) == what

    def make(self):
        self._ask("make")

    def drop(self):
        if not self.keep:
            self._ask("drop")

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.asked.put(None)
        self.thread.join(WAIT)


class Beside:
    """Mixed in before a model: each call has the neighbour (if one is set)
    make an array while it runs."""

    neighbour = None

    def predict(self, X):
        neighbour = self.neighbour
        if neighbour is not None:
            neighbour.make()
        try:
            return super().predict(X)
        finally:
            if neighbour is not None:
                neighbour.drop()


class _Summed:
    def predict(self, X):
        return np.frombuffer(array.array("d", [sum(row) for row in X.tolist()]))


class PythonRows(Calls, Beside, _Summed):
    pass


class BoostingBeside(Calls, Beside, HistGradientBoostingRegressor):
    pass


class ForestBeside(Calls, Beside, RandomForestRegressor):
    pass


def _table(rows, width=4, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, width))
    return x, x[:, 0] - x[:, 1] * x[:, 2] + rng.normal(scale=0.1, size=rows)


def _pair_calls(model, x, neighbour=None):
    model.calls = model.largest = 0
    model.neighbour = neighbour
    grids = [np.linspace(-1, 1, 20)] * 2
    points = stacking.stacked_predictions(model.predict, x, [(a, b) for a in grids[0] for b in grids[1]],
                                          lambda rows, point: rows.__setitem__((slice(None), [0, 1]), point))
    outputs = [np.array(p) for p in points]
    model.neighbour = None
    return model.calls, model.largest, outputs


@pytest.mark.parametrize("keep", [True, False], ids=["holding its arrays", "letting go within each call"])
def test_a_busy_neighbour_does_not_make_an_unseen_models_work_read_as_seen(keep):
    """A model whose output and work numpy does not allocate gets a call per
    copy; a neighbour's arrays made during its calls are not its output,
    even where the neighbour, letting go of them within each call, is not
    told apart from a pool of the model's."""
    x, _ = _table(50)
    model = PythonRows()
    calls_alone, largest_alone, alone = _pair_calls(model, x)
    assert (calls_alone, largest_alone) == (400, 50)
    with Neighbour(keep=keep) as neighbour:
        calls, largest, beside = _pair_calls(model, x, neighbour)
    assert neighbour.count >= 2
    assert (calls, largest) == (400, 50)
    assert all(np.array_equal(a, b) for a, b in zip(alone, beside))


@pytest.mark.parametrize("make", [
    lambda: BoostingBeside(max_iter=30, random_state=0),
    lambda: ForestBeside(n_estimators=30, n_jobs=4, random_state=0),
], ids=["histogram boosting", "forest, 4 threads"])
def test_a_busy_neighbour_does_not_make_a_models_calls_many(make):
    x, y = _table(300)
    model = make().fit(x, y)
    grids = [np.linspace(-1, 1, 20)] * 2

    def pair():
        model.calls = 0
        return partial_dependence(model, x, [0, 1], grids).average

    alone = pair()
    calls_alone = model.calls
    with Neighbour() as neighbour:
        model.neighbour = neighbour
        try:
            beside = pair()
        finally:
            model.neighbour = None
    assert neighbour.count >= 2
    assert calls_alone <= 4
    assert model.calls <= 2 * calls_alone
    np.testing.assert_allclose(beside, alone)


class Loop:
    """A thread of the user's own making arrays of ``megabytes`` and
    dropping each at once, in a loop that runs until the block ends: it
    makes them only while the analysis's thread lets go of the interpreter's
    lock, mostly during the model's calls, never holding one for long."""

    def __init__(self, megabytes):
        self.size = int(megabytes * (1 << 20)) // 8
        self.count = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self.stop.is_set():
            made = np.ones(self.size)
            del made
            self.count += 1

    def __enter__(self):
        self.thread.start()
        while self.count < 2:
            self.stop.wait(0.01)
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(WAIT)


@pytest.mark.parametrize("megabytes", [8, 0.5], ids=["8 MB arrays", "half-megabyte arrays"])
@pytest.mark.parametrize("make", [
    lambda: BoostingBeside(max_iter=30, random_state=0),
    lambda: ForestBeside(n_estimators=30, n_jobs=4, random_state=0),
], ids=["histogram boosting", "forest, 4 threads"])
def test_a_loop_making_arrays_beside_does_not_make_a_models_calls_many(make, megabytes):
    """A user's loop making and dropping arrays in a thread of its own, as
    fast as it can: it is found out between the calls, which are as many as
    alone."""
    x, y = _table(300)
    model = make().fit(x, y)
    grids = [np.linspace(-1, 1, 20)] * 2
    alone = partial_dependence(model, x, [0, 1], grids).average
    calls_alone = model.calls
    with Loop(megabytes):
        model.calls = 0
        beside = partial_dependence(model, x, [0, 1], grids).average
    assert calls_alone <= 4
    assert model.calls <= 2 * calls_alone
    np.testing.assert_allclose(beside, alone)


class PlainCalls(Calls, Ridge):
    pass


def test_another_analysis_arrays_made_between_its_calls_do_not_count_into_this_ones():
    """Two analyses in threads at once: the other's thread makes an array
    between its own calls while this one's calls run; this one's calls are
    those it makes alone."""
    x, y = _table(50)
    ours, theirs = PlainCalls().fit(x, y), PlainCalls().fit(x, y)
    copies = [(a, b) for a in np.linspace(-1, 1, 20) for b in np.linspace(-1, 1, 20)]

    def fill(rows, point):
        rows[:, [0, 1]] = point

    def our_calls():
        ours.calls = 0
        list(stacking.stacked_predictions(ours.predict, x, copies, fill))
        return ours.calls

    alone = our_calls()
    assert alone == 3
    asked, made, done = threading.Event(), threading.Event(), threading.Event()
    held = []

    def their_fill(rows, point):
        fill(rows, point)
        # between two of their calls, while one of ours runs
        if theirs.calls and len(held) < 2 and not done.is_set() and asked.wait(WAIT):
            asked.clear()
            # let go of at once: nothing of it outlives our call
            held.append(float(np.ones(1 << 20).sum()))
            made.set()

    their_predict = theirs.predict

    def our_predict(X):
        # the two calls of one copy, which size the others
        if ours.calls < 2:
            made.clear()
            asked.set()
            assert made.wait(WAIT)
        return PlainCalls.predict(ours, X)

    def their_analysis():
        list(stacking.stacked_predictions(their_predict, x, copies * 4, their_fill, stack=True))

    other = threading.Thread(target=their_analysis)
    ours.calls = 0
    other.start()
    try:
        list(stacking.stacked_predictions(our_predict, x, copies, fill))
    finally:
        done.set()
        asked.set()
        other.join(WAIT)
    assert ours.calls == alone
