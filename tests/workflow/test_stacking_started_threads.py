"""A model's call is measured with the work other threads do for it: a model
handing chunks of its rows to workers it starts, to a pool it kept from its
fit, opened at its first call or shares with every model of its kind, or
whose threads run in a context of their own, makes calls of at most twice
the rows of the same model computing in its own thread; a forest still
stacks its copies, and threading's profile hook is left as it was found."""

import contextvars
import threading
import warnings

import numpy as np
import pytest
from sklearn.ensemble import RandomForestRegressor
from sklearn.linear_model import Ridge

from vantrel._testing import own_models
from vantrel.workflow import Experiment, stacking

MB = 1 << 20


class Recorded:
    """Records the rows of each call in ``rows``."""

    def predict(self, X):
        self.rows.append(len(X))
        return super().predict(X)


class PlainRows(Recorded, own_models.PlainRows):
    pass


class PooledRows(Recorded, own_models.PooledRows):
    pass


class KeptPool(Recorded, own_models.KeptPool):
    pass


class KeptChunks(Recorded, own_models.KeptChunks):
    pass


class LazyPool(Recorded, own_models.LazyPool):
    pass


class SharedPool(Recorded, own_models.SharedPool):
    pass


class ProfiledPool(Recorded, own_models.ProfiledPool):
    pass


class Forest(Recorded, RandomForestRegressor):
    pass


def heat_map(data, model):
    """The pair heat map of the first and third features, and the rows of
    each call the model made for it (its explanations, whose importance
    and ALE make calls of their own, prepared before)."""
    experiment = Experiment(data)
    model.rows = []
    with warnings.catch_warnings():
        # a model of a user's own may be warned about at registration
        warnings.simplefilter("ignore")
        experiment.register_model(model, name="m")
    experiment.explain_single("m")
    names = data.feature_names
    model.rows = []
    result = experiment.meaneffect_explain("m", names[0], names[2])
    return result, list(model.rows)


def test_a_model_handing_its_rows_to_threads_it_starts_stacks_as_one_computing_alone(diabetes, traced):
    """A kernel regression whose calls hand chunks of their rows to four
    workers they start (a matrix of each chunk by the 353 training rows,
    made in a worker) makes a heat map's calls of at most 1.5 times the rows
    of the same model computing in its own thread (not the whole grid in
    one call: 92,820 rows), and the same numbers."""
    alone, alone_rows = heat_map(diabetes, PlainRows().fit(diabetes.train_x, diabetes.train_y))
    pooled, pooled_rows = heat_map(diabetes, PooledRows().fit(diabetes.train_x, diabetes.train_y))
    assert max(pooled_rows) <= 1.5 * max(alone_rows), (max(pooled_rows), max(alone_rows))
    np.testing.assert_allclose(pooled["average"], alone["average"], rtol=1e-9)


class ChunksInThreads(PlainRows):
    """Kernel regression handing four chunks of a call's rows to threads it
    starts, each holding its chunk's two matrices by the training rows at
    the same moment; ``in_turn``: a call of fewer than 1,000 rows (a copy's)
    goes to one thread, which takes the chunks one after another (as a
    pool's reused worker does on a busy machine)."""

    def __init__(self, in_turn=False):
        self.in_turn = in_turn

    def predict(self, X):
        X = np.asarray(X, dtype=float)
        self.rows.append(len(X))
        chunks = np.array_split(X, 4)
        parts = [None] * len(chunks)
        side_by_side = threading.Barrier(len(chunks), timeout=60)

        def work(indices, wait):
            for k in indices:
                kernel = (chunks[k] ** 2).sum(axis=1)[:, None] + (self.xt ** 2).sum(axis=1)[None, :]
                cross = chunks[k] @ self.xt.T
                if wait:
                    # every chunk's matrices held at once
                    side_by_side.wait()
                cross *= -2.0
                kernel += cross
                del cross
                np.maximum(kernel, 0.0, out=kernel)
                kernel *= -0.5
                np.exp(kernel, out=kernel)
                parts[k] = kernel @ self.a
                del kernel

        if self.in_turn and len(X) < 1000:
            workers = [threading.Thread(target=work, args=(range(len(chunks)), False))]
        else:
            workers = [threading.Thread(target=work, args=([k], True)) for k in range(len(chunks))]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        return np.concatenate(parts)


