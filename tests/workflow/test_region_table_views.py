"""Every view of a region table names, by its printed bounds, the test rows
and the training rows the table counts.

A bound's text depends on its exact value, its side and its feature's rows
only, so a table sorted and renumbered any way, one region alone
(``t.iloc[k]``, ``t.loc[k]``) and one bound column alone print the same text
for the same bound.  The tables come from a generated class-size survey
through the data set's scaling, as a user gets them: integer levels that
min-max and standard scaling put where six decimals fall between rows."""

import contextlib
import io
import os
import pickle
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression

from vantrel.diagnoser import frailscan, gapprobe
from vantrel.workflow import DataSet

WIDE = ("display.width", 100000, "display.max_columns", None, "display.max_rows", None)


def survey(seed=0, n=2000):
    """Class size, teacher's years and family income against a test score
    that is noisier in classes far from 25 pupils."""
    rng = np.random.default_rng(seed)
    size = rng.integers(12, 41, n).astype(float)
    years = rng.integers(0, 31, n).astype(float)
    income = np.round(rng.lognormal(3, 0.4, n), 1)
    y = 60 - 0.3 * size + 0.2 * years + 0.1 * income + rng.normal(0, 1 + 0.2 * np.abs(size - 25), n)
    return pd.DataFrame({"size": size, "years": years, "income": income, "score": y})


@pytest.fixture(scope="module")
def surveys():
    made = {}

    def get(strategy, seed=0):
        if (strategy, seed) not in made:
            data = DataSet(survey(seed))
            data.data_prepare(target_feature="score", task_type="Regression")
            data.preprocessing(strategy)
            data.prepare_splits(0.2, 5, 0)
            model = LinearRegression().fit(data.train_x, data.train_y)
            made[strategy, seed] = data, model
        return made[strategy, seed]

    return get


def region_table(surveys, strategy, features, front="WeakSpot", method="tree", seed=0):
    data, model = surveys(strategy, seed)
    module = frailscan if front == "WeakSpot" else gapprobe
    settings = dict(max_depth=6, min_support=2) if method == "tree" else dict(min_support=5)
    engine = getattr(module, front)(model, feature_names=list(data.feature_names), method=method,
                                    threshold_ratio=1.0 if front == "WeakSpot" else 1.05, **settings)
    engine.fit(data.train_x, data.train_y, data.test_x, data.test_y)
    with contextlib.redirect_stdout(io.StringIO()):
        table = engine.diagnose(*features)["regions"]
    assert isinstance(table, pd.DataFrame), table
    return data, table


def bound_columns(table):
    return [c for c in table.columns if c[0] == "[" or c[-1] in ")]"]


def series_texts(series):
    """A printed Series' lines as label -> text."""
    with pd.option_context(*WIDE):
        lines = repr(series).splitlines()
    assert lines[-1].startswith("Name: ")
    return dict(line.split() for line in lines[:-1])


def assert_names_its_rows(printed_regions, data, cells, features, counts, how):
    columns = [list(data.feature_names).index(f) for f in features]
    test_rows = printed_regions.inside(data.test_x, cells, features, columns).sum()
    train_rows = printed_regions.inside(data.train_x, cells, features, columns).sum()
    assert (test_rows, train_rows) == counts, (how, cells)


PAIRS = [("size", "years"), ("income", "years"), ("years", "income"), ("size", "income")]


@pytest.mark.parametrize("strategy", ["minmax", "standard"])
@pytest.mark.parametrize("features", PAIRS)
def test_a_sorted_and_renumbered_table_names_the_rows_each_region_counts(surveys, printed_regions, strategy,
                                                                         features):
    data, table = region_table(surveys, strategy, features)
    counts = dict(zip(table.index, zip(table["#Test"], table["#Train"])))
    texts = {}
    for column in bound_columns(table):
        for ascending in (True, False):
            order = table.sort_values(column, ascending=ascending, kind="stable").index
            renumbered = table.sort_values(column, ascending=ascending, kind="stable").reset_index(drop=True)
            with pd.option_context(*WIDE):
                rows = printed_regions.text(renumbered.to_string())
            assert len(rows) == len(table)
            for label, cells in zip(order, rows):
                assert_names_its_rows(printed_regions, data, cells, features, counts[label],
                                      (column, ascending, label))
                # one exact value, one text, wherever the region stands
                for c in bound_columns(table):
                    exact = table.loc[label, c]
                    if not np.isnan(exact):
                        assert texts.setdefault((c, exact), cells[c]) == cells[c], (c, exact)


