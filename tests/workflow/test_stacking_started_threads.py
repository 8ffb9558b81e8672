"""A model's call is measured with the threads it starts: a model handing
chunks of its rows to workers it starts stacks its copies as the same model
computing in its own thread does, and so does a model whose workers no call
started (a pool kept from its fit or an earlier call, a module's, joblib's
or an event loop's, threads started past a profile hook of the model's own,
threads running their work in a context of their own as CPython 3.14 runs
them); other threads' calls count none of a call's started threads, and
threading's profile hook is left as it was found."""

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
    the same moment; ``runs``: ``(how, fewest, most[, from_call])``, a call
    of at least ``fewest`` rows and fewer than ``most`` (the ``from_call``-th
    call recorded or a later one) runs its chunks otherwise, as a busy
    machine may run a pool's workers: ``"in turn"``, one thread
    takes the chunks one after another; ``"apart"``, a thread for each
    chunk, each started once the one before it ended; ``"in pairs"``, two
    threads side by side, each taking two chunks one after the other."""

    def __init__(self, *runs):
        self.runs = runs

    def predict(self, X):
        X = np.asarray(X, dtype=float)
        self.rows.append(len(X))
        chunks = np.array_split(X, 4)
        parts = [None] * len(chunks)
        short = next((how for how, fewest, most, *since in self.runs
                      if fewest <= len(X) < most and len(self.rows) >= (since or [0])[0]), None)
        side_by_side = threading.Barrier(2 if short == "in pairs" else len(chunks), timeout=60)

        def work(indices, wait):
            for k in indices:
                kernel = (chunks[k] ** 2).sum(axis=1)[:, None] + (self.xt ** 2).sum(axis=1)[None, :]
                cross = chunks[k] @ self.xt.T
                if wait:
                    # the matrices of a chunk of each thread held at once
                    side_by_side.wait()
                cross *= -2.0
                kernel += cross
                del cross
                np.maximum(kernel, 0.0, out=kernel)
                kernel *= -0.5
                np.exp(kernel, out=kernel)
                parts[k] = kernel @ self.a
                del kernel

        if short == "apart":
            for k in range(len(chunks)):
                worker = threading.Thread(target=work, args=([k], False))
                worker.start()
                worker.join()
            return np.concatenate(parts)
        if short == "in turn":
            workers = [threading.Thread(target=work, args=(range(len(chunks)), False))]
        elif short == "in pairs":
            workers = [threading.Thread(target=work, args=(pair, True)) for pair in ([0, 1], [2, 3])]
        else:
            workers = [threading.Thread(target=work, args=([k], True)) for k in range(len(chunks))]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        return np.concatenate(parts)


RUNS = {
    "one copy in turn": [("in turn", 0, 1000)],
    "first stacked call in pairs": [("in pairs", 0, 8000)],
    "one copy in turn, later calls in pairs": [("in turn", 0, 1000), ("in pairs", 0, 1 << 30, 4)],
}


@pytest.mark.parametrize("runs", list(RUNS.values()), ids=list(RUNS))
def test_threads_taking_a_short_calls_chunks_in_turn_do_not_overfill_the_stacked_calls(diabetes, runs):
    """A call of one copy whose started threads take its chunks one after
    another reads a quarter of what a longer call's threads hold side by
    side, and a stacked call whose two threads take two chunks each half
    (the first stacked call, or the later ones once a call was read whole):
    no stacked call holds more than 1.5 times the rows of the same model
    whose calls run their chunks side by side (twice, where a later call
    rested on the call before it alone)."""
    train = diabetes.train_x, diabetes.train_y
    side_by_side, side_by_side_rows = heat_map(diabetes, ChunksInThreads().fit(*train))
    got, rows = heat_map(diabetes, ChunksInThreads(*runs).fit(*train))
    assert max(rows) <= 1.5 * max(side_by_side_rows), (rows, side_by_side_rows)
    np.testing.assert_allclose(got["average"], side_by_side["average"], rtol=1e-9)


def kept(base):
    return type(base.__name__, (Recorded, base), {})


UNSTARTED = {
    "its output made in a worker kept from the fit": kept(own_models.KeptPool),
    "a pool kept from the fit": kept(own_models.KeptChunks),
    "a pool opened at the first call": kept(own_models.LazyChunks),
    "a module's pool": kept(own_models.SharedChunks),
    "joblib's threads kept entered": kept(own_models.JoblibChunks),
    "an event loop's executor": kept(own_models.LoopChunks),
    "workers letting go of their outputs at their next chunk": kept(own_models.LingeringChunks),
    "a profile hook of the model's own": kept(own_models.ProfiledPool),
}


@pytest.fixture
def profile_hook_kept():
    """threading's profile hook as it was before the test, whatever the
    model set."""
    before = threading.getprofile()
    yield
    threading.setprofile(before)


@pytest.mark.parametrize("model", list(UNSTARTED), ids=list(UNSTARTED))
def test_a_model_whose_workers_no_call_started_stacks_as_one_computing_alone(diabetes, model,
                                                                              profile_hook_kept):
    """A kernel regression handing chunks of its rows to threads no call of
    it started (the matrices of each chunk by the 353 training rows made
    there, the chunks' outputs joined in the calling thread) makes a heat
    map's calls of at most twice the rows of the same model computing in its
    own thread, not the whole grid in a call (176,800 rows, its matrices 0.5
    GB at once), and the same numbers."""
    train = diabetes.train_x, diabetes.train_y
    alone, alone_rows = heat_map(diabetes, PlainRows().fit(*train))
    got, rows = heat_map(diabetes, UNSTARTED[model]().fit(*train))
    assert max(rows) <= 2 * max(alone_rows), (max(rows), max(alone_rows))
    np.testing.assert_allclose(got["average"], alone["average"], rtol=1e-9)


@pytest.fixture
def own_contexts(monkeypatch):
    """Every thread started runs its work in an empty context of its own,
    as CPython 3.14's threading runs it: a handler the thread's profile hook
    set where the thread starts is not where its work runs."""
    bootstrap = threading.Thread._bootstrap_inner

    def bootstrap_inner(self):
        run, context = self.run, contextvars.Context()
        self.run = lambda: context.run(run)
        bootstrap(self)

    monkeypatch.setattr(threading.Thread, "_bootstrap_inner", bootstrap_inner)


@pytest.mark.parametrize("model", ["pooled", "in turn", "apart", "forest"])
def test_threads_running_in_a_context_of_their_own_are_counted(diabetes, own_contexts, model):
    """With every thread's work in a context of its own: a model handing its
    rows to threads it starts still stacks as the same model computing in
    its own thread (at most twice its rows, not 176,800 in a call), threads
    taking a short call's chunks in turn do not overfill the first stacked
    call, threads running a call's chunks one after another (the first
    stacked call's among them) do not overfill the later calls (each
    thread's highest counts: 46,852 rows a call where they read as one),
    and a forest with ``n_jobs`` still stacks its copies."""
    train = diabetes.train_x, diabetes.train_y
    if model == "forest":
        _, calls = heat_map(diabetes, Forest(n_estimators=30, n_jobs=2, random_state=0).fit(*train))
        assert len(calls) <= 4, calls
        return
    # the model in turn against the same model whose short calls run their
    # chunks side by side too
    base, threaded = {
        "pooled": (PlainRows(), PooledRows()),
        "in turn": (ChunksInThreads(), ChunksInThreads(("in turn", 0, 1000))),
        "apart": (ChunksInThreads(), ChunksInThreads(("apart", 0, 15000))),
    }[model]
    alone, alone_rows = heat_map(diabetes, base.fit(*train))
    got, rows = heat_map(diabetes, threaded.fit(*train))
    # a pool's workers, read all together, may be read apart in a call of
    # one copy on a busy machine: twice, not the whole grid
    assert max(rows) <= 2 * max(alone_rows), (max(rows), max(alone_rows))
    np.testing.assert_allclose(got["average"], alone["average"], rtol=1e-9)


def test_a_forest_starting_its_threads_in_each_call_still_stacks_its_copies(diabetes):
    """A forest with ``n_jobs`` starts its workers in every call, which are
    counted now: their arrays are small, and the heat map's 400 copies
    still go into few calls (the two first copies alone, then stacked)."""
    model = Forest(n_estimators=30, n_jobs=2, random_state=0).fit(diabetes.train_x, diabetes.train_y)
    _, calls = heat_map(diabetes, model)
    assert len(calls) <= 4, calls


class StartsWorkers(Ridge):
    """Starts ``workers`` threads that each hold ``each`` bytes at the same
    moment; ``inside`` is waited on by the call (with the other thread's
    call) before the workers start and after they end."""

    def predict(self, X):
        inside.wait()
        held = threading.Barrier(self.workers, timeout=60)

        def work():
            block = np.ones(self.each // 8)
            held.wait()
            block.sum()

        threads = [threading.Thread(target=work) for _ in range(self.workers)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        inside.wait()
        return super().predict(X)


class Quiet(Ridge):
    def predict(self, X):
        inside.wait()
        inside.wait()
        return super().predict(X)


inside = None


def test_threads_a_call_starts_count_into_that_call_and_no_other():
    """Two calls measured at once in two threads: the one whose model starts
    three workers holding 8 MB each reads their 24 MB; the other, open all
    the while, reads none of them. Where a worker cannot find the thread
    that started it (only on a machine so busy that its starter ran on
    first), it counts into every call open: the second call's reading is
    taken from three tries, two of which must see nothing of the workers."""
    global inside
    x = np.random.default_rng(0).normal(size=(30, 3))
    y = x.sum(axis=1)
    readings = []
    for _ in range(3):
        inside = threading.Barrier(2, timeout=60)
        starting = StartsWorkers().fit(x, y)
        starting.workers, starting.each = 3, 8 * MB
        measured = {}

        def measure(name, model):
            measured[name] = stacking.allocated_call(model.predict, x)[1]

        other = threading.Thread(target=measure, args=("quiet", Quiet().fit(x, y)))
        other.start()
        measure("starting", starting)
        other.join()
        assert measured["starting"] >= 24 * MB, measured
        readings.append(measured["quiet"])
    assert sum(reading < MB for reading in readings) >= 2, readings


def user_hook(frame, event, arg):
    """A user's own profile hook: notes the threads it was called in."""
    user_hook.threads.add(threading.get_ident())


@pytest.mark.parametrize("users", [False, True], ids=["no hook of the user's", "the user's own hook"])
def test_threading_s_profile_hook_is_left_as_found_and_handed_on(diabetes, users):
    """While a measured call runs, threading hands its new threads a hook of
    the counting's, which then hands them the user's own: a worker the call
    starts runs with the user's hook (none, where the user set none), the
    user's hook sees its events, and the hook is threading's again after
    the call and after an analysis."""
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


def test_the_profile_hook_is_put_back_by_the_last_call_to_end_whatever_the_order():
    """Calls measured in two threads, ending in either order: threading's
    profile hook is the user's again only once both have ended, and a hook
    the user sets while they run is kept."""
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
    assert seen == {(order, moment): moment == "both ended" for order in ("this", "other")
                    for moment in ("both open", "one open", "both ended")}, seen


def test_a_counting_hook_put_back_after_its_call_counts_a_later_calls_thread_once(profile_hook_kept):
    """A model that saves threading's profile hook during a measured call
    (the counting's then) and sets it again once the call has ended leaves
    that hook under the next call's: a thread the next call starts, holding
    8 MB, is read once, not twice."""
    x = np.random.default_rng(0).normal(size=(30, 3))
    y = x.sum(axis=1)
    saved = []

    class Saving(Ridge):
        def predict(self, X):
            saved.append(threading.getprofile())
            return super().predict(X)

    class StartsOne(Ridge):
        def predict(self, X):
            def work():
                block = np.ones(MB)
                block.sum()

            thread = threading.Thread(target=work)
            thread.start()
            thread.join()
            return super().predict(X)

    stacking.allocated_call(Saving().fit(x, y).predict, x)
    threading.setprofile(saved[0])
    reading = stacking.allocated_call(StartsOne().fit(x, y).predict, x)[1]
    assert 8 * MB <= reading < 12 * MB, reading / MB


def test_arrays_of_threads_counting_for_no_call_made_and_freed_across_calls_stay_whole():
    """Threads of the user's own make, grow (numpy's realloc) and free
    arrays, some kept from one measured call into the next, while two other
    threads measure calls one after another: every array keeps its numbers,
    every call reads at least the 8 MB its model holds, and the handler of
    every context is numpy's own once no call is measured."""
    x = np.random.default_rng(0).normal(size=(30, 3))
    y = x.sum(axis=1)
    stop = threading.Event()
    errors = []

    class Holding(Ridge):
        def predict(self, X):
            block = np.ones(MB)
            block.sum()
            return super().predict(X)

    def churn(seed):
        rng = np.random.default_rng(seed)
        kept = []
        try:
            while not stop.is_set():
                size = int(rng.integers(1, 50_000))
                array = np.full(size, float(size))
                if rng.random() < 0.3:
                    # grown in place: numpy reallocates its block
                    array.resize(2 * size, refcheck=False)
                    array[size:] = float(size)
                kept.append(array)
                if len(kept) > 20:
                    old = kept.pop(int(rng.integers(len(kept))))
                    if not (old == old[0]).all():
                        errors.append("an array changed")
        except BaseException as error:  # reported, not lost in the thread
            errors.append(error)

    readings = []

    def measure():
        model = Holding().fit(x, y)
        try:
            for _ in range(40):
                readings.append(stacking.allocated_call(model.predict, x)[1])
        except BaseException as error:
            errors.append(error)

    users = [threading.Thread(target=churn, args=(seed,)) for seed in range(3)]
    measuring = [threading.Thread(target=measure) for _ in range(2)]
    for thread in users + measuring:
        thread.start()
    for thread in measuring:
        thread.join()
    stop.set()
    for thread in users:
        thread.join()
    assert not errors, errors[:3]
    assert len(readings) == 80 and min(readings) >= 8 * MB
    assert np._core.multiarray.get_handler_name() == "default_allocator"
    # numpy's own functions are back in its default handler
    assert not stacking._allocations._watching()


def _worker_reads(queue):
    """Run in a process forked during a measured call: whether numpy's
    default handler still notes blocks there, and a sum made there."""
    from vantrel.workflow import _allocations

    queue.put((_allocations._watching(), float(np.ones(1 << 16).sum())))


def test_a_kept_threads_arrays_made_and_freed_in_turn_read_at_their_highest():
    """A worker started before the call makes and frees an 8 MB array ten
    times over during it: the call reads the 8 MB once, not ten times; and a
    process forked during a call starts with numpy's own functions in its
    default handler."""
    import multiprocessing

    from concurrent.futures import ThreadPoolExecutor

    x = np.random.default_rng(0).normal(size=(30, 3))
    y = x.sum(axis=1)
    pool = ThreadPoolExecutor(1)
    pool.submit(int).result()
    forked = []

    def in_turn():
        for _ in range(10):
            block = np.ones(MB)
            block.sum()
            del block

    class Kept(Ridge):
        def predict(self, X):
            pool.submit(in_turn).result()
            if not forked:
                context = multiprocessing.get_context("fork")
                queue = context.Queue()
                child = context.Process(target=_worker_reads, args=(queue,))
                child.start()
                forked.append(queue.get(timeout=60))
                child.join(60)
            return super().predict(X)

    try:
        reading = stacking.allocated_call(Kept().fit(x, y).predict, x)[1]
    finally:
        pool.shutdown()
    assert 8 * MB <= reading < 12 * MB, reading / MB
    assert forked == [(False, float(1 << 16))]


def read_beside_kept_workers(work, workers=1):
    """The reading of a measured ridge call whose ``predict`` first runs
    ``work(pools)``: ``workers`` pools of one thread each, their threads
    started before the call."""
    from concurrent.futures import ThreadPoolExecutor

    x = np.random.default_rng(0).normal(size=(30, 3))
    y = x.sum(axis=1)
    pools = [ThreadPoolExecutor(1) for _ in range(workers)]
    for pool in pools:
        pool.submit(int).result()

    class Beside(Ridge):
        def predict(self, X):
            work(pools)
            return super().predict(X)

    try:
        return stacking.allocated_call(Beside().fit(x, y).predict, x)[1]
    finally:
        for pool in pools:
            pool.shutdown()


def test_threads_no_call_started_count_each_their_highest():
    """Two workers kept from before the call each make and free an 8 MB
    array during it, one after the other: the call reads each worker's 8 MB
    (they may hold them side by side in another call), not 8 MB once."""

    def held():
        block = np.ones(MB)
        block.sum()

    def apart(pools):
        for pool in pools:
            pool.submit(held).result()

    reading = read_beside_kept_workers(apart, workers=2)
    assert 16 * MB <= reading < 20 * MB, reading / MB


def test_a_block_a_kept_worker_made_and_the_calling_thread_freed_lowers_the_workers_count():
    """A worker started before the call makes an 8 MB array that the calling
    thread takes and frees, then makes 8 MB again: the call reads 8 MB, the
    worker's highest, not 16."""

    def made():
        return np.ones(MB)

    def handed_back(pools):
        block = pools[0].submit(made).result()
        block.sum()
        del block
        pools[0].submit(made).result().sum()

    reading = read_beside_kept_workers(handed_back)
    assert 8 * MB <= reading < 12 * MB, reading / MB


def test_a_block_noted_for_an_earlier_call_and_freed_during_a_later_one_hides_nothing_of_it():
    """While one call is measured in another thread, a kept worker makes an
    8 MB array (counted for that call); a second call begins, and its model
    has the worker free that array and then make 8 MB more: the second call
    reads the 8 MB it saw made, the freeing of a block it never counted
    hides none of it."""
    from concurrent.futures import ThreadPoolExecutor

    x = np.random.default_rng(0).normal(size=(30, 3))
    y = x.sum(axis=1)
    pool = ThreadPoolExecutor(1)
    pool.submit(int).result()
    held, first_in, second_done = [], threading.Event(), threading.Event()

    def make_held():
        held.append(np.ones(MB))

    def free_then_make():
        held.clear()
        block = np.ones(MB)
        block.sum()

    class First(Ridge):
        def predict(self, X):
            pool.submit(make_held).result()
            first_in.set()
            second_done.wait(60)
            return super().predict(X)

    class Second(Ridge):
        def predict(self, X):
            pool.submit(free_then_make).result()
            return super().predict(X)

    first = threading.Thread(target=stacking.allocated_call, args=(First().fit(x, y).predict, x))
    first.start()
    try:
        assert first_in.wait(60)
        reading = stacking.allocated_call(Second().fit(x, y).predict, x)[1]
    finally:
        second_done.set()
        first.join()
        pool.shutdown()
    assert reading >= 8 * MB, reading / MB