def test_threads_taking_a_short_calls_chunks_in_turn_do_not_overfill_the_first_stacked_call(diabetes):
    """A call of one copy whose started threads take its chunks one after
    another reads a quarter of what a longer call's threads hold side by
    side: no stacked call, the first among them, holds more than 1.5 times
    the rows of the same model whose calls of one copy run their chunks side
    by side too."""
    train = diabetes.train_x, diabetes.train_y
    side_by_side, side_by_side_rows = heat_map(diabetes, ChunksInThreads().fit(*train))
    got, rows = heat_map(diabetes, ChunksInThreads(in_turn=True).fit(*train))
    assert max(rows) <= 1.5 * max(side_by_side_rows), (rows, side_by_side_rows)
    np.testing.assert_allclose(got["average"], side_by_side["average"], rtol=1e-9)


ELSEWHERE = {"a pool kept from the fit, joined in the call": KeptChunks,
             "a pool opened at the first call": LazyPool,
             "a pool of the module's": SharedPool,
             "a pool kept from the fit, output made there": KeptPool,
             "threading's hook set in the call": ProfiledPool}


@pytest.mark.parametrize("kind", list(ELSEWHERE), ids=list(ELSEWHERE))
def test_a_model_working_in_threads_started_before_its_call_stacks_as_one_computing_alone(diabetes, kind):
    """A kernel model whose matrices are made in threads the calling
    thread's count does not see (a pool kept from before the call, however
    it was opened; workers started under a profile hook the model set) is
    read by what the whole process held: no call holds more than twice the
    rows of the same model computing in its own thread (not the whole
    grid in one call), and the numbers are the same."""
    train = diabetes.train_x, diabetes.train_y
    alone, alone_rows = heat_map(diabetes, PlainRows().fit(*train))
    got, rows = heat_map(diabetes, ELSEWHERE[kind]().fit(*train))
    assert max(rows) <= 2 * max(alone_rows), (max(rows), max(alone_rows), rows)
    np.testing.assert_allclose(got["average"], alone["average"], rtol=1e-9)


@pytest.fixture
def own_context_threads(monkeypatch):
    """Threads that run their work in a context of their own, empty, as
    CPython 3.14's do (``Thread._bootstrap_inner`` runs ``self.run`` in the
    thread's context): what was set in the context the thread started in
    does not reach its work."""
    bootstrap = threading.Thread._bootstrap_inner

    def inner(self):
        run = self.run
        self.run = lambda: contextvars.Context().run(run)
        bootstrap(self)

    monkeypatch.setattr(threading.Thread, "_bootstrap_inner", inner)


def test_threads_running_in_a_context_of_their_own_are_read_by_the_process(diabetes, own_context_threads):
    """A model handing its rows to threads it starts, each running its work
    in an empty context of its own: no call holds more than twice the rows
    of the same model computing in its own thread."""
    seen = {}

    def look():
        seen["empty"] = len(contextvars.copy_context()) == 0

    thread = threading.Thread(target=look)
    thread.start()
    thread.join()
    assert seen["empty"]
    train = diabetes.train_x, diabetes.train_y
    alone, alone_rows = heat_map(diabetes, PlainRows().fit(*train))
    got, rows = heat_map(diabetes, PooledRows().fit(*train))
    assert max(rows) <= 2 * max(alone_rows), (max(rows), max(alone_rows), rows)
    np.testing.assert_allclose(got["average"], alone["average"], rtol=1e-9)


def test_a_forest_starting_its_threads_in_each_call_still_stacks_its_copies(diabetes):
    """A forest with ``n_jobs`` starts its workers in every call, which are
    counted now: their arrays are small, and the heat map's 400 copies
    still go into few calls (the two first copies alone, then stacked)."""
    model = Forest(n_estimators=30, n_jobs=2, random_state=0).fit(diabetes.train_x, diabetes.train_y)
    _, calls = heat_map(diabetes, model)
    assert len(calls) <= 4, calls