@pytest.mark.parametrize("strategy", ["minmax", "standard"])
@pytest.mark.parametrize("features", [("size", "years"), ("income", "years")])
def test_a_region_or_a_bound_column_alone_prints_the_table_texts(surveys, printed_regions, strategy, features):
    data, table = region_table(surveys, strategy, features)
    with pd.option_context(*WIDE):
        rows = printed_regions.text(table.to_string())
    bounds = bound_columns(table)
    shown = {c: series_texts(table[c]) for c in bounds}
    renumbered = table.sort_values(bounds[-1], kind="stable")
    order, renumbered = renumbered.index, renumbered.reset_index(drop=True)
    for k, cells in enumerate(rows):
        by_position = series_texts(table.iloc[k])
        by_label = series_texts(table.loc[table.index[k]])
        moved = series_texts(renumbered.loc[list(order).index(table.index[k])])
        for c in bounds:
            assert by_position[c] == by_label[c] == moved[c] == shown[c][str(table.index[k])] == cells[c], (k, c)
        counts = (table["#Test"].iloc[k], table["#Train"].iloc[k])
        assert_names_its_rows(printed_regions, data, by_position, features, counts, k)
    # the values stay the exact bounds, and the slices stay the table's Series type
    assert type(table.iloc[0]) is type(table[bounds[0]]) is frailscan.RegionSeries
    assert table[bounds[0]].tolist() == table.iloc[:, 0].tolist()


@pytest.mark.parametrize("strategy", ["minmax", "standard"])
@pytest.mark.parametrize("front, method", [("WeakSpot", "histogram"), ("WeakSpot", "tree"),
                                           ("OverFit", "tree"), ("UnderFit", "tree")])
def test_printed_bounds_hold_the_training_rows_counted(surveys, printed_regions, strategy, front, method):
    # the texts used to be chosen against the test rows alone: a training
    # row between a bound and its six-decimal text was counted by one only
    for features in (("income",), ("size", "income"), ("income", "size")):
        data, table = region_table(surveys, strategy, features, front=front, method=method, seed=2)
        with pd.option_context(*WIDE):
            rows = printed_regions.text(table.to_string())
        for k, cells in enumerate(rows):
            counts = (table["#Test"].iloc[k], table["#Train"].iloc[k])
            assert_names_its_rows(printed_regions, data, cells, features, counts, (features, k))


def test_joined_tables_and_a_table_loaded_in_a_fresh_process_print_the_same_texts(surveys, tmp_path):
    _, table = region_table(surveys, "standard", ("income", "years"))
    with pd.option_context(*WIDE):
        expected = table.to_string()
        assert pd.concat([table.iloc[:3], table.iloc[3:]]).to_string() == expected
    # the class is found by its name in a process that imported neither module
    code = ("import pickle, sys, pandas as pd\n"
            "t = pickle.loads(sys.stdin.buffer.read())\n"
            "pd.set_option('display.width', 100000)\n"
            "pd.set_option('display.max_columns', None)\n"
            "print(type(t).__module__, type(t).__qualname__)\n"
            "print(t.to_string())\n")
    # run away from the checkout: "-c" puts the working directory first on
    # the path, where the source tree's package may hold no built modules
    out = subprocess.run([sys.executable, "-c", code], input=pickle.dumps(table), capture_output=True,
                         cwd=tmp_path, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert out.returncode == 0, out.stderr.decode()
    assert out.stdout.decode().splitlines() == ["vantrel.diagnoser RegionTable"] + expected.splitlines()


@pytest.mark.parametrize("front, method", [("WeakSpot", "tree"), ("OverFit", "tree")])
def test_a_table_equals_the_plain_frame_of_its_values(surveys, front, method):
    # a user's test compares the table with the frame it expects; pandas
    # compares them column by column and takes a Series of another type for
    # a difference
    _, table = region_table(surveys, "standard", ("income", "years"), front=front, method=method)
    expected = pd.DataFrame({c: table[c].to_numpy() for c in table.columns}, index=table.index)
    pd.testing.assert_frame_equal(table, expected)
    pd.testing.assert_frame_equal(table.sort_values("Gap").reset_index(drop=True),
                                  expected.sort_values("Gap").reset_index(drop=True))
    pd.testing.assert_frame_equal(table, pd.DataFrame(table))
    changed = expected.copy()
    changed.iloc[0, 0] += 1e-3
    with pytest.raises(AssertionError, match=r"iloc\[:, 0\]"):
        pd.testing.assert_frame_equal(table, changed)
    # one region and one bound column by name stay the table's printing type
    bounds = bound_columns(table)
    assert type(table.iloc[0]) is type(table.loc[table.index[0]]) is type(table[bounds[0]]) is frailscan.RegionSeries
