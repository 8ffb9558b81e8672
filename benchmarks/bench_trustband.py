"""Reliability engines against MAPIE on the same data, and the native set and
segment loops against the same algorithm written with numpy.

    .venv/bin/python benchmarks/bench_trustband.py [rows ...]

MAPIE is only a yardstick: it is not a dependency of vantrel.  Install it
outside the project's environment, e.g.
    pip install --no-deps --target build/mapie mapie
and put that directory on PYTHONPATH; without it only vantrel is measured.

Targets: coverage at least 1 - alpha (up to sampling error), set size and
interval width not worse than MAPIE's, time lower.
"""

import gc
import logging
import sys
import time
import warnings

import matplotlib

matplotlib.use("Agg")

import numpy as np  # noqa: E402
from lightgbm import LGBMRegressor  # noqa: E402
from sklearn.datasets import make_classification  # noqa: E402
from sklearn.linear_model import LinearRegression, LogisticRegression  # noqa: E402
from sklearn.model_selection import train_test_split  # noqa: E402

from vantrel.diagnoser.trustband import AdaptiveConformalClassifier, ResidualConformalRegressor  # noqa: E402

try:
    from mapie.classification import SplitConformalClassifier
    from mapie.regression import ConformalizedQuantileRegressor
except ImportError:  # the yardstick is optional
    SplitConformalClassifier = ConformalizedQuantileRegressor = None
logging.disable(logging.INFO)  # MAPIE logs a line per interval prediction

ALPHA = 0.1


def splits(x, y):
    """50% training, 20% calibration, 30% test rows."""
    xtr, xrest, ytr, yrest = train_test_split(x, y, test_size=0.5, random_state=0)
    xca, xte, yca, yte = train_test_split(xrest, yrest, test_size=0.6, random_state=0)
    return xtr, ytr, xca, yca, xte, yte


def timed(fn, repeats=3):
    """The result and the best wall time of a few runs: the machine may be
    shared, and list allocations wake the garbage collector at random."""
    best = float("inf")
    for _ in range(repeats):
        gc.collect()
        started = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - started)
    return out, best


def classification(n):
    x, y = make_classification(n, 10, n_informative=5, n_classes=3, n_clusters_per_class=1, flip_y=0.1,
                               random_state=0)
    xtr, ytr, xca, yca, xte, yte = splits(x, y)
    model = LogisticRegression(max_iter=500).fit(xtr, ytr)
    rows = []

    def ours():
        eng = AdaptiveConformalClassifier(ALPHA)
        eng.fit(model, xtr, ytr, xte, yte, xca, yca)
        res = eng.diagnose()
        return eng.coverage, np.dot(res["number of class"], res["sample count"]) / len(yte)

    (cov, size), t = timed(ours)
    rows.append(("vantrel adaptive sets", cov, size, t))
    if SplitConformalClassifier is not None:
        for score in ("lac", "aps"):
            def theirs():
                mc = SplitConformalClassifier(model, confidence_level=1 - ALPHA, conformity_score=score,
                                              prefit=True)
                mc.conformalize(xca, yca)
                _, sets = mc.predict_set(xte)
                sets = sets[:, :, 0]
                return sets[np.arange(len(yte)), yte].mean(), sets.sum(axis=1).mean()

            (cov, size), t = timed(theirs)
            rows.append((f"MAPIE split {score}", cov, size, t))
    return rows


