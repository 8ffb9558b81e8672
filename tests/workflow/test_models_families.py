"""The model families as scikit-learn estimators: protocol, seeding, the
exact local linear models of the ReLU network and GAMI-Net's additive
structure and monotone effects."""

import numpy as np
import pytest
from sklearn.base import clone, is_classifier, is_regressor
from sklearn.datasets import load_breast_cancer, load_diabetes, load_iris

from vantrel.workflow.models import (FAMILIES, ExplainableBoostingClassifier, ExplainableBoostingRegressor,
                                     GAMINetClassifier, GAMINetRegressor, ReluDNNClassifier,
                                     ReluDNNRegressor, family_class, family_of)

SMALL = {
    "ebm": {"interactions": 1, "outer_bags": 1, "n_jobs": 1},
    "gaminet": {"interact_num": 2},
    "reludnn": {"hidden_layer_sizes": [16, 16], "max_epochs": 150},
}


@pytest.fixture(scope="module")
def regression_data():
    x, y = load_diabetes(return_X_y=True)
    return x[:240, :6], y[:240]


@pytest.fixture(scope="module")
def binary_data():
    x, y = load_breast_cancer(return_X_y=True)
    return x[:240, :6], y[:240]


@pytest.mark.parametrize("key, task, name", [
    ("ebm", "Regression", "ExplainableBoostingRegressor"),
    ("ebm", "Classification", "ExplainableBoostingClassifier"),
    ("gaminet", "Regression", "GAMINetRegressor"),
    ("gaminet", "Classification", "GAMINetClassifier"),
    ("reludnn", "Regression", "ReluDNNRegressor"),
    ("reludnn", "Classification", "ReluDNNClassifier"),
])
def test_family_estimators_follow_the_protocol(key, task, name, regression_data, binary_data):
    cls = family_class(key, task)
    assert cls.__name__ == name
    x, y = regression_data if task == "Regression" else binary_data
    est = cls(**SMALL[key])
    assert is_regressor(est) == (task == "Regression") and is_classifier(est) == (task != "Regression")
    first = clone(est).fit(x, y)
    second = clone(est).fit(x, y)
    assert family_of(first) == key
    pred = first.predict(x)
    assert pred.shape == (x.shape[0],)
    np.testing.assert_allclose(pred if task == "Regression" else second.predict_proba(x)[:, 1],
                               second.predict(x) if task == "Regression" else first.predict_proba(x)[:, 1])
    if task == "Classification":
        proba = first.predict_proba(x)
        assert proba.shape == (x.shape[0], 2)
        np.testing.assert_allclose(proba.sum(axis=1), 1.0)
        assert set(pred) <= set(y) and np.mean(pred == y) > 0.8
    else:
        assert first.score(x, y) > 0.3


def test_family_lookup_refuses_unknown_keys_and_tasks():
    assert list(FAMILIES) == ["ebm", "gaminet", "reludnn"]
    assert FAMILIES["ebm"] == (ExplainableBoostingRegressor, ExplainableBoostingClassifier)
    with pytest.raises(ValueError, match="unknown model family 'xgb'"):
        family_class("xgb", "Regression")
    with pytest.raises(ValueError, match="task_type"):
        family_class("ebm", "Ranking")
    assert family_of(object()) is None


def _logits(est, x):
    out = est.decision_function(x) if hasattr(est, "decision_function") else est.predict(x)
    return out.reshape(x.shape[0], -1)


@pytest.mark.parametrize("cls, loader, layers", [
    (ReluDNNRegressor, load_diabetes, [20, 10]),
    (ReluDNNClassifier, load_breast_cancer, [12]),
    (ReluDNNClassifier, load_iris, [10, 10, 10]),
])
def test_relu_local_linear_models_are_exact(cls, loader, layers):
    x, y = loader(return_X_y=True)
    est = cls(hidden_layer_sizes=layers, max_epochs=80, random_state=3).fit(x, y)
    weights, bias, pattern = est.local_linear_models(x)
    logits = _logits(est, x)
    assert weights.shape == (x.shape[0], logits.shape[1], x.shape[1])
    assert pattern.shape == (x.shape[0], sum(layers))
    np.testing.assert_allclose(np.einsum("nkf,nf->nk", weights, x) + bias, logits, rtol=1e-9, atol=1e-8)
    # inside the region of a pattern the network is that linear model: a tiny step keeps the pattern
    i = 7
    step = x[i] + 1e-7 * np.std(x, axis=0)
    w2, b2, p2 = est.local_linear_models(step[None, :])
    if np.array_equal(p2[0], pattern[i]):
        np.testing.assert_allclose(w2[0], weights[i], rtol=1e-12, atol=1e-12)
        np.testing.assert_allclose(_logits(est, step[None, :])[0], weights[i] @ step + bias[i], atol=1e-8)
    # rows sharing a pattern share their linear model
    same = np.flatnonzero((pattern == pattern[0]).all(axis=1))
    np.testing.assert_allclose(weights[same], np.broadcast_to(weights[0], weights[same].shape), atol=1e-10)


