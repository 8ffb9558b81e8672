"""What reading whether a model was fitted again costs, for three builds of
the stacking code in one run: ``0947935`` (every attribute holding an object
read by identity, the models held in attributes and pipeline steps read
too), ``0502522`` (fitted attributes and the models held in lists, tuples
and dicts read, every item of those visited) and the current one.

    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_fitted_state.py [--builds REV ...] [--rounds N]

State reads (the best of 20 reads, in ms; one is made whenever an
analysis finds a model's calls measured before): forests of 500 and 2,000
trees (depth 3), histogram boosting (100 iterations), a ``CountVectorizer``
+ ``Ridge`` pipeline with a vocabulary of 260,000 words, and a ridge
regression keeping its training rows as a list of lists (20,000 and
100,000 rows of 10 features) or as an array, in a fitted attribute.

Then four later one-feature curves (each build's explanation and stacking
code) of that ridge regression on 20,000 generated rows, its rows kept as a
list of lists against as an array, and of the 500-tree forest (``n_jobs=2``)
on scikit-learn's diabetes table: seconds, the best of ``--rounds`` (default
3) rounds that run the builds in turn. The load average is printed before
and after: the machine is shared.

Goals for the current build: every state read under 1 ms; the list-of-lists
model's curves within 1.3 times the array model's; the forest's curves no
slower than ``0947935``'s (``GOALS["against_before"]`` for noise).
"""

import argparse
import os
import sys
import time
import warnings

import numpy as np
import pandas as pd

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)

from bench_threaded_calls import Build, load_line, prepared, quiet  # noqa: E402
from goals import report  # noqa: E402

BUILDS = ("0947935", "0502522", "now")
GOALS = {"read_ms": 1.0, "rows_as_lists": 1.3, "against_before": 1.1}


def _ridge_keeping_rows(as_lists):
    from sklearn.linear_model import Ridge

    class KeptRows(Ridge):
        """A ridge regression that keeps its training rows (as a user's
        model may, to explain itself later)."""

        def fit(self, X, y):
            super().fit(X, y)
            self.training_rows_ = np.asarray(X).tolist() if as_lists else np.array(X)
            return self

    return KeptRows()


def models():
    from sklearn.ensemble import HistGradientBoostingRegressor, RandomForestRegressor
    from sklearn.feature_extraction.text import CountVectorizer
    from sklearn.linear_model import Ridge
    from sklearn.pipeline import make_pipeline

    rng = np.random.default_rng(0)
    x = rng.normal(size=(400, 10))
    y = x.sum(axis=1)
    made = {
        "forest of 500 trees": RandomForestRegressor(500, max_depth=3, n_jobs=2, random_state=0).fit(x, y),
        "forest of 2,000 trees": RandomForestRegressor(2000, max_depth=3, n_jobs=2, random_state=0).fit(x, y),
        "histogram boosting": HistGradientBoostingRegressor(max_iter=100).fit(x, y),
    }
    words = ["w%d" % k for k in range(260_000)]
    documents = [" ".join(words[k:k + 100]) for k in range(0, len(words), 100)]
    made["vectorizer pipeline, 260,000 words"] = make_pipeline(CountVectorizer(), Ridge()).fit(
        documents, rng.normal(size=len(documents)))
    for rows in (20_000, 100_000):
        big = rng.normal(size=(rows, 10))
        for as_lists in (True, False):
            label = "rows kept as %s, %d rows" % ("lists" if as_lists else "an array", rows)
            made[label] = _ridge_keeping_rows(as_lists).fit(big, big.sum(axis=1))
    return made


def read_ms(stacking, model, reads=20):
    best = float("inf")
    for _ in range(reads):
        start = time.perf_counter()
        stacking._fitted_state(model)
        best = min(best, time.perf_counter() - start)
    return 1000 * best


def curve_data(rows=20_000, width=10, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, width))
    frame = pd.DataFrame(x, columns=["x%d" % k for k in range(width)])
    frame["target"] = x @ rng.normal(size=width) + 0.1 * rng.normal(size=rows)
    return prepared(frame, "Regression")


def four_curves(build, data, model):
    from vantrel.workflow import Experiment

    experiment = Experiment(data)
    experiment.register_model(model, name="m")
    forget = getattr(build.modules[0], "measure_again", None) if build.modules else None
    if forget is not None:
        forget(model)
    names = list(data.feature_names)
    quiet(lambda: build.run(experiment, "meaneffect_explain", "m", names[0]))
    start = time.perf_counter()
    for name in names[1:5]:
        quiet(lambda: build.run(experiment, "meaneffect_explain", "m", name))
    return time.perf_counter() - start


def main():
    warnings.simplefilter("ignore")
    from IPython.core.interactiveshell import InteractiveShell
    from sklearn.datasets import load_diabetes
    from sklearn.ensemble import RandomForestRegressor

    InteractiveShell.instance()
    parser = argparse.ArgumentParser()
    parser.add_argument("--builds", nargs="*", default=list(BUILDS))
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    print(load_line())
    builds = {commit: Build(commit if commit != "now" else "now") for commit in args.builds}
    checks = []

    print("\nstate read, ms (best of 20)")
    print("  %-40s " % "model" + " ".join("%10s" % c for c in builds))
    for label, model in models().items():
        times = {c: read_ms(b.modules[0] if b.modules else __import__(
            "vantrel.workflow.stacking", fromlist=["_"]), model) for c, b in builds.items()}
        print("  %-40s " % label + " ".join("%10.3f" % times[c] for c in builds), flush=True)
        if "now" in times:
            checks.append(("state read of %s: %.3f ms" % (label, times["now"]), times["now"] < GOALS["read_ms"]))

    data = curve_data()
    diabetes = prepared(load_diabetes(as_frame=True).frame, "Regression")
    cases = {
        "ridge, rows kept as lists": (data, lambda: _ridge_keeping_rows(True)),
        "ridge, rows kept as an array": (data, lambda: _ridge_keeping_rows(False)),
        "forest of 500 trees, 2 threads": (diabetes, lambda: RandomForestRegressor(500, n_jobs=2, random_state=0)),
    }
    fitted = {label: make().fit(d.train_x, d.train_y) for label, (d, make) in cases.items()}
    seconds = {label: {c: float("inf") for c in builds} for label in cases}
    for _ in range(args.rounds):
        for label, (d, _) in cases.items():
            for commit, build in builds.items():
                with build:
                    seconds[label][commit] = min(seconds[label][commit], four_curves(build, d, fitted[label]))
    print("\nfour later curves, s (best of %d)" % args.rounds)
    print("  %-40s " % "model" + " ".join("%10s" % c for c in builds))
    for label in cases:
        print("  %-40s " % label + " ".join("%10.3f" % seconds[label][c] for c in builds))
    if "now" in builds:
        lists, array = seconds["ridge, rows kept as lists"], seconds["ridge, rows kept as an array"]
        for commit in builds:
            print("  rows as lists against an array, %s: %.2fx" % (commit, lists[commit] / array[commit]))
        checks.append(("rows as lists: %.2fx the array's" % (lists["now"] / array["now"]),
                       lists["now"] <= GOALS["rows_as_lists"] * array["now"]))
        forest = seconds["forest of 500 trees, 2 threads"]
        if "0947935" in builds:
            checks.append(("500-tree forest: %.3f s against %.3f s" % (forest["now"], forest["0947935"]),
                           forest["now"] <= GOALS["against_before"] * forest["0947935"]))
    print()
    report(checks)
    print(load_line())


if __name__ == "__main__":
    main()
