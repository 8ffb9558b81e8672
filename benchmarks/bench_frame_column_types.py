"""Frames of several column types in the diagnosers and the scatter chart,
and what that costs the frames and arrays it was not aimed at, before and
after, in one process.

    .venv/bin/python benchmarks/bench_frame_column_types.py --before-builds DIR [--rows N]

``--before-builds``: a directory with the resilience, trustband, frailscan,
gapprobe, scoutplot and holefill shared libraries of an earlier build (those
of the parts ``--only`` names are enough; e.g.
``git archive EARLIER_COMMIT | tar -x -C /tmp/before`` and ``cmake --build
build/dev --target resilience trustband frailscan gapprobe scoutplot
holefill`` there); ``--before-commit`` names it in the output.  A case that
an earlier build fails is timed for the current build only.

1. ``PerturbResilience`` (50 noisy copies, 500 analyses) of a ridge
   regression on an all-float frame of N x 8 (fitted on the frame's names)
   and on the array of it; and, current build only (the earlier one fails),
   of LightGBM on a frame of the same size with a category and a bool column.
2. ``Reliability`` of a ridge regression (N training, N / 4 test rows, the
   calibration rows split off) on an all-float frame and on its array; and,
   current build only, on a frame with a category and a bool column.

3. ``WeakSpot`` (histogram slicing of one feature) and ``OverFit`` (tree
   search of one feature, the nearest-row pairing first) of a ridge
   regression, N / 2 training and N / 2 test rows, on an all-float frame
   and on its array.
4. ``ResilienceSingle`` within the bins of one feature, on the N rows.
5. ``ScatterPlot`` of two columns of an all-float frame of N rows, and of
   a float column against a column of text and one of dates.
6. ``Reliability`` of LightGBM on a frame with a category column of text,
   and the same on the array of its codes.
7. ``Holefill`` (median for numbers, most frequent for the rest) of an
   all-float array and frame of N x 8 with 5 % missing, and of a frame of
   N rows with a column of each kind it takes: float, int, ``Int64``,
   ``Float64`` and ``boolean`` with ``pd.NA``, a category of text and object
   text with NaN, dates with a time zone; and of that frame's ``to_numpy()``,
   an array of objects whose nullable numbers and bools hold ``pd.NA``; and,
   current build only (the earlier one fails), fitted under "constant" on
   the ``convert_dtypes()`` of a frame of floats, ints, bools and text, with
   ``pd.NA`` among its ints and bools, then given the frame as it was.

Per case: the best of three fits' time (``--repeats``; untraced), the traced peak of one
more fit (tracemalloc, measured separately), and whether the two builds'
results are identical.  Timings on a shared machine are noisy: the load
average is printed with them.
"""

import argparse
import glob
import importlib
import os
import sys
import warnings

import matplotlib

matplotlib.use("Agg")

import lightgbm  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from sklearn.linear_model import Ridge  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from goals import run_builds  # noqa: E402
from other_build import load_build  # noqa: E402

import vantrel.diagnoser.resilience as resilience_now  # noqa: E402
import vantrel.diagnoser.trustband as trustband_now  # noqa: E402

EARLIER_COMMIT = "e6e3347"
MODULES = ("resilience", "trustband", "frailscan", "gapprobe", "scoutplot", "holefill")
# the modules of the earlier build each part reads
PART_MODULES = {1: ("resilience",), 2: ("trustband",), 3: ("frailscan", "gapprobe"), 4: ("resilience",),
                5: ("scoutplot",), 6: ("trustband",), 7: ("holefill",)}


def load():
    return "load average %.1f %.1f %.1f on %d cores" % (os.getloadavg() + (os.cpu_count(),))


def tables(rows, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, 8))
    y = x[:, 0] + np.sin(3 * x[:, 1]) + x[:, 2] * x[:, 3] + 0.3 * rng.normal(size=rows)
    names = ["f%d" % j for j in range(8)]
    floats = pd.DataFrame(x, columns=names)
    mixed = floats.assign(f6=pd.Categorical(np.digitize(x[:, 6], [-1, 0, 1])), f7=x[:, 7] > 0)
    return floats, x, mixed, y


def perturb(module, model, x, y):
    def run():
        p = module.PerturbResilience({"m": model}, perturb_alpha=0.1)
        p.fit({"m": x}, {"m": y})
        return p.res_list
    return run


def reliability(module, model, x, y):
    cut = len(y) * 4 // 5

    def run():
        np.random.seed(0)  # the calibration split is unseeded
        front = module.Reliability(model)
        front.fit(x[:cut], y[:cut], x[cut:], y[cut:])
        return front.reliability.pred_low, front.reliability.pred_up
    return run


def weak_spot(module, model, x, y):
    half = len(y) // 2

    def run():
        w = module.WeakSpot(model, method="histogram")
        w.fit(x[:half], y[:half], x[half:], y[half:])
        return w.diagnose(feature_id0=0)
    return run


