"""Hand-given slices scored on training and test data."""

import numpy as np
import pandas as pd
import pytest
from sklearn.dummy import DummyRegressor
from sklearn.linear_model import LinearRegression, LogisticRegression

from vantrel.diagnoser.frailscan import ManualSlicing

FP_RATE = {
    "score_name": "FP rate",
    "greater_is_better": False,
    "score_func": lambda label, pred: np.logical_and(label.ravel() == 0, pred.ravel() == 1).astype(int),
}


@pytest.fixture(scope="module")
def regression():
    rng = np.random.default_rng(7)
    x = rng.uniform(0, 1, size=(400, 6))
    y = 3 * x[:, 0] + rng.normal(0, 0.2, 400)
    model = LinearRegression().fit(x, y)
    return model, x[:300], y[:300], x[300:], y[300:]


@pytest.fixture(scope="module")
def classification():
    rng = np.random.default_rng(8)
    x = rng.normal(size=(300, 6))
    y = (x[:, 0] + rng.normal(0, 1, 300) > 0).astype(int)
    model = LogisticRegression().fit(x, y)
    return model, x[:200], y[:200], x[200:], y[200:]


def test_analyze_counts_and_means_in_the_box(regression):
    model, train_x, train_y, test_x, test_y = regression
    box = {"X2": {"lb": 0.0, "ub": 0.2}, "X5": {"lb": -np.inf, "ub": 0.8}}
    result = ManualSlicing(model).analyze(train_x, train_y, test_x, test_y, slice_config=box)
    assert isinstance(result, pd.Series)
    assert list(result.index) == ["#Train", "#Test", "train_MSE", "test_MSE"]
    assert result.dtype == np.float64
    for x, y, prefix in [(train_x, train_y, "train"), (test_x, test_y, "test")]:
        inside = (x[:, 2] >= 0) & (x[:, 2] < 0.2) & (x[:, 5] < 0.8)
        assert result["#" + prefix.capitalize()] == inside.sum()
        err = (y[inside] - model.predict(x[inside])) ** 2
        assert result[prefix + "_MSE"] == pytest.approx(err.mean())


def test_empty_config_selects_every_row_and_scores_keep_the_last_data(regression):
    model, train_x, train_y, test_x, test_y = regression
    analy = ManualSlicing(model)
    result = analy.analyze(train_x, train_y, test_x, test_y, {})
    assert (result["#Train"], result["#Test"]) == (300, 100)
    assert result["test_MSE"] == pytest.approx(((test_y - model.predict(test_x)) ** 2).mean())
    assert analy.scores.shape == (300,)
    assert analy.feature_names == [f"X{j}" for j in range(6)]


def test_box_edges_nan_and_duplicate_names():
    x = np.array([[0.0, 1.0], [1.0, 2.0], [2.0, np.nan], [3.0, 3.0]])
    y = np.zeros(4)
    model = DummyRegressor().fit(x, y)
    analy = ManualSlicing(model, feature_names=("a", "a"))
    # lb is inside, ub outside even when it is the column's largest value.
    assert analy.evaluate(x, y, {"a": {"lb": 1.0, "ub": 3.0}})[1] == 2
    analy = ManualSlicing(model)
    assert analy.evaluate(x, y, {"X1": {"lb": -np.inf, "ub": np.inf}})[1] == 3


@pytest.mark.parametrize("lb, ub", [(0.5, 0.5), (0.9, 0.1)])
def test_a_box_without_rows_gives_nan_without_predicting(regression, lb, ub):
    model, train_x, train_y, test_x, test_y = regression
    # LinearRegression refuses zero rows, so a call would fail.
    result = ManualSlicing(model).analyze(train_x, train_y, test_x, test_y, {"X0": {"lb": lb, "ub": ub}})
    assert result["#Train"] == 0 and result["#Test"] == 0
    assert np.isnan(result["train_MSE"]) and np.isnan(result["test_MSE"])


def test_classifier_and_configured_score_names(classification):
    model, train_x, train_y, test_x, test_y = classification
    acc = ManualSlicing(model).analyze(train_x, train_y, test_x, test_y, {})
    assert list(acc.index) == ["#Train", "#Test", "train_ACC", "test_ACC"]
    assert acc["test_ACC"] == pytest.approx((model.predict(test_x) == test_y).mean())
    analy = ManualSlicing(estimator=model, score_config=FP_RATE)
    assert (analy.score_name, analy._sign) == ("FP rate", -1)
    fp = analy.analyze(train_x, train_y, test_x, test_y, {"X0": {"lb": 0.0, "ub": np.inf}})
    assert list(fp.index) == ["#Train", "#Test", "train_FP rate", "test_FP rate"]
    inside = test_x[:, 0] >= 0
    expected = ((test_y[inside] == 0) & (model.predict(test_x[inside]) == 1)).mean()
    assert fp["test_FP rate"] == pytest.approx(expected)


def test_bad_input(regression):
    model, train_x, train_y, test_x, test_y = regression
    analy = ManualSlicing(model)
    with pytest.raises(ValueError, match="'X9'"):
        analy.evaluate(test_x, test_y, {"X9": {"lb": 0, "ub": 1}})
    with pytest.raises(ValueError, match="rows"):
        analy.evaluate(test_x, test_y[:-1], {})
    with pytest.raises(KeyError):
        analy.evaluate(test_x, test_y, {"X0": {"lb": 0}})
    with pytest.raises(KeyError, match="score_func"):
        ManualSlicing(model, score_config={"score_name": "s", "greater_is_better": True})
