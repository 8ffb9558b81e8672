"""What measuring a model's first call of one copy at every analysis costs,
against remembering the measure per model and row shape (781c007), in one
process: three later one-feature curves, a pair heat map, the robustness
test of three features and permutation importance (the explanation build)
of a forest of 100 trees with ``n_jobs=2``, histogram boosting, kernel ridge
regression and nearest neighbours on scikit-learn's diabetes data (442
rows, min-max scaled, a fifth for testing).

    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_every_call_measured.py BUILT_ALLOCATIONS_SO [--rounds N]

``BUILT_ALLOCATIONS_SO``: the ``_allocations`` module built at 781c007 (its
counting API differs), e.g. from ``git worktree add /tmp/old 781c007`` and
``cmake --build <dir> --target _allocations`` there. The builds are run in
turn, a fresh registration each round; printed per model and build: the
model's calls and rows in each analysis, and the seconds of all of them
(the best of ``--rounds``, default 3).
"""

import argparse
import functools
import os
import sys
import time
import warnings

sys.path.insert(0, os.path.dirname(__file__))

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REVISION = "781c007"


def earlier_build(allocations_so, revision=REVISION):
    """The stacking and explanation code at ``revision``, over its own
    counting module, beside the current code."""
    from other_build import explanation_build, load_build

    import vantrel.workflow as workflow

    current = sys.modules["vantrel.workflow._allocations"]
    old = load_build(allocations_so, "_allocations")
    sys.modules["vantrel.workflow._allocations"] = workflow._allocations = old
    try:
        return explanation_build(revision, cwd=ROOT)
    finally:
        sys.modules["vantrel.workflow._allocations"] = workflow._allocations = current


def models():
    from sklearn.ensemble import HistGradientBoostingRegressor, RandomForestRegressor
    from sklearn.kernel_ridge import KernelRidge
    from sklearn.neighbors import KNeighborsRegressor

    return {"forest of 2 threads": lambda: RandomForestRegressor(100, n_jobs=2, random_state=0),
            "histogram boosting": lambda: HistGradientBoostingRegressor(random_state=0),
            "kernel ridge": lambda: KernelRidge(kernel="rbf", gamma=0.5),
            "nearest neighbours": lambda: KNeighborsRegressor()}


def run(data, make, build):
    """(calls and largest rows per analysis, seconds) of one round."""
    from vantrel.workflow import Experiment, diagnostics, explanation

    kept = explanation.stacking, explanation.stacked_predictions, explanation.stacking_pays, \
        diagnostics.stacked_predictions
    if build is not None:
        stacking, _ = build
        explanation.stacking, explanation.stacked_predictions = stacking, stacking.stacked_predictions
        explanation.stacking_pays = stacking.stacking_pays
        diagnostics.stacked_predictions = stacking.stacked_predictions
    try:
        model = make().fit(data.train_x, data.train_y)
        calls = []
        predict = model.predict

        @functools.wraps(predict)
        def counted(X, *args, **kwargs):
            calls.append(len(X))
            return predict(X, *args, **kwargs)

        experiment = Experiment(data)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            experiment.register_model(model, name="m")
            model.predict = counted
            names = list(data.feature_names)
            found = {}
            started = time.perf_counter()
            steps = [("importance", lambda: experiment.explain_single("m"))]
            steps += [("curve %d" % k, lambda k=k: experiment.meaneffect_explain("m", names[k]))
                      for k in (1, 2, 3)]
            steps += [("pair", lambda: experiment.meaneffect_explain("m", names[0], names[2])),
                      ("robustness", lambda: experiment.get_robust("m", [names[0], names[2], names[3]], 0.1))]
            for name, step in steps:
                calls.clear()
                step()
                found[name] = (len(calls), sum(calls))
            seconds = time.perf_counter() - started
    finally:
        explanation.stacking, explanation.stacked_predictions, explanation.stacking_pays, \
            diagnostics.stacked_predictions = kept
    return found, seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("allocations_so")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", help="models to run, separated by commas (as printed)")
    args = parser.parse_args()
    from sklearn.datasets import load_diabetes

    from vantrel.workflow import DataSet

    data = DataSet(load_diabetes(as_frame=True).frame, name="diabetes")
    data.data_prepare(target_feature="target", task_type="Regression")
    data.preprocessing("minmax")
    data.prepare_splits(test_ratio=0.2, random_state=0)
    builds = {"now": None, REVISION: earlier_build(args.allocations_so)}
    print("load before:", os.getloadavg())
    chosen = models()
    if args.only:
        chosen = {name: chosen[name] for name in args.only.split(",")}
    for name, make in chosen.items():
        best, calls = {}, {}
        for _ in range(args.rounds):
            for label, build in builds.items():
                found, seconds = run(data, make, build)
                best[label] = min(best.get(label, seconds), seconds)
                calls[label] = found
        for label in builds:
            text = ", ".join("%s %d/%d" % (k, v[0], v[1]) for k, v in calls[label].items())
            print("%-19s %-8s %.3f s | calls/rows: %s" % (name, label, best[label], text))
        print("%-19s ratio    %.3f" % (name, best["now"] / best[REVISION]))
    print("load after:", os.getloadavg())


if __name__ == "__main__":
    main()
