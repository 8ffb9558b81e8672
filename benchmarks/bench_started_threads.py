"""Models that hand their rows to threads, and the models whose calls must
stack as before: this build against earlier ones, each case in a fresh
interpreter, the builds in turn.

    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_started_threads.py [--before REV[:SO] ...] [--cases A,B] [--runs N]
    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_started_threads.py --case NAME [--at REV[:SO]]   (one run, here)

``--before`` (repeatable; default ``0502522``, which traced the process's
memory in Python): the stacking module as git holds it at ``REV``, and,
where ``:SO`` is given, over the ``_allocations`` module built at that
revision (``cmake --build <dir> --target _allocations`` in a worktree of it),
as a revision whose stacking reads that module's API needs.

Printed per case and build: the model's calls, the rows of its largest call,
seconds (the best of ``--runs``, default 1) and the process's peak resident
memory in MB (``ru_maxrss``, which includes the interpreter and the
libraries, about 200 MB here).

Cases (generated tables of 8 features; "pooled" is a kernel ridge regression
of the user's own that opens a pool of 4 threads in each call and hands each
a chunk of its rows, ``vantrel._testing.own_models.PooledRows``; "alone" the
same model computing in its own thread):
- ``pooled-3000``, ``alone-3000``: the pair heat map (a 20 x 20 grid) of 300
  rows, the model fitted on 3,000 rows;
- ``pooled-1000``, ``alone-1000``: the same, fitted on 1,000 rows;
- ``robust-6000``: the robustness test (``get_robust``, three features) of the
  pooled model on a 6,000-row table (4,800 training rows);
- ``limited-5000``: the pair heat map of 1,000 rows, fitted on 5,000, with the
  address space limited to 4 GB;
- ``listnn``: nearest neighbours in plain Python (per-row distance lists),
  the pair heat map of 100 rows, fitted on 300: Python objects are not
  counted;
- ``kept-200``, ``lazy-200``, ``shared-200``, ``joblib-200``, ``loop-200``:
  the pooled model's chunks handed to a pool of 4 threads kept from the fit,
  opened at the first call and kept, the module's, joblib's threads of a
  ``Parallel(prefer="threads")`` kept entered, or an event loop's default
  executor (``KeptChunks``, ``LazyChunks``, ``SharedChunks``,
  ``JoblibChunks``, ``LoopChunks``), joined in the calling thread;
  ``profiled-200``: the pooled model setting threading's profile hook in its
  call (``ProfiledPool``); ``pooled-200``: the pooled model;
  ``alone-200``: the model computing in its own thread: the pair heat map of
  872 rows (400 copies, 348,800 rows), fitted on 200;
- ``kept-limited``, ``profiled-limited``: the same models fitted on all 5,000
  training rows of the table, pair heat map of 1,000 rows, address space
  limited to 4 GB;
- any case prefixed ``context+``: every thread started runs its work in an
  empty context of its own, as CPython 3.14's threads do;
- ``forest``, ``forest2``, ``hgb``, ``lightgbm``, ``xgboost``, ``knn``,
  ``svr``, ``kernelridge``: forests of 100 trees with ``n_jobs`` 4 and 2,
  histogram boosting, LightGBM, xgboost, nearest neighbours with
  ``n_jobs=4``, SVR and kernel ridge regression on scikit-learn's diabetes
  data: the calls of a later one-feature curve, a pair heat map and the
  robustness test of three features, registered as in a notebook;
  ``bagging``: 20 trees bagged on worker processes (``n_jobs=2``);
  ``wrapped``: a scaler and a forest with ``n_jobs=2`` in a pipeline.
"""

import argparse
import os
import resource
import subprocess
import sys
import time
import warnings

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KERNEL_CASES = ("pooled-3000", "alone-3000", "pooled-1000", "alone-1000", "robust-6000", "limited-5000", "listnn")
ELSEWHERE_CASES = ("kept-200", "lazy-200", "shared-200", "joblib-200", "loop-200", "profiled-200", "pooled-200",
                   "alone-200", "kept-limited", "profiled-limited")
MODEL_CASES = ("forest", "forest2", "hgb", "lightgbm", "xgboost", "knn", "svr", "kernelridge", "bagging", "wrapped")


