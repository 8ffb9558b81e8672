"""Many copies of the same rows predicted in few model calls.

Some models pay a fixed cost per call (a forest with ``n_jobs`` starts its
threads, a booster converts its input), so the analyses that predict changed
copies of a set of rows (partial dependence per grid point, permutation
importance per permuted column, robustness per noisy draw) stack the copies
and predict many per call. Each copy's rows are then read back and scored on
their own, as if it had been predicted alone.

A model whose calls cost by the row saves no time in a stacked call (and
may lose some: a kernel built from whole-matrix temporaries runs slower by
the row in a longer call, see the performance notes), so how
many copies a call holds is not read from timings (a busy moment slows some
calls and not others): it is read from what a call of one copy allocates,
the numpy arrays the call makes in its own thread and in the threads it
starts (:func:`allocated_call`), on a call that is not timed. A kernel model
(kernel ridge regression, a Gaussian process) builds a matrix of its rows by
the training rows, 44 MB for a copy of 1,200 rows of kernel ridge regression
fitted on 4,800: where two copies would allocate more than ``STACK_BYTES``,
every copy has a call of its own; otherwise a call holds as many copies as
allocate at most that, up to as many as ``BLOCK_CELLS`` feature values hold.
A call holds as many copies whether or not the process traces its memory,
and whatever numpy other threads run meanwhile. A call whose output was not
made where the count sees (a model handing its rows to threads it kept from
before the call) has every copy in a call of its own. What a call allocates
is measured on every analysis's first call of one copy, which the analysis
makes anyway: a model fitted again, in place or not, is measured as it is.

The first two copies are each predicted alone, and the first stacked call
holds them too: where either differs from its rows in the stacked call beyond
the last bits (a layer normalised over the call's rows, a model that reads
a call's rows relative to their extremes), every copy is predicted alone.
"""

import time

import numpy as np

from vantrel.workflow import _allocations

BLOCK_CELLS = 1 << 22
# Copies predicted alone before any stacked call, which holds them again:
# the check that stacked rows are predicted as they are alone.
FIRST_COPIES = 2
# What a stacked call may allocate beyond its rows, at what a call of one
# copy allocated: a kernel model's call of two copies would allocate more
# (kernel ridge regression fitted on 4,800 rows: 37 MB a copy of 1,000
# rows), and each of its copies gets a call of its own; a model whose calls
# allocate little stacks the whole block. A call of one copy also allocates
# what any call does (a forest with n_jobs about 100 KB for its threads and
# trees, as much as its rows of a small table), which the copies of a
# stacked call share: a pair's 400 copies of a forest's 442 rows fit in one
# call.
STACK_BYTES = 16 * BLOCK_CELLS
# How many times over a longer call may hold, by the copy, what other
# threads held in a call of one copy: a pool handed a copy's short chunks may
# take them one after another in one worker (the more so on a busy machine),
# where a longer call's chunks run side by side, one per worker. The first
# stacked call of a model whose work other threads did holds no more copies
# than that allows, two at least.
ELSEWHERE_DOUBT = 4
# Other threads' CPU during a call, at most this share of the calling
# thread's and these seconds more, is not the model's work (a BLAS or
# OpenMP pool idling): the calling thread's count holds that work.
OTHERS_SHARE = 0.25
OTHERS_SECONDS = 0.0005
# How often the process's heap must have been read during a call for its
# rise to be trusted where the work was done elsewhere.
SEEN_SAMPLES = 3
# A calling thread that spent at least this share of a call on its CPU did
# the call's work itself, whatever other threads helped it with.
BUSY_SHARE = 0.5
# Where stacking is decided on timings (permutation importance, which runs
# the library's function twice when it stacks), a quarter of a call must
# be fixed.
PAYING_SHARE = 0.25
# How far a row's prediction may move with the rows around it and still be
# the same prediction: matrix products round differently with the number
# of rows in a call, a normalisation over the call's rows moves it far more.
SAME_RTOL = 1e-9
# What the calls are timed with, read at every call: a test that feeds a
# model's timings sets its own.
clock = time.perf_counter


