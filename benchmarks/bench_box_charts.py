"""The box charts over a level column of each kind, before and after, in one
process: the artists they draw and their time.

    PYTHONPATH=. .venv/bin/python benchmarks/bench_box_charts.py --before-builds DIR [--rows N]

``--before-builds``: a directory holding the scoutplot shared library of an
earlier build (e.g. ``git archive EARLIER_COMMIT | tar -x -C /tmp/before``,
then ``cmake -S /tmp/before -B /tmp/before/build -G Ninja`` and ``cmake
--build /tmp/before/build --target scoutplot``); ``--before-commit`` names it
in the output.

``BoxVerticalPlot`` of a float column (and ``BoxHorizontalPlot`` of some)
against a level column of N rows of each kind: float, int, bool,
``Int64``, ``boolean``, a category of text, object text, ``string`` and
dates, nothing missing; boxed numbers of ``Int64`` and ``Float64``; then the
missing values the earlier build drew already (NaN among floats and among
boxed numbers, None in text, NaN in a category, pd.NA in ``string``, None
among numbers in an object column, whose levels the earlier build named as
floats, "1.0"); last, the current build only where the earlier one fails, a
``boolean`` and an ``Int64`` level column holding pd.NA.  The charts take frames only (an array
is refused by name), so there is no array case.

Per case: the best of ``--repeats`` charts' time, the traced peak of one
more (tracemalloc), and whether the two builds drew the same artists (tick
texts, labels, title, every line's points, every box's outline and
colour).  Timings on a shared machine are noisy: the load average is
printed with them.
"""

import argparse
import glob
import os
import sys
import warnings

import matplotlib

matplotlib.use("Agg")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from matplotlib import pyplot as plt  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from goals import run_builds  # noqa: E402
from other_build import load_build  # noqa: E402

import vantrel.data.scoutplot as scoutplot_now  # noqa: E402

EARLIER_COMMIT = "0502522"


def load():
    return "load average %.1f %.1f %.1f on %d cores" % (os.getloadavg() + (os.cpu_count(),))


def level_frames(rows, seed=0):
    """(label, frame of a level column "kind" and a number column "mass")."""
    rng = np.random.default_rng(seed)
    k = rng.integers(0, 5, rows)
    gap = rng.uniform(size=rows) < 0.05
    mass = rng.normal(size=rows) + k
    names = np.array(["low", "mid", "high", "top", "max"])
    day = pd.Timestamp("2024-03-01") + pd.to_timedelta(k, "D")

    def frame(kind, numbers=mass):
        return pd.DataFrame({"kind": kind, "mass": numbers})
    plain = [
        ("float levels", frame(k + 0.5)),
        ("int levels", frame(k)),
        ("bool levels", frame(k > 2)),
        ("Int64 levels", frame(pd.array(k, dtype="Int64"))),
        ("boolean levels", frame(pd.array(k > 2, dtype="boolean"))),
        ("category of text", frame(pd.Categorical(names[k], categories=names))),
        ("object text", frame(names[k].astype(object))),
        ("string levels", frame(pd.array(names[k], dtype="string"))),
        ("dates", frame(day)),
        ("text, Int64 numbers", frame(names[k].astype(object), pd.array(k * 10, dtype="Int64"))),
        ("text, Float64 numbers", frame(names[k].astype(object), pd.array(mass, dtype="Float64"))),
    ]
    drawn_before = [
        ("float levels with NaN", frame(np.where(gap, np.nan, k + 0.5))),
        ("text with None", frame(np.where(gap, None, names[k].astype(object)))),
        ("category with NaN", frame(pd.Categorical(np.where(gap, None, names[k]), categories=names))),
        ("string with pd.NA", frame(pd.array(np.where(gap, None, names[k]), dtype="string"))),
        ("text, NaN among numbers", frame(names[k].astype(object), np.where(gap, np.nan, mass))),
        ("object numbers with None", frame(np.where(gap, None, k.astype(object)))),
    ]
    mended = [
        ("boolean with pd.NA", frame(pd.array(np.where(gap, None, k > 2), dtype="boolean"))),
        ("Int64 with pd.NA", frame(pd.array(np.where(gap, None, k), dtype="Int64"))),
    ]
    return plain, drawn_before, mended


def artists(ax):
    """What a box chart drew, as plain lists that compare with ==."""
    return {
        "ticks": [[t.get_text() for t in ax.get_xticklabels()], [t.get_text() for t in ax.get_yticklabels()]],
        "labels": [ax.get_xlabel(), ax.get_ylabel(), ax.get_title()],
        "lines": [line.get_xydata().tolist() for line in ax.lines],
        "boxes": [[p.get_path().vertices.tolist(), list(p.get_facecolor())] for p in ax.patches],
        "limits": [list(ax.get_xlim()), list(ax.get_ylim())],
    }


def box_chart(module, frame, horizontal):
    def run():
        if horizontal:
            module.BoxHorizontalPlot(frame).plot("mass", "kind")
        else:
            module.BoxVerticalPlot(frame).plot("kind", "mass")
        drawn = artists(plt.gcf().axes[0])
        plt.close("all")
        return drawn
    return run


REPEATS = 3


def report(label, builds):
    results = run_builds(label, builds, REPEATS, after_failure=lambda: plt.close("all"))
    if len(results) == 2:
        differ = [key for key in results["before"] if results["before"][key] != results["after"][key]]
        print("    artists identical: %s" % ("True" if not differ else "False, they differ in " + ", ".join(differ)))
        if "ticks" in differ:
            print("    ticks before %s, after %s" % (results["before"]["ticks"], results["after"]["ticks"]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before-builds", required=True)
    parser.add_argument("--rows", type=int, default=4000)
    parser.add_argument("--before-commit", default=EARLIER_COMMIT)
    parser.add_argument("--repeats", type=int, default=3, help="charts timed per case, the best reported")
    args = parser.parse_args()
    global REPEATS
    REPEATS = args.repeats
    path = glob.glob(os.path.join(args.before_builds, "**", "scoutplot.*.so"), recursive=True)[0]
    before = load_build(path, "scoutplot")
    warnings.simplefilter("ignore")
    plain, drawn_before, mended = level_frames(args.rows)
    print("before: the build of %s; after: this tree" % args.before_commit)
    print(load())
    print("1. Box charts of %d rows, nothing missing" % args.rows)
    for label, frame in plain:
        report(label, [("before", box_chart(before, frame, False)), ("after", box_chart(scoutplot_now, frame, False))])
    for label, frame in plain[:1] + plain[5:7]:
        report(label + ", horizontal", [("before", box_chart(before, frame, True)),
                                        ("after", box_chart(scoutplot_now, frame, True))])
    print("2. Missing values the earlier build drew")
    for label, frame in drawn_before:
        report(label, [("before", box_chart(before, frame, False)), ("after", box_chart(scoutplot_now, frame, False))])
    print("3. Missing levels the earlier build failed on")
    for label, frame in mended:
        for horizontal in (False, True):
            report(label + (", horizontal" if horizontal else ""),
                   [("before", box_chart(before, frame, horizontal)),
                    ("after", box_chart(scoutplot_now, frame, horizontal))])
    print(load())


if __name__ == "__main__":
    main()
