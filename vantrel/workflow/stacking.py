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
the numpy arrays the call makes in its own thread, in the threads it starts
and in the threads no measured call counts for (a pool the model kept, see
:func:`allocated_call`), on a call that is not timed. A kernel model
(kernel ridge regression, a Gaussian process) builds a matrix of its rows by
the training rows, 44 MB for a copy of 1,200 rows of kernel ridge regression
fitted on 4,800: where two copies would allocate more than ``STACK_BYTES``,
every copy has a call of its own; otherwise a call holds as many copies as
allocate at most that, up to as many as ``BLOCK_CELLS`` feature values hold.
A call holds as many copies whether or not the process traces its memory.
A call whose output was not made where the count sees (by an allocator of
a library's own) has every copy in a call of its own, provided the model
copies nothing with numpy: a copy of its rows it makes with numpy (an
F-ordered input made contiguous) is counted as work, and the calls stack by
it. What a call allocates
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
# How many times over a stacked call may hold what the threads a call of one
# copy started held: a pool handed a copy's short chunks may take them one
# after another in fewer threads (seen on a busy machine: a reused worker
# holds one chunk at a time), and a longer call's chunks side by side, one
# per worker. The first stacked call holds as many copies as that reading
# allows, and is measured: the later calls are sized by the readings of the
# stacked calls.
STARTED_DOUBT = 4
# How many times the copies of the call before it a later stacked call may
# hold: a busy machine may run some of a stacked call's chunks one after
# another in one thread (seen: a pool kept from the fit read at half of
# what its chunks hold side by side), and each later call is measured, so
# that a call read short is not the only reading the next, larger, rests on.
LATER_GROWTH = 2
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
    call made held at once, in this thread and in the threads it started
    (a pool opened in the call, a forest's workers); the call is not timed.
    Counted by a numpy memory handler set in this thread's context for the
    call only, and handed to the threads started during it
    (:mod:`vantrel.workflow._allocations`). Arrays that threads counting for
    no measured call make meanwhile are added (the model may have handed
    its rows to them: a pool it kept from its fit or an earlier call, a
    module's, threads that run their work in a context of their own), so
    that the user's own work in other threads may read as the call's, never
    the call's own work as nothing; arrays other measured calls count, and
    what the call frees of arrays made before it, are not. Within
    :func:`stacked_predictions`, a thread its analysis finds to be someone
    else's (making arrays between the analysis's calls, running another
    analysis, holding an array past the end of the call after the one that made it) drops out
    of the readings of its calls: after a call in which such threads made
    arrays, the interpreter lock is let go until each has made one more or
    waits blocked, as an idle pool does (at most 50 ms, twice a thread).
    The process's memory is not traced for it: whether the process traces
    (someone measuring), and its traced peak, are left as they were.
    ``timed``: the call is timed as the ``predict`` given times its calls
    (counting costs a few per cent of a call at most); by default the call
    it names as ``untimed`` is made, where it names one."""
    output, reading = _counted_call(predict, x, timed)
    return output, reading.held()


class _Reading:
    """What a measured call allocated, read when asked: the threads counting
    for no call that its analysis finds later to be someone else's (see
    :func:`stacked_predictions`) drop out of it."""

    def __init__(self, span, counted, nbytes):
        self.span = span
        self.counted = counted
        self.nbytes = nbytes

    def held(self):
        """:func:`allocated_call`'s reading."""
        return _allocations.end(self.span)

    def others(self):
        """Of the reading, what threads counting for no call held."""
        return _allocations.others(self.span)

    def measured(self):
        """:func:`measured_call`'s reading: where the output itself was not
        counted, too much for two copies to share a call. The output counts
        where its memory was made where the count sees, or where the calling
        thread and the threads the call started held at least as much: what
        other threads held does not count for it (a busy thread beside
        cannot make a model whose work is not seen read as seen)."""
        held = self.held()
        if not self.counted and held - self.others() < self.nbytes:
            held = max(held, STACK_BYTES)
        return held

    def doubted(self):
        """The reading a first stacked call is sized by (:data:`STARTED_DOUBT`:
        what other threads held, started or not, counted as many times
        over)."""
        return self.measured() + (STARTED_DOUBT - 1) * _allocations.started(self.span)


def _counted_call(predict, x, timed, watch=None):
    """:func:`allocated_call`'s output and its :class:`_Reading`; ``watch``:
    the watch of the analysis the call is one of."""
    if not timed:
        # a predict that times its calls names the call it times
        predict = getattr(predict, "untimed", predict)
    span = _allocations.span()
    counted = False
    try:
        # begun inside the guarded block: whatever interrupts the call
        # (a signal), the handler the context had is put back
        _allocations.begin(span, watch)
        output = np.asarray(predict(x))
        counted = _allocations.counted(span, output)
    finally:
        _allocations.end(span)
    return output, _Reading(span, counted, output.nbytes)


def measured_call(predict, x, timed=False):
    """``predict``'s output on ``x`` and the bytes a stacked call reads as a
    call of one copy's (:func:`allocated_call`): where the output itself was
    not counted, made where the count does not see (by an allocator of a
    library's own, not numpy's), the model's work is not seen, and the call
    is read as allocating too much for two copies to share a call. ``timed``:
    as :func:`allocated_call` has it."""
    output, reading = _counted_call(predict, x, timed)
    return output, reading.measured()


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
    second where ``first`` is given) measured for what they allocate
    (:func:`measured_call`), the larger reading read. Unless ``stack`` is
    False, the other copies then go into stacked calls of as many copies as
    :func:`copies_by_bytes` allows (see :func:`copies_per_call` for
    ``block_cells``), the first of which holds the copies predicted alone
    again: where either differs from its rows there, and where no two
    copies may share a call, every copy is predicted alone. The first
    stacked call holds no more copies than the threads the calls of one
    copy started allow, counted ``STARTED_DOUBT`` times over, and is
    measured, as every later one is: a later call holds no more copies than
    the most a stacked call allocated by the copy allows, nor more than
    ``LATER_GROWTH`` times the copies of the call before it. ``first``: ``predict``'s output
    on the first copy alone, and the seconds it took, where that call is
    made already.

    The calls are watched as one analysis's (``_allocations.watch``): what a
    thread counting for no call held leaves every reading once the thread
    is found to be someone else's, and the calls are sized by the readings
    read again. Where what such threads held keeps two copies from sharing
    a call, the next copies are predicted alone, each call measured, until
    the readings allow it or the copies run out."""
    rows = x.shape[0]
    most = copies_per_call(x.shape, block_cells)
    if stack is False or most < FIRST_COPIES or len(copies) <= FIRST_COPIES:
        if first is not None and len(copies):
            yield first[0]
            copies = copies[1:]
        yield from _one_per_call(predict, x, copies, fill)
        return
    watch = _allocations.watch()
    try:
        yield from _stacked(predict, x, copies, fill, most, first, watch)
    finally:
        _allocations.close(watch)


def _sizes(readings, most):
    """How many copies a stacked call holds by the readings of the calls of
    one copy (the larger, read now), and the reading the first stacked call
    is sized by."""
    held = max(reading.measured() for reading in readings)
    doubted = max(reading.doubted() for reading in readings)
    return copies_by_bytes(held, most), doubted


def _stacked(predict, x, copies, fill, most, first, watch):
    rows = x.shape[0]
    if first is None:
        # both measured: a model's workers, which a call of one copy may
        # start fewer of, read the more the more of them ran side by side
        alone, one = _counted_call(predict, _filled(x, copies[0], fill), False, watch)
        # timed as it was before it was measured
        second, two = _counted_call(predict, _filled(x, copies[1], fill), True, watch)
        readings = [one, two]
    else:
        alone = first[0]
        second, two = _counted_call(predict, _filled(x, copies[1], fill), False, watch)
        readings = [two]
    yield alone
    yield second
    size, doubted = _sizes(readings, most)
    start = FIRST_COPIES
    # What threads counting for no call held counts in the readings until
    # they are found to be someone else's (a user's loop making arrays
    # beside, another analysis), which may take a call or two: meanwhile the
    # copies are predicted alone, each call measured, and the readings read
    # again. A pool the model keeps is never found out: its copies go on
    # alone, as its readings say.
    while size < FIRST_COPIES and start < len(copies) and any(r.others() for r in readings):
        output, reading = _counted_call(predict, _filled(x, copies[start], fill), True, watch)
        readings.append(reading)
        yield output
        del output
        start += 1
        size, doubted = _sizes(readings, most)
    if size < FIRST_COPIES:
        yield from _alone(predict, x, copies[start:], fill, watch)
        return
    # the threads the calls of one copy started may hold more side by side
    # in a longer call: the first stacked call holds no more copies than
    # that allows, two at least, and sizes the later calls
    first_size = min(size, max(FIRST_COPIES, STACK_BYTES // max(doubted, 1)))
    if start == FIRST_COPIES:
        first_block = copies[:first_size]
    else:
        # the copies predicted alone meanwhile are not predicted again
        first_block = list(copies[:FIRST_COPIES]) + list(copies[start:start + first_size - FIRST_COPIES])
    predicted, block_reading = _block(predict, x, first_block, fill, watch)
    if not (same_predictions(predicted[:rows], alone)
            and same_predictions(predicted[rows:FIRST_COPIES * rows], second)):
        # the model reads each call's rows together: only calls of one
        # copy give the copies' own predictions
        del predicted
        yield from _alone(predict, x, copies[start:], fill, watch)
        return
    for k in range(FIRST_COPIES, len(first_block)):
        yield predicted[k * rows:(k + 1) * rows]
    del predicted
    # A stacked call may allocate more by the copy than the call of one copy
    # read (a model handing its rows to workers starts more of them side by
    # side in a longer call): each later call holds no more copies than the
    # most any stacked call allocated by the copy allows, nor more than
    # LATER_GROWTH times the copies of the call before it, and is measured.
    # Every reading is read again for each call: threads found out since
    # drop out of them.
    blocks = [(block_reading, len(first_block))]
    start += len(first_block) - FIRST_COPIES
    last = len(first_block)
    while start < len(copies):
        size = _sizes(readings, most)[0]
        by_copy = max(-(-reading.held() // count) for reading, count in blocks)
        later = min(size, copies_by_bytes(by_copy, most), LATER_GROWTH * last)
        if later < FIRST_COPIES:
            yield from _alone(predict, x, copies[start:], fill, watch)
            break
        block = copies[start:start + later]
        predicted, reading = _block(predict, x, block, fill, watch)
        blocks.append((reading, len(block)))
        for k in range(len(block)):
            yield predicted[k * rows:(k + 1) * rows]
        del predicted
        start += len(block)
        last = len(block)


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


def _alone(predict, x, copies, fill, watch):
    """The rest of the copies, one per call, none measured: nothing is sized
    any more, and the watch closes first, so that other threads' arrays
    are noted no longer."""
    _allocations.close(watch)
    yield from _one_per_call(predict, x, copies, fill)


def _one_per_call(predict, x, copies, fill):
    for copy in copies:
        yield np.asarray(predict(_filled(x, copy, fill)))


def _block(predict, x, block, fill, watch=None):
    """The output of one call on the copies of ``block`` stacked, and the
    :class:`_Reading` of what the call allocated (the call timed as any
    other)."""
    rows = x.shape[0]
    stacked = np.tile(x, (len(block), 1))
    for k, copy in enumerate(block):
        fill(stacked[k * rows:(k + 1) * rows], copy)
    return _counted_call(predict, stacked, True, watch)
