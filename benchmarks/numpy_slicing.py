"""The weak-region searches of the histogram and density slicers written
plainly with numpy, one bin or shell at a time: the reference that the
native searches are compared with, by the tests and by the benchmarks."""

import numpy as np
import scipy.stats


def rows_in(x, lo, hi, right):
    return np.where((x >= lo) & ((x <= hi) if right else (x < hi)))[0]


def numpy_edges(x, n_bins):
    uni = np.unique(x)
    if len(uni) > n_bins:
        edges = np.linspace(x.min(), x.max(), n_bins + 1)
        # an inner edge equal to a value to rounding is that value
        tol = 4 * np.finfo(float).eps * max(abs(edges[0]), abs(edges[-1]))
        for k in range(1, len(edges) - 1):
            near = uni[np.argmin(np.abs(uni - edges[k]))]
            if abs(near - edges[k]) <= tol and edges[k - 1] < near < edges[k + 1]:
                edges[k] = near
        return edges
    if len(uni) > 1:
        mids = ((uni[1:] + uni[:-1]) / 2).tolist()
        return np.array([uni[0] - (uni[1] - uni[0]) / 2] + mids + [uni[-1] + (uni[-1] - uni[-2]) / 2])
    return None


def between_values(x, b):
    """b moved halfway between the two values of x it separates."""
    below, above = x[x < b], x[x >= b]
    if not len(below) or not len(above):
        return b
    lo, hi = below.max(), above.min()
    mid = lo + (hi - lo) / 2
    return mid if mid > lo else hi


def numpy_closing(x, y, pred, weak, s, lb1, ub1, two, shells=False):
    if not weak:
        return []
    pieces = sorted(weak, key=lambda p: p[0])
    merged = [list(pieces[0])]
    for lb, ub in pieces[1:]:
        if lb <= merged[-1][1]:
            merged[-1][1] = max(merged[-1][1], ub)
        else:
            merged.append([lb, ub])
    out = []
    for lb, ub in merged:
        right = x.max() == ub
        idx = rows_in(x, lb, ub, right)
        # joined shells may overlap: shown only when their rows are weak together
        if s.min_support <= len(idx) and (not shells or len(numpy_weak(x, y, pred, s, [(lb, ub, right)]))):
            if shells:
                lb = between_values(x, lb)
                ub = ub if right else between_values(x, ub)
            lo, hi = max(lb, x.min()), min(ub, x.max())
            out.append({"lb1": lb1, "ub1": ub1, "lb2": lo, "ub2": hi} if two else {"lb1": lo, "ub1": hi})
    return out


def numpy_weak(x, y, pred, s, pieces):
    weak = []
    for lo, hi, right in pieces:
        idx = rows_in(x, lo, hi, right)
        if len(idx) and s._sign * s.scoring(y[idx], pred[idx]).mean() <= s._sign * s.threshold:
            weak.append((float(lo), float(hi)))
    return weak


def numpy_hist_1d(s, x, y, pred, lb1=None, ub1=None, two=False):
    edges = numpy_edges(x, s.n_bins)
    if edges is None:
        return []
    pieces = [(edges[i], edges[i + 1], x.max() == edges[i + 1]) for i in range(len(edges) - 1)]
    return numpy_closing(x, y, pred, numpy_weak(x, y, pred, s, pieces), s, lb1, ub1, two)


def numpy_hdr_1d(s, x, y, pred, lb1=None, ub1=None, two=False):
    lbold, ubold = x.min(), x.max()
    if ubold - lbold < 1e-07:
        return []
    levels = s.hdr(x, prob=np.linspace(5, 100, 20)[::-1], bandwidth=0.1 * (ubold - lbold))
    pieces = []
    top = x.max()
    for item in levels.values():
        if len(item) != 2:
            continue
        a, b = item
        # closed only where a piece reaches the largest value
        pieces += [(a, b, top == b), (lbold, a, top == a), (b, ubold, top == ubold)]
        lbold, ubold = a, b
    return numpy_closing(x, y, pred, numpy_weak(x, y, pred, s, pieces), s, lb1, ub1, two, shells=True)


def numpy_regions(s, x, y, fidx, search):
    pred = s.estimator.predict(x)
    if len(fidx) == 1:
        return search(s, x[:, fidx[0]], y, pred)
    c = x[:, fidx[0]]
    edges = numpy_edges(c, s.n_bins)
    out = []
    idx = np.digitize(c, bins=edges[1:-1], right=False)
    for i in range(len(edges) - 1):
        rows = np.where(idx == i)[0]
        if not len(rows):
            continue
        lo, hi = max(edges[i], c.min()), min(edges[i + 1], c.max())
        v = x[rows, fidx[1]]
        for r in search(s, v, y[rows], pred[rows], lo, hi, True):
            r["lb2q"] = scipy.stats.percentileofscore(v, r["lb2"], kind="strict")
            r["ub2q"] = scipy.stats.percentileofscore(v, r["ub2"], kind="weak" if v.max() == r["ub2"] else "strict")
            out.append(r)
    return out
