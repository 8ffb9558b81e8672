"""What the region tables' printed bounds cost: a weak-spot analysis and the
printing of its table, before and after each bound was given the digits
that keep its rows, in one run.

    PYTHONPATH=. .venv/bin/python benchmarks/bench_region_table_cost.py --before DIR

``DIR`` holds an earlier build of ``frailscan*.so`` (for instance copied
from a checkout of the commit before the change); the current one is the
``vantrel`` this interpreter imports. A Ridge regression (its predictions
cost little beside the slicing) on 200,000 generated test rows of 5
features, as float64 and as float32 arrays; WeakSpot's histogram and tree
slicers on one feature and on a pair. Figures: the best of three seconds of
``diagnose`` (the analysis and the table) and of printing the table
(``to_string`` and the notebook's HTML), before and after.
"""

import argparse
import glob
import os
import sys

import numpy as np
from sklearn.linear_model import Ridge

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from goals import best_of  # noqa: E402
from other_build import load_build  # noqa: E402

ROWS = 200_000


def data(dtype):
    rng = np.random.default_rng(0)
    x = rng.normal(size=(2 * ROWS, 5))
    # values on a grid of thirds, as min-max scaling of small integers gives
    x[:, 1] = rng.integers(0, 16, 2 * ROWS) / 15
    y = x[:, 0] ** 2 + x[:, 1] + rng.normal(0, 0.3, 2 * ROWS)
    x = x.astype(dtype)
    return x[:ROWS], y[:ROWS], x[ROWS:], y[ROWS:]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before", required=True, help="directory of an earlier build of frailscan")
    args = parser.parse_args()
    from vantrel.diagnoser import frailscan as after

    before = load_build(glob.glob(os.path.join(args.before, "frailscan*.so"))[0], "frailscan")
    print("%-9s %-10s %-8s %22s %22s" % ("dtype", "method", "features", "diagnose before/after",
                                         "print before/after"))
    for dtype in ("float64", "float32"):
        train_x, train_y, test_x, test_y = data(dtype)
        model = Ridge().fit(train_x, train_y)
        for method in ("histogram", "tree"):
            for features in (("X0", None), ("X0", "X1")):
                row = []
                for module in (before, after):
                    spot = module.WeakSpot(model, method=method, threshold_ratio=1.0, min_support=20)
                    spot.fit(train_x, train_y, test_x, test_y)
                    seconds, out = best_of(lambda: spot.diagnose(feature_name0=features[0],
                                                              feature_name1=features[1]))
                    table = out["regions"]
                    printing = best_of(lambda: (table.to_string(), table._repr_html_()))[0] \
                        if not isinstance(table, str) else float("nan")
                    row.append((seconds, printing, 0 if isinstance(table, str) else len(table)))
                print("%-9s %-10s %-8s %9.3f / %-9.3f s %9.4f / %-9.4f s  (%d regions)"
                      % (dtype, method, "+".join(f for f in features if f), row[0][0], row[1][0], row[0][1],
                         row[1][1], row[1][2]))


if __name__ == "__main__":
    main()
