"""How many rows a one-feature partial dependence averages: all of them (up
to FEATURE_SAMPLE) where the model's curve of them is cheap, fewer where the
model's calls cost by the row; said in a printed line and in the result."""

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import Ridge
from sklearn.svm import SVR

from vantrel._testing.counting import FedClock, PacedCalls, PacedRidge
from vantrel.workflow import DataSet, Experiment, ModelPipeline, stacking
from vantrel.workflow.explanation import (CURVE_ROW_STEP, EFFECT_SAMPLE, FEATURE_SAMPLE, call_costs,
                                          curve_seconds, feature_sample_size, partial_dependence)


@pytest.mark.parametrize("rows, width, fixed, per_row, expected", [
    # a linear model: next to nothing per call or per row
    (6_000, 20, 2e-4, 3e-8, 6_000),
    # an SVR: everything by the row, a curve of 1,000 rows takes seconds
    (6_000, 20, 1e-3, 1.1e-4, EFFECT_SAMPLE),
    (10_000, 20, 0.0, 1.6e-4, EFFECT_SAMPLE),
    # a forest with n_jobs: a large fixed part, a small one per row
    (6_366, 12, 0.045, 3e-6, 6_366),
    (10_000, 20, 0.06, 4e-6, 10_000),
    # a model of slow calls whatever their rows
    (10_000, 20, 0.5, 0.0, 10_000),
    # by the row, but cheap: a row costs at most CHEAP_ROW_SECONDS
    (10_000, 20, 0.0, 2e-5, 10_000),
    (10_000, 20, 0.0, 6e-5, EFFECT_SAMPLE),
    # a large fixed part and a costly row: as many rows as cost at most
    # CURVE_GROWTH times the smaller sample's curve, in steps of 500
    # (3 calls of 1 s, the copies stacked, and 22 copies at 5e-5 s a row:
    # 1,500 rows)
    (10_000, 20, 1.0, 5e-5, 1_500),
    # a larger table: at most FEATURE_SAMPLE rows, where they are cheap
    (50_000, 20, 1e-3, 1e-8, FEATURE_SAMPLE),
    (50_000, 20, 0.0, 1e-2, EFFECT_SAMPLE),
    # no more rows than the smaller sample: all of them
    (800, 20, 0.0, 1.0, 800),
    (EFFECT_SAMPLE, 20, 0.0, 1.0, EFFECT_SAMPLE),
    # slightly more: the smaller sample where all of them cost too much
    (1_400, 20, 0.0, 1e-3, EFFECT_SAMPLE),
    (1_400, 20, 0.0, 1e-5, 1_400),
])
def test_the_rows_of_a_curve_follow_the_cost_of_the_models_calls(rows, width, fixed, per_row, expected):
    assert feature_sample_size(rows, width, fixed, per_row) == expected


def test_a_curve_costs_a_call_per_block_and_its_rows():
    # 20 grid points and the two checked copies, 1,000 rows each: the first
    # two copies alone, then one call of all 20
    assert curve_seconds(1_000, 20, 0.1, 0.0) == pytest.approx(0.3)
    assert curve_seconds(1_000, 20, 0.0, 1e-4) == pytest.approx(22 * 0.1)
    # a wide table holds at most 4 copies in a call: 2 alone, then five
    # calls of 4
    assert curve_seconds(10_000, 100, 0.1, 0.0) == pytest.approx(0.7)
    assert curve_seconds(10_000, 100, 0.01, 1e-5) == pytest.approx(7 * 0.01 + 22 * 0.1)
    # copies that may not share a call (a model that reads a call's rows
    # together): one call each, none checked
    assert curve_seconds(1_000, 20, 0.1, 1e-4, stacked=False) == pytest.approx(20 * 0.1 + 20 * 0.1)
    # a model called on no more than 3,000 rows at once: 2 alone, then
    # seven calls of at most three copies; on no more than the curve's
    # rows: one call each, none checked
    assert curve_seconds(1_000, 20, 0.1, 0.0, most_rows=3_000) == pytest.approx(9 * 0.1)
    assert curve_seconds(1_000, 20, 0.1, 1e-4, most_rows=1_000) == pytest.approx(20 * 0.1 + 20 * 0.1)


