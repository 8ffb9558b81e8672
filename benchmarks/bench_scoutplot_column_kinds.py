"""The charts and the describer over column kinds, before and after, in one
process: what they draw (or describe) and their time.

    PYTHONPATH=. .venv/bin/python benchmarks/bench_scoutplot_column_kinds.py --before-builds DIR [--rows N]

``--before-builds``: a directory holding the scoutplot shared library of an
earlier build (e.g. ``git archive EARLIER_COMMIT | tar -x -C /tmp/before``,
then ``cmake -S /tmp/before -B /tmp/before/build -G Ninja
-DVANTREL_INPLACE=ON`` and ``cmake --build /tmp/before/build --target
scoutplot``); ``--before-commit`` names it in the output.

Four parts, one per chart or operation mended: the density histogram
(``_HisDensityPlot``, 20 bins), the box chart (``BoxVerticalPlot``), the
describer's ``describe_onetype`` (every column typed numerical but the
text) and the scatter chart, each over a frame of N rows.  First the column
kinds each already drew or described (float64 with and without NaN, int,
bool, numbers held as objects beside text or holding None, nullable numbers
with nothing missing, dates and text where the chart says it cannot draw
them): the two builds must draw the same artists (bars, lines, points, tick
texts, labels, title, the message shown) or give the same summary, in about
the same time.  Then, the current build only where the earlier one fails or
draws less, the kinds mended: nullable numbers holding pd.NA, float32 and
float16 levels, numbers held as objects holding None or pd.NA, bools typed
numerical, durations.

Per case: the best and the median of ``--repeats`` calls' time, taken in
rounds that alternate which build goes first, and the traced peak of one
more (tracemalloc).  Timings on a shared machine are noisy: the load average
is printed with them.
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
from matplotlib.patches import Rectangle  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from goals import traced_peak  # noqa: E402
from other_build import load_build  # noqa: E402

import vantrel.data.scoutplot as scoutplot_now  # noqa: E402

EARLIER_COMMIT = "781c007"


def load():
    return "load average %.1f %.1f %.1f on %d cores" % (os.getloadavg() + (os.cpu_count(),))


def gaps(values, every=9, missing=None):
    """``values`` as objects with ``missing`` in every ``every``-th row."""
    out = pd.Series(values, dtype=object)
    out[np.arange(len(out)) % every == 4] = missing
    return out


def frames(rows, seed=0):
    rng = np.random.default_rng(seed)
    k = rng.integers(0, 5, rows)
    mass = np.round(rng.normal(size=rows) * 600 + 4200 + 100 * k, 1)
    count = rng.integers(0, 60, rows)
    with_nan = np.where(np.arange(rows) % 9 == 4, np.nan, mass)
    names = np.array(["low", "mid", "high", "top", "max"], dtype=object)
    day = pd.Timestamp("2024-03-01") + pd.to_timedelta(count, "D")
    return {
        "k": k, "mass": mass, "count": count, "with_nan": with_nan, "names": names[k], "day": day,
        "wait": pd.to_timedelta(count * 7, "min"),
    }


# 1. Density histogram ---------------------------------------------------------

def histogram_cases(f):
    text = f["names"]
    plain = [
        ("float", pd.DataFrame({"x": f["mass"]})),
        ("float with NaN", pd.DataFrame({"x": f["with_nan"]})),
        ("int", pd.DataFrame({"x": f["count"]})),
        ("bool", pd.DataFrame({"x": f["k"] > 2})),
        ("float32", pd.DataFrame({"x": f["mass"].astype("float32")})),
        ("numbers beside text (objects)", pd.DataFrame({"x": f["mass"], "t": text}).astype(object)),
        ("objects holding None", pd.DataFrame({"x": gaps(f["mass"])})),
        ("Int64, nothing missing", pd.DataFrame({"x": pd.array(f["count"], dtype="Int64")})),
        ("Float64, nothing missing", pd.DataFrame({"x": pd.array(f["mass"], dtype="Float64")})),
        ("dates (unavailable)", pd.DataFrame({"x": f["day"]})),
        ("text (unavailable)", pd.DataFrame({"x": text})),
    ]
    mended = [
        ("Float64 with pd.NA", pd.DataFrame({"x": pd.array(gaps(f["mass"]), dtype="Float64")})),
        ("Int64 with pd.NA", pd.DataFrame({"x": pd.array(gaps(f["count"]), dtype="Int64")})),
        ("boolean with pd.NA", pd.DataFrame({"x": pd.array(gaps(f["k"] > 2), dtype="boolean")})),
        ("objects holding pd.NA", pd.DataFrame({"x": gaps(f["mass"], missing=pd.NA)})),
    ]
    return plain, mended


def figure_artists(fig):
    """What a chart drew, as plain lists that compare with ==."""
    ax = fig.axes[0]
    return {
        "ticks": [[t.get_text() for t in ax.get_xticklabels()], [t.get_text() for t in ax.get_yticklabels()]],
        "labels": [ax.get_xlabel(), ax.get_ylabel(), ax.get_title()],
        "lines": [line.get_xydata().tolist() for line in ax.lines],
        "patches": [[p.get_x(), p.get_y(), p.get_width(), p.get_height()] if isinstance(p, Rectangle)
                    else p.get_path().vertices.tolist() for p in ax.patches],
        "points": [np.asarray(c.get_offsets()).tolist() for c in ax.collections],
        "limits": [list(ax.get_xlim()), list(ax.get_ylim())],
    }


def drawn(module, call):
    """``call(module)`` and what it drew: the figure's artists, or the
    message shown in its place."""
    shown = []
    module.display = lambda widget: shown.append(widget.value)

    def run():
        shown.clear()
        call(module)
        out = figure_artists(plt.gcf()) if plt.get_fignums() else {"message": list(shown)}
        plt.close("all")
        return out
    return run


# 2. Box charts ------------------------------------------------------------------

def box_cases(f):
    k = f["k"]
    levels = np.array([0.1, 0.3, 0.5, 0.7, 0.9])[k]
    plain = [
        ("float levels", pd.DataFrame({"kind": levels, "mass": f["mass"]})),
        ("int levels", pd.DataFrame({"kind": k, "mass": f["mass"]})),
        ("text levels", pd.DataFrame({"kind": f["names"], "mass": f["mass"]})),
        ("float levels, float32 numbers", pd.DataFrame({"kind": levels, "mass": f["mass"].astype("float32")})),
        ("category of float32 levels", pd.DataFrame({"kind": pd.Categorical(levels.astype("float32")),
                                                     "mass": f["mass"]})),
        ("float levels with NaN", pd.DataFrame({"kind": np.where(np.arange(len(k)) % 9 == 4, np.nan, levels),
                                                "mass": f["mass"]})),
    ]
    mended = [
        ("float32 levels", pd.DataFrame({"kind": levels.astype("float32"), "mass": f["mass"]})),
        ("float16 levels", pd.DataFrame({"kind": levels.astype("float16"), "mass": f["mass"]})),
    ]
    return plain, mended


# 3. describe_onetype --------------------------------------------------------------

def describe_cases(f):
    plain = [
        ("float / float with NaN / int", pd.DataFrame({"a": f["mass"], "b": f["with_nan"], "c": f["count"]})),
        ("objects holding NaN", pd.DataFrame({"a": gaps(f["mass"], missing=np.nan)})),
        ("numbers beside text (objects)", pd.DataFrame({"a": f["mass"], "t": f["names"]}).astype(object)),
        ("Int64 / Float64 with pd.NA", pd.DataFrame({"a": pd.array(gaps(f["count"]), dtype="Int64"),
                                                     "b": pd.array(gaps(f["mass"]), dtype="Float64")})),
        ("bool typed categorical", pd.DataFrame({"t": f["k"] > 2})),
    ]
    mended = [
        ("objects holding None", pd.DataFrame({"a": gaps(f["mass"])})),
        ("objects holding pd.NA", pd.DataFrame({"a": gaps(f["count"], missing=pd.NA)})),
        ("bool", pd.DataFrame({"a": f["k"] > 2})),
        ("boolean with pd.NA", pd.DataFrame({"a": pd.array(gaps(f["k"] > 2, missing=pd.NA), dtype="boolean")})),
        ("bools held as objects", pd.DataFrame({"a": (f["k"] > 2).astype(object)})),
    ]
    return plain, mended


def same(a, b):
    """Equal, NaN equal to NaN, and of the same type all the way down."""
    if a is b:  # pd.NA among the previews
        return True
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return bool(a == b) or (a != a and b != b)


def described(module, frame):
    meta = {c: {"type": "categorical" if c == "t" else "numerical"} for c in frame.columns}

    def run():
        return module.DataDescriber(frame).describe_onetype(meta)
    return run


# 4. Scatter charts -----------------------------------------------------------------

def scatter_cases(f):
    mass = f["mass"]
    plain = [
        ("float / float with NaN", pd.DataFrame({"x": mass, "y": f["with_nan"]})),
        ("int / float", pd.DataFrame({"x": f["count"], "y": mass})),
        ("dates / float", pd.DataFrame({"x": f["day"], "y": mass})),
        ("text / float", pd.DataFrame({"x": f["names"], "y": mass})),
        ("Float64 with pd.NA / float", pd.DataFrame({"x": pd.array(gaps(mass), dtype="Float64"), "y": mass})),
        ("numbers beside text (objects)", pd.DataFrame({"x": mass, "y": f["count"], "t": f["names"]}).astype(object)),
    ]
    mended = [
        ("durations / float", pd.DataFrame({"x": f["wait"], "y": mass})),
        ("Timedelta objects / float", pd.DataFrame({"x": f["wait"].astype(object), "y": mass})),
    ]
    return plain, mended


REPEATS = 3


def interleaved(label, builds):
    """Each ``(name, call)`` of ``builds`` called once (warm), then timed
    ``REPEATS`` times in rounds that alternate which build goes first, so that
    a shared machine's load falls on both alike; prints the best and the
    median of each and its traced peak.  A build that fails is said to, and
    not timed.  Returns the warm calls' results by name."""
    print("  %s" % label)
    results, times = {}, {}
    for name, call in builds:
        try:
            results[name] = call()
            times[name] = []
        except Exception as error:
            plt.close("all")
            print("    %-8s fails: %s" % (name, str(error).splitlines()[0][:90]))
    timed = [(name, call) for name, call in builds if name in times]
    for r in range(REPEATS):
        for name, call in (timed if r % 2 == 0 else timed[::-1]):
            start = time.perf_counter()
            call()
            times[name].append(time.perf_counter() - start)
    for name, call in timed:
        print("    %-8s best %6.3f s  median %6.3f s   traced peak %5.1f MB"
              % (name, min(times[name]), statistics.median(times[name]), traced_peak(call)))
    return results


