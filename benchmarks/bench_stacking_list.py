"""A pair heat map's model calls, largest call and seconds by what the model
is, for this tree and for another build of it, in one run; and what the
rule costs where it costs most, beside scikit-learn's partial dependence
and the library's model registered itself.

    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_stacking_list.py [--before TREE] [--runs N]
        [--tables small large] [--cases ...]
    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_stacking_list.py --price [--runs N] [--cases ...]
    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_stacking_list.py --case NAME --table small|large

``--before TREE``: a source tree built in place, run with
``PYTHONPATH=TREE`` beside this one; every case runs in a fresh
interpreter per build, table and run, the builds in turn, with
``OMP_NUM_THREADS=2`` unless it is set. Printed per
case: the calls and the largest call of the pair heat map, the best and
median seconds of the runs, and the largest difference of its averages
from the first build's.

Each case registers a model fitted on the prepared training rows of a
generated table (``small``: 750 rows, ``large``: 6,000; five numeric
features and one of four levels, 80% for training), draws
``explain_single`` and then times ``meaneffect_explain(name, "x0", "x3")``
(a 20 by 20 pair over at most 1,000 rows), counting the calls of the
registered model's class from outside.

- column transformers and unions: ``passthrough`` (a scaler on two
  columns, the rest passed through as the remainder, before a forest),
  ``union`` (a union of a scaler and a PCA before a forest),
  ``ransac-kernel`` (RANSAC around an RBF kernel ridge, under a 4 GB
  address-space cap);
- listed pipelines: ``scaler-forest``, ``columns-scaled`` (a column
  transformer scaling every column), ``onehot-hgb`` (a sparse one-hot of
  the levels, the rest scaled, before histogram boosting), ``voting``,
  ``stacking``, ``bagging`` (on 2 worker processes), ``search`` (a grid
  search over forests); library models: ``forest2`` (``n_jobs=2``),
  ``hgb``, ``lgbm``;
- models off the list: ``kernel`` (RBF kernel ridge fitted on up to 1,500
  rows), ``knn``, ``svr`` (fitted on up to 1,500 rows), ``wrapper`` (a
  user's class around a forest with ``n_jobs=2``).

``--price`` (this tree): a user's class around a forest with ``n_jobs=4``
on 392 rows (``wrapper392``), a user's model whose every call predicts on
2 worker processes it starts (``processes392``), and a
``CalibratedClassifierCV`` around a forest on 753 rows (``calibrated753``):
each one's pair heat map, the same pair of the library's forest registered
itself, and scikit-learn's ``partial_dependence`` (brute) of the model over
the same rows and grids.
"""

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys

import numpy as np

from bench_stacking_rule import Counted, timed

TABLES = {"small": 750, "large": 6_000}
HOLES = ["passthrough", "union", "ransac-kernel"]
LISTED = ["scaler-forest", "columns-scaled", "onehot-hgb", "voting", "stacking", "bagging", "search",
          "forest2", "hgb", "lgbm"]
UNLISTED = ["kernel", "knn", "svr", "wrapper"]
PRICE = ["wrapper392", "processes392", "calibrated753"]
CAP = 4 << 30
# the most training rows a kernel model is fitted on: its calls' cost grows
# with them
KERNEL_ROWS = 1_500


def table(rows, classify=False, seed=0):
    import pandas as pd

    from vantrel.workflow import DataSet

    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, 6))
    x[:, 5] = rng.integers(0, 4, rows)
    frame = pd.DataFrame(x, columns=["x%d" % k for k in range(6)])
    target = x[:, 0] - 2 * np.sin(x[:, 1]) + x[:, 2] * x[:, 3] + 0.5 * x[:, 5] + 0.3 * rng.normal(size=rows)
    frame["target"] = (target > np.median(target)).astype(int) if classify else target
    data = DataSet(frame, name="generated")
    data.data_prepare(target_feature="target", task_type="Classification" if classify else "Regression")
    data.prepare_splits(test_ratio=0.2, random_state=0)
    return data


def forest(n_jobs=2, classify=False):
    from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor

    kind = RandomForestClassifier if classify else RandomForestRegressor
    return kind(n_estimators=50, n_jobs=n_jobs, random_state=0)


def _predict_part(model, rows):
    return model.predict(rows)


class OnWorkers:
    """A user's model whose every call starts 2 worker processes and
    predicts half of its rows on each."""

    def __init__(self, model):
        self.model = model

    def fit(self, X, y):
        self.model.fit(X, y)
        return self

    def predict(self, X):
        from concurrent.futures import ProcessPoolExecutor

        with ProcessPoolExecutor(2) as pool:
            parts = pool.map(_predict_part, [self.model] * 2, np.array_split(np.asarray(X), 2))
            return np.concatenate(list(parts))


