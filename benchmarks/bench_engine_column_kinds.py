"""The engines' and explainers' reading of every column kind at the door,
and what it costs the frames it was not aimed at: both builds loaded side by
side in one process, alternated, the median of the alternations reported.

    OMP_NUM_THREADS=2 PYTHONPATH=. .venv/bin/python benchmarks/bench_engine_column_kinds.py \\
        --before-builds DIR [--rows N] [--rounds R]

``--before-builds``: a directory holding the resilience, trustband, frailscan,
gapprobe, meaneffect and ale shared libraries of an earlier build, found by
name anywhere below it (the build of 8e24144 installed in the environment's
site-packages will do). Cases, each on N rows:

1. numpy's kinds only, which must cost what they cost before: an all-float
   frame and its array; and a frame of floats, ints, bools and a category of
   numbers (a model fitted on its float array, called with its values).
2. the same values in pandas' other kinds (``Int64`` and ``boolean`` with
   ``pd.NA``, numbers held as objects with ``pd.NA``, arrow doubles with
   nulls and an arrow dictionary of numbers with a null), this build only
   (the earlier one fails on them), beside its numpy frame.
3. scikit-learn's own function for the explainers' work, partial dependence
   of the same model on the same rows, for the rule that no analysis costs
   more than it.

Per case the median of ``--rounds`` alternated calls of each build, the
load average beside them, and whether both builds' results are identical.
"""

import argparse
import glob
import os
import statistics
import sys
import time
import warnings

import matplotlib

matplotlib.use("Agg")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pyarrow as pa  # noqa: E402
from sklearn.inspection import partial_dependence  # noqa: E402
from sklearn.tree import DecisionTreeRegressor  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from other_build import load_build  # noqa: E402

import vantrel.diagnoser.frailscan as frailscan_now  # noqa: E402
import vantrel.diagnoser.gapprobe as gapprobe_now  # noqa: E402
import vantrel.diagnoser.resilience as resilience_now  # noqa: E402
import vantrel.diagnoser.trustband as trustband_now  # noqa: E402
import vantrel.explainer.ale as ale_now  # noqa: E402
import vantrel.explainer.meaneffect as meaneffect_now  # noqa: E402

MODULES = ("resilience", "trustband", "frailscan", "gapprobe", "meaneffect", "ale")


def load():
    return "load average %.1f %.1f %.1f on %d cores" % (os.getloadavg() + (os.cpu_count(),))


def tables(n):
    rng = np.random.default_rng(0)
    a, b, c = rng.normal(size=(3, n))
    k = rng.integers(0, 5, n)
    gap = np.arange(n) % 13 == 5
    y = a + 2 * b + k + 0.3 * rng.normal(size=n)
    floats = pd.DataFrame({"a": a, "b": b, "c": c, "k": k + 0.5})
    kinds = pd.DataFrame({"a": a, "b": b, "i": k, "t": k > 2, "g": pd.Categorical(k * 10)})
    other = pd.DataFrame({
        "a": a,
        "b": pd.Series(np.where(gap, None, b), dtype=object).where(~gap, pd.NA),
        "i": pd.Series(np.where(gap, None, k), dtype="Int64"),
        "t": pd.Series(np.where(gap, None, k > 2), dtype="boolean"),
        "g": pd.Series(pd.arrays.ArrowExtensionArray(
            pa.array([None if g else int(v) * 10 for g, v in zip(gap, k)]).dictionary_encode())),
    })
    other_numpy = pd.DataFrame({"a": a, "b": np.where(gap, np.nan, b), "i": np.where(gap, np.nan, k),
                                "t": pd.Series(np.where(gap, np.nan, k > 2), dtype=object),
                                "g": pd.Categorical(np.where(gap, np.nan, k * 10))})
    return floats, kinds, other, other_numpy, y


