"""Speed of the weak-region searches of vantrel.diagnoser.frailscan.

Times ``analyze`` of the histogram and density slicers over one and two
features at 10^4, 10^5 and 10^6 test rows (as many training rows), against a
plain numpy implementation of the same search and region statistics written
below, and prints the ratio per size.  Estimator predictions are timed
separately and left out of both figures; so is the density estimate of the
density slicer (scikit-learn's KernelDensity, the same calls on both sides),
which this script fits on a 2000-row subsample of each searched column:
scored on all rows it takes about 40 s per call at 10^5 rows on either side.

    PYTHONPATH=. .venv/bin/python benchmarks/bench_frailscan.py [--sizes 10000 100000 1000000]
"""

import argparse
import time

import numpy as np
import pandas as pd
import scipy.stats
from sklearn.linear_model import LinearRegression

from vantrel.diagnoser.frailscan import HDRSlicing, HistogramSlicing


class TimedRegressor:
    """A fitted linear model whose predict calls are timed."""

    _estimator_type = "regressor"

    def __init__(self, model):
        self.model, self.seconds = model, 0.0

    def __sklearn_tags__(self):
        return self.model.__sklearn_tags__()

    def predict(self, x):
        t = time.perf_counter()
        out = self.model.predict(x)
        self.seconds += time.perf_counter() - t
        return out


