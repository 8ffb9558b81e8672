"""Stacked calls beside a user's thread making numpy arrays, and analyses in
threads at once: calls, largest call, seconds and peak memory, each run in a
fresh interpreter, for each build given.

    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_busy_neighbour.py [--builds DIR ...] [--runs N] [--cases ...]
    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_busy_neighbour.py --case NAME --mode MODE   (one run, here)

``--builds``: the roots of built trees (a worktree, a frozen build of an
older revision) run in turn with that root first on ``PYTHONPATH``; by
default this tree alone. Cases, each a pair partial dependence (a 20 x 20
grid, 400 copies of the rows) on a generated table:
- ``hgb``: histogram boosting, 442 rows;
- ``forest``: a forest of 100 trees with ``n_jobs=4``, 442 rows;
- ``kernel``: kernel ridge regression (RBF), 442 rows, fitted on 1,600;
- ``numba``: a kernel regression whose work and output numba allocates
  (a ``nogil`` kernel building its matrix of the rows by 5,000 training
  rows, 8 MB a copy of 200 rows), address space limited to 4 GB.
Modes: ``alone``; ``busy``, beside a thread making and freeing arrays of
10 to 100 MB in a loop; ``small``, beside one making arrays of 0.1 to 1 MB;
``three`` (hgb, forest, kernel), three threads each
drawing the pair of a model of its own at once, the calls and seconds of
each thread.
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import threading
import time

import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CASES = ("hgb", "forest", "kernel", "numba")


def _table(rows, width=8, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, width))
    return x, x[:, 0] - 2 * x[:, 1] * x[:, 2] + rng.normal(scale=0.1, size=rows)


def _counted(model):
    model.calls = 0
    model.largest = 0
    plain = model.predict

    def predict(X):
        model.calls += 1
        model.largest = max(model.largest, len(X))
        return plain(X)

    model.predict = predict
    return model


class NumbaKernel(RegressorMixin, BaseEstimator):
    """A kernel regression computed by a numba kernel that releases the
    interpreter lock: numpy allocates nothing of its work or output."""

    def __init__(self, gamma=0.1):
        self.gamma = gamma

    def __sklearn_is_fitted__(self):
        return hasattr(self, "xt")

    def fit(self, X, y):
        self.xt = np.ascontiguousarray(X, dtype=float)
        self.a = np.asarray(y, dtype=float) / len(y)
        return self

    def predict(self, X):
        return _numba_kernel()(np.ascontiguousarray(X, dtype=float), self.xt, self.a, self.gamma)


_KERNEL = []


def _numba_kernel():
    if not _KERNEL:
        import numba

        @numba.njit(nogil=True)
        def predict(X, xt, a, gamma):
            matrix = np.empty((X.shape[0], xt.shape[0]))
            for i in range(X.shape[0]):
                for j in range(xt.shape[0]):
                    d = 0.0
                    for k in range(X.shape[1]):
                        t = X[i, k] - xt[j, k]
                        d += t * t
                    matrix[i, j] = np.exp(-gamma * d)
            return matrix @ a

        _KERNEL.append(predict)
    return _KERNEL[0]


def _model(name, seed=0):
    from sklearn.ensemble import HistGradientBoostingRegressor, RandomForestRegressor
    from sklearn.kernel_ridge import KernelRidge

    if name == "numba":
        x, y = _table(5000, seed=seed)
        model = NumbaKernel().fit(x, y)
        model.predict(x[:2])
        return model, _table(200, seed=seed + 1)[0]
    if name == "kernel":
        x, y = _table(1600, seed=seed)
        model = KernelRidge(kernel="rbf", gamma=0.1).fit(x, y)
    else:
        x, y = _table(442, seed=seed)
        model = (HistGradientBoostingRegressor(max_iter=100, random_state=0) if name == "hgb"
                 else RandomForestRegressor(n_estimators=100, n_jobs=4, random_state=0)).fit(x, y)
    return model, _table(442, seed=seed + 1)[0]


def _pair(model, x):
    from vantrel.workflow.explanation import partial_dependence

    grids = [np.linspace(np.quantile(x[:, c], 0.05), np.quantile(x[:, c], 0.95), 20) for c in (0, 1)]
    start = time.perf_counter()
    partial_dependence(_counted(model), x, [0, 1], grids)
    return {"calls": model.calls, "largest": model.largest, "seconds": round(time.perf_counter() - start, 3)}


def _busy(stop, kilobytes):
    rng = np.random.default_rng(7)
    while not stop.is_set():
        a = np.ones(int(rng.integers(*kilobytes)) * 1024 // 8)
        del a


def run(case, mode):
    if case == "numba":
        resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
    if mode == "three":
        models = [_model(case, seed) for seed in (0, 10, 20)]
        found = [None] * 3

        def one(k):
            found[k] = _pair(*models[k])

        threads = [threading.Thread(target=one, args=(k,)) for k in range(3)]
        start = time.perf_counter()
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        return {"threads": found, "seconds": round(time.perf_counter() - start, 3)}
    model, x = _model(case)
    stop = threading.Event()
    neighbour = threading.Thread(target=_busy, args=(stop, (100, 1025) if mode == "small" else (10240, 102401)))
    if mode != "alone":
        neighbour.start()
        time.sleep(0.2)
    try:
        result = _pair(model, x)
    except MemoryError as error:
        result = {"error": "MemoryError: %s" % (error,)}
    finally:
        stop.set()
        if mode != "alone":
            neighbour.join()
    result["peak_mb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--builds", nargs="*", default=[ROOT])
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--cases", nargs="*", default=list(CASES))
    parser.add_argument("--modes", nargs="*", default=["alone", "busy", "three"])
    parser.add_argument("--case")
    parser.add_argument("--mode")
    args = parser.parse_args()
    if args.case:
        print(json.dumps(run(args.case, args.mode)))
        return
    print("load %.1f" % os.getloadavg()[0])
    for case in args.cases:
        for mode in args.modes:
            if mode == "three" and case == "numba":
                continue
            for _ in range(args.runs):
                for build in args.builds:
                    # OpenMP's waiting threads spin: on a shared machine a
                    # boosting's fit then takes minutes
                    env = dict(os.environ, PYTHONPATH=build, MPLBACKEND="Agg", OMP_WAIT_POLICY="passive",
                               OMP_NUM_THREADS="2")
                    done = subprocess.run([sys.executable, os.path.abspath(__file__), "--case", case, "--mode", mode],
                                          env=env, capture_output=True, text=True, cwd="/tmp")
                    out = done.stdout.strip().splitlines()[-1] if done.stdout.strip() else done.stderr[-300:]
                    print("%-7s %-6s %-28s %s" % (case, mode, os.path.basename(build.rstrip("/")), out), flush=True)
    print("load %.1f" % os.getloadavg()[0])


if __name__ == "__main__":
    main()
