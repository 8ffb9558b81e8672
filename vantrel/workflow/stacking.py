"""Many copies of the same rows predicted in few model calls.

Some models pay a fixed cost per call (a forest with ``n_jobs`` starts its
threads, a booster converts its input), so the analyses that predict changed
copies of a set of rows (partial dependence per grid point, permutation
importance per permuted column, robustness per noisy draw) stack the copies
and predict many per call. Each copy's rows are then read back and scored on
their own, as if it had been predicted alone.

How many copies a call holds is decided by what the model is, never by
watching it run (what a model does in its own threads, processes or
libraries cannot all be seen):

- a model whose memory by the row is known and small
  (:func:`vantrel.workflow.row_memory.memory_per_row_known`: scikit-learn's
  trees, their ensembles and linear models, LightGBM, xgboost, the
  explainable boosting machines, the project's networks, and pipelines of
  such) gets as many copies a call as ``BLOCK_CELLS`` values hold, counting
  by the row its features or its output, whichever is wider;
- every other model is never called on more rows at once than the largest
  set of rows it was handed whole (``most_rows``: in an experiment its data
  set's rows, in an analysis called directly the rows given to it): a
  curve averaged over all of them is one copy a call, as scikit-learn
  computes it; one averaged over a sample stacks up to that many rows.

The first two copies are each predicted alone, and the first stacked call
holds them too: where either differs from its rows in the stacked call beyond
the last bits (a layer normalised over the call's rows, a model that reads
a call's rows relative to their extremes), every copy is predicted alone.
"""

import time

import numpy as np

from vantrel.workflow.row_memory import memory_per_row_known

BLOCK_CELLS = 1 << 22
# Copies predicted alone before any stacked call, which holds them again:
# the check that stacked rows are predicted as they are alone.
FIRST_COPIES = 2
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


def most_rows_of(estimator, handed):
    """The most rows a stacked call of ``estimator`` may hold: None (no
    bound but the block's) where its memory by the row is known, otherwise
    ``handed``, the largest set of rows it was handed whole."""
    return None if memory_per_row_known(estimator) else int(handed)


def copies_per_call(shape, block_cells=None, most_rows=None):
    """How many copies of rows of the ``shape`` (rows, values a row) one
    stacked call holds: as many as ``block_cells`` values hold (by default
    ``BLOCK_CELLS``, read at call time), and where ``most_rows`` is given,
    as many as hold no more rows than that; at least one."""
    rows, width = shape
    if block_cells is None:
        block_cells = BLOCK_CELLS
    copies = int(block_cells) // max(1, rows * width)
    if most_rows is not None:
        copies = min(copies, int(most_rows) // max(1, rows))
    return max(1, copies)


def timed_call(predict, x):
    """``predict``'s output on ``x`` and the seconds the call took."""
    start = clock()
    output = np.asarray(predict(x))
    return output, clock() - start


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


def stacking_pays(predict, x, other, block_cells=None, min_seconds=0.0, most_rows=None):
    """Whether calls of many copies of the rows ``x`` save time: ``x`` and
    ``other`` (a changed copy of it) stacked into one call, timed against
    ``x`` alone (the quicker of ``TIMED_CALLS`` calls of each, taken in
    turn), show a fixed cost of at least ``PAYING_SHARE`` of a call and of
    at least ``min_seconds``. False, without a call, where a call holds one
    copy only (see :func:`copies_per_call` for ``block_cells`` and
    ``most_rows``)."""
    if copies_per_call(x.shape, block_cells, most_rows) < FIRST_COPIES:
        return False
    both = np.concatenate([x, other])
    one, many = [], []
    for _ in range(TIMED_CALLS):
        one.append(timed_call(predict, x)[1])
        many.append(timed_call(predict, both)[1])
    one, many = min(one), min(many)
    return fixed_share(one, many, 2) >= PAYING_SHARE and 2 * one - many >= min_seconds


def stacked_predictions(predict, x, copies, fill, block_cells=None, stack=None, first=None,
                        most_rows=None):
    """Yield ``predict``'s output on each copy of the rows ``x`` (a 2-D
    float array), in the order of ``copies``: ``fill(rows, copy)`` changes,
    in place, the rows of one copy, given as a copy of ``x``.

    The first ``FIRST_COPIES`` copies are predicted alone. Unless ``stack``
    is False, the other copies then go into stacked calls of as many copies
    as :func:`copies_per_call` allows, counting by the row the wider of the
    features and the output, and no more rows than ``most_rows`` where it
    is given (see :func:`most_rows_of`); the first of those calls holds the
    copies predicted alone again: where either differs from its rows there,
    every copy is predicted alone. ``first``: ``predict``'s output on the
    first copy alone, and the seconds it took, where that call is made
    already."""
    rows, width = x.shape
    if stack is False or copies_per_call(x.shape, block_cells, most_rows) < FIRST_COPIES \
            or len(copies) <= FIRST_COPIES:
        if first is not None and len(copies):
            yield first[0]
            copies = copies[1:]
        yield from _one_per_call(predict, x, copies, fill)
        return
    alone = first[0] if first is not None else np.asarray(predict(_filled(x, copies[0], fill)))
    second = np.asarray(predict(_filled(x, copies[1], fill)))
    yield alone
    yield second
    outputs = int(np.prod(alone.shape[1:], dtype=int))
    size = copies_per_call((rows, max(width, outputs)), block_cells, most_rows)
    if size < FIRST_COPIES:
        yield from _one_per_call(predict, x, copies[FIRST_COPIES:], fill)
        return
    predicted = _block(predict, x, copies[:size], fill)
    if not (same_predictions(predicted[:rows], alone)
            and same_predictions(predicted[rows:FIRST_COPIES * rows], second)):
        # the model reads each call's rows together: only calls of one
        # copy give the copies' own predictions
        del predicted
        yield from _one_per_call(predict, x, copies[FIRST_COPIES:], fill)
        return
    for k in range(FIRST_COPIES, min(size, len(copies))):
        yield predicted[k * rows:(k + 1) * rows]
    del predicted
    for start in range(size, len(copies), size):
        block = copies[start:start + size]
        predicted = _block(predict, x, block, fill)
        for k in range(len(block)):
            yield predicted[k * rows:(k + 1) * rows]
        del predicted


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


def _block(predict, x, block, fill):
    """The output of one call on the copies of ``block`` stacked."""
    rows = x.shape[0]
    stacked = np.tile(x, (len(block), 1))
    for k, copy in enumerate(block):
        fill(stacked[k * rows:(k + 1) * rows], copy)
    return np.asarray(predict(stacked))
