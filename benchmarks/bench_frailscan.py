"""Speed of the weak-region searches of vantrel.diagnoser.frailscan.

Times ``analyze`` of the histogram and density slicers over one and two
features at 10^4, 10^5 and 10^6 test rows (as many training rows), against a
plain numpy implementation of the same search (numpy_slicing.py, which the
tests compare the searches with too) and of the region statistics (below),
and prints the ratio per size.  Estimator predictions are timed separately
and left out of both figures; so are the density levels of the density
slicer (the same `hdr` call on both sides), which this script computes on a
2000-row subsample of each searched column; bench_frailscan_hdr.py times
them on all rows.

    .venv/bin/python benchmarks/bench_frailscan.py [--sizes 10000 100000 1000000]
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

from numpy_slicing import numpy_hdr_1d, numpy_hist_1d, numpy_regions  # noqa: E402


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