def user_regressor(inner):
    """A scikit-learn regressor of the user's own around ``inner``."""
    from sklearn.base import BaseEstimator, RegressorMixin

    class Model(RegressorMixin, BaseEstimator):
        def fit(self, X, y):
            inner.fit(X, y)
            self.fitted_ = True
            return self

        def predict(self, X):
            return inner.predict(X)

    return Model()


def model_of(case):
    from sklearn.compose import ColumnTransformer
    from sklearn.decomposition import PCA
    from sklearn.ensemble import (BaggingRegressor, HistGradientBoostingRegressor, StackingRegressor,
                                  VotingRegressor)
    from sklearn.kernel_ridge import KernelRidge
    from sklearn.linear_model import RANSACRegressor, Ridge
    from sklearn.model_selection import GridSearchCV
    from sklearn.neighbors import KNeighborsRegressor
    from sklearn.pipeline import FeatureUnion, make_pipeline
    from sklearn.preprocessing import MinMaxScaler, OneHotEncoder, StandardScaler
    from sklearn.svm import SVR
    from sklearn.tree import DecisionTreeRegressor

    models = {
        "passthrough": lambda: make_pipeline(ColumnTransformer([("scaled", StandardScaler(), [0, 1])],
                                                               remainder="passthrough"), forest()),
        "union": lambda: make_pipeline(FeatureUnion([("scaled", StandardScaler()), ("components", PCA(3))]),
                                       forest()),
        "ransac-kernel": lambda: RANSACRegressor(KernelRidge(kernel="rbf", gamma=0.1), min_samples=0.5,
                                                 max_trials=20, random_state=0),
        "scaler-forest": lambda: make_pipeline(StandardScaler(), forest()),
        "columns-scaled": lambda: make_pipeline(ColumnTransformer([("standard", StandardScaler(), [0, 1, 2]),
                                                                   ("range", MinMaxScaler(), [3, 4, 5])]),
                                                forest()),
        "onehot-hgb": lambda: make_pipeline(
            ColumnTransformer([("levels", OneHotEncoder(handle_unknown="ignore"), [5]),
                               ("scaled", StandardScaler(), [0, 1, 2, 3, 4])], sparse_threshold=0.0),
            HistGradientBoostingRegressor(max_iter=50, random_state=0)),
        "voting": lambda: VotingRegressor([("forest", forest()), ("ridge", Ridge())]),
        "stacking": lambda: StackingRegressor([("tree", DecisionTreeRegressor(max_depth=6, random_state=0)),
                                               ("ridge", Ridge())], final_estimator=Ridge(), cv=3),
        "bagging": lambda: BaggingRegressor(DecisionTreeRegressor(max_depth=8), n_estimators=10, n_jobs=2,
                                            random_state=0),
        "search": lambda: GridSearchCV(forest(1), {"max_depth": [4, 8]}, cv=2),
        "forest2": lambda: forest(),
        "hgb": lambda: HistGradientBoostingRegressor(max_iter=50, random_state=0),
        "lgbm": lambda: __import__("lightgbm").LGBMRegressor(n_estimators=50, verbose=-1),
        "kernel": lambda: KernelRidge(kernel="rbf", gamma=0.1),
        "knn": lambda: KNeighborsRegressor(),
        "svr": lambda: SVR(),
        "wrapper": lambda: user_regressor(forest()),
    }
    return models[case]()


def run_case(case, table_name):
    from vantrel.workflow import Experiment

    if case == "ransac-kernel":
        resource.setrlimit(resource.RLIMIT_AS, (CAP, CAP))
    data = table(TABLES[table_name])
    model = model_of(case)
    rows = KERNEL_ROWS if case in ("kernel", "svr", "ransac-kernel") else None
    model.fit(data.train_x[:rows], data.train_y[:rows])
    experiment = Experiment(data)
    experiment.register_model(model, name="m")
    experiment.explain_single("m")
    with Counted(type(model)) as counted:
        try:
            pair, seconds = timed(lambda: experiment.meaneffect_explain("m", "x0", "x3"))
        except MemoryError:
            return {"error": "MemoryError", "calls": len(counted.rows), "largest": max(counted.rows, default=0)}
    return {"calls": len(counted.rows), "largest": max(counted.rows), "seconds": round(seconds, 3),
            "averaged rows": pair["averaged_rows"], "average": np.asarray(pair["average"]).ravel().tolist()}


