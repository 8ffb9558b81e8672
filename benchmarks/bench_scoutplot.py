"""DataDescriber on 10^5 rows by 50 mixed columns, and the stacked-bar count
table, each against the same algorithm written in Python on the same data.

    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_scoutplot.py [repeats]

The module runs its row loops natively (the numeric-column test, missing
counts, median and quartiles of the present values, the pair counts of the
stacked bars) and calls numpy, pandas and scipy for the rest; the Python
versions below make the same library calls and loop over the rows with
numpy.  Both must give identical results (the kernel densities, which the
module evaluates natively with scipy's arithmetic, within 1e-10 relative),
and the module must be at least 4x faster.
Times are wall-clock and process CPU seconds (the CPU time includes the
worker threads of the linear-algebra library), best of the repeats.
"""

import math
import sys
import time
import warnings

import matplotlib

matplotlib.use("Agg")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from matplotlib import pyplot as plt  # noqa: E402
from scipy.stats import gaussian_kde  # noqa: E402

from vantrel.data.scoutplot import DataDescriber, StackbarPlot  # noqa: E402
from vantrel.data.utils import auto_type_classification  # noqa: E402

ROWS = 100_000


def mixed_frame(rows=ROWS, seed=0):
    """50 columns: 25 floats (5 with missing entries, 1 constant), 10 integer
    columns (codes and counts), 10 text columns (2 with missing entries) and
    5 boolean columns."""
    rng = np.random.RandomState(seed)
    cols = {}
    for j in range(25):
        x = rng.normal(loc=j, scale=1 + j % 4, size=rows)
        if j % 5 == 0:
            x[rng.rand(rows) < 0.05] = np.nan
        cols[f"f{j}"] = x
    cols["f24"] = np.full(rows, 2.5)
    for j in range(10):
        cols[f"i{j}"] = rng.randint(0, 6 if j < 5 else 5000, size=rows)
    words = np.array([f"w{k:02d}" for k in range(40)], dtype=object)
    for j in range(10):
        t = words[rng.randint(0, 5 + 3 * j, size=rows)].copy()
        if j < 2:
            t[rng.rand(rows) < 0.02] = None
        cols[f"t{j}"] = pd.Series(t, dtype=object)
    for j in range(5):
        cols[f"b{j}"] = rng.rand(rows) < 0.3 + 0.1 * j
    return pd.DataFrame(cols)


# The same algorithm in Python -------------------------------------------------

def py_levels(column):
    try:
        return np.unique(column, return_counts=True)
    except Exception:
        present = column[~column.isna()]
        return np.unique(present.astype(str), return_counts=True)


def py_bar_array(values, counts):
    try:
        return np.concatenate([values.reshape(1, -1), counts.reshape(1, -1)], axis=0)
    except TypeError:
        return np.concatenate([values.astype(object).reshape(1, -1), counts.astype(object).reshape(1, -1)], axis=0)


def py_histogram(x, unique_num):
    """Three-bin-count histogram data, three density evaluations as written."""
    if x.shape[0] == 0:
        return {k: {"height": [], "mid": [], "density": []} for k in ("10", "15", "20")}
    one_value = x.min() == x.max()
    record, kde = {}, None if one_value else gaussian_kde(x.astype(float))
    for key, fixed in (("10", 10), ("15", 15), ("20", 20)):
        bins = 1 if one_value else (unique_num if unique_num < 30 else fixed)
        heights, edges = np.histogram(x, bins=bins, density=True)
        mids = [(edges[i + 1] + edges[i]) / 2 for i in range(bins)]
        record[key] = {"height": heights.tolist(), "mid": mids,
                       "density": [] if kde is None else kde(np.array(mids)).tolist()}
    return record


def py_top5(values, counts):
    return [values[np.argsort(counts)[-5:][::-1]].tolist(), np.sort(counts)[-5:][::-1].tolist()]


def py_empty_histogram():
    return {k: {"height": [], "mid": [], "density": []} for k in ("10", "15", "20")}


def py_as_number(column):
    if isinstance(column.dtype, np.dtype) and column.dtype.kind != "O":
        return column
    return pd.Series(np.array(column.tolist()), index=column.index, name=column.name)


