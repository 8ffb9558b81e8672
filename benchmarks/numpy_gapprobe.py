"""The overfit and underfit detectors' one-feature histogram search written
plainly with numpy, one bin at a time: the reference that the native search
is compared with, by the tests and by the benchmarks."""

import numpy as np


def np_edges(x, n_bins):
    u = np.unique(x)
    if len(u) > n_bins:
        edges = np.linspace(x.min(), x.max(), n_bins + 1)
        # an inner edge equal to a value to rounding is that value
        tol = 4 * np.finfo(float).eps * max(abs(edges[0]), abs(edges[-1]))
        for k in range(1, len(edges) - 1):
            near = u[np.argmin(np.abs(u - edges[k]))]
            if abs(near - edges[k]) <= tol and edges[k - 1] < near < edges[k + 1]:
                edges[k] = near
        return edges
    if len(u) > 1:
        return np.array([u[0] - (u[1] - u[0]) / 2] + ((u[1:] + u[:-1]) / 2).tolist() + [u[-1] + (u[-1] - u[-2]) / 2])
    return np.array([])


def np_fit1d(x, y, n_bins, threshold, sign, min_support):
    lo, hi = x.min(), x.max()
    edges = np_edges(x, n_bins)

    def rows(a, b):
        return np.where((x >= a) & ((x <= b) if b == hi else (x < b)))[0]

    found = []
    for a, b in zip(edges[:-1], edges[1:]):
        idx = rows(a, b)
        if len(idx) and sign * y[idx].mean() <= sign * threshold:
            found.append([a, b])
    merged = []
    for a, b in sorted(found, key=lambda p: p[0]):
        if merged and a <= merged[-1][1]:
            merged[-1][1] = max(merged[-1][1], b)
        else:
            merged.append([a, b])
    return [(max(a, lo), min(b, hi)) for a, b in merged if min_support <= len(rows(a, b))]