def run_price(case):
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.inspection import partial_dependence

    # this tree's counter keeps the counted methods' names, by which
    # scikit-learn picks a classifier's positive class
    from vantrel._testing.counting import CountedCalls as Counted
    from vantrel.workflow import Experiment

    classify = case == "calibrated753"
    data = table(753 if classify else 392, classify=classify)
    if classify:
        library = forest(4, classify=True)
        model = CalibratedClassifierCV(forest(4, classify=True), cv=3)
    else:
        library = forest(4)
        model = user_regressor(OnWorkers(forest(1)) if case == "processes392" else forest(4))
    out = {}
    for label, estimator in (("model", model), ("library's model", library)):
        estimator.fit(data.train_x, data.train_y)
        experiment = Experiment(data)
        experiment.register_model(estimator, name="m")
        experiment.explain_single("m")
        with Counted(type(estimator)) as counted:
            pair, seconds = timed(lambda: experiment.meaneffect_explain("m", "x0", "x3"))
        out[label] = {"calls": len(counted.rows), "largest": max(counted.rows), "seconds": round(seconds, 2)}
        if label == "model":
            rows, grids = experiment.effect_rows(), pair["values"]
            with Counted(type(estimator)) as counted:
                theirs, seconds = timed(lambda: partial_dependence(
                    estimator, rows, [0, 3], custom_values={0: grids[0], 3: grids[1]}, method="brute"))
            out["scikit-learn"] = {"calls": len(counted.rows), "largest": max(counted.rows),
                                   "seconds": round(seconds, 2),
                                   "difference": float(np.max(np.abs(theirs["average"] - pair["average"])))}
    return out


def in_fresh_interpreter(tree, *args):
    # OpenMP's threads (histogram boosting's, LightGBM's) two at most: on
    # a shared machine threads waiting for each other at every step take
    # minutes
    env = dict(os.environ, PYTHONPATH=tree, MPLBACKEND="Agg")
    env.setdefault("OMP_NUM_THREADS", "2")
    done = subprocess.run([sys.executable, os.path.abspath(__file__), *args], env=env, capture_output=True,
                          text=True)
    lines = done.stdout.strip().splitlines()
    if done.returncode == 0 and lines:
        return json.loads(lines[-1])
    return {"error": "failed (%d): %s" % (done.returncode, done.stderr.strip().splitlines()[-1:])}


def summary(results, first):
    """The calls, largest call and seconds of one build's runs of a case,
    and its averages' largest difference from ``first``'s."""
    failed = [r["error"] for r in results if "error" in r]
    if failed:
        largest = max(r.get("largest", 0) for r in results)
        return "%s (largest call %d rows)" % (failed[0], largest)
    seconds = [r["seconds"] for r in results]
    text = "calls %s, largest %s, averaged %s, seconds best %.2f median %.2f" % (
        sorted({r["calls"] for r in results}), sorted({r["largest"] for r in results}),
        results[0]["averaged rows"], min(seconds), statistics.median(seconds))
    if first is not None and all("average" in r for r in first):
        difference = max(float(np.max(np.abs(np.subtract(r["average"], f["average"]))))
                         for r, f in zip(results, first))
        text += ", averages from the first build's: %.1e" % difference
    return text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case")
    parser.add_argument("--table", choices=sorted(TABLES))
    parser.add_argument("--price", action="store_true")
    parser.add_argument("--before")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--tables", nargs="*", default=["small", "large"])
    parser.add_argument("--cases", nargs="*")
    args = parser.parse_args()
    if args.case:
        result = run_case(args.case, args.table) if args.table else run_price(args.case)
        print(json.dumps(result))
        return
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if args.price:
        for case in args.cases or PRICE:
            for run in range(args.runs):
                print("%-15s run %d: %s" % (case, run + 1, json.dumps(in_fresh_interpreter(here, "--case", case))),
                      flush=True)
        return
    builds = [("this", here)] + ([("before", os.path.abspath(args.before))] if args.before else [])
    for table_name in args.tables:
        for case in args.cases or HOLES + LISTED + UNLISTED:
            results = {label: [] for label, _ in builds}
            for _ in range(args.runs):
                for label, tree in builds:
                    results[label].append(in_fresh_interpreter(tree, "--case", case, "--table", table_name))
            first = results[builds[0][0]]
            for label, _ in builds:
                print("%-6s %-15s %-7s %s" % (table_name, case, label,
                                               summary(results[label], None if label == builds[0][0] else first)),
                      flush=True)


if __name__ == "__main__":
    main()
