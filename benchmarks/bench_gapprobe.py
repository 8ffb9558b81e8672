"""The overfit and underfit detectors, end to end and against their numpy form.

    .venv/bin/python benchmarks/bench_gapprobe.py [rows ...]

For each number of test rows (default 10^4 and 10^5, as many training rows,
5 features):
- OverFit/UnderFit diagnose with the tree and the histogram method, one and
  two features (the nearest-neighbour search of scikit-learn included);
- the histogram search (HistogramDetector.fit on the gaps) against the same
  search written with numpy, with the ratio, after checking both find the
  same regions;
- the per-row gap to the mean score of the nearest training rows, native
  against numpy's fancy-indexed mean.
Each figure is the best of a few runs.  BLAS runs on one thread.
"""

import sys
import time

import matplotlib

matplotlib.use("Agg")

import numpy as np  # noqa: E402
from scipy.stats import percentileofscore  # noqa: E402
from sklearn.linear_model import LinearRegression  # noqa: E402
from threadpoolctl import threadpool_limits  # noqa: E402

from vantrel.diagnoser.gapprobe import HistogramDetector, OverFit, UnderFit  # noqa: E402

from numpy_gapprobe import np_edges, np_fit1d  # noqa: E402

FEATURES = 5


# ---- the two-feature histogram search with numpy ----

def np_fit2d(c1, c2, y, n_bins, threshold, sign, min_support):
    edges = np_edges(c1, n_bins)
    bins = np.digitize(c1, edges[1:-1])
    out = []
    for i in range(len(edges) - 1):
        loc = np.where(bins == i)[0]
        if len(loc):
            for lb2, ub2 in np_fit1d(c2[loc], y[loc], n_bins, threshold, sign, min_support):
                kind = "weak" if ub2 == c2[loc].max() else "strict"
                out.append((lb2, ub2, percentileofscore(c2[loc], lb2, kind="strict"),
                            percentileofscore(c2[loc], ub2, kind=kind)))
    return out


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t)
    return min(times), result


def main(sizes):
    rng = np.random.RandomState(0)
    for n in sizes:
        x = rng.uniform(0, 1, (2 * n, FEATURES))
        y = np.sin(3 * x[:, 0]) + x[:, 1] + rng.normal(scale=0.3 + (x[:, 0] > 0.5), size=2 * n)
        train_x, test_x, train_y, test_y = x[:n], x[n:], y[:n], y[n:]
        model = LinearRegression().fit(train_x, train_y)
        repeat = 3 if n <= 10 ** 4 else 1
        print(f"--- {n} test rows, {n} training rows, {FEATURES} features")
        for front in (OverFit, UnderFit):
            for method in ("tree", "histogram"):
                for feats in ({"feature_id0": 0}, {"feature_id0": 0, "feature_id1": 1}):
                    f = front(model, method=method)
                    f.fit(train_x, train_y, test_x, test_y)
                    t, _ = best(lambda: f.diagnose(**feats), repeat)
                    print(f"{front.__name__:8s} {method:9s} {len(feats)} feature(s): diagnose {t * 1e3:8.1f} ms")

        d = HistogramDetector(model, threshold=0.05)
        d.analyze(train_x, train_y, test_x, test_y, ["X0"])
        gap = d.y
        for names in (["X0"], ["X0", "X1"]):
            t_nat, _ = best(lambda: d.fit(test_x, gap, names), 5)
            regions = d.detected_region
            if len(names) == 1:
                t_np, ref = best(lambda: np_fit1d(test_x[:, 0], gap, 10, 0.05, -1, 30), 5)
                same = ref == [(r["lb1"], r["ub1"]) for r in regions]
            else:
                t_np, ref = best(lambda: np_fit2d(test_x[:, 0], test_x[:, 1], gap, 10, 0.05, -1, 30), 5)
                same = ref == [(r["lb2"], r["ub2"], r["lb2q"], r["ub2q"]) for r in regions]
            print(f"histogram search, {len(names)} feature(s): vantrel {t_nat * 1e3:7.2f} ms, "
                  f"numpy {t_np * 1e3:7.2f} ms, ratio {t_np / t_nat:5.1f}x, same regions: {same}")

        idx = d.neigh.kneighbors(test_x, n_neighbors=5)[1]
        d5 = HistogramDetector(model, n_neighbors=5, threshold=0.05)
        t_nat, _ = best(lambda: d5.analyze(train_x, train_y, test_x, test_y, ["X0"]), 1)
        t_np, ref = best(lambda: d5.test_score - d5.train_score[idx].mean(axis=1), 5)
        print(f"analyze with 5 neighbours: {t_nat * 1e3:.1f} ms in all; numpy gap alone {t_np * 1e3:.2f} ms, "
              f"same gaps: {np.array_equal(ref, d5.y)}")


if __name__ == "__main__":
    with threadpool_limits(limits=1):
        main([int(float(a)) for a in sys.argv[1:]] or [10 ** 4, 10 ** 5])
