"""How many rows a one-feature partial dependence averages: all of them (up
to FEATURE_SAMPLE) where the model's curve of them is cheap, fewer where the
model's calls cost by the row; said in a printed line and in the result."""

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import Ridge
from sklearn.svm import SVR

from vantrel.workflow import DataSet, Experiment, ModelPipeline
from vantrel.workflow.explanation import (EFFECT_SAMPLE, FEATURE_SAMPLE, call_costs, curve_seconds,
                                          feature_sample_size, partial_dependence)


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
    # by the row, but cheap at first: as many rows as CHEAP_CURVE_SECONDS
    # allow, in steps of 500 (22 copies at 2e-5 s a row: 3,409 rows)
    (10_000, 20, 0.0, 2e-5, 3_000),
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
    # 20 grid points and the checked copies, 1,000 rows each, in one stacked
    # call and the two checks: three calls
    assert curve_seconds(1_000, 20, 0.1, 0.0) == pytest.approx(0.3)
    assert curve_seconds(1_000, 20, 0.0, 1e-4) == pytest.approx(22 * 0.1)
    # a model that pays by the row is called once per grid point beyond the
    # first stacked call: a wide table holds few copies in a call
    assert curve_seconds(10_000, 100, 0.01, 1e-5) == pytest.approx((1 + 16 + 2) * 0.01 + 22 * 0.1)


@pytest.mark.parametrize("calls, expected", [
    ([(20_000, 2.0), (1_000, 0.1)], (0.0, 1e-4)),
    # the quickest call of each size: a busy machine only slows a call
    ([(1_000, 0.3), (20_000, 2.1), (1_000, 0.1)], (0.0, 2.0 / 19_000)),
    ([(5_000, 0.07), (1_000, 0.05), (1_000, 0.06)], (0.045, 5e-6)),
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


def generated(rows, width=20, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, width))
    frame = pd.DataFrame(x, columns=["x%d" % k for k in range(width)])
    frame["target"] = x[:, 0] + np.sin(x[:, 1]) + 0.1 * rng.normal(size=rows)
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


def test_a_model_that_pays_by_the_row_averages_fewer_rows(capsys, thousands):
    """An SVR on 4,000 rows takes seconds for a curve of 1,000 of them, and
    four times as long for all: its curves average fewer rows, a Ridge's
    all of them."""
    rows = thousands.x.shape[0]
    svr = explained(thousands, SVR())
    assert svr.feature_rows("m") is None
    capsys.readouterr()
    first = svr.meaneffect_explain("m", "x1")
    size = svr.feature_rows("m")
    assert EFFECT_SAMPLE <= size < rows
    sample = svr.effect_rows(size)
    assert first["averaged_rows"] == sample.shape[0] and first["data_rows"] == rows
    assert capsys.readouterr().out == ("The partial dependence of 'x1' is averaged over %s of 4,000 rows.\n"
                                       % format(sample.shape[0], ","))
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


def test_the_rows_are_decided_again_for_a_model_registered_again(thousands):
    experiment = explained(thousands, Ridge())
    experiment.meaneffect_explain("m", "x0")
    assert experiment.feature_rows("m") == thousands.x.shape[0]
    experiment.register_model(ModelPipeline(SVR()), name="m", replace=True)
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

