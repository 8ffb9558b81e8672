"""What a measured call counts where handlers stand one over another: a
grow that fails in another thread, a call run in a context copied during an
earlier call (an asyncio task made meanwhile), and numpy's default functions
swapped by someone else (a profiler) before or during a call."""

import asyncio
import contextvars
import queue
import threading

import numpy as np
import pytest
from sklearn.linear_model import Ridge

from vantrel._testing import machinery
from vantrel.workflow import _allocations, stacking

MB = 1 << 20
# far more than any address space holds: numpy's realloc of it fails
IMPOSSIBLE = 1 << 50


class KeptThread:
    """A thread started before the calls measured, running the work handed
    to it one piece at a time, as a user's own thread does."""

    def __init__(self):
        self.work = queue.Queue()
        self.done = queue.Queue()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            work = self.work.get()
            if work is None:
                return
            try:
                self.done.put((True, work()))
            except BaseException as error:  # handed to the test's thread
                self.done.put((False, error))

    def run(self, work):
        self.work.put(work)
        ok, value = self.done.get(timeout=60)
        if not ok:
            raise value
        return value

    def stop(self):
        self.work.put(None)
        self.thread.join()


@pytest.fixture
def kept():
    thread = KeptThread()
    yield thread
    thread.stop()


def grow_that_fails_then_free_and_make_again():
    """Makes 1 MB, fails to grow it to an impossible size, makes 1 MB more
    beside it, frees both and makes 1 MB again: at most 2 MB alive at once."""
    held = np.ones(MB // 8)
    with pytest.raises(MemoryError):
        held.resize(IMPOSSIBLE, refcheck=False)
    assert held.nbytes == MB
    beside = np.ones(MB // 8)
    total = float(held.sum() + beside.sum())
    del held, beside
    again = np.ones(MB // 8)
    return total + float(again.sum())


def context_of_an_ended_call():
    """A context copied while a measured call was open, the call ended."""
    copied = {}

    def predict(x):
        copied["context"] = contextvars.copy_context()
        return np.zeros(len(x))

    stacking.allocated_call(predict, np.zeros((4, 2)))
    return copied["context"]


@pytest.mark.parametrize("where", ["own context", "context copied during an ended call"])
def test_a_grow_failing_in_another_thread_leaves_that_blocks_note_as_it_was(kept, where):
    context = context_of_an_ended_call() if where != "own context" else None

    def work():
        if context is None:
            return grow_that_fails_then_free_and_make_again()
        return context.run(grow_that_fails_then_free_and_make_again)

    span = _allocations.span()
    try:
        _allocations.begin(span)
        assert kept.run(work) == 3 * MB // 8
    finally:
        reading = _allocations.end(span)
    # the other thread's highest: its two blocks of 1 MB side by side, the
    # one it failed to grow at its old size
    assert _allocations.started(span) == reading
    assert 2 * MB <= reading < 5 * MB // 2


class GrowsAndFails(Ridge):
    """Each call fails to grow an array to an impossible size in a thread
    of the user's, then predicts."""

    def __init__(self, kept=None, alpha=1.0):
        super().__init__(alpha=alpha)
        self.kept = kept

    def predict(self, X):
        self.kept.run(grow_that_fails_then_free_and_make_again)
        return super().predict(X)


def test_a_grow_failing_beside_an_analysis_does_not_make_every_copy_a_call(kept):
    rng = np.random.default_rng(0)
    x = rng.normal(size=(200, 3))
    model = GrowsAndFails(kept).fit(x, x @ np.array([1.0, -2.0, 0.5]))
    _, held = stacking.measured_call(model.predict, x[:50])
    assert held < 3 * MB
    assert not stacking.allocates_too_much(held)


EIGHT_MB = 8 * MB


def copying_call(copied, depths):
    """A measured call that makes 8 MB and copies its context meanwhile."""

    def predict(x):
        made = np.ones(EIGHT_MB // 8)
        depths.append(_allocations._counting_depth())
        copied.append(contextvars.copy_context())
        return made[: len(x)]

    _, held = stacking.allocated_call(predict, np.zeros((4, 2)))
    return held


def readings_in_copied_contexts(layers, depths):
    copied = []
    readings = [copying_call(copied, depths)]
    while len(readings) < layers:
        readings.append(copied[-1].run(copying_call, copied, depths))
    return readings


def readings_in_asyncio_tasks(layers, depths):
    readings = []

    async def layer():
        tasks = []

        def predict(x):
            made = np.ones(EIGHT_MB // 8)
            depths.append(_allocations._counting_depth())
            if len(readings) + 1 < layers:
                # made during the measured call, the task runs after it
                tasks.append(asyncio.get_running_loop().create_task(layer()))
            return made[: len(x)]

        readings.append(stacking.allocated_call(predict, np.zeros((4, 2)))[1])
        await asyncio.gather(*tasks)

    asyncio.run(layer())
    return readings


@pytest.mark.parametrize("carried", [readings_in_copied_contexts, readings_in_asyncio_tasks])
def test_a_call_run_in_a_context_copied_during_earlier_calls_reads_its_own_arrays(carried):
    """Each call reads its own 8 MB, and its blocks go through its own
    counting handler alone: the ended calls' left in the copied contexts
    are passed over."""
    depths = []
    readings = carried(6, depths)
    assert len(readings) == 6
    for held in readings:
        assert EIGHT_MB <= held < EIGHT_MB + MB, readings
    assert depths == [1] * 6
    assert not _allocations._watching()


@pytest.fixture
def numpy_s_own():
    """numpy's default functions as found, put back however a test ends."""
    assert machinery.numpy_functions() == "numpy"
    yield
    while machinery.numpy_functions() == "probe":
        machinery.unswap_numpy_functions()
    # ours left on top go at the next block made with no call open
    np.ones(16).sum()
    assert machinery.numpy_functions() == "numpy"


def rows_made_in_a_new_thread(n=MB // 8):
    out = {}
    thread = threading.Thread(target=lambda: out.setdefault("sum", float(np.ones(n).sum())))
    thread.start()
    thread.join()
    return out["sum"]


@pytest.mark.parametrize("thread", ["started by the call", "counting for no call"])
def test_functions_swapped_before_a_call_stay_and_see_the_calls_blocks(numpy_s_own, kept, thread):
    machinery.swap_numpy_functions()
    before = machinery.probe_blocks()

    def predict(x):
        # either way the block goes on to the functions found there
        if thread == "started by the call":
            rows_made_in_a_new_thread()
        else:
            kept.run(lambda: float(np.ones(MB // 8).sum()))
        return np.ones(len(x))

    _, held = stacking.allocated_call(predict, np.zeros((4, 2)))
    assert held >= MB
    assert machinery.probe_blocks() > before
    assert machinery.numpy_functions() == "probe"
    machinery.unswap_numpy_functions()
    assert machinery.numpy_functions() == "numpy"


def test_functions_swapped_during_a_call_are_left_and_ours_go_once_no_call_is_open(numpy_s_own):
    def predict(x):
        machinery.swap_numpy_functions()
        rows_made_in_a_new_thread()
        return np.ones(len(x))

    _, held = stacking.allocated_call(predict, np.zeros((4, 2)))
    assert MB <= held < 2 * MB
    # the profiler's swap is not undone by the call's end
    assert machinery.numpy_functions() == "probe"
    before = machinery.probe_blocks()
    rows_made_in_a_new_thread()
    assert machinery.probe_blocks() > before
    # a call beside the profiler reads a thread's block once, through ours
    # beneath the profiler's and ours set over it
    _, held = stacking.allocated_call(lambda x: (rows_made_in_a_new_thread(), np.ones(len(x)))[1],
                                      np.zeros((4, 2)))
    assert MB <= held < 2 * MB
    assert machinery.numpy_functions() == "probe"
    # the profiler takes itself out, putting back ours it found: with no
    # call open they leave at the next block made
    machinery.unswap_numpy_functions()
    np.ones(16).sum()
    assert machinery.numpy_functions() == "numpy"
    assert not _allocations._watching()


def test_a_call_over_one_that_ends_before_it_reads_its_own_arrays(kept):
    # a thread working in a context copied during a call begins a call of
    # its own there; the first call ends while the second is open
    first, second = _allocations.span(), _allocations.span()
    try:
        _allocations.begin(first)
        context = contextvars.copy_context()
        kept.run(lambda: context.run(_allocations.begin, second))
    finally:
        _allocations.end(first)
    try:
        kept.run(lambda: context.run(lambda: float(np.ones(EIGHT_MB // 8).sum())))
    finally:
        reading = kept.run(lambda: context.run(_allocations.end, second))
    assert EIGHT_MB <= reading < EIGHT_MB + MB
    assert not _allocations._watching()