@pytest.mark.parametrize("most_rows, expected", [
    # memory by the row known: the block holds all 20 copies of 1,000 to
    # 2,000 rows, three calls whatever the rows: 3 + 1.1 s for 1,000 rows
    # allows 5.125 s, 3 + 1.65 s for 1,500 rows, 3 + 2.2 s for 2,000 too many
    (None, 1_500),
    # handed 50,000 rows whole: 33 copies of 1,500 rows a call, 25 of 2,000,
    # still one call of the 20 copies
    (50_000, 1_500),
    # handed 10,000 rows whole: 4 calls of 1,000 rows (two alone, two of ten
    # copies, 4 + 1.1 s, allowing 6.375 s), 6 of 1,500 (calls of six copies,
    # 6 + 1.65 s): the smallest sample
    (10_000, EFFECT_SAMPLE),
])
def test_the_rows_of_a_curve_follow_the_rows_its_calls_may_hold(most_rows, expected):
    assert feature_sample_size(10_000, 20, 1.0, 5e-5, most_rows=most_rows) == expected


@pytest.mark.parametrize("calls, expected", [
    ([(20_000, 2.0), (1_000, 0.1)], (0.0, 1e-4)),
    # the quickest call of each size: a busy machine only slows a call
    ([(1_000, 0.3), (20_000, 2.1), (1_000, 0.1)], (0.0, 2.0 / 19_000)),
    ([(5_000, 0.07), (1_000, 0.05), (1_000, 0.06)], (0.045, 5e-6)),
    # of several larger sizes, the one that shows the least per row: one
    # slow call among them (a pause, a first call of a row count) is left out
    ([(20_000, 2.0), (1_000, 0.1), (1_000, 0.1), (3_000, 0.8), (3_000, 0.3)], (0.0, 1e-4)),
    ([(2_000, 0.5), (1_000, 0.2), (1_000, 0.2), (3_000, 0.2), (3_000, 0.2)], (0.2, 0.0)),
    # the larger call no slower: all of it fixed
    ([(20_000, 0.2), (1_000, 0.3)], (0.3, 0.0)),
    # sizes too close, or one only
    ([(1_000, 0.1), (1_500, 0.2)], None),
    ([(1_000, 0.1), (1_000, 0.2)], None),
    ([], None),
])
def test_the_fixed_and_per_row_parts_of_a_call(calls, expected):
    got = call_costs(calls)
    if expected is None:
        assert got is None
    else:
        assert got == pytest.approx(expected, abs=1e-12)


def generated(rows, width=20, seed=0, flag=False):
    """A generated table of ``width`` features; ``flag``: the last a text
    column of two levels, whose curve predicts two copies of its rows in its
    first call."""
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, width))
    frame = pd.DataFrame(x, columns=["x%d" % k for k in range(width)])
    frame["target"] = x[:, 0] + np.sin(x[:, 1]) + 0.1 * rng.normal(size=rows)
    if flag:
        last = "x%d" % (width - 1)
        frame[last] = np.where(x[:, width - 1] > 0, "on", "off")
    data = DataSet(frame, name="generated")
    data.data_prepare(target_feature="target")
    data.prepare_splits(random_state=0)
    return data


@pytest.fixture(scope="module")
def thousands():
    return generated(4_000)


def explained(data, estimator):
    experiment = Experiment(data)
    experiment.register_model(ModelPipeline(estimator), name="m")
    experiment.explain_single("m")
    return experiment


