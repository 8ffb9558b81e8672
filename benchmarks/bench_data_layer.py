"""The data set's own steps at 10^5 rows x 50 columns (40 numerical, 8
categorical of which 4 hold text, a numerical target): construction,
summary, preparation, scaling and the split with its folds, next to the
pandas calls they build on.

    .venv/bin/python benchmarks/bench_data_layer.py [repeats]
"""

import sys
import timeit

import numpy as np
import pandas as pd

from vantrel.workflow import DataSet

ROWS = 100_000


def make_frame(rows=ROWS, seed=0):
    rng = np.random.default_rng(seed)
    cols = {"num%02d" % j: rng.normal(size=rows) for j in range(40)}
    for j in range(4):
        cols["code%d" % j] = rng.integers(0, 5, rows)
        cols["text%d" % j] = rng.choice(["red", "green", "blue", "grey"], rows)
    cols["num00"][rng.choice(rows, 500, replace=False)] = np.nan
    cols["flag"] = rng.integers(0, 2, rows)
    cols["target"] = rng.normal(size=rows)
    return pd.DataFrame(cols)


def best(fn, repeats):
    return min(timeit.repeat(fn, number=1, repeat=repeats))


def main(repeats=3):
    frame = make_frame()
    assert frame.shape == (ROWS, 50)
    ds = DataSet(frame)

    def prepare():
        ds.data_prepare(inactive_feature=["flag"], target_feature="target", task_type="Regression")

    prepare()
    steps = [
        ("construction", lambda: DataSet(frame)),
        ("summary()", ds.summary),
        ("data_prepare", prepare),
        ("preprocessing minmax", lambda: ds.preprocessing(normalize_strategy="minmax")),
        ("prepare_splits 0.2 / 5 folds", lambda: ds.prepare_splits(test_ratio=0.2, cv_fold=5, random_state=0)),
    ]
    reference = [
        ("pandas describe()", lambda: frame.describe(include="all")),
        ("pandas to_numpy()", frame.to_numpy),
    ]
    print("%d rows x %d columns, best of %d" % (frame.shape + (repeats,)))
    for label, fn in steps + reference:
        print("  %-30s %8.3f s" % (label, best(fn, repeats)))
    print("  %-30s %8.3f s" % ("train_x read", best(lambda: ds.train_x, repeats)))


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 3)