def over_fit(module, model, x, y):
    half = len(y) // 2

    def run():
        w = module.OverFit(model, method="tree")
        w.fit(x[:half], y[:half], x[half:], y[half:])
        return w.diagnose(feature_id0=0)
    return run


def resilience_single(module, model, x, y):
    def run():
        r = module.ResilienceSingle(model, alpha=0.2)
        r.fit(x, y, feature_id=1)
        return r.wsp
    return run


def scatter(module, frame, across="f1"):
    def run():
        module.ScatterPlot(frame).plot("f0", across)
        import matplotlib.pyplot as plt
        offsets = plt.gcf().axes[0].collections[0].get_offsets().copy()
        plt.close("all")
        return offsets
    return run


def hole_fill(module, x, numeric, categorical):
    def run():
        return module.Holefill(numeric, categorical).fit_transform(x, None)
    return run


def hole_refill(module, fitted, given, numeric, categorical, strategy):
    def run():
        imputer = module.Holefill(numeric, categorical, categorical_imputation_strategy=strategy)
        imputer.fit(fitted, None)
        return imputer.transform(given)
    return run


def kinds_table(rows, seed=0):
    """A frame of each column kind Holefill takes, with 5 % missing, and the
    positions of its numeric columns."""
    rng = np.random.default_rng(seed)
    gap = rng.uniform(size=rows) < 0.05
    k = rng.integers(0, 5, rows)
    levels = np.array(["low", "mid", "high", "top", "max"])
    frame = pd.DataFrame({
        "float": np.where(gap, np.nan, rng.normal(size=rows)),
        "int": k,
        "Int64": pd.Series(np.where(gap, None, k), dtype="Int64"),
        "Float64": pd.Series(np.where(gap, None, k + 0.5), dtype="Float64"),
        "boolean": pd.Series(np.where(gap, None, k > 2), dtype="boolean"),
        "category": pd.Categorical(np.where(gap, None, levels[k]), categories=levels),
        "text": pd.Series(np.where(gap, np.nan, levels[k].astype(object)), dtype=object),
        "zoned": pd.Series(pd.Timestamp("2024-03-01", tz="UTC") + pd.to_timedelta(k, "D")).where(~gap),
    })
    return frame, [0, 1, 2, 3, 4]


def nullable_table(kinds):
    """A frame of floats, ints, bools and text, and its ``convert_dtypes()``
    (Float64, Int64, "boolean", "string") with the rows the floats miss
    missing in its ints and bools too."""
    frame = pd.DataFrame({"float": kinds["float"], "int": kinds["int"], "bool": kinds["int"] > 2,
                          "text": kinds["text"]})
    nullable = frame.convert_dtypes()
    nullable.loc[frame["float"].isna(), ["int", "bool"]] = pd.NA
    return frame, nullable


def same(a, b):
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[key], b[key]) for key in a)
    if hasattr(a, "columns") and hasattr(a, "to_numpy"):
        # a region table of either build: its cells, headed alike
        return list(a.columns) == list(b.columns) and pd.DataFrame(a).equals(pd.DataFrame(b))
    if isinstance(a, np.ndarray):
        return np.array_equal(a, b)
    if isinstance(a, tuple):
        return all(np.array_equal(u, v) for u, v in zip(a, b))
    return a == b


REPEATS = 3