def test_a_model_that_pays_by_the_row_averages_the_rows_its_first_curve_decides(capsys, thousands):
    """An SVR on 4,000 rows takes seconds for a curve of 1,000 of them and
    four times as long for all: whether that is cheap follows the machine's
    speed, but its curves average the rows its first curve decides, and say
    so where they are fewer than all; a Ridge's average all of them."""
    rows = thousands.x.shape[0]
    svr = explained(thousands, SVR())
    assert svr.feature_rows("m") is None
    capsys.readouterr()
    first = svr.meaneffect_explain("m", "x1")
    size = svr.feature_rows("m")
    assert size == rows or EFFECT_SAMPLE <= size < rows and size % CURVE_ROW_STEP == 0
    sample = svr.effect_rows(size) if size < rows else thousands.x
    assert first["averaged_rows"] == sample.shape[0] and first["data_rows"] == rows
    said = ("The partial dependence of 'x1' is averaged over %s of 4,000 rows.\n" % format(sample.shape[0], ","))
    assert capsys.readouterr().out == (said if size < rows else "")
    # the curve of that sample, and the same curve every time
    expected = partial_dependence(svr.get_pipeline("m").estimator, sample, [1], first["values"])
    np.testing.assert_allclose(first["average"], expected["average"], rtol=1e-12, atol=1e-12)
    again = svr.meaneffect_explain("m", "x1")
    np.testing.assert_array_equal(again["average"], first["average"])
    assert svr.feature_rows("m") == size

    ridge = explained(thousands, Ridge())
    capsys.readouterr()
    result = ridge.meaneffect_explain("m", "x1")
    assert ridge.feature_rows("m") == rows
    assert result["averaged_rows"] == result["data_rows"] == rows
    assert capsys.readouterr().out == ""
    expected = partial_dependence(ridge.get_pipeline("m").estimator, thousands.x, [1], result["values"])
    np.testing.assert_allclose(result["average"], expected["average"], rtol=1e-12, atol=1e-12)


def test_the_rows_are_decided_again_for_a_model_registered_again(clock, thousands):
    experiment = explained(thousands, PacedRidge(per_row=5e-8))
    experiment.meaneffect_explain("m", "x0")
    assert experiment.feature_rows("m") == thousands.x.shape[0]
    experiment.register_model(ModelPipeline(PacedRidge(**SVR_6K)), name="m", replace=True)
    assert experiment.feature_rows("m") is None
    experiment.meaneffect_explain("m", "x0")
    assert experiment.feature_rows("m") < thousands.x.shape[0]


def test_a_sample_of_a_larger_table_and_a_pairs_sample_are_said(capsys):
    data = generated(FEATURE_SAMPLE + 2_000, width=3)
    experiment = explained(data, Ridge())
    capsys.readouterr()
    result = experiment.meaneffect_explain("m", "x0")
    rows = experiment.effect_rows(FEATURE_SAMPLE).shape[0]
    assert result["averaged_rows"] == rows and result["data_rows"] == 12_000
    assert capsys.readouterr().out == ("The partial dependence of 'x0' is averaged over %s of 12,000 rows.\n"
                                       % format(rows, ","))
    pair = experiment.meaneffect_explain("m", "x0", "x1")
    assert (pair["averaged_rows"], pair["data_rows"]) == (EFFECT_SAMPLE, 12_000)
    assert capsys.readouterr().out == \
        "The partial dependence of 'x0' and 'x1' is averaged over 1,000 of 12,000 rows.\n"


def test_all_rows_are_not_said(capsys):
    data = generated(EFFECT_SAMPLE, width=3)
    experiment = explained(data, Ridge())
    capsys.readouterr()
    for features in [("x0", None), ("x0", "x1")]:
        result = experiment.meaneffect_explain("m", *features)
        assert result["averaged_rows"] == result["data_rows"] == EFFECT_SAMPLE
    assert capsys.readouterr().out == ""
    assert experiment.feature_rows("m") == EFFECT_SAMPLE



@pytest.fixture
def clock(monkeypatch):
    fed = FedClock()
    monkeypatch.setattr(stacking, "clock", fed)
    return fed


@pytest.fixture(scope="module")
def six_thousand():
    return generated(6_000, flag=True)


@pytest.fixture(scope="module")
def ten_thousand():
    return generated(10_000)


