"""The data modules with every column read at the door, before and after, in
one process: the describer, the chart data and Holefill on a frame of numpy
kinds (which must pass through untouched, in the time it took) and on
frames of pandas' other kinds (nullable, arrow, text in arrow, objects with
None), each beside the numpy frame it stands for.

    PYTHONPATH=. .venv/bin/python benchmarks/bench_column_door.py --before-builds DIR [--rows N] [--repeats K]
        [--numpy-only]

``--before-builds``: a directory holding the scoutplot and holefill shared
libraries of an earlier build (``git archive 8e24144 | tar -x -C
/tmp/before``, then ``cmake -S /tmp/before -B /tmp/before/build -G Ninja
-DVANTREL_INPLACE=ON`` and ``cmake --build /tmp/before/build --target
scoutplot holefill``).

Per case and build: the best and the median of K calls, taken in rounds
that alternate which build goes first, and whether the two builds give the
same result ("same", "differs", or the earlier build's failure). The load
average is printed with the figures: timings on a shared machine are noisy.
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
from matplotlib import pyplot as plt  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from other_build import load_build  # noqa: E402

import vantrel.data.holefill as holefill_now  # noqa: E402
import vantrel.data.scoutplot as scoutplot_now  # noqa: E402
from vantrel._columns import read_frame  # noqa: E402


def load():
    return "load average %.1f %.1f %.1f on %d cores" % (os.getloadavg() + (os.cpu_count(),))


def numpy_frame(n):
    rng = np.random.default_rng(0)
    mass = rng.normal(50, 10, n)
    mass[::17] = np.nan
    return pd.DataFrame({
        "mass": mass,
        "count": rng.integers(0, 1000, n),
        "flag": rng.uniform(size=n) < 0.3,
        "site": pd.Series(rng.choice(["north", "south", "east", "west"], n), dtype=object),
    })


def kinds_frame(n, backend):
    """The numpy frame's columns as pandas gives them otherwise: nullable
    ("numpy_nullable", as ``convert_dtypes()``) or in arrow ("pyarrow", as
    ``read_csv(..., dtype_backend="pyarrow")``)."""
    return numpy_frame(n).convert_dtypes(dtype_backend=backend)


def cases(n):
    out = [("numpy kinds", numpy_frame(n))]
    out.append(("nullable kinds", kinds_frame(n, "numpy_nullable")))
    try:
        import pyarrow  # noqa: F401
        out.append(("arrow kinds", kinds_frame(n, "pyarrow")))
    except ImportError:
        pass
    objects = numpy_frame(n)
    objects["mass"] = objects["mass"].astype(object).where(objects["mass"].notna(), None)
    out.append(("numbers as objects with None", objects))
    return out


def operations(scoutplot, holefill):
    numerical = {"mass": {"type": "numerical"}, "count": {"type": "numerical"}, "flag": {"type": "categorical"},
                 "site": {"type": "categorical"}}
    return [
        ("describe_onetype", lambda f: scoutplot.DataDescriber(f).describe_onetype(numerical)),
        ("chart-data summary", lambda f: scoutplot.DataDescriber(f).scoutplot_describe()),
        ("correlation table", lambda f: scoutplot.CorrelationGraphPlot(f).corr),
        ("density histogram", lambda f: (scoutplot._HisDensityPlot(f).plot(bins=20, feature_name="mass"),
                                         plt.close("all"))),
        ("Holefill median/most_frequent", lambda f: holefill.Holefill([0, 1, 2], [3]).fit_transform(f, None)),
    ]


def same(a, b):
    if isinstance(a, dict):
        return isinstance(b, dict) and list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)):
        return isinstance(b, (list, tuple)) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, np.ndarray):
        return isinstance(b, np.ndarray) and a.shape == b.shape and same(a.tolist(), b.tolist())
    try:
        return bool(a == b) or (pd.isna(a) and pd.isna(b))
    except (TypeError, ValueError):
        return False


def timed(run, frame):
    start = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        result = run(frame)
    return time.perf_counter() - start, result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before-builds", required=True)
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--numpy-only", action="store_true", help="the frame of numpy kinds alone")
    args = parser.parse_args()
    plt.show = lambda *a, **k: None
    scoutplot_before = load_build(glob.glob(os.path.join(args.before_builds, "**", "scoutplot.*.so"),
                                            recursive=True)[0], "scoutplot")
    scoutplot_before.plt.show = lambda *a, **k: None
    holefill_before = load_build(glob.glob(os.path.join(args.before_builds, "**", "holefill.*.so"),
                                           recursive=True)[0], "holefill")
    builds = {"before": operations(scoutplot_before, holefill_before),
              "now": operations(scoutplot_now, holefill_now)}
    print("%d rows; %s" % (args.rows, load()))
    frames = cases(args.rows)[:1] if args.numpy_only else cases(args.rows)
    numpy_only = frames[0][1]
    print("a frame of numpy kinds read at the door is the frame itself:", read_frame(numpy_only) is numpy_only)
    print("| case | operation | before: best / median | now: best / median | now vs its numpy frame |")
    print("|---|---|---|---|---|")
    numpy_results = {}
    for case, frame in frames:
        for k, (operation, _) in enumerate(builds["now"]):
            times = {"before": [], "now": []}
            results = {}
            for r in range(args.repeats):
                order = ("before", "now") if r % 2 == 0 else ("now", "before")
                for build in order:
                    try:
                        seconds, result = timed(builds[build][k][1], frame)
                    except Exception as e:  # the earlier build's failure is a figure too
                        results[build] = "fails: %s" % type(e).__name__
                        continue
                    times[build].append(seconds)
                    results[build] = result
            if case == "numpy kinds":
                numpy_results[operation] = results.get("now")
                versus = "same as before" if same(results.get("now"), results.get("before")) else "differs"
            else:
                versus = "same" if same(results.get("now"), numpy_results[operation]) else "differs"

            def figure(build):
                if not times[build]:
                    return results[build]
                return "%.3f / %.3f s" % (min(times[build]), statistics.median(times[build]))

            print("| %s | %s | %s | %s | %s |" % (case, operation, figure("before"), figure("now"), versus))
    print(load())


if __name__ == "__main__":
    main()
