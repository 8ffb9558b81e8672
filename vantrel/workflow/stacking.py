"""Many copies of the same rows predicted in few model calls, where that pays.

Some models pay a fixed cost per call (a forest with ``n_jobs`` starts its
threads, a booster converts its input), so the analyses that predict changed
copies of a set of rows (partial dependence per grid point, permutation
importance per permuted column, robustness per noisy draw) stack the copies
and predict many per call. Each copy's rows are then read back and scored on
their own, as if it had been predicted alone.

For most models a call costs in proportion to its rows, and stacking only
holds a block of copies in memory for nothing; for a kernel model (kernel
ridge regression, a Gaussian process) a call builds a matrix of its rows by
the training rows, so a call of many copies costs memory in proportion. So
the first stacked call holds two copies only, and is timed against the
copies predicted alone: the rest is stacked only where the stacked call
costs no more than their calls, give or take the noise of a busy machine
(``FIXED_SHARE``). The stacked calls then grow ``GROWTH`` times in size (up
to as many copies as ``BLOCK_CELLS`` feature values hold, 32 MB of float64)
while a larger call costs no more per copy than the call before it, and as
long as the copies allocate at most ``STACK_BYTES`` at what the first
stacked call allocated per copy: a model whose cost per row grows with the
rows of a call stops growing there, a kernel model whose call allocates a
matrix of its rows by the training rows stays at two copies, a model whose
calls cost a fixed time grows to the whole block. The same calls tell
whether the model predicts a row the same whatever else the call holds (a
layer normalised over the call's rows does not): both copies of the first
stacked call are each predicted alone too, and where either differs from
its rows in the stacked call beyond the last bits, every copy is predicted
alone.
"""

import time

import numpy as np

BLOCK_CELLS = 1 << 22
# Copies in the first stacked call: both are predicted alone as well, to
# check the stacked rows and to time one copy against two.
FIRST_COPIES = 2
# What a stacked call may allocate beyond its rows (read at call time), as
# the first stacked call shows it per copy: a kernel model's call builds a
# matrix of its rows by the training rows (44 MB for 1,200 rows of kernel
# ridge regression fitted on 4,800), and its time per row need not show it
# (on a busy machine its larger calls cost less a row), so its stacked calls
# stay at two copies; a model whose calls allocate little grows them to the
# block.
STACK_BYTES = 8 * BLOCK_CELLS
# Each stacked call after the first holds this many times the copies of the
# call before, while that costs no more per copy: a curve of 20 grid points
# takes calls of 2 (each copy alone too), 4, 8 and 6 copies, and a model
# whose calls cost more per row the more rows they hold gets at most one
# call of twice the copies that showed it.
GROWTH = 2
# Stacking pays once at least this share of one copy's call is a fixed cost:
# a call of two copies that costs at most a tenth more than two calls of one
# (the noise of a busy machine, and a first call of a new row count, only
# ever slow the one stacked call; the calls of one are the better of two).
# A forest with n_jobs predicting 10,000 rows pays about 45% of its call to
# start its threads; nearest neighbours on a busy machine pay as much a copy in calls
# of one, two or four copies of 1,200 rows, and a tenth of it in calls of
# 16, where a call holds more rows than the training rows (scikit-learn then
# shares a call's rows out among its threads). What a stacked call may
# allocate bounds it (STACK_BYTES), and its growth stops where a copy costs
# more.
FIXED_SHARE = -0.1
# Where stacking is decided before any copy is predicted (permutation
# importance, which then runs the library's function twice), a quarter of a
# call must be fixed.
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


def traced_call(predict, x):
    """``predict``'s output on ``x``, the seconds the call took and the
    bytes it allocated at its peak, as ``tracemalloc`` sees them (numpy's
    arrays among them); None for the bytes where tracing was on already
    (someone measuring) and the call did not raise its peak, which then
    tells nothing of the call."""
    import tracemalloc

    ours = not tracemalloc.is_tracing()
    if ours:
        tracemalloc.start()
    try:
        current, peak = tracemalloc.get_traced_memory()
        output, seconds = timed_call(predict, x)
        after = tracemalloc.get_traced_memory()[1]
    finally:
        if ours:
            tracemalloc.stop()
    return output, seconds, (after - current if ours or after > peak else None)


def allocates_too_much(held):
    """Whether a call of one copy that allocated ``held`` bytes (None: not
    known) would allocate more than ``STACK_BYTES`` in the first stacked
    call of ``FIRST_COPIES`` copies, as a kernel model's call does."""
    return held is not None and held * FIRST_COPIES > STACK_BYTES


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


def stacking_pays(predict, x, other, block_cells=None, min_seconds=0.0):
    """Whether calls of many copies of the rows ``x`` save time: ``x`` and
    ``other`` (a changed copy of it) stacked into one call, timed against
    ``x`` alone (the better of two calls of each), show a fixed cost of at
    least ``PAYING_SHARE`` of a call and of at least ``min_seconds``. False
    where a call holds one copy only, and where a call of ``x`` allocates
    more than ``STACK_BYTES`` for the two copies (a kernel model's call
    builds a matrix of its rows by the training rows), without calling it
    on two copies."""
    if copies_per_call(x.shape, block_cells) < 2:
        return False
    first, held = traced_call(predict, x)[1:]
    if allocates_too_much(held):
        return False
    both = np.concatenate([x, other])
    # the better of two calls each: a busy machine only ever slows a call
    many = min(timed_call(predict, both)[1], timed_call(predict, both)[1])
    one = min(first, timed_call(predict, x)[1])
    return fixed_share(one, many, 2) >= PAYING_SHARE and 2 * one - many >= min_seconds