def first_curve_rows(data, feature, listed=False, **costs):
    """The rows a paced model's curves average, as its first curve of
    ``feature`` decides them, and the rows that curve predicted. The model
    is a :class:`PacedRidge`, a model of its own (a user's, a kernel
    model's stand-in) called on no more rows than it was handed whole; or,
    ``listed``, the library's Ridge, whose memory by the row is known,
    paced by :class:`PacedCalls` (``fixed`` and ``per_row`` only)."""
    if listed:
        experiment = explained(data, Ridge())
        with PacedCalls(Ridge, **costs) as paced:
            experiment.meaneffect_explain("m", feature)
        return experiment.feature_rows("m"), sum(paced.rows)
    experiment = explained(data, PacedRidge(**costs))
    estimator = experiment.get_pipeline("m").estimator
    # the calls of registration and importance are behind it
    estimator.rearm()
    experiment.meaneffect_explain("m", feature)
    return experiment.feature_rows("m"), sum(estimator.calls)


@pytest.mark.parametrize("feature", ["x1", "x19"])
@pytest.mark.parametrize("costs", [
    # one pause of 0.3 s in the first stacked call
    dict(per_row=5e-8, pause=0.3, pause_rows=2_000),
    # a longer one
    dict(per_row=5e-8, pause=2.0, pause_rows=2_000),
    # half a second more on the first call of every row count
    dict(per_row=5e-8, first=0.5),
    # both, on a forest's costs
    dict(fixed=0.045, per_row=5e-6, first=0.5, pause=0.3, pause_rows=2_000),
], ids=["pause", "long pause", "first call of a row count", "forest, both"])
def test_one_slow_call_takes_no_rows_from_a_cheap_model(clock, six_thousand, costs, feature):
    """x1's first curve stacks 20 copies of the 1,000 rows into one call,
    x19's two: a slow call of two copies shows ten times the cost a row of
    one of twenty."""
    rows, _ = first_curve_rows(six_thousand, feature, **costs)
    assert rows == six_thousand.x.shape[0]


# Costs of one call measured at a model's first curve on 20 features (8
# cores, busy; benchmarks/bench_effect_rows.py): seconds per call, per row.
FOREST_10K = dict(fixed=0.045, per_row=5.5e-6)    # RandomForestRegressor(100, n_jobs=4), 10,000 rows
FOREST_6K = dict(fixed=0.04, per_row=5.3e-6)      # the same on 6,000 rows
KNN_IDLE = dict(fixed=0.002, per_row=3e-6)        # KNeighborsRegressor(), 6,000 rows, a quiet machine
KNN_BUSY = dict(fixed=0.25, per_row=0.0)          # the same while other processes hold the cores
SVR_6K = dict(fixed=0.0, per_row=1.08e-4)         # SVR(), 6,000 rows
SVR_10K = dict(fixed=0.0, per_row=1.6e-4)         # SVR(), 10,000 rows
# KernelRidge(kernel="rbf") on 4,800 training rows builds a matrix of each
# call's rows by them: about 37 microseconds a row in calls of 3,000 rows,
# 145 in calls of 20,000 and more; a kernel model of fewer training rows
# pays less, and keeps all rows.
KERNEL_6K = dict(per_row=1.8e-5, growth=6.4e-9, matrix=4_800)
KERNEL_SMALL = dict(per_row=5e-6, growth=1e-9, matrix=1_000)


def scaled(costs, factor):
    """The costs of a machine ``factor`` times as slow (what a call
    allocates is the same)."""
    return {name: value if name == "matrix" else value * factor for name, value in costs.items()}


# (the forests are the library's, whose memory by the row is known; nearest
# neighbours' is not)
@pytest.mark.parametrize("table, costs, listed", [
    ("ten_thousand", FOREST_10K, True), ("six_thousand", FOREST_6K, True),
    ("six_thousand", KNN_IDLE, False), ("six_thousand", KNN_BUSY, False)])
def test_a_forest_and_nearest_neighbours_keep_all_rows_on_a_machine_three_times_slower(
        clock, request, table, costs, listed):
    data = request.getfixturevalue(table)
    assert first_curve_rows(data, "x1", listed, **scaled(costs, 3.0))[0] == data.x.shape[0]


@pytest.mark.parametrize("table, costs, listed", [
    ("six_thousand", scaled(FOREST_6K, 3.0), True), ("ten_thousand", scaled(FOREST_10K, 3.0), True),
    ("six_thousand", KNN_BUSY, False)])