def regression(n):
    rng = np.random.default_rng(0)
    x = rng.uniform(-2, 2, size=(n, 6))
    y = 3 * x[:, 0] + np.sin(2 * x[:, 1]) * 2 + x[:, 2] ** 2 + rng.normal(size=n) * (0.3 + np.abs(x[:, 3]))
    xtr, ytr, xca, yca, xte, yte = splits(x, y)
    model = LinearRegression().fit(xtr, ytr)
    rows = []

    def ours():
        eng = ResidualConformalRegressor(alpha=ALPHA, depth=7)
        cov, width = eng.fit(model, xtr, ytr, xte, yte, xca, yca)
        return cov, width.mean()

    (cov, width), t = timed(ours)
    rows.append(("vantrel residual CQR", cov, width, t))
    if ConformalizedQuantileRegressor is not None:
        def theirs():
            base = LGBMRegressor(objective="quantile", alpha=0.5, max_depth=7, verbosity=-1, random_state=0)
            mq = ConformalizedQuantileRegressor(base, confidence_level=1 - ALPHA, prefit=False)
            mq.fit(xtr, ytr)
            mq.conformalize(xca, yca)
            _, pis = mq.predict_interval(xte)
            low, up = pis[:, 0, 0], pis[:, 1, 0]
            return ((yte > low) & (yte < up)).mean(), np.abs(up - low).mean()

        (cov, width), t = timed(theirs)
        rows.append(("MAPIE CQR (LightGBM)", cov, width, t))
    return rows


def numpy_sets(calib_p, calib_y, test_p, alpha):
    """The prediction-set rule written with numpy row operations."""
    pos = calib_y - calib_y.min()
    order = np.argsort(calib_p, axis=1, kind="stable")[:, ::-1]
    cum = np.cumsum(np.take_along_axis(calib_p, order, axis=1), axis=1)
    at = np.argmax(order == pos[:, None], axis=1)
    score = cum[np.arange(len(pos)), at]
    n = len(calib_y)
    q = np.quantile(score, min((1 - alpha) * (n + 1) / n, 1.0))
    t_order = np.argsort(test_p, axis=1, kind="stable")[:, ::-1]
    t_cum = np.cumsum(np.take_along_axis(test_p, t_order, axis=1), axis=1)
    reach = t_cum >= q
    stop = np.where(reach.any(axis=1), np.argmax(reach, axis=1), 0)
    if q >= test_p.max():
        return q, [list(range(test_p.shape[1])) for _ in range(len(test_p))]
    sets = [[int(c) for c in t_order[i, :stop[i] + 1]] for i in range(len(test_p))]
    return q, [[0, 1] if s == [1, 0] else s for s in sets]


def native_vs_numpy(n):
    rng = np.random.default_rng(1)
    p = rng.dirichlet(np.ones(4) * 0.5, size=n)
    # Labels drawn from the probabilities: a calibrated model.
    y = (rng.random(n)[:, None] > np.cumsum(p, axis=1)).sum(axis=1).clip(0, 3)
    half = n // 2

    class Table:
        def predict_proba(self, x):
            return p[x[:, 0]]

    idx = np.arange(n).reshape(-1, 1)
    eng = AdaptiveConformalClassifier(0.1)
    _, t_native = timed(lambda: eng.fit(Table(), None, None, idx[half:], y[half:], idx[:half], y[:half]), 5)
    (q, sets), t_numpy = timed(lambda: numpy_sets(p[:half], y[:half], p[half:], 0.1), 5)
    assert q == eng.q and sets == eng.test_class
    return t_native, t_numpy


def main(sizes):
    print(f"alpha = {ALPHA} (target coverage {1 - ALPHA:.2f}); MAPIE "
          f"{'found' if SplitConformalClassifier else 'not installed: only vantrel measured'}")
    for n in sizes:
        print(f"\n== {n} rows (test rows {int(n * 0.3)}) ==")
        print(f"{'classifier (3 classes)':<26}{'coverage':>10}{'mean size':>11}{'time s':>9}")
        for name, cov, size, t in classification(n):
            print(f"{name:<26}{cov:>10.4f}{size:>11.3f}{t:>9.3f}")
        print(f"{'regressor':<26}{'coverage':>10}{'mean width':>11}{'time s':>9}")
        for name, cov, width, t in regression(n):
            print(f"{name:<26}{cov:>10.4f}{width:>11.3f}{t:>9.3f}")
        t_native, t_numpy = native_vs_numpy(n)
        print(f"prediction sets, {n // 2} rows x 4 classes: native fit {t_native:.3f} s, "
              f"same rule in numpy {t_numpy:.3f} s (identical sets)")


if __name__ == "__main__":
    warnings.filterwarnings("ignore", category=UserWarning)
    main([int(a) for a in sys.argv[1:]] or [10_000, 100_000])
