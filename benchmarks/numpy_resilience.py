"""Worst-sample selection and the population stability index of the
resilience engine written plainly with numpy: the reference that the native
forms are compared with, by the tests and by the benchmarks."""

import numpy as np


def worst_rows(residual, alpha):
    return np.argsort(residual, kind="stable")[::-1][: int(len(residual) * alpha)]


def worst_rows_in_groups(residual, col, alpha, bins):
    n = len(col)
    uni = np.unique(col)
    if len(uni) < bins:
        groups = [np.flatnonzero(col == v) for v in uni]
    else:
        order = np.argsort(col, kind="stable")
        groups = [order[(n * i) // bins:(n * (i + 1)) // bins] for i in range(bins)]
    out = []
    for g in groups:
        k = max(int(len(g) * alpha), 1) if len(g) else 0
        out.extend(g[np.argsort(residual[g], kind="stable")[::-1][:k]].tolist())
    return out


def psi(e, a, buckettype="bins", buckets=10):
    """Equal-width edges topped by the maximum, or percentiles."""
    edges = np.arange(0, buckets + 1) / buckets * 100
    if buckettype == "bins":
        edges = edges - np.min(edges)
        edges = edges / (np.max(edges) / (np.max(e) - np.min(e)))
        edges = edges + np.min(e)
        edges[-1] = np.max(e)
    elif buckettype == "quantiles":
        edges = np.stack([np.percentile(e, q) for q in edges])
    es = np.histogram(e, edges)[0] / len(e)
    as_ = np.histogram(a, edges)[0] / len(a)
    terms = []
    for ei, ai in zip(es, as_):
        ai = 0.0001 if ai == 0 else ai
        ei = 0.0001 if ei == 0 else ei
        terms.append((ei - ai) * np.log(ei / ai))
    return np.sum(terms)