def py_order_statistics(present):
    values = np.asarray(present.to_numpy(), dtype=float) if present.dtype == object else present.to_numpy()
    if len(values) == 0:
        return np.float64(np.nan), [np.float64(np.nan)] * 3
    return np.median(values), [np.quantile(values, q) for q in (0.25, 0.5, 0.75)]


def py_preview(rows):
    """The rows as nested lists, a column of objects showing each missing
    marker (None here) as NaN, as the describer reads such a column."""
    values = rows.to_numpy(dtype=object, copy=True)
    for j, dtype in enumerate(rows.dtypes):
        if dtype == object:
            values[pd.isna(values[:, j]), j] = np.nan
    return values.tolist()


def py_describe(frame):
    n = frame.shape[0]
    half = n // 2
    summary = {"preview": {
        "head": py_preview(frame.iloc[0:20]),
        "mid": py_preview(frame.iloc[max(half - 10, 0):half + 10]),
        "tail": py_preview(frame.iloc[-20:]),
    }}
    features = {}
    for i, name in enumerate(frame.columns):
        column = frame.iloc[:, i]
        rec = {"signal": "normal", "categorical": {}, "numerical": {}, "id": i}
        rec["type"] = auto_type_classification(column)
        missing = int(column.isna().sum())
        if not np.issubdtype(np.array(column.tolist()).dtype, np.number):
            values, counts = py_levels(column)
            rec["categorical"] = {"count": len(column), "missing": missing, "unique": len(values),
                                  "top5": py_top5(values, counts),
                                  "bar_plot": py_bar_array(values, counts).tolist()}
            num = {"count": len(column), "unique": len(values), "missing": missing}
            num.update({k: [] for k in ("min", "max", "std", "median", "mean", "quantile")})
            num["histogram"] = py_empty_histogram()
            num["box_plot"] = []
            rec["numerical"] = num
        else:
            column = py_as_number(column)
            stats = [np.min(column), np.max(column), np.mean(column), np.std(column)]
            values, counts = np.unique(column, return_counts=True)
            present = column.dropna() if missing else column
            median, quantiles = py_order_statistics(present)
            nan_levels = int(pd.isna(values).sum()) if missing else 0
            rec["numerical"] = {
                "count": len(column), "unique": len(values), "missing": missing,
                "min": stats[0], "max": stats[1], "std": stats[3], "median": median, "mean": stats[2],
                "quantile": quantiles,
                "histogram": py_histogram(present, len(values) - nan_levels),
            }
            # NaN keeps its bar and its count, but is no level of its own.
            rec["categorical"] = {"count": len(present), "missing": missing, "unique": len(values) - nan_levels,
                                  "top5": py_top5(values, counts),
                                  "bar_plot": py_bar_array(values, counts).tolist()}
        features[name] = rec
    summary["features"] = features
    return ("False", "", summary, "describe")


def py_levels_of(column):
    missing = pd.isna(column)
    if column.dtype != object or not missing.any():
        return np.unique(column)
    first = np.flatnonzero(missing)[0]
    return np.concatenate([np.unique(column[~missing]), column[first:first + 1]])


def py_stack_counts(bar_column, stack_column):
    """One row per stacking level that has rows in the bars: a missing
    stacking value falls in no segment, so it has no row."""
    bar_levels = py_levels_of(bar_column)
    stack_levels = np.unique(stack_column[~pd.isna(stack_column)])
    table = np.array([[np.sum((stack_column == s) & (bar_column == b)) for b in bar_levels]
                      for s in stack_levels])
    return table[table.sum(axis=1) > 0]


# ------------------------------------------------------------------------------

# The module evaluates the kernel density natively with scipy's arithmetic;
# its values agree with scipy's to this relative tolerance, every other
# number exactly.
DENSITY_KEYS = ("density", "density_y")
DENSITY_TOLERANCE = 1e-10


def same(a, b, rel_tol=0.0):
    """Equal (densities within DENSITY_TOLERANCE), NaN equal to NaN, and of the same type."""
    if isinstance(a, dict):
        return isinstance(b, dict) and list(a) == list(b) and all(
            same(a[k], b[k], DENSITY_TOLERANCE if k in DENSITY_KEYS else rel_tol) for k in a)
    if isinstance(a, (list, tuple)):
        return type(a) is type(b) and len(a) == len(b) and all(same(x, y, rel_tol) for x, y in zip(a, b))
    if type(a) is not type(b):
        return False
    if isinstance(a, (float, np.floating)) and math.isnan(a):
        return math.isnan(b)
    if rel_tol and isinstance(a, float):
        return math.isclose(a, b, rel_tol=rel_tol, abs_tol=0.0)
    return a == b