def compare(label, before, after):
    results = interleaved(label, [("before", before), ("after", after)])
    if len(results) == 2:
        print("    identical: %s" % same(results["before"], results["after"]))
    return results


def after_only(label, before, after, describe=None):
    """A mended case: what the earlier build did (its failure, or what it drew
    when it drew less) and the current build's time."""
    results = interleaved(label, [("before", before), ("after", after)])
    if describe is not None:
        for name in results:
            print("    %-8s %s" % (name, describe(results[name])))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before-builds", required=True)
    parser.add_argument("--rows", type=int, default=4000)
    parser.add_argument("--before-commit", default=EARLIER_COMMIT)
    parser.add_argument("--repeats", type=int, default=3, help="calls timed per case and build")
    args = parser.parse_args()
    global REPEATS
    REPEATS = args.repeats
    path = glob.glob(os.path.join(args.before_builds, "**", "scoutplot.*.so"), recursive=True)[0]
    before = load_build(path, "scoutplot")
    warnings.simplefilter("ignore")
    plt.show = lambda *a, **k: None
    f = frames(args.rows)
    print("before: the build of %s; after: this tree; %d rows" % (args.before_commit, args.rows))
    print(load())

    def histogram(frame):
        return lambda m: m._HisDensityPlot(frame).plot(bins=20, feature_name="x", figsize=(6, 6))

    def bars_and_message(out):
        if "message" in out:
            return "message %s" % out["message"]
        return "%d bars, title %r" % (len(out["patches"]), out["labels"][2])

    print("1. Density histogram")
    plain, mended = histogram_cases(f)
    for label, frame in plain:
        compare(label, drawn(before, histogram(frame)), drawn(scoutplot_now, histogram(frame)))
    for label, frame in mended:
        after_only(label, drawn(before, histogram(frame)), drawn(scoutplot_now, histogram(frame)),
                   bars_and_message)

    def box(frame):
        return lambda m: m.BoxVerticalPlot(frame).plot("kind", "mass")

    print("2. Box charts")
    plain, mended = box_cases(f)
    for label, frame in plain:
        compare(label, drawn(before, box(frame)), drawn(scoutplot_now, box(frame)))
    for label, frame in mended:
        after_only(label, drawn(before, box(frame)), drawn(scoutplot_now, box(frame)),
                   lambda out: "ticks %s, %d boxes" % (out["ticks"][0], len(out["patches"])))

    print("3. describe_onetype")
    plain, mended = describe_cases(f)
    for label, frame in plain:
        compare(label, described(before, frame), described(scoutplot_now, frame))
    for label, frame in mended:
        after_only(label, described(before, frame), described(scoutplot_now, frame))

    def scatter(frame):
        return lambda m: m.ScatterPlot(frame).plot("x", "y")

    print("4. Scatter charts")
    plain, mended = scatter_cases(f)
    for label, frame in plain:
        compare(label, drawn(before, scatter(frame)), drawn(scoutplot_now, scatter(frame)))
    for label, frame in mended:
        after_only(label, drawn(before, scatter(frame)), drawn(scoutplot_now, scatter(frame)))
    print(load())


if __name__ == "__main__":
    main()
