"""How many regions of the region tables name other rows, read as printed,
than the rows the table counts; and what showing a large table costs.

Runs every method of WeakSpot (histogram, hdr, tree, xgb), OverFit and
UnderFit (histogram, tree) over the numerical features of scikit-learn's
bundled tables (diabetes, breast cancer, wine, iris, digits), one feature at
a time and over pairs of neighbouring features, on min-max and on standard
scaling as DataSet.preprocessing does them.  Each region table is read back
as a person reads it, in these views:

- table: the table as printed (``to_string``);
- sorted: the table sorted by each bound column, both ways, and renumbered
  (``t.sort_values(c).reset_index(drop=True)``), as printed;
- row: each region alone, ``t.iloc[k]`` of the table and ``t.loc[k]`` of
  its first sorted-and-renumbered variant;
- column: each bound column alone (``t[c]``), a region's box read from the
  columns' lines of its label.

The printed bounds are read back as numbers and the test rows and the
training rows they select with the interval rule (lb <= v < ub, <= ub under
"name]") are compared with the region's "#Test" and "#Train".

Then the cost of showing a table of 2,500 regions (``repr`` and the
notebook's HTML, pandas showing 10 of its rows) against the same frame as a
plain DataFrame, best of five.

"Before" is an earlier build of the two engine modules (``--before DIR``
holding frailscan*.so and gapprobe*.so, for instance copied from a checkout
of the starting commit), loaded beside the current one through
other_build.py.

    .venv/bin/python benchmarks/bench_region_text.py --before DIR [--features 8]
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
from sklearn.linear_model import Ridge

from vantrel.diagnoser import frailscan, gapprobe
from vantrel.workflow import DataSet

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from goals import best_of, report  # noqa: E402
from other_build import load_build  # noqa: E402

TABLES = {"diabetes": "Regression", "breast_cancer": "Classification", "wine": "Classification",
          "iris": "Classification", "digits": "Classification"}
ENGINES = [("WeakSpot", m) for m in ("histogram", "hdr", "tree", "xgb")] + \
          [(cls, m) for cls in ("OverFit", "UnderFit") for m in ("histogram", "tree")]
VIEWS = ("table", "sorted", "row", "column")
WIDE = {"display.width": 100000, "display.max_columns": None, "display.max_rows": None}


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


def with_options(fn):
    with pd.option_context(*[v for kv in WIDE.items() for v in kv]):
        return fn()


def frame_cells(table):
    """Per printed line of a table, its cells by header."""
    lines = with_options(table.to_string).splitlines()
    header = lines[0].split()
    return [dict(zip(header, line.split()[1:])) for line in lines[1:]]


def series_cells(series):
    """A printed Series' lines as label -> text."""
    out = {}
    for line in with_options(lambda: repr(series)).splitlines():
        if line.startswith("Name:") or line.startswith("dtype:"):
            break
        label, text = line.split()
        out[label] = text
    return out


def rows_in(x, box):
    inside = np.ones(len(x), dtype=bool)
    for j, lo, hi, closed in box:
        v = x[:, j]
        inside &= (v >= lo) & ((v <= hi) if closed else (v < hi))
    return inside


def names_other_rows(cells, features, columns, counts, test_x, train_x):
    """(other test rows, other training rows) of one region read from its
    printed bound texts ``cells``."""
    box = []
    for f, j in zip(features, columns):
        opened, closed = cells.get(f + ")", "NaN"), cells.get(f + "]", "NaN")
        upper = closed if opened == "NaN" else opened
        box.append((j, float(cells["[" + f]), float(upper), opened == "NaN"))
    return (rows_in(test_x, box).sum() != counts[0], rows_in(train_x, box).sum() != counts[1])


def views(table):
    """(view, cells, original row position) of every region in every view."""
    table = table.copy()
    n = len(table)
    for k, cells in enumerate(frame_cells(table)):
        yield "table", cells, k
    bounds = [c for c in table.columns if c[0] == "[" or c[-1] in ")]"]
    first = None
    for c in bounds:
        for ascending in (True, False):
            order = np.argsort(table[c].to_numpy(), kind="stable")
            if not ascending:
                order = order[::-1]
            ordered = table.iloc[order].reset_index(drop=True)
            first = (ordered, order) if first is None else first
            for i, cells in enumerate(frame_cells(ordered)):
                yield "sorted", cells, order[i]
    for k in range(n):
        yield "row", series_cells(table.iloc[k]), k
    ordered, order = first
    for i in range(n):
        yield "row", series_cells(ordered.loc[i]), order[i]
    alone = {c: series_cells(table[c]) for c in bounds}
    for k in range(n):
        yield "column", {c: alone[c][str(table.index[k])] for c in bounds}, k