class BenchHDR(HDRSlicing):
    """Density levels from a fixed-size subsample; the shell search itself
    still runs over every row."""

    hdr_seconds = 0.0

    def hdr(self, x, prob, bandwidth=0.1):
        t = time.perf_counter()
        sub = x[:: max(1, len(x) // 2000)]
        out = super().hdr(sub, prob, bandwidth)
        self.hdr_seconds += time.perf_counter() - t
        return out


# ------------------------------------------------------ numpy formulation


def rows_in(x, lo, hi, right):
    return np.where((x >= lo) & ((x <= hi) if right else (x < hi)))[0]


def numpy_edges(x, n_bins):
    uni = np.unique(x)
    if len(uni) > n_bins:
        return np.linspace(x.min(), x.max(), n_bins + 1)
    if len(uni) > 1:
        mids = ((uni[1:] + uni[:-1]) / 2).tolist()
        return np.array([uni[0] - (uni[1] - uni[0]) / 2] + mids + [uni[-1] + (uni[-1] - uni[-2]) / 2])
    return None


def numpy_closing(x, weak, s, lb1, ub1, two):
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
        if s.min_support <= len(rows_in(x, lb, ub, x.max() == ub)):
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
    return numpy_closing(x, numpy_weak(x, y, pred, s, pieces), s, lb1, ub1, two)


def numpy_hdr_1d(s, x, y, pred, lb1=None, ub1=None, two=False):
    lbold, ubold = x.min(), x.max()
    if ubold - lbold < 1e-07:
        return []
    levels = s.hdr(x, prob=np.linspace(5, 100, 20)[::-1], bandwidth=0.1 * (ubold - lbold))
    pieces = []
    for item in levels.values():
        if len(item) != 2:
            continue
        a, b = item
        pieces += [(a, b, ubold == b), (lbold, a, ubold == a), (b, ubold, True)]
        lbold, ubold = a, b
    return numpy_closing(x, numpy_weak(x, y, pred, s, pieces), s, lb1, ub1, two)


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


def numpy_analyze(s, train_x, train_y, test_x, test_y, fidx, search):
    """The region table of analyze, the plain numpy way (threshold already set)."""
    n = s.score_name
    records = []
    for item in numpy_regions(s, test_x, test_y, fidx, search):
        record = dict(item)
        masks = []
        c1 = test_x[:, fidx[0]]
        top1 = record["ub1"] == c1.max()
        first_test = (c1 >= record["lb1"]) & ((c1 <= record["ub1"]) if top1 else (c1 < record["ub1"]))
        bounds = [(fidx[0], record["lb1"], record["ub1"], top1)]
        if len(fidx) > 1:
            top2 = record["ub2"] == test_x[first_test, fidx[1]].max()
            bounds.append((fidx[1], record["lb2"], record["ub2"], top2))
        for data in (train_x, test_x):
            m = np.ones(len(data), dtype=bool)
            for j, lb, ub, top in bounds:
                m &= (data[:, j] >= lb) & ((data[:, j] <= ub) if top else (data[:, j] < ub))
            masks.append(np.where(m)[0])
        train_idx, test_idx = masks
        test_score = s.scoring(test_y[test_idx], s.estimator.predict(test_x[test_idx]))
        record["#Train"], record["#Test"] = len(train_idx), len(test_idx)
        record["test_" + n + " All"], record["test_" + n] = test_score, test_score.mean()
        if len(train_idx):
            train_score = s.scoring(train_y[train_idx], s.estimator.predict(train_x[train_idx]))
            record["train_" + n + " All"], record["train_" + n] = train_score, train_score.mean()
        else:
            record["train_" + n + " All"], record["train_" + n] = [], np.nan
        record["Gap"] = record["test_" + n] - record["train_" + n]
        records.append(record)
    records.sort(key=lambda r: (np.isnan(r["Gap"]), -r["Gap"] if not np.isnan(r["Gap"]) else 0))
    if not records:
        return "No weak regions detected."
    keys = ["lb1", "ub1"] + (["lb2", "ub2"] if len(fidx) > 1 else []) + [
        "#Test", "#Train", "test_" + n, "train_" + n, "Gap"]
    names = {k: ("[" if k.startswith("l") else "") + s.feature_names[fidx[int(k[-1]) - 1]] +
             (")" if k.startswith("u") else "") for k in keys[:-5]}
    return pd.DataFrame(records).loc[:, keys].rename(columns=names)


# ------------------------------------------------------------------ runs


def make_data(n, rng):
    x = rng.uniform(size=(2 * n, 3))
    y = x[:, 0] + 2 * x[:, 1] + rng.normal(scale=0.1, size=2 * n)
    weak = (x[:, 0] > 0.6) & (x[:, 0] < 0.8) & (x[:, 1] < 0.4)
    y[weak] += rng.normal(scale=1.0, size=weak.sum())
    model = LinearRegression().fit(x[:5000], y[:5000])
    return x[:n], y[:n], x[n:], y[n:], model


def timed(fn, slicer):
    est = slicer.estimator
    est.seconds = 0.0
    if isinstance(slicer, BenchHDR):
        slicer.hdr_seconds = 0.0
    t = time.perf_counter()
    out = fn()
    total = time.perf_counter() - t
    return out, total - est.seconds - getattr(slicer, "hdr_seconds", 0.0)


def run(sizes, repeats):
    rng = np.random.default_rng(0)
    print("seconds per call, estimator predictions and density estimates left out;")
    print("search = the region search (fit), analyze = search and region statistics\n")
    print(f"{'slicer':<10} {'features':>8} {'rows':>9} | {'search':>8} {'numpy':>8} {'ratio':>6} | "
          f"{'analyze':>8} {'numpy':>8} {'ratio':>6}")
    for n in sizes:
        train_x, train_y, test_x, test_y, model = make_data(n, rng)
        threshold = 1.3 * np.mean((test_y - model.predict(test_x)) ** 2)
        for cls, search, label in ((HistogramSlicing, numpy_hist_1d, "histogram"), (BenchHDR, numpy_hdr_1d, "density")):
            for fnames in (["X0"], ["X0", "X1"]):
                times = {k: [] for k in ("search", "numpy search", "analyze", "numpy analyze")}
                for _ in range(repeats):
                    # The threshold is given, so neither side spends time deriving it.
                    s = cls(TimedRegressor(model), threshold=threshold, min_support=50)
                    _, t = timed(lambda: s.fit(test_x, test_y, fnames), s)
                    times["search"].append(t)
                    ref, t = timed(lambda: numpy_regions(s, test_x, test_y, s.fidx, search), s)
                    times["numpy search"].append(t)
                    if ref != s.weak_region:
                        raise SystemExit(f"{label} {fnames} at {n} rows: the two searches disagree")
                    table, t = timed(lambda: s.analyze(train_x, train_y, test_x, test_y, fnames), s)
                    times["analyze"].append(t)
                    ref, t = timed(lambda: numpy_analyze(s, train_x, train_y, test_x, test_y, s.fidx, search), s)
                    times["numpy analyze"].append(t)
                    if not np.allclose(ref["Gap"].to_numpy(float), table["Gap"].to_numpy(float)):
                        raise SystemExit(f"{label} {fnames} at {n} rows: the two region tables disagree")
                a, b, c, d = (min(times[k]) for k in times)
                print(f"{label:<10} {len(fnames):>8} {n:>9} | {a:>8.4f} {b:>8.4f} {b / a:>5.1f}x | "
                      f"{c:>8.4f} {d:>8.4f} {d / c:>5.1f}x", flush=True)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[10**4, 10**5, 10**6])
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    run(args.sizes, args.repeats)