def test_a_model_that_pays_mostly_per_call_averages_all_rows_without_a_curve_of_the_sample(
        clock, request, table, costs, listed):
    """A call of all rows that costs more than 20 microseconds a row, most
    of it a fixed time: two calls of the 1,000 rows tell the fixed part, and
    the first curve is that of all rows, not of the sample and then of all
    rows, which cost a forest with n_jobs half its stacking gain."""
    data = request.getfixturevalue(table)
    rows, predicted = first_curve_rows(data, "x1", listed, **costs)
    assert rows == data.x.shape[0]
    # the curve of all rows (its grid and, where stacked, the two copies of
    # its first stacked call predicted alone as well) and two calls of the
    # sample
    assert predicted <= (20 + 2) * rows + 2 * EFFECT_SAMPLE


@pytest.mark.parametrize("table, costs, listed, expected", [
    # the library's forests and linear models: their memory by the row is
    # known
    ("ten_thousand", FOREST_10K, True, "all"), ("six_thousand", FOREST_6K, True, "all"),
    ("six_thousand", dict(per_row=5e-8), True, "all"),
    ("six_thousand", KNN_IDLE, False, "all"), ("six_thousand", KNN_BUSY, False, "all"),
    ("six_thousand", SVR_6K, False, EFFECT_SAMPLE), ("ten_thousand", SVR_10K, False, EFFECT_SAMPLE),
    # a row costs more in a larger call: read from calls of all rows, as
    # their curve would make them, not from calls of three copies of 1,000
    ("six_thousand", KERNEL_6K, False, EFFECT_SAMPLE), ("six_thousand", KERNEL_SMALL, False, "all"),
    # a large fixed part and a costly row: a sample larger than the smallest
    # (see test_the_rows_of_a_curve_follow_the_rows_its_calls_may_hold) where the
    # model's memory by the row is known; the smallest where its calls hold
    # no more than the 10,000 rows it was handed whole
    ("ten_thousand", dict(fixed=1.0, per_row=5e-5), True, 1_500),
    ("ten_thousand", dict(fixed=1.0, per_row=5e-5), False, EFFECT_SAMPLE),
])
@pytest.mark.parametrize("factor", [1 / 1.15, 1.0, 1.15])
def test_a_machine_a_little_faster_or_slower_gives_the_same_rows(clock, request, table, costs, listed, expected,
                                                                 factor):
    data = request.getfixturevalue(table)
    rows, predicted = first_curve_rows(data, "x1", listed, **scaled(costs, factor))
    assert rows == (data.x.shape[0] if expected == "all" else expected)
    if costs is SVR_6K:
        # the SVR's first curve, its cost read again included, within 6
        # predictions of all rows
        assert predicted <= 6 * data.x.shape[0]


@pytest.mark.parametrize("costs, expected", [(KERNEL_6K, EFFECT_SAMPLE), (KERNEL_SMALL, "all")])
@pytest.mark.parametrize("feature", ["x1", "x19"])
def test_a_model_whose_rows_cost_more_in_larger_calls_gets_no_large_call(clock, six_thousand, costs, expected,
                                                                          feature):
    """A kernel model's call costs memory by its rows times the training
    rows: its curves call it with one copy of the rows a call, whether they
    average all rows or a sample, however its calls are timed."""
    experiment = explained(six_thousand, PacedRidge(**costs))
    estimator = experiment.get_pipeline("m").estimator
    estimator.rearm()
    for name in (feature, "x2", "x19"):
        experiment.meaneffect_explain("m", name)
    rows = six_thousand.x.shape[0]
    assert experiment.feature_rows("m") == (rows if expected == "all" else expected)
    assert max(estimator.calls) <= rows


def test_calls_too_short_to_time_take_no_rows_away(clock, six_thousand):
    """A two-level feature's first curve makes three calls of a few
    milliseconds: 0.1 s of a busy machine in its calls of two and three
    copies looks like 50 to 100 microseconds a row, which calls of all rows
    do not show."""
    rows, _ = first_curve_rows(six_thousand, "x19", per_row=5e-8, slow=0.1, slow_rows=(2_000, 3_000))
    assert rows == six_thousand.x.shape[0]