def copies_per_call(shape, block_cells=None):
    """How many copies of rows of the ``shape`` (rows, features) one stacked
    call holds: as many as ``block_cells`` feature values hold (by default
    ``BLOCK_CELLS``, read at call time), at least one."""
    rows, width = shape
    if block_cells is None:
        block_cells = BLOCK_CELLS
    return max(1, int(block_cells) // max(1, rows * width))


def timed_call(predict, x):
    """``predict``'s output on ``x`` and the seconds the call took."""
    start = clock()
    output = np.asarray(predict(x))
    return output, clock() - start


def allocated_call(predict, x, timed=False):
    """``predict``'s output on ``x`` and the most bytes the numpy arrays the
    call made in this thread held at once; the call is not timed. Counted by
    a numpy memory handler set in this thread's context for the call only
    (:mod:`vantrel.workflow._allocations`): arrays other threads make or free
    meanwhile (the threads a model hands its work to, other analyses, the
    user's own work) are not counted here, nor what the call frees of arrays
    made before it, so that the count is the calling thread's own whatever
    else runs. The process's memory is not traced for it: whether the
    process traces (someone measuring), and its traced peak, are left as
    they were. ``timed``: the call is timed as the ``predict`` given times
    its calls (counting costs a few per cent of a call at most); by default
    the call it names as ``untimed`` is made, where it names one."""
    output, held, _ = _counted_call(predict, x, timed)
    return output, held


class Reading:
    """What a measured call is read as (:func:`read_call`): ``held``, the
    bytes a stacked call is sized by, and ``seen``, whether the model's work
    was where that reading sees it; ``counted``, the calling thread's numpy
    count, and ``process``, what the whole process was read as (None where
    it cannot be read)."""

    __slots__ = ("held", "seen", "here", "counted", "process")

    def __init__(self, held, seen, here, counted, process):
        self.held, self.seen, self.here, self.counted, self.process = held, seen, here, counted, process

    def __repr__(self):
        return "Reading(held=%d, seen=%s, here=%s, counted=%d, process=%r)" % (
            self.held, self.seen, self.here, self.counted, self.process)


def _counted_call(predict, x, timed):
    """:func:`allocated_call`'s output and count, and what the call's span
    read of the whole process."""
    if not timed:
        # a predict that times its calls names the call it times
        predict = getattr(predict, "untimed", predict)
    span = _allocations.span()
    try:
        # begun inside the guarded block: whatever interrupts the call
        # (a signal), the handler the context had is put back
        _allocations.begin(span)
        output = np.asarray(predict(x))
    finally:
        held = _allocations.end(span)
    return output, held, _allocations.process(span)


def read_call(output, counted, process):
    """The :class:`Reading` of a call that returned ``output``, whose
    calling thread's numpy arrays held at most ``counted`` bytes at once,
    and whose span read ``process`` of the whole process (``heap`` and
    ``resident``: the highest rises of the allocator's bytes in use and of
    the resident set; ``samples``: how often the heap was read during the
    call; ``own_cpu`` and ``others_cpu``: the CPU seconds of the calling
    thread and of the process's other threads meanwhile).

    ``held`` is the largest of the count and the two rises: each misses
    what another sees (the resident set misses memory the allocator kept
    and hands out again, the heap misses pymalloc's arenas and libraries'
    own maps, the count every other thread), and a measure that cannot see
    assumes the worst. Other threads' memory counts too, which errs
    toward smaller calls. The reading is ``seen`` where the output was
    counted (made in the calling thread) and either the calling thread did
    the work, where its count sees it (the other threads spent little CPU
    meanwhile, ``OTHERS_SHARE`` and ``OTHERS_SECONDS``, or the calling thread
    was on its CPU for ``BUSY_SHARE`` of the call at least: ``here``), or the heap was
    read at least ``SEEN_SAMPLES`` times during the call (work done
    elsewhere was sampled as it ran). A call that waited on work done
    elsewhere (a pool kept from the fit, a module-level executor), too short
    for the heap to be read during it, is not seen."""
    if process is None:
        return Reading(counted, False, False, counted, None)
    held = max(counted, process["heap"], process["resident"])
    seen = counted >= output.nbytes
    here = False
    if seen:
        own, others, seconds = process["own_cpu"], process["others_cpu"], process["seconds"]
        # the calling thread did the work: the others idled, or it computed
        # through the call beside them (an OpenMP team splits its loops)
        here = own is not None and others is not None and (
            others <= OTHERS_SHARE * own + OTHERS_SECONDS or own >= BUSY_SHARE * seconds)
        seen = here or process["samples"] >= SEEN_SAMPLES
    return Reading(held, seen, here, counted, process)


def measured(predict, x, timed=False):
    """``predict``'s output on ``x`` and its :class:`Reading`; ``timed``: as
    :func:`allocated_call` has it."""
    output, counted, process = _counted_call(predict, x, timed)
    return output, read_call(output, counted, process)


def measured_call(predict, x, timed=False):
    """``predict``'s output on ``x`` and the bytes a stacked call reads as a
    call of one copy's (:func:`measured`): where the output itself was not
    counted, made where the calling thread's count does not see (threads the
    model kept from before the call), the call is read as allocating too
    much for two copies to share a call. ``timed``: as :func:`allocated_call`
    has it."""
    output, reading = measured(predict, x, timed)
    held = reading.held
    if reading.counted < output.nbytes:
        held = max(held, STACK_BYTES)
    return output, held


def copies_by_bytes(held, most):
    """How many copies a stacked call holds where a call of one copy
    allocated ``held`` bytes: ``most`` (what the block holds), fewer where
    they would allocate more than ``STACK_BYTES``; 1 (no stacked call)
    where even ``FIRST_COPIES`` would."""
    if held > 0:
        most = min(most, STACK_BYTES // held)
    return most if most >= FIRST_COPIES else 1


def allocates_too_much(held):
    """Whether a call of one copy that allocated ``held`` bytes would
    allocate more than ``STACK_BYTES`` in a call of ``FIRST_COPIES``
    copies, as a kernel model's call does."""
    return copies_by_bytes(held, FIRST_COPIES) < FIRST_COPIES


def fixed_share(one, many, copies):
    """The share of a one-copy call's ``one`` seconds that a call of
    ``copies`` copies taking ``many`` seconds shows to be fixed."""
    if one <= 0 or copies < 2:
        return 0.0
    return (copies * one - many) / ((copies - 1) * one)


def same_predictions(a, b):
    """Whether two outputs for the same rows are the same up to the rounding
    of the last bits."""
    a, b = np.asarray(a), np.asarray(b)
    if a.shape != b.shape:
        return False
    if a.dtype.kind not in "fc" or b.dtype.kind not in "fc":
        return bool(np.array_equal(a, b))
    scale = max(float(np.nanmax(np.abs(a), initial=0.0)), 1.0)
    return bool(np.allclose(a, b, rtol=SAME_RTOL, atol=SAME_RTOL * scale, equal_nan=True))


# Calls of each kind timed where stacking is decided on timings: the
# quicker of each is read, so that no one slow call (a pause, a first call
# of a new row count) decides.
TIMED_CALLS = 2


def stacking_pays(predict, x, other, block_cells=None, min_seconds=0.0, held=None):
    """Whether calls of many copies of the rows ``x`` save time: ``x`` and
    ``other`` (a changed copy of it) stacked into one call, timed against
    ``x`` alone (the quicker of ``TIMED_CALLS`` calls of each, taken in
    turn, none of them measured), show a fixed cost of at least
    ``PAYING_SHARE`` of a call and of at least ``min_seconds``. False where
    a call holds one copy only, and where a call of ``x`` allocates too
    much for two copies (:func:`allocates_too_much`; a kernel model's call
    builds a matrix of its rows by the training rows), without calling it
    on two copies. ``held``: what a call of ``x`` allocates, where it is
    measured already (:func:`measured_call`)."""
    if copies_per_call(x.shape, block_cells) < FIRST_COPIES:
        return False
    if held is None:
        held = measured_call(predict, x)[1]
    if allocates_too_much(held):
        return False
    both = np.concatenate([x, other])
    one, many = [], []
    for _ in range(TIMED_CALLS):
        one.append(timed_call(predict, x)[1])
        many.append(timed_call(predict, both)[1])
    one, many = min(one), min(many)
    return fixed_share(one, many, 2) >= PAYING_SHARE and 2 * one - many >= min_seconds


def stacked_predictions(predict, x, copies, fill, block_cells=None, stack=None, first=None):
    """Yield ``predict``'s output on each copy of the rows ``x`` (a 2-D
    float array), in the order of ``copies``: ``fill(rows, copy)`` changes,
    in place, the rows of one copy, given as a copy of ``x``.

    The first ``FIRST_COPIES`` copies are predicted alone, those calls (the
    second where ``first`` is given) measured (:func:`measured`), the larger
    reading read. Unless ``stack`` is False, the other copies then go into
    stacked calls of as many copies as :func:`copies_by_bytes` allows (see
    :func:`copies_per_call` for ``block_cells``), the first of which holds
    the copies predicted alone again: where either differs from its rows
    there, and where no two copies may share a call, every copy is
    predicted alone. Where the calling thread did the work of the calls of
    one copy (:func:`read_call`), the first stacked call holds as many
    copies as their readings allow; where other threads did and were seen,
    as many as those readings counted ``ELSEWHERE_DOUBT`` times over allow;
    where they were not seen, the two copies predicted alone, twice a call
    that already ran. The first stacked call is measured, and the later
    ones hold no more copies than what it read by the copy allows; where
    other threads did the work, each later call is measured too and holds
    at most twice the copies of the one before, until a call as large as
    the readings allow has been seen. ``first``: ``predict``'s output on the first copy alone, and the
    seconds it took, where that call is made already."""
    rows = x.shape[0]
    most = copies_per_call(x.shape, block_cells)
    if stack is False or most < FIRST_COPIES or len(copies) <= FIRST_COPIES:
        if first is not None and len(copies):
            yield first[0]
            copies = copies[1:]
        yield from _one_per_call(predict, x, copies, fill)
        return
    if first is None:
        alone, reading = measured(predict, _filled(x, copies[0], fill), False)
        # timed as it was before it was measured
        second, reading_second = measured(predict, _filled(x, copies[1], fill), True)
        readings = [reading, reading_second]
    else:
        alone = first[0]
        second, reading = measured(predict, _filled(x, copies[1], fill), False)
        readings = [reading]
    yield alone
    yield second
    held = max(r.held for r in readings)
    size = copies_by_bytes(held, most)
    if size < FIRST_COPIES:
        yield from _one_per_call(predict, x, copies[FIRST_COPIES:], fill)
        return
    # where the calling thread did the work, its count sizes the calls as
    # it always did; where other threads did (a pool, kept or not, OpenMP),
    # a longer call may run side by side what a copy's short call ran in
    # turn, and a reading not seen may have missed it all
    here = all(r.here for r in readings)
    if here:
        first_size = size
    elif all(r.seen for r in readings):
        counted = max(r.counted for r in readings)
        first_size = max(FIRST_COPIES, min(size, copies_by_bytes(counted + ELSEWHERE_DOUBT * (held - counted),
                                                                  most)))
    else:
        first_size = FIRST_COPIES
    first_block = copies[:first_size]
    predicted, reading = _block(predict, x, first_block, fill, measure=True)
    if not (same_predictions(predicted[:rows], alone)
            and same_predictions(predicted[rows:FIRST_COPIES * rows], second)):
        # the model reads each call's rows together: only calls of one
        # copy give the copies' own predictions
        del predicted
        yield from _one_per_call(predict, x, copies[FIRST_COPIES:], fill)
        return
    for k in range(FIRST_COPIES, len(first_block)):
        yield predicted[k * rows:(k + 1) * rows]
    del predicted
    # A stacked call may allocate more by the copy than the calls of one
    # copy read: the later calls hold no more copies than the readings by
    # the copy allow. Where the work was done elsewhere, each later call is
    # measured too and holds at most twice the copies of the one before,
    # until a call as long as the readings allow has been seen.
    by_copy = max(held, -(-reading.held // len(first_block)))
    growing = not here and not (reading.seen and len(first_block) >= min(size, copies_by_bytes(by_copy, most)))
    last = len(first_block)
    start = len(first_block)
    while start < len(copies):
        later = min(size, copies_by_bytes(by_copy, most))
        if growing:
            later = min(later, 2 * last)
        if later < FIRST_COPIES:
            yield from _one_per_call(predict, x, copies[start:], fill)
            return
        block = copies[start:start + later]
        if growing:
            predicted, reading = _block(predict, x, block, fill, measure=True)
            by_copy = max(by_copy, -(-reading.held // len(block)))
            growing = not (reading.seen and len(block) >= min(size, copies_by_bytes(by_copy, most)))
        else:
            predicted = _block(predict, x, block, fill)
        for k in range(len(block)):
            yield predicted[k * rows:(k + 1) * rows]
        del predicted
        last = len(block)
        start += len(block)


def stacked_calls(count, most):
    """How many calls :func:`stacked_predictions` makes of ``count`` copies
    where a stacked call holds ``most`` copies: the first two copies alone,
    then calls of ``most`` copies, the first holding those two again; one
    call per copy where ``most`` is less than ``FIRST_COPIES``."""
    if most < FIRST_COPIES or count <= FIRST_COPIES:
        return count
    return FIRST_COPIES + -(-count // most)


def _filled(x, copy, fill):
    rows = np.array(x, dtype=float, copy=True)
    fill(rows, copy)
    return rows


def _one_per_call(predict, x, copies, fill):
    for copy in copies:
        yield np.asarray(predict(_filled(x, copy, fill)))


def _block(predict, x, block, fill, measure=False):
    """The output of one call on the copies of ``block`` stacked, and,
    ``measure``, its :class:`Reading` (the call timed as any other)."""
    rows = x.shape[0]
    stacked = np.tile(x, (len(block), 1))
    for k, copy in enumerate(block):
        fill(stacked[k * rows:(k + 1) * rows], copy)
    if measure:
        return measured(predict, stacked, timed=True)
    return np.asarray(predict(stacked))