def test_relu_honours_epochs_early_stopping_and_l1():
    x, y = load_diabetes(return_X_y=True)
    short = ReluDNNRegressor(max_epochs=3).fit(x, y)
    assert short.n_epochs_ == 3
    patient = ReluDNNRegressor(max_epochs=2000, early_stop_thres=2, learning_rate=0.05).fit(x, y)
    assert patient.n_epochs_ < 2000
    norms = [sum(np.abs(w).sum() for w in ReluDNNRegressor(hidden_layer_sizes=[20], max_epochs=100,
                                                           learning_rate=0.01, l1_reg=l1).fit(x, y).coefs_)
             for l1 in (0.0, 0.05)]
    assert norms[1] < 0.5 * norms[0]


@pytest.mark.parametrize("setting, value, message", [
    ("hidden_layer_sizes", [], "hidden_layer_sizes"),
    ("hidden_layer_sizes", [10, 0], "hidden_layer_sizes"),
    ("max_epochs", 0, "max_epochs"),
    ("learning_rate", 0.0, "learning_rate"),
    ("l1_reg", -1.0, "l1_reg"),
    ("batch_size", 2.5, "batch_size"),
])
def test_relu_refuses_bad_settings(setting, value, message, regression_data):
    with pytest.raises(ValueError, match=message):
        ReluDNNRegressor(**{setting: value}).fit(*regression_data)


@pytest.mark.parametrize("cls, data, sign, lists, listed", [
    (GAMINetRegressor, "regression_data", 1, {"mono_increasing_list": ["x2", 3]}, [2, 3]),
    (GAMINetRegressor, "regression_data", -1, {"mono_decreasing_list": ["x2", 3]}, [2, 3]),
    (GAMINetClassifier, "binary_data", -1, {"mono_decreasing_list": [0, "x2"]}, [0, 2]),
])
def test_gaminet_output_is_monotone_in_listed_features(cls, data, sign, lists, listed, request):
    x, y = request.getfixturevalue(data)
    est = cls(interact_num=3, **lists).fit(x, y)
    output = est.predict if cls is GAMINetRegressor else est.decision_function
    grid = np.linspace(-0.5, 1.5, 60)
    for j in listed:
        lo, hi = x[:, j].min(), x[:, j].max()
        for row in x[:15]:
            probe = np.repeat(row[None, :], grid.size, axis=0)
            probe[:, j] = lo + grid * (hi - lo)
            assert np.all(sign * np.diff(output(probe)) >= -1e-9)
        assert all(j not in pair for pair in est.interactions_)
    free = [j for j in range(x.shape[1]) if j not in listed]
    assert any(np.ptp(est.main_effect(j, x[:, j])) > 0 for j in free)


def test_gaminet_effects_add_up_to_its_output(regression_data, binary_data):
    x, y = regression_data
    reg = GAMINetRegressor(interact_num=3, subnet_size_main_effect=[8]).fit(x, y)
    assert len(reg.interactions_) == 3
    contrib = reg.contributions(x)
    assert contrib.shape == (x.shape[0], x.shape[1] + 3)
    np.testing.assert_allclose(contrib.sum(axis=1) + reg.intercept_value_, reg.predict(x))
    # every effect is centred on the training rows
    np.testing.assert_allclose(contrib.mean(axis=0), 0.0, atol=1e-8)
    np.testing.assert_allclose(reg.main_effect_importances_.sum() + reg.interaction_importances_.sum(), 1.0)
    # a main effect of 8 units has at most 8 linear pieces
    grid = np.linspace(x[:, 0].min(), x[:, 0].max(), 400)
    slopes = np.diff(reg.main_effect(0, grid)) / np.diff(grid)
    assert np.sum(np.abs(np.diff(slopes)) > 1e-6 * np.abs(slopes).max()) <= 2 * 8
    xb, yb = binary_data
    clf = GAMINetClassifier(interact_num=0).fit(xb, yb)
    assert clf.interactions_ == []
    np.testing.assert_allclose(clf.contributions(xb).sum(axis=1) + clf.intercept_value_, clf.decision_function(xb))


