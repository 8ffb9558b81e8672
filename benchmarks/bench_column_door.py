"""The data modules with every column read at the door, before and after, in
one process (or, with ``--wide``, this build alone, for runs of several
builds one after the other in one shell command): the describer, the chart data and Holefill on a frame of numpy
kinds (which must pass through untouched, in the time it took) and on
frames of pandas' other kinds (nullable, arrow, text in arrow, objects with
None), each beside the numpy frame it stands for.

    PYTHONPATH=. .venv/bin/python benchmarks/bench_column_door.py --before-builds DIR [--rows N] [--repeats K]
        [--numpy-only]

    PYTHONPATH=BUILD .venv/bin/python benchmarks/bench_column_door.py --wide [--rows N] [--repeats K]

``--wide``: a frame of 30 columns (20 floats with NaN, 4 ints, 6 columns of
object text), its twin without the text, and its nullable twin
(``convert_dtypes()``), through the correlation table, ``Holefill``, the data
set's typing (``DataSet``) and ``describe_onetype``: the best and median of K
calls each, and the traced peak of one ``describe_onetype``, of whatever
vantrel ``PYTHONPATH`` holds (its path is printed). Run it over each build in
turn, several rounds, in one command.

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


def wide_frame(n):
    rng = np.random.default_rng(0)
    cols = {}
    for j in range(20):
        values = rng.normal(size=n)
        values[rng.choice(n, n // 50, replace=False)] = np.nan
        cols["f%02d" % j] = values
    for j in range(4):
        cols["i%d" % j] = rng.integers(0, 50, n)
    for j in range(6):
        cols["t%d" % j] = pd.Series(rng.choice(["red", "green", "blue", "grey", "a longer text"], n), dtype=object)
    return pd.DataFrame(cols)


def wide(rows, repeats):
    import tracemalloc

    import vantrel
    from vantrel.workflow import DataSet

    print("vantrel from %s; %d rows; %s" % (os.path.dirname(vantrel.__file__), rows, load()))
    frame = wide_frame(rows)
    no_text = frame[[c for c in frame if not c.startswith("t")]]
    frames = [("numpy, 6 text columns", frame), ("numpy, no text", no_text),
              ("nullable twin", frame.convert_dtypes())]
    numbers = [i for i, c in enumerate(frame) if not c.startswith("t")]
    texts = [i for i, c in enumerate(frame) if c.startswith("t")]

    def meta(f):
        return {c: {"type": "categorical" if c.startswith("t") else "numerical"} for c in f}

    operations = [
        ("correlation table", lambda f: scoutplot_now.CorrelationGraphPlot(f).corr),
        ("Holefill median/most_frequent", lambda f: holefill_now.Holefill(
            numbers, texts if f.shape[1] > len(numbers) else []).fit_transform(f, None)),
        ("DataSet typing", lambda f: DataSet(f).meta_info),
    ]
    # the process's CPU time beside the wall-clock time: on a shared machine
    # the load moves the latter most (each call runs on one thread)
    print("| frame | operation | wall: best / median of %d | CPU: best / median |" % repeats)
    print("|---|---|---|---|")
    for label, f in frames:
        for operation, run in operations:
            times, cpu = [], []
            for _ in range(repeats):
                start = time.process_time()
                times.append(timed(run, f)[0])
                cpu.append(time.process_time() - start)
            print("| %s | %s | %.3f / %.3f s | %.3f / %.3f s |" % (
                label, operation, min(times), statistics.median(times), min(cpu), statistics.median(cpu)))
    # the describer's memory, on the 20 float columns alone (its histograms'
    # density estimates take seconds a column at this size)
    floats = frame[[c for c in frame if c.startswith("f")]]
    for label, f in (("20 float64 columns", floats), ("their Float64 twin", floats.astype("Float64"))):
        tracemalloc.start()
        timed(lambda g: scoutplot_now.DataDescriber(g).describe_onetype(meta(g)), f)
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        print("| %s | describe_onetype traced peak | %.1f MB |" % (label, peak / 1e6))
    print(load())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before-builds")
    parser.add_argument("--wide", action="store_true", help="the wide frame, this build alone")
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--numpy-only", action="store_true", help="the frame of numpy kinds alone")
    args = parser.parse_args()
    plt.show = lambda *a, **k: None
    if args.wide:
        return wide(args.rows, args.repeats)
    if not args.before_builds:
        parser.error("--before-builds is needed but with --wide")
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
    from vantrel._columns import read_frame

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