def first_difference(a, b, path="", rel_tol=0.0):
    """The path of the first place where `same` finds a and b apart, with both
    values there, or None when they agree."""
    if isinstance(a, dict) and isinstance(b, dict) and list(a) == list(b):
        for k in a:
            found = first_difference(a[k], b[k], f"{path}/{k}",
                                     DENSITY_TOLERANCE if k in DENSITY_KEYS else rel_tol)
            if found:
                return found
        return None
    if isinstance(a, (list, tuple)) and type(a) is type(b) and len(a) == len(b):
        for i, (x, y) in enumerate(zip(a, b)):
            found = first_difference(x, y, f"{path}[{i}]", rel_tol)
            if found:
                return found
        return None
    return None if same(a, b, rel_tol) else (path or "/", a, b)


def best_of(repeats, run):
    """Best wall-clock and CPU seconds over the repeats, and the last result.
    CPU time counts the library's worker threads too."""
    wall, cpu, result = math.inf, math.inf, None
    for _ in range(repeats):
        w, c = time.perf_counter(), time.process_time()
        result = run()
        wall, cpu = min(wall, time.perf_counter() - w), min(cpu, time.process_time() - c)
    return wall, cpu, result


def main(repeats=3):
    frame = mixed_frame()
    print(f"frame: {frame.shape[0]} rows x {frame.shape[1]} columns; seconds, best of {repeats}")
    describer = DataDescriber(frame)
    meta = {c: {"type": auto_type_classification(frame[c])} for c in frame.columns}

    w_ours, c_ours, ours = best_of(repeats, describer.describe)
    w_py, c_py, theirs = best_of(repeats, lambda: py_describe(frame))
    identical = same(ours, theirs)
    print(f"describe            ours wall {w_ours:6.2f} cpu {c_ours:6.2f}   python wall {w_py:6.2f} "
          f"cpu {c_py:6.2f}   speed-up (wall) {w_py / w_ours:4.2f}x   identical {identical}")
    if not identical:
        path, a, b = first_difference(ours, theirs)
        print(f"  first difference at {path}: ours {a!r:.200}  python {b!r:.200}")
    for name, run in (("describe_onetype", lambda: describer.describe_onetype(meta)),
                      ("scoutplot_describe", describer.scoutplot_describe)):
        w, c, _ = best_of(repeats, run)
        print(f"{name:<19} ours wall {w:6.2f} cpu {c:6.2f}")

    rng = np.random.RandomState(1)
    pairs = pd.DataFrame({"a": rng.randint(0, 30, ROWS), "b": rng.randint(0, 30, ROWS).astype(float),
                          "t": np.array([f"k{k}" for k in range(25)], dtype=object)[rng.randint(0, 25, ROWS)]})
    pairs.loc[::50, "b"] = np.nan
    chart = StackbarPlot(pairs)
    plt.show = lambda *a, **k: None
    col = {name: chart.data[name].to_numpy(dtype=object) for name in chart.data.columns}

    def stacked(x, y):
        chart.plot(x, y)
        heights = np.array([[p.get_height() for p in c.patches] for c in plt.gca().containers])
        plt.close("all")
        return heights

    warnings.simplefilter("ignore")
    for x, y in (("a", "b"), ("t", "a")):
        w_chart, _, heights = best_of(repeats, lambda: stacked(x, y))
        w_counts, _, table = best_of(repeats, lambda: py_stack_counts(col[x], col[y]))
        same_table = bool(np.array_equal(heights, table))
        if not same_table:
            print(f"  chart heights {heights.shape}, python table {table.shape}")
        identical = identical and same_table
        print(f"stacked bars {x} by {y}: whole chart ours wall {w_chart:6.2f}   python count table alone "
              f"wall {w_counts:6.2f}   identical {same_table}")
    return identical


if __name__ == "__main__":
    ok = main(int(sys.argv[1]) if len(sys.argv) > 1 else 3)
    sys.exit(0 if ok else 1)
