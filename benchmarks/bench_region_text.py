"""How many regions of the region tables name other test rows, read as
printed, than the rows the table counts.

Runs every method of WeakSpot (histogram, hdr, tree, xgb), OverFit and
UnderFit (histogram, tree) over the numerical features of scikit-learn's
bundled tables (diabetes, breast cancer, wine, iris, digits), one feature at
a time and over pairs of neighbouring features, on min-max and on standard
scaling as DataSet.preprocessing does them.  Each region table is printed
(``to_string``), the printed bounds are read back as numbers and the test
rows they select with the interval rule (lb <= v < ub, <= ub under "name]")
are compared with the rows of the region the engine counted.

"Before" is an earlier build of the two engine modules (``--before DIR``
holding frailscan*.so and gapprobe*.so, for instance copied from a checkout
of the starting commit), loaded beside the current one through
other_build.py; without it, the current engine's regions are printed as
pandas prints the exact bounds (six decimals), which is what the earlier
tables showed.

    .venv/bin/python benchmarks/bench_region_text.py [--before DIR] [--features 8]
"""

import argparse
import contextlib
import glob
import io
import os
import sys
import time
import warnings

import numpy as np
import pandas as pd
from sklearn import datasets
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor

from vantrel.diagnoser import frailscan, gapprobe
from vantrel.workflow import DataSet

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from other_build import load_build  # noqa: E402

TABLES = {"diabetes": "Regression", "breast_cancer": "Classification", "wine": "Classification",
          "iris": "Classification", "digits": "Classification"}
ENGINES = [("WeakSpot", m) for m in ("histogram", "hdr", "tree", "xgb")] + \
          [(cls, m) for cls in ("OverFit", "UnderFit") for m in ("histogram", "tree")]


