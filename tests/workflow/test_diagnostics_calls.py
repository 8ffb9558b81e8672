"""The robustness test predicts its noisy copies of the test rows many at a
time, with the scores of one model call per copy: a model whose memory by
the row is known all in one call, any other in calls of no more rows than
its data set's."""

import warnings

import numpy as np
import pytest
from sklearn import metrics
from sklearn.ensemble import RandomForestClassifier
from sklearn.linear_model import LogisticRegression, RidgeClassifier
from sklearn.neural_network import MLPRegressor
from sklearn.tree import DecisionTreeRegressor

from vantrel._testing.counting import Calls, CountedCalls, FedClock, PacedRidge, TickingClock
from vantrel.workflow import Experiment, stacking
from vantrel.workflow.diagnostics import ROBUST_LEVELS, ROBUST_REPEATS


class CountingNetwork(Calls, MLPRegressor):
    """A network a user counts the calls of: a model of their own."""


def experiment_with(data, estimator):
    with warnings.catch_warnings():
        # a network that has not converged serves as well
        warnings.simplefilter("ignore")
        estimator.fit(data.train_x, data.train_y)
    experiment = Experiment(data)
    experiment.register_model(estimator, name="m")
    return experiment


def score_of(estimator, score_name, x, y):
    if score_name == "MSE":
        return metrics.mean_squared_error(y, estimator.predict(x))
    if score_name == "AUC":
        return metrics.roc_auc_score(y, estimator.predict_proba(x)[:, 1])
    return metrics.accuracy_score(y, estimator.predict(x))


@pytest.mark.parametrize("name, task, estimator, score_name", [
    ("diabetes", "Regression", DecisionTreeRegressor(max_depth=4, random_state=0), "MSE"),
    ("breast_cancer", "Classification", RandomForestClassifier(n_estimators=20, n_jobs=2, random_state=0), "AUC"),
    ("breast_cancer", "Classification", LogisticRegression(max_iter=1000), "AUC"),
    ("breast_cancer", "Classification", RidgeClassifier(), "ACC"),
    ("diabetes", "Regression", CountingNetwork(hidden_layer_sizes=(16,), max_iter=50, random_state=0), "MSE"),
])
def test_noise_levels_are_scored_in_few_calls(prepare_bundled, monkeypatch, name, task, estimator, score_name):
    # every call lasts the same time: a call's cost decides nothing
    monkeypatch.setattr(stacking, "clock", TickingClock())
    experiment = experiment_with(prepare_bundled(name, task), estimator)
    data = experiment.data
    meta = data.meta_info
    features = [f for f in data.feature_names if meta[f]["type"] == "numerical"][:3]
    own = isinstance(estimator, Calls)
    if own:
        before = estimator.calls
        result = experiment.get_robust("m", features, 0.1)
        calls = estimator.calls - before
    else:
        with CountedCalls(type(estimator)) as counted:
            result = experiment.get_robust("m", features, 0.1)
        calls = counted.calls
    test_rows, rows = data.test_x.shape[0], data.x.shape[0]
    if own:
        # a user's model: the rows as they are, two noisy copies alone,
        # then as many copies a call as hold no more rows than the data
        # set (4 of the 89 test rows of 442)
        per_call = rows // test_rows
        assert calls == 3 + -(-50 // per_call)
        assert estimator.largest == per_call * test_rows <= rows
    else:
        # the rows as they are, two noisy copies alone, then all 50 in one
        # call (the first two again, to check that stacked rows are
        # predicted as they are alone)
        assert calls == 4
    assert result.score_name == score_name
    assert result.scores.shape == (ROBUST_LEVELS, ROBUST_REPEATS)
    test_y = experiment.data.test_y
    expected = [[score_of(estimator, score_name, result.noisy_test_x(level, seed), test_y)
                 for seed in range(ROBUST_REPEATS)] for level in result.noise_levels]
    np.testing.assert_array_equal(result.scores, expected)
    assert np.ptp(result.scores[-1]) > 0


def test_nothing_to_perturb_is_one_call(prepare_bundled):
    estimator = DecisionTreeRegressor(max_depth=3, random_state=0)
    experiment = experiment_with(prepare_bundled("diabetes", "Regression"), estimator)
    with CountedCalls(DecisionTreeRegressor) as counted:
        result = experiment.get_robust("m", [], 0.1)
    assert counted.calls == 1
    assert np.ptp(result.scores) == 0


@pytest.mark.parametrize("costs", [
    # a kernel model: its call builds a matrix of its rows by the training
    # rows (36 MB a copy of the 111 test rows)
    dict(per_row=2e-5, growth=1e-8, matrix=40_000),
    # the same behind a fixed cost per call
    dict(fixed=0.01, per_row=1e-6, growth=2e-7, matrix=40_000),
], ids=["kernel", "fixed and kernel"])
def test_a_model_whose_rows_cost_more_in_larger_calls_gets_no_large_call(prepare_bundled, monkeypatch, costs):
    """The noisy copies of a kernel model's test rows are predicted no more
    at once than its data set's rows, whatever its calls cost: its memory
    stays that of a prediction the user makes of their data."""
    monkeypatch.setattr(stacking, "clock", FedClock())
    data = prepare_bundled("diabetes", "Regression")
    experiment = experiment_with(data, PacedRidge(**costs))
    estimator = experiment.get_pipeline("m").estimator
    estimator.rearm()
    features = [f for f in data.feature_names if data.meta_info[f]["type"] == "numerical"][:3]
    result = experiment.get_robust("m", features, 0.1)
    test_rows, rows = data.test_x.shape[0], data.x.shape[0]
    assert max(estimator.calls) == (rows // test_rows) * test_rows <= rows
    expected = [[metrics.mean_squared_error(data.test_y, estimator.predict(result.noisy_test_x(level, seed)))
                 for seed in range(ROBUST_REPEATS)] for level in result.noise_levels]
    # (a linear model's matrix product rounds with the rows of its call)
    np.testing.assert_allclose(result.scores, expected, rtol=1e-12)
