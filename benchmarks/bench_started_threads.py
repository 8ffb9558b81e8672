"""Models that hand their rows to threads, and the models whose calls must
stack as before: this build against an earlier one (default ``0502522``,
which traced the process's memory), each case in a fresh interpreter.

    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_started_threads.py [--before REV] [--cases A,B] [--runs N]
    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_started_threads.py --case NAME [--at REV]   (one run, here)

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
- ``forest``, ``hgb``, ``lightgbm``, ``xgboost``: a forest of 100 trees
  with ``n_jobs=4``, histogram boosting, LightGBM and xgboost on scikit-learn's
  diabetes data: the calls of a later one-feature curve, a pair heat map and
  the robustness test of three features, registered as in a notebook.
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
MODEL_CASES = ("forest", "hgb", "lightgbm", "xgboost")


def _use_stacking_at(revision):
    sys.path.insert(0, os.path.dirname(__file__))
    from bench_threaded_analyses import _use_stacking_at as use

    use(revision)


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

    if name == "limited-5000":
        limit = 4 << 30
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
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
    if name == "forest":
        from sklearn.ensemble import RandomForestRegressor
        model = RandomForestRegressor(100, n_jobs=4, random_state=0)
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
        started = time.perf_counter()
        for analysis, run in [("later curve", lambda: experiment.meaneffect_explain("m", names[1])),
                              ("pair", lambda: experiment.meaneffect_explain("m", names[0], names[2])),
                              ("robustness",
                               lambda: experiment.get_robust("m", [names[0], names[2], names[3]], 0.1))]:
            calls.clear()
            run()
            found[analysis] = (len(calls), max(calls))
    return found, time.perf_counter() - started


def one_run(name, at):
    if at:
        _use_stacking_at(at)
    try:
        if name in MODEL_CASES:
            found, seconds = model_case(name)
            text = "; ".join("%s %d calls (largest %d rows)" % (k, v[0], v[1]) for k, v in found.items())
        else:
            calls, seconds = kernel_case(name)
            text = "%d calls, largest %d rows" % (len(calls), max(calls))
    except MemoryError as error:
        text, seconds = "MemoryError (%s)" % str(error).split("\n")[0][:60], float("nan")
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print("%s | %.2f s | %.0f MB" % (text, seconds, peak))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before", default="0502522")
    parser.add_argument("--cases", default=",".join(KERNEL_CASES + MODEL_CASES))
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--case")
    parser.add_argument("--at")
    args = parser.parse_args()
    if args.case:
        one_run(args.case, args.at)
        return
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([ROOT] + sys.path))
    print("load before:", os.getloadavg())
    for name in args.cases.split(","):
        for label, at in (("now", None), (args.before, args.before)):
            results = []
            for _ in range(args.runs):
                command = [sys.executable, __file__, "--case", name] + (["--at", at] if at else [])
                done = subprocess.run(command, capture_output=True, text=True, env=env, cwd=ROOT)
                line = done.stdout.strip().splitlines()[-1] if done.stdout.strip() else \
                    "failed (%d): %s" % (done.returncode, done.stderr.strip().splitlines()[-1:])
                results.append(line)
            print("%-13s %-8s %s" % (name, label, " || ".join(results)))
    print("load after:", os.getloadavg())


if __name__ == "__main__":
    main()