def load_table(name):
    frame = getattr(datasets, "load_" + name)(as_frame=True).frame
    if name == "digits":
        # the pixels of the middle rows: 17 levels each, many ties
        frame = frame[["pixel_3_%d" % j for j in range(2, 6)] + ["pixel_4_%d" % j for j in range(2, 6)]
                      + ["target"]]
    if TABLES[name] == "Classification" and frame["target"].nunique() > 2:
        # the workflow takes two classes: one class against the others
        frame = frame.assign(target=(frame["target"] == (frame["target"].max() // 2)).astype(int))
    # whitespace-free names, so that the printed table splits into its cells
    return frame.rename(columns=lambda c: str(c).replace(" ", "_"))


def prepared(name, strategy):
    data = DataSet(load_table(name), name=name)
    data.data_prepare(target_feature="target", task_type=TABLES[name])
    data.preprocessing(strategy)
    data.prepare_splits(0.2, 5, 0)
    return data


def model_of(data, task):
    cls = RandomForestRegressor if task == "Regression" else RandomForestClassifier
    return cls(n_estimators=30, max_depth=8, random_state=0, n_jobs=1).fit(data.train_x, data.train_y)


def printed_cells(table):
    with pd.option_context("display.width", 100000, "display.max_columns", None, "display.max_rows", None):
        lines = table.to_string().splitlines()
    header = lines[0].split()
    return [dict(zip(header, line.split()[1:])) for line in lines[1:]]


def rows_in(x, box):
    inside = np.ones(len(x), dtype=bool)
    for j, lo, hi, closed in box:
        v = x[:, j]
        inside &= (v >= lo) & ((v <= hi) if closed else (v < hi))
    return inside


def decimals(text):
    return len(text.split(".", 1)[1]) if "." in text else 0


def compare(engine, table, names, features, test_x):
    """(regions, regions naming other rows, of which read as empty, bounds
    printed with more than six decimals)."""
    diag = engine.diag
    stats = getattr(diag, "weak_region_stats", None)
    if stats is None:
        stats = diag.detected_region_stats
    ends = diag._closed_ends
    columns = [names.index(f) for f in features]
    other = empty = longer = 0
    for k, cells in enumerate(printed_cells(table)):
        record = stats[k]
        exact, printed = [], []
        for i, (f, j) in enumerate(zip(features, columns)):
            closed = bool(ends[k][i])
            exact.append((j, record["lb%d" % (i + 1)], record["ub%d" % (i + 1)], closed))
            upper = cells[f + "]"] if closed else cells[f + ")"]
            printed.append((j, float(cells["[" + f]), float(upper), closed))
            longer += (decimals(cells["[" + f]) > 6) + (decimals(upper) > 6)
        counted, read = rows_in(test_x, exact), rows_in(test_x, printed)
        assert counted.sum() == int(cells["#Test"]), (features, cells)
        if (counted != read).any():
            other += 1
            empty += not read.any()
    return len(stats), other, empty, longer


def as_printed_before(table, engine):
    """The table as pandas printed the exact bounds: the current table with
    the records' own bounds put back."""
    diag = engine.diag
    stats = getattr(diag, "weak_region_stats", None)
    if stats is None:
        stats = diag.detected_region_stats
    frame = pd.DataFrame(table).copy()
    names = list(frame.columns)
    bound_at = [j for j, c in enumerate(names) if c.startswith("[") or c.endswith(")") or c.endswith("]")]
    feature_no = 0
    for j in bound_at:
        if names[j].startswith("["):
            feature_no += 1
            key = "lb%d" % feature_no
        else:
            key = "ub%d" % feature_no
        values = np.array([float(r[key]) for r in stats])
        frame.iloc[:, j] = np.where(frame.iloc[:, j].isna(), np.nan, values)
    return frame


def run(modules, data, task, features, before_reading):
    model = model_of(data, task)
    names = list(data.feature_names)
    test_x = np.asarray(data.test_x, dtype=float)
    totals = {}
    for cls, method in ENGINES:
        engine = getattr(modules[cls], cls)(model, feature_names=names, threshold_ratio=1.1, method=method,
                                            min_support=10)
        engine.fit(data.train_x, data.train_y, data.test_x, data.test_y)
        for fs in features:
            with contextlib.redirect_stdout(io.StringIO()), warnings.catch_warnings():
                warnings.simplefilter("ignore")
                table = engine.diagnose(*fs)["regions"]
            if isinstance(table, str):
                continue
            if before_reading:
                table = as_printed_before(table, engine)
            got = compare(engine, table, names, fs, test_x)
            key = (cls, method)
            totals[key] = tuple(a + b for a, b in zip(totals.get(key, (0, 0, 0, 0)), got))
    return totals


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--before", help="directory of an earlier build of frailscan and gapprobe")
    parser.add_argument("--features", type=int, default=8, help="features per table (and as many pairs)")
    parser.add_argument("--tables", nargs="*", default=list(TABLES))
    args = parser.parse_args()

    current = {"WeakSpot": frailscan, "OverFit": gapprobe, "UnderFit": gapprobe}
    if args.before:
        fs = load_build(glob.glob(os.path.join(args.before, "frailscan*.so"))[0], "frailscan")
        gp = load_build(glob.glob(os.path.join(args.before, "gapprobe*.so"))[0], "gapprobe")
        before = {"WeakSpot": fs, "OverFit": gp, "UnderFit": gp}
    else:
        before = current
    print("regions whose printed bounds name other test rows than the rows counted")
    print("(before: %s)" % ("build in " + args.before if args.before else "the exact bounds at six decimals"))
    grand = {}
    for strategy in ("minmax", "standard"):
        for name in args.tables:
            t0 = time.perf_counter()
            data = prepared(name, strategy)
            task = TABLES[name]
            numeric = [f for f, kind in zip(data.feature_names, data.feature_types) if kind == "numerical"]
            chosen = numeric[:args.features]
            features = [(f,) for f in chosen] + [tuple(p) for p in zip(chosen, chosen[1:])][:args.features]
            was = run(before, data, task, features, before_reading=not args.before)
            now = run(current, data, task, features, before_reading=False)
            row = []
            for label, totals in (("before", was), ("after", now)):
                n, other, empty, longer = (sum(v[i] for v in totals.values()) for i in range(4))
                g = grand.setdefault((strategy, label), [0, 0, 0, 0, 0])
                g[0] += n
                g[1] += other
                g[2] += empty
                g[3] += other > 0
                g[4] += longer
                row.append("%s %d/%d (%d empty)" % (label, other, n, empty))
            print("%-9s %-14s %s   [%.0fs]" % (strategy, name, "   ".join(row), time.perf_counter() - t0))
    print()
    for strategy in ("minmax", "standard"):
        for label in ("before", "after"):
            n, other, empty, tables, longer = grand[(strategy, label)]
            print("%-9s %-7s %4d of %4d regions (%.1f%%) name other rows, %d read as empty, in %d of %d tables;"
                  " %d bounds printed with more than six decimals"
                  % (strategy, label, other, n, 100.0 * other / max(n, 1), empty, tables, len(args.tables), longer))


if __name__ == "__main__":
    main()