def _use_stacking_at(build):
    """The stacking module at the revision ``build`` names (``REV`` or
    ``REV:SO``), over the native module built at ``SO`` where given, in
    place before anything of the package is imported."""
    sys.path.insert(0, os.path.dirname(__file__))
    from bench_threaded_analyses import _use_stacking_at as use

    use(build)


def _own_contexts():
    """Every thread started from here on runs its work in an empty context
    of its own, as CPython 3.14's threading runs it."""
    import contextvars
    import threading

    bootstrap = threading.Thread._bootstrap_inner

    def inner(self):
        run = self.run
        self.run = lambda: contextvars.Context().run(run)
        bootstrap(self)

    threading.Thread._bootstrap_inner = inner


def _table(rows, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.uniform(-1, 1, size=(rows, 8))
    return x, x[:, 0] + np.sin(2 * x[:, 1]) + 0.5 * x[:, 2] * x[:, 3] + 0.1 * rng.normal(size=rows)


def _counted(model):
    calls = []
    predict = model.predict

    def recorded(X, *args, **kwargs):
        calls.append(len(X))
        return predict(X, *args, **kwargs)

    model.predict = recorded
    return calls


def _heat_map(model, x):
    from vantrel.workflow.explanation import numeric_grid, partial_dependence

    grids = [numeric_grid(x[:, 0]), numeric_grid(x[:, 1])]
    return partial_dependence(model, x, [0, 1], grids)


def kernel_case(name):
    from vantrel._testing import own_models
    # imported before the clock starts, as the build before's is
    import vantrel.workflow.explanation  # noqa: F401

    if name.endswith("limited") or name == "limited-5000":
        limit = 4 << 30
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    if name in ELSEWHERE_CASES:
        return _elsewhere_case(name)
    training = {"pooled-3000": 3000, "alone-3000": 3000, "pooled-1000": 1000, "alone-1000": 1000,
                "limited-5000": 5000,
                "listnn": 300}.get(name)
    if name == "robust-6000":
        return _robust_case(own_models.PooledRows())
    x, y = _table(training + {"limited-5000": 1000, "listnn": 100}.get(name, 300))
    model = {"alone-3000": own_models.PlainRows(), "alone-1000": own_models.PlainRows(),
             "listnn": own_models.ListNeighbours()}.get(
        name, own_models.PooledRows())
    model.fit(x[:training], y[:training])
    calls = _counted(model)
    started = time.perf_counter()
    _heat_map(model, x[training:])
    return calls, time.perf_counter() - started


def _elsewhere_case(name):
    from vantrel._testing import own_models

    kind, size = name.split("-")
    training, rows = (5000, 1000) if size == "limited" else (200, 872)
    x, y = _table(training + rows)
    model = {"kept": own_models.KeptChunks, "lazy": own_models.LazyChunks, "shared": own_models.SharedChunks,
             "joblib": own_models.JoblibChunks, "loop": own_models.LoopChunks,
             "profiled": own_models.ProfiledPool, "pooled": own_models.PooledRows,
             "alone": own_models.PlainRows}[kind]()
    model.fit(x[:training], y[:training])
    calls = _counted(model)
    started = time.perf_counter()
    _heat_map(model, x[training:])
    return calls, time.perf_counter() - started


def _robust_case(model):
    import pandas as pd

    from vantrel.workflow import DataSet, Experiment

    x, y = _table(6000)
    frame = pd.DataFrame(x, columns=["x%d" % k for k in range(8)])
    frame["target"] = y
    data = DataSet(frame, name="table")
    data.data_prepare(target_feature="target", task_type="Regression")
    data.prepare_splits(test_ratio=0.2, random_state=0)
    model.fit(data.train_x, data.train_y)
    experiment = Experiment(data)
    experiment.register_model(model, name="m")
    calls = _counted(model)
    started = time.perf_counter()
    experiment.get_robust("m", list(data.feature_names[:3]), 0.1)
    return calls, time.perf_counter() - started


def model_case(name):
    from sklearn.datasets import load_diabetes

    from vantrel.workflow import DataSet, Experiment

    data = DataSet(load_diabetes(as_frame=True).frame, name="diabetes")
    data.data_prepare(target_feature="target", task_type="Regression")
    data.preprocessing("minmax")
    data.prepare_splits(test_ratio=0.2, random_state=0)
    if name in ("forest", "forest2"):
        from sklearn.ensemble import RandomForestRegressor
        model = RandomForestRegressor(100, n_jobs=4 if name == "forest" else 2, random_state=0)
    elif name == "bagging":
        from sklearn.ensemble import BaggingRegressor
        from sklearn.tree import DecisionTreeRegressor
        model = BaggingRegressor(DecisionTreeRegressor(), n_estimators=20, n_jobs=2, random_state=0)
    elif name == "wrapped":
        from sklearn.ensemble import RandomForestRegressor
        from sklearn.pipeline import make_pipeline
        from sklearn.preprocessing import StandardScaler
        model = make_pipeline(StandardScaler(), RandomForestRegressor(100, n_jobs=2, random_state=0))
    elif name == "knn":
        from sklearn.neighbors import KNeighborsRegressor
        model = KNeighborsRegressor(n_jobs=4)
    elif name == "svr":
        from sklearn.svm import SVR
        model = SVR()
    elif name == "kernelridge":
        from sklearn.kernel_ridge import KernelRidge
        model = KernelRidge(kernel="rbf")
    elif name == "hgb":
        from sklearn.ensemble import HistGradientBoostingRegressor
        model = HistGradientBoostingRegressor(random_state=0)
    elif name == "lightgbm":
        from lightgbm import LGBMRegressor
        model = LGBMRegressor(verbose=-1, random_state=0)
    else:
        from xgboost import XGBRegressor
        model = XGBRegressor(n_estimators=100, random_state=0)
    model.fit(data.train_x, data.train_y)
    experiment = Experiment(data)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        experiment.register_model(model, name="m")
        names = list(data.feature_names)
        experiment.meaneffect_explain("m", names[0])
        calls = _counted(model)
        found = {}
        seconds = {}
        started = time.perf_counter()
        for analysis, run in [("later curve", lambda: experiment.meaneffect_explain("m", names[1])),
                              ("pair", lambda: experiment.meaneffect_explain("m", names[0], names[2])),
                              ("robustness",
                               lambda: experiment.get_robust("m", [names[0], names[2], names[3]], 0.1))]:
            calls.clear()
            began = time.perf_counter()
            run()
            seconds[analysis] = time.perf_counter() - began
            found[analysis] = (len(calls), max(calls), seconds[analysis])
    return found, time.perf_counter() - started


def one_run(name, at):
    if at:
        _use_stacking_at(at)
    if name.startswith("context+"):
        name = name[len("context+"):]
        _own_contexts()
    try:
        if name in MODEL_CASES:
            found, seconds = model_case(name)
            text = "; ".join("%s %d calls (largest %d rows, %.3f s)" % (k, v[0], v[1], v[2]) for k, v in found.items())
        else:
            calls, seconds = kernel_case(name)
            text = "%d calls, largest %d rows" % (len(calls), max(calls))
    except MemoryError as error:
        text, seconds = "MemoryError (%s)" % str(error).split("\n")[0][:60], float("nan")
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print("%s | %.2f s | %.0f MB" % (text, seconds, peak))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before", action="append")
    parser.add_argument("--cases", default=",".join(KERNEL_CASES + ELSEWHERE_CASES + MODEL_CASES))
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--case")
    parser.add_argument("--at")
    args = parser.parse_args()
    if args.case:
        one_run(args.case, args.at)
        return
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([ROOT] + sys.path))
    builds = [("now", None)] + [(build.split(":")[0], build) for build in args.before or ["0502522"]]
    print("load before:", os.getloadavg())
    for name in args.cases.split(","):
        results = {label: [] for label, _ in builds}
        # the builds in turn, run after run, so that a busy spell falls on each
        for _ in range(args.runs):
            for label, at in builds:
                command = [sys.executable, __file__, "--case", name] + (["--at", at] if at else [])
                done = subprocess.run(command, capture_output=True, text=True, env=env, cwd=ROOT)
                line = done.stdout.strip().splitlines()[-1] if done.stdout.strip() else \
                    "failed (%d): %s" % (done.returncode, done.stderr.strip().splitlines()[-1:])
                results[label].append(line)
        for label, _ in builds:
            print("%-22s %-8s %s" % (name, label, " || ".join(results[label])), flush=True)
    print("load after:", os.getloadavg())


if __name__ == "__main__":
    main()
