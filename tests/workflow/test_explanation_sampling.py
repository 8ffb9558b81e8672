"""Partial dependence in the experiment is averaged over a seeded sample of
the data set's rows, drawn once per preparation; all rows when there are no
more than the sample size, one feature's of 10,000 rows, a pair's of 1,000."""

import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import make_friedman1
from sklearn.ensemble import GradientBoostingRegressor, RandomForestClassifier

from vantrel._testing.counting import CountedCalls
from vantrel.explainer.meaneffect import Meaneffect
from vantrel.workflow import DataSet, Experiment, ModelPipeline
from vantrel.workflow.explanation import EFFECT_SAMPLE, FEATURE_SAMPLE, numeric_grid, partial_dependence


def table(rows):
    X, y = make_friedman1(n_samples=rows, n_features=5, random_state=0)
    frame = pd.DataFrame(X, columns=["a", "b", "c", "d", "e"])
    # a grade whose top level only two rows hold: a sample easily misses it
    grade = np.repeat([0, 1, 2], [rows // 2, rows - rows // 2 - 2, 2])
    frame["grade"] = np.random.default_rng(1).permutation(grade)
    frame["target"] = y + frame["grade"]
    return frame


def prepared(rows):
    data = DataSet(table(rows), name="friedman")
    data.data_prepare(target_feature="target")
    data.prepare_splits(random_state=0)
    return data


def register(data):
    experiment = Experiment(data)
    experiment.register_model(
        ModelPipeline(GradientBoostingRegressor(n_estimators=20, max_depth=3, random_state=0)), name="gb",
        replace=True)
    return experiment


def explained(data):
    experiment = register(data)
    experiment.explain_single("gb")
    return experiment


def averaged_rows(experiment):
    return experiment.explanations["gb"].meaneffect.X


def assert_rows_of(sample, x):
    """Every row of ``sample`` is a distinct row of ``x``, in row order."""
    positions = [np.flatnonzero((x == row).all(axis=1))[0] for row in sample]
    assert positions == sorted(set(positions))


@pytest.fixture(scope="module")
def large():
    return prepared(3 * EFFECT_SAMPLE)


def test_a_pair_predicts_the_sample_not_every_row(large):
    experiment = explained(large)
    sample = averaged_rows(experiment)
    assert sample.shape[0] == EFFECT_SAMPLE
    assert_rows_of(sample, large.x)

    with CountedCalls(GradientBoostingRegressor) as counted:
        result = experiment.meaneffect_explain("gb", "a", "grade")
    grid_points = len(result["values"][0]) * len(result["values"][1])
    # and the first two grid points alone, to check them against their
    # stacked rows
    assert sum(counted.rows) == (grid_points + 2) * sample.shape[0]


def test_the_sample_keeps_the_grids_of_all_rows(large):
    experiment = explained(large)
    estimator = experiment.get_pipeline("gb").estimator
    exact = Meaneffect(estimator, feature_names=large.feature_names)
    exact.fit(large.x)
    sample = averaged_rows(experiment)
    # the level of every curve is that of the mean prediction over the
    # sample, the same for all features: near the mean over all rows, on the
    # scale of the predictions
    scale = np.std(estimator.predict(large.x))
    for j, name in enumerate(large.feature_names):
        sampled = partial_dependence(estimator, sample, [j], [numeric_grid(sample[:, j])])
        full = exact.explain(name)
        for a, b in zip(sampled["values"], full["values"]):
            np.testing.assert_array_equal(a, b)
        difference = sampled["average"][0] - full["average"][0]
        level = difference.mean()
        assert abs(level) <= 0.03 * scale, name
        # and each curve has the shape of that over all rows, on the scale
        # of its own feature's effect (a feature the model never splits on
        # stays flat)
        shape = np.abs(difference - level).max()
        assert shape <= 0.02 * np.ptp(full["average"][0]) + 1e-9 * scale, name
    assert len(experiment.meaneffect_explain("gb", "grade", "a")["values"][0]) == 3


def test_the_sample_is_seeded(large):
    first, second = explained(large), explained(large)
    assert averaged_rows(first).shape[0] < large.x.shape[0]
    np.testing.assert_array_equal(averaged_rows(first), averaged_rows(second))
    a = first.meaneffect_explain("gb", "a", "b")["average"]
    b = second.meaneffect_explain("gb", "a", "b")["average"]
    np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("rows", [300, EFFECT_SAMPLE])
def test_all_rows_are_averaged_up_to_the_sample_size(rows):
    data = prepared(rows)
    experiment = explained(data)
    assert averaged_rows(experiment) is data.x
    exact = Meaneffect(experiment.get_pipeline("gb").estimator, feature_names=data.feature_names)
    exact.fit(data.x)
    for features in [("a", None), ("a", "grade")]:
        got, expected = experiment.meaneffect_explain("gb", *features), exact.explain(*features)
        np.testing.assert_array_equal(got["average"], expected["average"])


def survey(rows, seed=0):
    """Answers coded as small integers, a few of them driving a yes/no
    target, as a survey table holds them."""
    rng = np.random.default_rng(seed)
    answers = rng.integers(1, 6, size=(rows, 6)).astype(float)
    frame = pd.DataFrame(answers, columns=["q%d" % k for k in range(6)])
    frame["age"] = rng.integers(18, 80, rows)
    score = answers[:, 0] - answers[:, 1] * answers[:, 2] / 5 + 0.03 * frame["age"] + rng.normal(0, 1, rows)
    frame["target"] = np.where(score > np.median(score), "yes", "no")
    return frame


def test_a_feature_of_a_table_of_thousands_of_rows_averages_every_row():
    data = DataSet(survey(6_000), name="survey")
    data.data_prepare(target_feature="target", task_type="Classification")
    data.prepare_splits(random_state=0)
    experiment = Experiment(data)
    experiment.register_model(
        ModelPipeline(RandomForestClassifier(n_estimators=30, min_samples_leaf=5, random_state=0)), name="rf")
    experiment.explain_single("rf")
    forest = experiment.get_pipeline("rf").estimator
    exact = Meaneffect(forest, feature_names=data.feature_names)
    exact.fit(data.x)
    # the first curve times the model's calls on the pair's sample and on
    # all rows: a forest's curve of all rows is cheap
    with CountedCalls(RandomForestClassifier) as counted:
        experiment.meaneffect_explain("rf", "q0")
    assert experiment.feature_rows("rf") == data.x.shape[0]
    # the rows of the first grid point are predicted first, all of them: a
    # cheap call sizes the curves at once, its output the curve's first
    # point's; a slower one (a busy machine) is sized from the curve of the
    # 1,000-row sample too
    rows = data.x.shape[0]
    assert sum(counted.rows) in ((5 + 2) * rows, (5 + 2) * EFFECT_SAMPLE + (5 + 2) * rows,
                                 (5 + 2) * EFFECT_SAMPLE + 5 * rows)
    for name in data.feature_names:
        with CountedCalls(RandomForestClassifier) as counted:
            got = experiment.meaneffect_explain("rf", name)
        # every row once per grid point, and the first two grid points'
        # rows once more in the first stacked call, which checks them
        # against their calls alone (a grid of two makes no stacked call)
        points = len(got["values"][0])
        checked = 2 if points > 2 else 0
        assert sum(counted.rows) == (points + checked) * data.x.shape[0]
        expected = exact.explain(name)
        for a, b in zip(got["values"], expected["values"]):
            np.testing.assert_array_equal(a, b)
        np.testing.assert_allclose(got["average"], expected["average"], rtol=1e-12, atol=1e-12)
    # a pair keeps its sample
    with CountedCalls(RandomForestClassifier) as counted:
        experiment.meaneffect_explain("rf", "q0", "q1")
    assert sum(counted.rows) == (25 + 2) * EFFECT_SAMPLE


def test_a_feature_of_a_larger_table_averages_a_larger_sample():
    data = prepared(FEATURE_SAMPLE + 2_000)
    experiment = explained(data)
    rows = experiment.effect_rows(FEATURE_SAMPLE)
    assert FEATURE_SAMPLE <= rows.shape[0] <= FEATURE_SAMPLE + 20
    assert_rows_of(rows, data.x)
    experiment.meaneffect_explain("gb", "b")
    assert experiment.feature_rows("gb") == FEATURE_SAMPLE
    with CountedCalls(GradientBoostingRegressor) as counted:
        result = experiment.meaneffect_explain("gb", "a")
    assert sum(counted.rows) == (20 + 2) * rows.shape[0]
    np.testing.assert_array_equal(result["values"][0], numeric_grid(data.x[:, 0]))
    # drawn once per preparation, beside the pair's sample
    assert experiment.effect_rows(FEATURE_SAMPLE) is rows
    assert averaged_rows(experiment).shape[0] == EFFECT_SAMPLE


def test_one_sample_per_preparation():
    data = prepared(3 * EFFECT_SAMPLE)
    experiment = explained(data)
    sample = averaged_rows(experiment)
    experiment.explain_single("gb")
    assert averaged_rows(experiment) is sample

    # scaling prepares the data anew: the model is fitted again and the
    # sample is drawn again, from the scaled rows
    data.preprocessing("minmax")
    experiment.register_model(
        ModelPipeline(GradientBoostingRegressor(n_estimators=20, max_depth=3, random_state=0)), name="gb",
        replace=True)
    experiment.explain_single("gb")
    resampled = averaged_rows(experiment)
    assert resampled is not sample
    assert resampled.shape[0] < data.x.shape[0]
    assert resampled.min() >= 0 and resampled.max() <= 1
    assert_rows_of(resampled, data.x)
    np.testing.assert_array_equal(resampled, averaged_rows(explained(data)))