def engines(modules, x, y, model):
    n = len(x)
    train, test = slice(0, n // 2), slice(n // 2, n)
    names = list(x.columns) if isinstance(x, pd.DataFrame) else ["X%d" % j for j in range(x.shape[1])]
    rows = (lambda part: x.iloc[part]) if isinstance(x, pd.DataFrame) else (lambda part: x[part])
    first = names[0]

    def sweep():
        engine = modules["resilience"].PerturbResilience({"m": model}, alpha_step=0.25, feature_names=names)
        engine.fit({"m": rows(test)}, {"m": y[test]})
        return state(engine)

    def reliability():
        engine = modules["trustband"].Reliability(model)
        engine.fit(rows(train), y[train], rows(test), y[test], rows(slice(0, n // 4)), y[:n // 4])
        return state(engine)

    def weak_spot():
        engine = modules["frailscan"].WeakSpot(model, feature_names=names, method="histogram", min_support=20)
        engine.fit(rows(train), y[train], rows(test), y[test])
        return engine.diagnose(feature_name0=first)

    def over_fit():
        engine = modules["gapprobe"].OverFit(model, feature_names=names, method="tree", min_support=20)
        engine.fit(rows(train), y[train], rows(test), y[test])
        return engine.diagnose(feature_name0=first)

    def resilience():
        engine = modules["resilience"].Resilience(model, alpha_step=0.2, feature_names=names)
        engine.fit(rows(test), y[test])
        return state(engine)

    def meaneffect():
        one = modules["meaneffect"].Meaneffect(model, feature_names=names, grid=20)
        one.fit(x)
        return one.explain(first)

    def ale():
        one = modules["ale"].ALE(model, feature_names=names, grid=20)
        one.fit(x)
        return one.explain(first)

    return {"PerturbResilience": sweep, "Reliability": reliability, "WeakSpot": weak_spot, "OverFit": over_fit,
            "Resilience": resilience, "Meaneffect": meaneffect, "ALE": ale}


def timed(call):
    np.random.seed(0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        start = time.perf_counter()
        result = call()
        return time.perf_counter() - start, result


ROWS = {"x", "data", "train_x", "test_x", "calib_x", "estimator", "model", "reliability_model", "neigh",
        "_neighbour_search", "scoring", "diag", "reliability"}


def state(engine):
    """What an engine found: its attributes but the rows and models it keeps."""
    return {name: value for name, value in vars(engine).items() if name not in ROWS and not callable(value)}


def same(a, b):
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[key], b[key]) for key in a)
    if isinstance(a, pd.DataFrame):
        # each build's own table class: compared as plain frames
        return pd.DataFrame(a.to_dict()).equals(pd.DataFrame(b.to_dict()))
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(u, v) for u, v in zip(a, b))
    if isinstance(a, (np.ndarray, float, int, np.number)):
        try:
            return np.array_equal(np.asarray(a, dtype=float), np.asarray(b, dtype=float), equal_nan=True)
        except (TypeError, ValueError):
            return pd.Series(np.ravel(a)).equals(pd.Series(np.ravel(b)))
    return True


def alternate(label, before, after, rounds, names=("before", "after")):
    times = {names[0]: [], names[1]: []}
    results = {}
    for _ in range(rounds):
        for name, call in ((names[0], before), (names[1], after)):
            if call is None:
                continue
            try:
                seconds, results[name] = timed(call)
            except ValueError as error:
                print("    %-20s %s refused: %s" % (label, name, str(error)[:70]))
                return
            times[name].append(seconds)
    parts = ["%-7s %7.4f s" % (name, statistics.median(values)) for name, values in times.items() if values]
    identical = "identical: %s" % same(results[names[0]], results[names[1]]) if names[0] in results else ""
    print("    %-20s %s   %s" % (label, "   ".join(parts), identical))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before-builds", required=True)
    parser.add_argument("--rows", type=int, default=4000)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    before = {name: load_build(glob.glob(os.path.join(args.before_builds, "**", name + ".*.so"),
                                         recursive=True)[0], name) for name in MODULES}
    now = {"resilience": resilience_now, "trustband": trustband_now, "frailscan": frailscan_now,
           "gapprobe": gapprobe_now, "meaneffect": meaneffect_now, "ale": ale_now}
    floats, kinds, other, other_numpy, y = tables(args.rows)
    print(load())
    cases = [
        ("1. all-float frame, tree fitted on it", floats, DecisionTreeRegressor(max_depth=6).fit(floats, y)),
        ("1. its array, tree fitted on it", floats.to_numpy(), DecisionTreeRegressor(max_depth=6).fit(floats.to_numpy(), y)),
        ("1. floats, ints, bools, category of numbers; tree on its floats", kinds,
         DecisionTreeRegressor(max_depth=6).fit(kinds.to_numpy(dtype=float), y)),
    ]
    for label, x, model in cases:
        print("  %s (%d rows)" % (label, len(x)))
        for name in engines(now, x, y, model):
            alternate(name, engines(before, x, y, model)[name], engines(now, x, y, model)[name], args.rounds)
    model = DecisionTreeRegressor(max_depth=6).fit(other_numpy.to_numpy(dtype=float, na_value=np.nan), y)
    print("  2. pandas' other kinds (this build) beside their numpy frame (this build), tree on its floats")
    for name in engines(now, other, y, model):
        alternate(name, engines(now, other_numpy, y, model)[name], engines(now, other, y, model)[name], args.rounds,
                  ("numpy", "kinds"))
    print("  3. scikit-learn's partial dependence of the same tree, brute, grid 20, one feature")
    for label, x, fitted in cases[:2]:
        alternate(label[3:], None, lambda: partial_dependence(fitted, x, [0], grid_resolution=20, method="brute"),
                  args.rounds)
    print(load())


if __name__ == "__main__":
    main()