def run(modules, data, task, features):
    model = model_of(data, task)
    names = list(data.feature_names)
    test_x = np.asarray(data.test_x, dtype=float)
    train_x = np.asarray(data.train_x, dtype=float)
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
            columns = [names.index(f) for f in fs]
            counts = list(zip(table["#Test"], table["#Train"]))
            for view, cells, k in views(table):
                test_other, train_other = names_other_rows(cells, fs, columns, counts[k], test_x, train_x)
                t = totals.setdefault(view, [0, 0, 0, 0])
                t[0] += 1
                t[1] += test_other or train_other
                t[2] += test_other
                t[3] += train_other
    return totals


def large_table(module):
    """A weak-spot table of about 2,500 regions: a deep tree slicer on a
    pair of 100,000 generated rows."""
    rng = np.random.default_rng(0)
    x = rng.normal(size=(200_000, 3))
    y = np.sin(3 * x[:, 0]) * x[:, 1] + rng.normal(0, 0.3, len(x))
    model = Ridge().fit(x[:100_000], y[:100_000])
    spot = module.WeakSpot(model, method="tree", max_depth=13, min_support=2, threshold_ratio=1.0)
    spot.fit(x[:100_000], y[:100_000], x[100_000:], y[100_000:])
    with contextlib.redirect_stdout(io.StringIO()):
        table = spot.diagnose(feature_name0="X0", feature_name1="X1")["regions"]
    return table.iloc[:2500]


def display_cost(table):
    """Seconds of repr and of the notebook's HTML of ``table`` and of the same
    frame as a plain DataFrame (best of five), pandas' display options."""
    plain = pd.DataFrame(table).copy()
    shown = best_of(lambda: (repr(table), table._repr_html_()), 5)[0]
    own = best_of(lambda: (repr(plain), plain._repr_html_()), 5)[0]
    return shown, own


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--before", required=True, help="directory of an earlier build of frailscan and gapprobe")
    parser.add_argument("--features", type=int, default=8, help="features per table (and as many pairs)")
    parser.add_argument("--tables", nargs="*", default=list(TABLES))
    args = parser.parse_args()

    current = {"WeakSpot": frailscan, "OverFit": gapprobe, "UnderFit": gapprobe}
    fs = load_build(glob.glob(os.path.join(args.before, "frailscan*.so"))[0], "frailscan")
    gp = load_build(glob.glob(os.path.join(args.before, "gapprobe*.so"))[0], "gapprobe")
    before = {"WeakSpot": fs, "OverFit": gp, "UnderFit": gp}
    print("regions whose printed bounds name other test or training rows than the rows counted")
    print("(before: build in %s)" % args.before)
    grand = {}
    for strategy in ("minmax", "standard"):
        for name in args.tables:
            t0 = time.perf_counter()
            data = prepared(name, strategy)
            task = TABLES[name]
            numeric = [f for f, kind in zip(data.feature_names, data.feature_types) if kind == "numerical"]
            chosen = numeric[:args.features]
            features = [(f,) for f in chosen] + [tuple(p) for p in zip(chosen, chosen[1:])][:args.features]
            row = []
            for label, modules in (("before", before), ("after", current)):
                totals = run(modules, data, task, features)
                for view, t in totals.items():
                    g = grand.setdefault((strategy, label, view), [0, 0, 0, 0])
                    for i in range(4):
                        g[i] += t[i]
                row.append("%s %d/%d" % (label, sum(t[1] for t in totals.values()),
                                         sum(t[0] for t in totals.values())))
            print("%-9s %-14s %s   [%.0fs]" % (strategy, name, "   ".join(row), time.perf_counter() - t0))
    print()
    print("%-9s %-7s %-7s %26s %12s %12s" % ("scaling", "build", "view", "regions naming other rows",
                                             "other test", "other train"))
    wrong_after = 0
    for strategy in ("minmax", "standard"):
        for label in ("before", "after"):
            for view in VIEWS:
                n, other, test_other, train_other = grand.get((strategy, label, view), [0, 0, 0, 0])
                if label == "after":
                    wrong_after += other
                print("%-9s %-7s %-7s %12d of %5d (%4.1f%%) %12d %12d"
                      % (strategy, label, view, other, n, 100.0 * other / max(n, 1), test_other, train_other))
    print()
    print("showing a table of 2,500 regions (repr and notebook HTML), against a plain DataFrame")
    ratios = {}
    for label, module in (("before", fs), ("after", frailscan)):
        table = large_table(module)
        shown, own = display_cost(table)
        ratios[label] = shown / own
        print("%-7s %d regions: %.4f s, plain %.4f s, ratio %.1f" % (label, len(table), shown, own, ratios[label]))
    print()
    report([("every region of every view names exactly its test and training rows", wrong_after == 0),
            ("a 2,500-region table displays within twice a plain DataFrame's time", ratios["after"] <= 2.0)])


if __name__ == "__main__":
    main()