class HeldElsewhere(Ridge):
    """Has ``workers`` threads hold ``each`` bytes at the same moment, in
    threads it starts in the call or, ``kept``, in a pool it opened before;
    they hold their arrays ``seconds`` at least, so that the process's
    reading sees them on a busy machine too."""

    def predict(self, X):
        held = threading.Barrier(self.workers, timeout=60)

        def work(_):
            block = np.ones(self.each // 8)
            held.wait()
            threading.Event().wait(self.seconds)
            return block.sum()

        if self.kept:
            list(self.pool.map(work, range(self.workers)))
        else:
            threads = [threading.Thread(target=work, args=(k,)) for k in range(self.workers)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
        return super().predict(X)


@pytest.mark.parametrize("kept", [False, True], ids=["threads started in the call", "a pool kept from before"])
def test_what_other_threads_hold_during_a_call_is_read(kept):
    """Three workers holding 8 MB each at once read 24 MB at least, whether
    started in the call or kept from before it; the calling thread's own
    count (:func:`stacking.allocated_call`) holds none of it."""
    from concurrent.futures import ThreadPoolExecutor

    x = np.random.default_rng(0).normal(size=(30, 3))
    model = HeldElsewhere().fit(x, x.sum(axis=1))
    model.workers, model.each, model.kept, model.seconds = 3, 8 * MB, kept, 0.05
    with ThreadPoolExecutor(3) as pool:
        list(pool.map(int, range(3)))
        model.pool = pool
        _, reading = stacking.measured(model.predict, x)
        _, counted = stacking.allocated_call(model.predict, x)
    assert reading.held >= 24 * MB, reading
    assert counted < MB, counted


def user_hook(frame, event, arg):
    """A user's own profile hook: notes the threads it was called in."""
    user_hook.threads.add(threading.get_ident())


@pytest.mark.parametrize("users", [False, True], ids=["no hook of the user's", "the user's own hook"])
def test_threading_s_profile_hook_is_left_as_found_and_handed_on(diabetes, users):
    """A worker a measured call starts runs with the user's profile hook
    (none, where the user set none), the user's hook sees its events, and
    the hook is the user's after the call and after an analysis."""
    import sys

    user_hook.threads = set()
    worker = {}

    class StartsOne(Ridge):
        def predict(self, X):
            def work():
                worker["ident"] = threading.get_ident()
                worker["profile"] = sys.getprofile()

            thread = threading.Thread(target=work)
            thread.start()
            thread.join()
            return super().predict(X)

    x = np.random.default_rng(0).normal(size=(30, 3))
    before = threading.getprofile()
    threading.setprofile(user_hook if users else None)
    try:
        stacking.allocated_call(StartsOne().fit(x, x.sum(axis=1)).predict, x)
        after_call = threading.getprofile()
        heat_map(diabetes, PooledRows().fit(diabetes.train_x, diabetes.train_y))
        after_analysis = threading.getprofile()
    finally:
        threading.setprofile(before)
    expected = user_hook if users else None
    assert worker["profile"] is expected
    assert after_call is expected and after_analysis is expected
    assert (worker["ident"] in user_hook.threads) is users


def test_the_profile_hook_is_the_user_s_while_calls_are_measured_whatever_the_order():
    """Calls measured in two threads, ending in either order: threading's
    profile hook is the user's all along, before, while and after they
    run (the measure sets none of its own)."""
    x = np.random.default_rng(0).normal(size=(30, 3))
    y = x.sum(axis=1)
    seen = {}
    for first_out in ("this", "other"):
        gates = {name: threading.Event() for name in ("this", "other")}
        entered = threading.Barrier(3, timeout=60)

        class Gated(Ridge):
            def predict(self, X):
                entered.wait()
                gates[self.gate].wait(60)
                return super().predict(X)

        def gated(name):
            model = Gated().fit(x, y)
            model.gate = name
            return model.predict

        threading.setprofile(user_hook)
        try:
            threads = [threading.Thread(target=stacking.allocated_call, args=(gated(name), x))
                       for name in ("this", "other")]
            for thread in threads:
                thread.start()
            entered.wait()
            seen[first_out, "both open"] = threading.getprofile() is user_hook
            gates[first_out].set()
            threads[0 if first_out == "this" else 1].join()
            seen[first_out, "one open"] = threading.getprofile() is user_hook
            gates["other" if first_out == "this" else "this"].set()
            for thread in threads:
                thread.join()
            seen[first_out, "both ended"] = threading.getprofile() is user_hook
        finally:
            threading.setprofile(None)
    assert seen == {(order, moment): True for order in ("this", "other")
                    for moment in ("both open", "one open", "both ended")}, seen