def test_gaminet_categorical_feature_has_one_value_per_category(regression_data):
    x, y = regression_data
    x = x.copy()
    x[:, 1] = (x[:, 1] > 0).astype(float) + 2 * (x[:, 0] > 0.03)
    est = GAMINetRegressor(categorical_features=["x1"], interact_num=2).fit(x, y)
    assert est.feature_types_[1] == "categorical"
    np.testing.assert_array_equal(est.categories_[1], np.unique(x[:, 1]))
    values = est.main_effect(1, x[:, 1])
    for c in np.unique(x[:, 1]):
        assert np.ptp(values[x[:, 1] == c]) == 0


@pytest.mark.parametrize("cls", [GAMINetRegressor, GAMINetClassifier])
def test_gaminet_level_no_training_row_holds_has_no_effect(cls):
    # levels 0 to 2 in the training rows; level 3 (another row of the table) in none
    rng = np.random.default_rng(3)
    x = np.column_stack([rng.normal(size=(300, 2)), rng.integers(0, 3, 300)])
    eta = x[:, 0] + 0.8 * (x[:, 2] == 1) + 1.5 * x[:, 1] * (x[:, 2] - 1)
    y = eta + 0.2 * rng.normal(size=300) if cls is GAMINetRegressor else (eta > 0.3).astype(int)
    est = cls(categorical_features=[2], interact_num=1).fit(x, y)
    assert est.interactions_ == [(1, 2)]
    assert np.ptp(est.main_effect(2, [0.0, 1.0, 2.0])) > 0.1
    np.testing.assert_array_equal(est.main_effect(2, [3.0, 1.0])[:1], [0.0])
    np.testing.assert_array_equal(est.interaction_effect(0, [-2.0, 0.0, 2.0], [3.0, 3.0, 3.0]), 0.0)
    rows = x[:20].copy()
    rows[:, 2] = 3.0
    contrib = est.contributions(rows)
    np.testing.assert_array_equal(contrib[:, 2:], 0.0)
    output = est.predict if cls is GAMINetRegressor else est.decision_function
    # the row's output is that of its continuous features alone
    np.testing.assert_allclose(output(rows), est.intercept_value_ + est.main_effect(0, rows[:, 0])
                               + est.main_effect(1, rows[:, 1]), rtol=1e-12)


@pytest.mark.parametrize("kwargs, message", [
    ({"mono_increasing_list": ["nope"]}, r"mono_increasing_list names unknown features: \['nope'\]"),
    ({"mono_decreasing_list": [9]}, r"mono_decreasing_list names unknown features: \[9\]"),
    ({"mono_increasing_list": [1], "mono_decreasing_list": ["x1"]}, "both increasing and decreasing"),
    ({"categorical_features": [1], "mono_increasing_list": [1]}, "categorical features cannot be monotone"),
    ({"max_epochs": [10, 10]}, "max_epochs must hold three values"),
    ({"learning_rates": [1e-3, -1, 1e-3]}, "learning_rates"),
    ({"subnet_size_main_effect": []}, "subnet_size_main_effect"),
    ({"interact_num": -1}, "interact_num"),
    ({"feature_names": ["a", "b"]}, "feature_names has 2 names"),
])
def test_gaminet_refuses_bad_settings(kwargs, message, regression_data):
    with pytest.raises(ValueError, match=message):
        GAMINetRegressor(**kwargs).fit(*regression_data)


def test_gaminet_classifier_handles_two_classes_only():
    x, y = load_iris(return_X_y=True)
    with pytest.raises(ValueError, match="two classes, got 3"):
        GAMINetClassifier().fit(x, y)


def test_gaminet_stage_limits_bound_the_iterative_fits(binary_data):
    x, y = binary_data
    brief = GAMINetClassifier(interact_num=1, max_epochs=[1, 1, 1]).fit(x, y)
    full = GAMINetClassifier(interact_num=1).fit(x, y)
    logloss = [np.mean(np.logaddexp(0.0, m.decision_function(x)) - y * m.decision_function(x)) for m in (brief, full)]
    assert logloss[1] < logloss[0]
