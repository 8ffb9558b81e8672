"""Many copies of the same rows predicted in few model calls.

Many models pay a fixed cost per call (a forest with ``n_jobs`` starts its
threads, a booster converts its input), so the analyses that predict changed
copies of a set of rows (partial dependence per grid point, permutation
importance per permuted column, robustness per noisy draw) stack the copies
and predict as many per call as ``BLOCK_CELLS`` feature values allow
(32 MB of float64). Each copy's rows are then read back and scored on their
own, as if it had been predicted alone.
"""

import numpy as np

BLOCK_CELLS = 1 << 22


def stacked_predictions(predict, x, copies, fill, block_cells=None):
    """Yield ``predict``'s output on each copy of the rows ``x`` (a 2-D
    float array), in the order of ``copies``: ``fill(rows, copy)`` changes,
    in place, the rows of one copy, given as a copy of ``x``. As many copies
    go into one call as ``block_cells`` feature values hold (at least one;
    by default ``BLOCK_CELLS``, read at call time)."""
    rows, width = x.shape
    if block_cells is None:
        block_cells = BLOCK_CELLS
    per_call = max(1, int(block_cells) // max(1, rows * width))
    for start in range(0, len(copies), per_call):
        block = copies[start:start + per_call]
        stacked = np.tile(x, (len(block), 1))
        for k, copy in enumerate(block):
            fill(stacked[k * rows:(k + 1) * rows], copy)
        predicted = np.asarray(predict(stacked))
        for k in range(len(block)):
            yield predicted[k * rows:(k + 1) * rows]