def report(label, builds):
    results = run_builds(label, builds, REPEATS)
    if len(results) == 2:
        print("    results identical: %s" % same(*results.values()))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before-builds", required=True)
    parser.add_argument("--rows", type=int, default=4000)
    parser.add_argument("--before-commit", default=EARLIER_COMMIT)
    parser.add_argument("--repeats", type=int, default=3, help="fits timed per case, the best reported")
    parser.add_argument("--only", type=int, nargs="*", help="the numbers of the parts to run (all by default)")
    args = parser.parse_args()
    global REPEATS
    REPEATS = args.repeats

    def wanted(part):
        return not args.only or part in args.only
    before = {
        name: load_build(glob.glob(os.path.join(args.before_builds, "**", name + ".*.so"), recursive=True)[0],
                         name)
        for name in MODULES if any(wanted(part) and name in PART_MODULES[part] for part in PART_MODULES)
    }
    now = {name: importlib.import_module(package + "." + name) for name, package in
           (("resilience", "vantrel.diagnoser"), ("trustband", "vantrel.diagnoser"),
            ("frailscan", "vantrel.diagnoser"), ("gapprobe", "vantrel.diagnoser"), ("scoutplot", "vantrel.data"),
            ("holefill", "vantrel.data")) if name in before}
    floats, array, mixed, y = tables(args.rows)
    on_frame = Ridge().fit(floats, y)
    on_array = Ridge().fit(array, y)
    boosted = lightgbm.LGBMRegressor(n_estimators=100, verbose=-1).fit(mixed, y)
    warnings.simplefilter("ignore")
    print("before: the build of %s; after: this tree" % args.before_commit)
    print(load())

    if wanted(1):
        print("1. PerturbResilience, %d x 8" % args.rows)
        for label, model, x in (("all-float frame, ridge", on_frame, floats), ("array, ridge", on_array, array)):
            report(label, [("before", perturb(before["resilience"], model, x, y)),
                           ("after", perturb(resilience_now, model, x, y))])
        report("frame with a category and a bool column, LightGBM",
               [("after", perturb(resilience_now, boosted, mixed, y))])

    if wanted(2):
        print("2. Reliability, %d x 8 (%d training rows)" % (args.rows, args.rows * 4 // 5))
        for label, model, x in (("all-float frame, ridge", on_frame, floats), ("array, ridge", on_array, array)):
            report(label, [("before", reliability(before["trustband"], model, x, y)),
                           ("after", reliability(trustband_now, model, x, y))])
        report("frame with a category and a bool column, LightGBM",
               [("after", reliability(trustband_now, boosted, mixed, y))])

    if wanted(3):
        print("3. WeakSpot and OverFit, %d x 8 (half training, half test rows)" % args.rows)
        for label, model, x in (("all-float frame, ridge", on_frame, floats), ("array, ridge", on_array, array)):
            for name, bench in (("WeakSpot", weak_spot), ("OverFit", over_fit)):
                module = "frailscan" if name == "WeakSpot" else "gapprobe"
                report("%s, %s" % (name, label), [("before", bench(before[module], model, x, y)),
                                                  ("after", bench(now[module], model, x, y))])

    if wanted(4):
        print("4. ResilienceSingle by a feature, %d x 8" % args.rows)
        for label, model, x in (("all-float frame, ridge", on_frame, floats), ("array, ridge", on_array, array)):
            report(label, [("before", resilience_single(before["resilience"], model, x, y)),
                           ("after", resilience_single(now["resilience"], model, x, y))])

    if wanted(5):
        print("5. ScatterPlot, %d rows" % args.rows)
        report("all-float frame", [("before", scatter(before["scoutplot"], floats)),
                                   ("after", scatter(now["scoutplot"], floats))])

        steps = np.digitize(array[:, 1], [-1, 0, 1])
        text = floats.assign(f1=np.array(["north", "south", "east", "west"])[steps])
        dates = floats.assign(f1=pd.Timestamp("2024-03-01") + pd.to_timedelta(steps, "D"))
        for label, frame in (("a column of text", text), ("a column of dates", dates)):
            report(label, [("before", scatter(before["scoutplot"], frame)),
                           ("after", scatter(now["scoutplot"], frame))])

    if wanted(6):
        print("6. Reliability of LightGBM, a category column of text, %d x 8" % args.rows)
        sites = np.array(["north", "south", "east", "west"])[np.digitize(array[:, 5], [-1, 0, 1])]
        texts = floats.assign(f5=pd.Categorical(sites))
        codes = texts.assign(f5=texts["f5"].cat.codes).to_numpy(dtype=float)
        on_texts = lightgbm.LGBMRegressor(n_estimators=100, n_jobs=2, verbose=-1).fit(texts, y)
        on_codes = lightgbm.LGBMRegressor(n_estimators=100, n_jobs=2, verbose=-1).fit(
            codes, y, categorical_feature=[5])
        report("frame with a category column of text",
               [("before", reliability(before["trustband"], on_texts, texts, y)),
                ("after", reliability(trustband_now, on_texts, texts, y))])
        report("array of its codes", [("before", reliability(before["trustband"], on_codes, codes, y)),
                                      ("after", reliability(trustband_now, on_codes, codes, y))])

    if wanted(7):
        print("7. Holefill, %d rows" % args.rows)
        holes = np.random.default_rng(1).uniform(size=array.shape) < 0.05
        gappy = np.where(holes, np.nan, array)
        kinds, numeric = kinds_table(args.rows)
        for label, x, nlist in (
                ("all-float array, 8 columns", gappy, list(range(8))),
                ("all-float frame, 8 columns", pd.DataFrame(gappy, columns=floats.columns), list(range(8))),
                ("frame of every kind it takes, 8 columns", kinds, numeric),
                ("its to_numpy() objects, 8 columns", kinds.to_numpy(), numeric)):
            clist = [j for j in range(x.shape[1]) if j not in nlist]
            report(label, [("before", hole_fill(before["holefill"], x, nlist, clist)),
                           ("after", hole_fill(now["holefill"], x, nlist, clist))])
        frame, nullable = nullable_table(kinds)
        report("fitted on the convert_dtypes() of floats, ints, bools and text, given as it was, constant",
               [("before", hole_refill(before["holefill"], nullable, frame, [0], [1, 2, 3], "constant")),
                ("after", hole_refill(now["holefill"], nullable, frame, [0], [1, 2, 3], "constant"))])
    print(load())


if __name__ == "__main__":
    main()
