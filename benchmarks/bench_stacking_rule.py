"""Stacked model calls by what the model is: the calls, the largest call,
the seconds and the peak memory of the analyses that stack copies of rows,
for this tree and for another build of it, in one run.

    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_stacking_rule.py [--before TREE] [--runs N] [--cases ...]
    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_stacking_rule.py --case NAME   (one run, this process)

``--before TREE``: a source tree built in place (``cmake -DVANTREL_INPLACE=ON``),
run with ``PYTHONPATH=TREE`` beside this one; every case runs in a fresh
interpreter per build and run, the builds in turn.

Cases (a generated table of 10,000 rows by 8 features, 70% for training;
the analyses of an ``Experiment``: a pair heat map over its 1,000-row
sample, a later one-feature curve, the robustness test of the test rows):
- listed models: ``forest4``/``forest2`` (a forest with ``n_jobs`` 4 / 2),
  ``hgb``, ``lgbm``, ``xgb``, ``bagging`` (trees on worker processes),
  ``pipeline`` (a scaler and a forest): the calls of each analysis and its
  seconds;
- models of unknown memory, each under a 4 GB address-space cap:
  ``numba`` (a kernel regression fitted on 7,000 rows whose kernel matrix
  is made by numba, its rows standardised with numpy; numba is no
  dependency of vantrel: ``pip install numba`` for this case), ``memo`` (a kernel
  regression fitted on 3,000 rows, over a pool kept from its fit whose
  workers keep a 16-byte array per chunk), ``kernel`` (an RBF kernel ridge
  fitted on 5,000 rows of a 7,200-row table), ``wrapper`` (a user's class around a forest): the
  largest call, a MemoryError if any, seconds and the process's peak
  resident memory (the fit's included) over the pair heat map, and for the
  kernel ridge the pair's own peak traced by ``tracemalloc`` (a second,
  traced, run); ``kernel-sklearn`` the same pair by scikit-learn's
  ``partial_dependence`` (brute) over the same sample, and the traced peak
  of one call of all the data set's rows (each call of scikit-learn's
  partial dependence over all of them);
- beside: ``busy`` (a forest's and a boosting's pair heat maps beside a
  user's thread making 10-100 MB arrays and starting threads that make
  arrays), ``three`` (three threads drawing them at once), ``traced``
  (under ``tracemalloc``): their calls.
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

ROWS, WIDTH = 10_000, 8
LISTED = ["forest4", "forest2", "hgb", "lgbm", "xgb", "bagging", "pipeline"]
UNLISTED = ["numba", "memo", "kernel", "kernel-sklearn", "wrapper"]
BESIDE = ["busy", "three", "traced"]
CAP = 4 << 30


class Counted:
    """Calls of a class's predicting methods from outside, in every thread,
    set on the class itself (the builds compared share no helper for it)."""

    def __init__(self, cls):
        self.cls, self.rows, self.local = cls, [], threading.local()
        self.saved = {}

    def __enter__(self):
        for name in ("predict", "predict_proba"):
            if not hasattr(self.cls, name):
                continue
            method = getattr(self.cls, name)
            self.saved[name] = self.cls.__dict__.get(name)

            def counted(model, X, *a, _method=method, **k):
                if getattr(self.local, "inside", False):
                    return _method(model, X, *a, **k)
                self.rows.append(len(X))
                self.local.inside = True
                try:
                    return _method(model, X, *a, **k)
                finally:
                    self.local.inside = False

            setattr(self.cls, name, counted)
        return self

    def __exit__(self, *exc):
        for name, own in self.saved.items():
            if own is None:
                delattr(self.cls, name)
            else:
                setattr(self.cls, name, own)


def table(rows=ROWS, seed=0):
    import pandas as pd

    from vantrel.workflow import DataSet

    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, WIDTH))
    frame = pd.DataFrame(x, columns=["x%d" % k for k in range(WIDTH)])
    frame["target"] = x[:, 0] - 2 * np.sin(x[:, 1]) + x[:, 2] * x[:, 3] + 0.1 * rng.normal(size=rows)
    data = DataSet(frame, name="generated")
    data.data_prepare(target_feature="target")
    data.prepare_splits(test_ratio=0.3, random_state=0)
    return data


def listed_model(name):
    from sklearn.ensemble import BaggingRegressor, HistGradientBoostingRegressor, RandomForestRegressor
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler
    from sklearn.tree import DecisionTreeRegressor

    if name in ("forest4", "forest2"):
        return RandomForestRegressor(n_estimators=50, n_jobs=int(name[-1]), random_state=0)
    if name == "hgb":
        return HistGradientBoostingRegressor(max_iter=50, random_state=0)
    if name == "lgbm":
        from lightgbm import LGBMRegressor
        return LGBMRegressor(n_estimators=50, verbose=-1)
    if name == "xgb":
        from xgboost import XGBRegressor
        return XGBRegressor(n_estimators=50)
    if name == "bagging":
        return BaggingRegressor(DecisionTreeRegressor(max_depth=8), n_estimators=10, n_jobs=2, random_state=0)
    return make_pipeline(StandardScaler(), RandomForestRegressor(n_estimators=50, n_jobs=2, random_state=0))


def counted_class(model):
    if hasattr(model, "steps"):
        return type(model)
    return type(model)


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return result, time.perf_counter() - start


def run_listed(name):
    from vantrel.workflow import Experiment

    data = table()
    model = listed_model(name).fit(data.train_x, data.train_y)
    experiment = Experiment(data)
    experiment.register_model(model, name="m")
    experiment.explain_single("m")
    experiment.meaneffect_explain("m", "x5")
    out = {}
    for key, run in [("pair", lambda: experiment.meaneffect_explain("m", "x0", "x3")),
                     ("curve", lambda: experiment.meaneffect_explain("m", "x2")),
                     ("robust", lambda: experiment.get_robust("m", ["x0", "x1"], 0.1))]:
        with Counted(counted_class(model)) as counted:
            _, seconds = timed(run)
        out[key] = {"calls": len(counted.rows), "largest": max(counted.rows), "seconds": round(seconds, 3)}
    return out


class MemoPool:
    """Kernel regression over a pool of four threads kept from its fit,
    whose workers note a 16-byte array for each chunk they take."""

    def fit(self, X, y):
        from concurrent.futures import ThreadPoolExecutor

        from vantrel._testing.own_models import rbf_weights
        self.xt, self.a = rbf_weights(np.asarray(X, dtype=float), np.asarray(y, dtype=float))
        self.pool = ThreadPoolExecutor(4)
        self.memo = []
        for _ in range(4):
            self.pool.submit(int)
        return self

    def _chunk(self, chunk):
        from vantrel._testing.own_models import rbf_predict
        self.memo.append(np.zeros(2))
        return rbf_predict(chunk, self.xt, self.a)

    def predict(self, X):
        chunks = np.array_split(np.asarray(X, dtype=float), 4)
        return np.concatenate(list(self.pool.map(self._chunk, chunks)))


class NumbaKernel:
    """RBF kernel regression whose kernel matrix numba makes (outside
    numpy's allocator); the rows are standardised with numpy first."""

    def fit(self, X, y):
        from vantrel._testing.own_models import rbf_weights
        X = np.asarray(X, dtype=float)
        self.mean, self.scale = X.mean(axis=0), X.std(axis=0)
        self.xt, self.a = rbf_weights((X - self.mean) / self.scale, np.asarray(y, dtype=float))
        return self

    def predict(self, X):
        Z = (np.asarray(X, dtype=float) - self.mean) / self.scale
        return _numba_predict()(Z, self.xt, self.a, 0.5)


def _numba_predict():
    import numba

    @numba.njit(cache=False)
    def predict(Z, xt, a, gamma):
        kernel = np.empty((Z.shape[0], xt.shape[0]))
        for i in range(Z.shape[0]):
            for j in range(xt.shape[0]):
                d = 0.0
                for k in range(Z.shape[1]):
                    d += (Z[i, k] - xt[j, k]) ** 2
                kernel[i, j] = np.exp(-gamma * d)
        return kernel @ a

    return predict


class Wrapper:
    """A user's class around a fitted forest."""

    def fit(self, X, y):
        from sklearn.ensemble import RandomForestRegressor
        self.forest = RandomForestRegressor(n_estimators=50, n_jobs=4, random_state=0).fit(X, y)
        return self

    def predict(self, X):
        return self.forest.predict(X)


def run_unlisted(name):
    from sklearn.base import BaseEstimator, RegressorMixin

    from vantrel.workflow import Experiment

    resource.setrlimit(resource.RLIMIT_AS, (CAP, CAP))
    kind = {"numba": NumbaKernel, "memo": MemoPool, "wrapper": Wrapper}.get(name)
    rows = 7_200 if name.startswith("kernel") else ROWS
    data = table(rows)
    if kind is None:
        from sklearn.kernel_ridge import KernelRidge
        inner = KernelRidge(kernel="rbf", gamma=0.1).fit(data.train_x[:5000], data.train_y[:5000])
    elif name == "memo":
        inner = kind().fit(data.train_x[:3000], data.train_y[:3000])
    else:
        inner = kind().fit(data.train_x, data.train_y)
    noted = []

    class Model(RegressorMixin, BaseEstimator):
        def fit(self, X, y):
            return self

        def predict(self, X):
            noted.append(len(X))
            return inner.predict(X)

    model = Model()
    model.fitted_ = True
    experiment = Experiment(data)
    if name == "kernel-sklearn":
        from sklearn.inspection import partial_dependence
        sample = experiment.effect_rows()

        def pair():
            return partial_dependence(model, sample, [(0, 3)], grid_resolution=20, percentiles=(0, 1),
                                      method="brute")
    else:
        experiment.register_model(model, name="m")
        experiment.explain_single("m")

        def pair():
            return experiment.meaneffect_explain("m", "x0", "x3")
    noted.clear()
    try:
        _, seconds = timed(pair)
    except MemoryError:
        return {"error": "MemoryError", "largest": max(noted, default=0), "calls": len(noted)}
    out = {"calls": len(noted), "largest": max(noted), "seconds": round(seconds, 3),
           "peak MB": round(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024)}
    if name.startswith("kernel"):
        # the kernel matrices are numpy's: the pair's own peak, traced
        import tracemalloc
        tracemalloc.start()
        base = tracemalloc.get_traced_memory()[0]
        pair()
        out["traced peak MB"] = round((tracemalloc.get_traced_memory()[1] - base) / (1 << 20))
        if name == "kernel-sklearn":
            # each of scikit-learn's calls over all the data set's rows
            # predicts them once: its peak over those rows
            tracemalloc.reset_peak()
            base = tracemalloc.get_traced_memory()[0]
            model.predict(data.x)
            out["traced peak of a call of all rows MB"] = round((tracemalloc.get_traced_memory()[1] - base) / (1 << 20))
        tracemalloc.stop()
    return out


def busy_loop(stop):
    rng = np.random.default_rng(1)
    while not stop.is_set():
        np.ones(int(rng.integers(10, 100)) << 17).sum()
        worker = threading.Thread(target=lambda: np.ones(1 << 16).sum())
        worker.start()
        worker.join()


def run_beside(name):
    import tracemalloc

    from sklearn.ensemble import HistGradientBoostingRegressor, RandomForestRegressor

    from vantrel.workflow import Experiment

    data = table()
    experiments = []
    for model in (RandomForestRegressor(n_estimators=50, n_jobs=4, random_state=0),
                  HistGradientBoostingRegressor(max_iter=50, random_state=0)):
        experiment = Experiment(data)
        experiment.register_model(model.fit(data.train_x, data.train_y), name="m")
        experiment.explain_single("m")
        experiments.append((experiment, type(model)))

    def pairs():
        for experiment, _ in experiments:
            experiment.meaneffect_explain("m", "x0", "x3")

    stop = threading.Event()
    loop = threading.Thread(target=busy_loop, args=(stop,), daemon=True)
    if name == "busy":
        loop.start()
    if name == "traced":
        tracemalloc.start()
    with Counted(RandomForestRegressor) as forest, Counted(HistGradientBoostingRegressor) as boosting:
        start = time.perf_counter()
        if name == "three":
            threads = [threading.Thread(target=pairs) for _ in range(3)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
        else:
            pairs()
        seconds = time.perf_counter() - start
    stop.set()
    if loop.is_alive():
        loop.join()
    return {"forest calls": len(forest.rows), "boosting calls": len(boosting.rows),
            "largest": max(forest.rows + boosting.rows), "seconds": round(seconds, 3)}


def run_case(name):
    if name in LISTED:
        return run_listed(name)
    if name in UNLISTED:
        return run_unlisted(name)
    return run_beside(name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case")
    parser.add_argument("--before")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--cases", nargs="*", default=LISTED + UNLISTED + BESIDE)
    args = parser.parse_args()
    if args.case:
        print(json.dumps(run_case(args.case)))
        return
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    builds = [("this", here)] + ([("before", os.path.abspath(args.before))] if args.before else [])
    for case in args.cases:
        for run in range(args.runs):
            for label, tree in builds:
                env = dict(os.environ, PYTHONPATH=tree, MPLBACKEND="Agg")
                done = subprocess.run([sys.executable, os.path.abspath(__file__), "--case", case], env=env,
                                      capture_output=True, text=True)
                lines = done.stdout.strip().splitlines()
                result = lines[-1] if done.returncode == 0 and lines else \
                    "failed (%d): %s" % (done.returncode, done.stderr.strip().splitlines()[-1:])
                print("%-15s %-7s run %d: %s" % (case, label, run + 1, result), flush=True)


if __name__ == "__main__":
    main()