def stacking_paid(timed, rows):
    """Whether the calls of :func:`stacked_predictions` on copies of
    ``rows`` rows, as ``timed`` lists their (rows, seconds), showed that
    stacking pays: its first stacked call against the quickest call of one
    copy, as it decides; None where it made no stacked call."""
    many = [seconds for n, seconds in timed if n == FIRST_COPIES * rows]
    one = [seconds for n, seconds in timed if n == rows]
    if not many or not one:
        return None
    return fixed_share(min(one), many[0], FIRST_COPIES) >= FIXED_SHARE


def stacked_predictions(predict, x, copies, fill, block_cells=None, stack=None, first=None):
    """Yield ``predict``'s output on each copy of the rows ``x`` (a 2-D
    float array), in the order of ``copies``: ``fill(rows, copy)`` changes,
    in place, the rows of one copy, given as a copy of ``x``.

    The first call holds the first ``FIRST_COPIES`` copies, each of which is
    then predicted alone. Where either differs from its rows in the stacked
    call, every copy is predicted alone; otherwise the other copies go into
    stacked calls when ``stack`` is True, or, when it is None, when the two
    calls show a fixed cost per call (:data:`FIXED_SHARE`), and one call per
    copy otherwise. The stacked calls grow ``GROWTH`` times in copies while
    a call costs no more per copy than the one before it, up to as many
    copies as ``block_cells`` feature values hold (see
    :func:`copies_per_call`) and as allocate at most ``STACK_BYTES`` at the
    first stacked call's bytes per copy (two at least); where a larger call
    costs more per copy, the rest go into calls of the size before it.
    ``first``: ``predict``'s output on the first copy alone and the seconds
    it took, where that call is made already."""
    rows = x.shape[0]
    most = copies_per_call(x.shape, block_cells)
    if stack is False or most < FIRST_COPIES or len(copies) < FIRST_COPIES:
        if first is not None and len(copies):
            yield first[0]
            copies = copies[1:]
        yield from _one_per_call(predict, x, copies, fill)
        return
    predicted, many, held = _block(predict, x, copies[:FIRST_COPIES], fill, traced=True)
    if held:
        most = min(most, max(FIRST_COPIES, STACK_BYTES * FIRST_COPIES // held))
    alone, one = timed_call(predict, _filled(x, copies[0], fill)) if first is None else first
    # The second copy is checked too: a model that reads each call's rows
    # relative to their extremes (their minimum, say) gives the first copy
    # its own predictions whenever that copy holds the call's extreme, as
    # the first point of an ascending grid does.
    same = same_predictions(predicted[:rows], alone)
    if same:
        second, second_one = timed_call(predict, _filled(x, copies[1], fill))
        same = same_predictions(predicted[rows:], second)
        one = min(one, second_one)
    del predicted
    yield alone
    if not same:
        # the model reads each call's rows together: only calls of one
        # copy give the copies' own predictions
        yield from _one_per_call(predict, x, copies[1:], fill)
        return
    yield second
    rest = copies[FIRST_COPIES:]
    if not len(rest):
        return
    if stack is None:
        stack = fixed_share(one, many, FIRST_COPIES) >= FIXED_SHARE
    if not stack:
        yield from _one_per_call(predict, x, rest, fill)
        return
    size, per_copy, growing = FIRST_COPIES, many / FIRST_COPIES, True
    start = 0
    while start < len(rest):
        block = rest[start:start + (min(most, GROWTH * size) if growing else size)]
        predicted, seconds = _block(predict, x, block, fill)[:2]
        if growing and len(block) > size:
            # a larger call that costs more per copy (a busy moment only
            # ever slows one) stops the growth at the size before it
            if seconds / len(block) > per_copy:
                growing = False
            else:
                size, per_copy = len(block), seconds / len(block)
                growing = size < most
        start += len(block)
        for k in range(len(block)):
            yield predicted[k * rows:(k + 1) * rows]
        del predicted


def stacked_calls(count, most):
    """How many calls :func:`stacked_predictions` makes of ``count`` copies
    where stacking pays and a call costs less per copy the more copies it
    holds, ``most`` copies at most: the first stacked call, its two copies
    alone, and calls of ``GROWTH`` times the copies of the one before."""
    if most < FIRST_COPIES or count < FIRST_COPIES:
        return count
    calls, left, size = FIRST_COPIES + 1, count - FIRST_COPIES, FIRST_COPIES
    while left > 0:
        size = min(most, GROWTH * size)
        left -= size
        calls += 1
    return calls


def _filled(x, copy, fill):
    rows = np.array(x, dtype=float, copy=True)
    fill(rows, copy)
    return rows


def _one_per_call(predict, x, copies, fill):
    for copy in copies:
        yield np.asarray(predict(_filled(x, copy, fill)))


def _block(predict, x, block, fill, traced=False):
    """The output of one call on the copies of ``block`` stacked, its
    seconds and, ``traced``, the bytes it allocated (see
    :func:`traced_call`; None otherwise)."""
    rows = x.shape[0]
    stacked = np.tile(x, (len(block), 1))
    for k, copy in enumerate(block):
        fill(stacked[k * rows:(k + 1) * rows], copy)
    if traced:
        return traced_call(predict, stacked)
    return timed_call(predict, stacked) + (None,)
