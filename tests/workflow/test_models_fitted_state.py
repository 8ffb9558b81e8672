"""The fitted state of the GAMI-Net and ReLU-DNN estimators: before a fit
every prediction says the model is not fitted, and a fit that fails,
whether its first or a refit, leaves the estimator unfitted, so that it
cannot be registered and then fail in every analysis."""

import numpy as np
import pytest
from sklearn.datasets import load_breast_cancer, load_diabetes, load_iris
from sklearn.exceptions import NotFittedError
from sklearn.utils.estimator_checks import check_estimators_unfitted
from sklearn.utils.validation import check_is_fitted

from vantrel.workflow import DataSet, Experiment
from vantrel.workflow.models import GAMINetClassifier, GAMINetRegressor, ReluDNNClassifier, ReluDNNRegressor
from vantrel.workflow.models.reludnn import TrainingFailedError

QUICK = {GAMINetRegressor: {"interact_num": 1}, GAMINetClassifier: {"interact_num": 1},
         ReluDNNRegressor: {"hidden_layer_sizes": [8], "max_epochs": 5},
         ReluDNNClassifier: {"hidden_layer_sizes": [8], "max_epochs": 5}}
ESTIMATORS = list(QUICK)


def _data(cls):
    x, y = (load_diabetes if cls in (GAMINetRegressor, ReluDNNRegressor) else load_breast_cancer)(return_X_y=True)
    return x[:200, :5], y[:200]


def _fitted_attributes(est):
    return sorted(a for a in vars(est) if a.endswith("_") and not a.startswith("__"))


@pytest.mark.parametrize("cls", ESTIMATORS, ids=lambda c: c.__name__)
def test_every_prediction_before_fit_says_the_model_is_not_fitted(cls):
    x, _ = _data(cls)
    est = cls()
    methods = [m for m in ("predict", "predict_proba", "decision_function") if hasattr(est, m)]
    assert ("predict_proba" in methods) == (cls in (GAMINetClassifier, ReluDNNClassifier))
    for method in methods:
        with pytest.raises(NotFittedError, match="not fitted yet"):
            getattr(est, method)(x)
    check_estimators_unfitted(cls.__name__, est)


# Each fit fails at a different point: in training, at a setting checked
# after the data, at the classes of the target.
FAILED_FITS = [
    pytest.param(ReluDNNRegressor, {"learning_rate": 1e300}, None, TrainingFailedError,
                 "the loss became non-finite", id="relu-regressor-diverges"),
    pytest.param(ReluDNNClassifier, {"learning_rate": 1e300}, None, TrainingFailedError,
                 "the loss became non-finite", id="relu-classifier-diverges"),
    pytest.param(ReluDNNRegressor, {"max_epochs": 0}, None, ValueError, "max_epochs", id="relu-bad-setting"),
    pytest.param(ReluDNNClassifier, {}, "one class", ValueError, "needs two classes or more, got 1",
                 id="relu-one-class"),
    pytest.param(GAMINetRegressor, {"mono_increasing_list": [1], "mono_decreasing_list": [1]}, None, ValueError,
                 "both increasing and decreasing", id="gaminet-both-monotone"),
    pytest.param(GAMINetRegressor, {"feature_names": ["a", "b"]}, None, ValueError, "feature_names has 2 names",
                 id="gaminet-feature-names"),
    pytest.param(GAMINetClassifier, {"categorical_features": [0], "mono_increasing_list": [0]}, None, ValueError,
                 "categorical features cannot be monotone", id="gaminet-monotone-category"),
    pytest.param(GAMINetClassifier, {}, "three classes", ValueError, "handles two classes, got 3",
                 id="gaminet-three-classes"),
]


def _failing_target(cls, x, y, target):
    if target == "one class":
        return x, np.zeros_like(y)
    if target == "three classes":
        xi, yi = load_iris(return_X_y=True)
        return np.hstack([xi, xi[:, :1]]), yi
    return x, y


@pytest.mark.parametrize("cls, settings, target, error, message", FAILED_FITS)
def test_a_failed_fit_leaves_the_estimator_unfitted(cls, settings, target, error, message):
    x, y = _data(cls)
    xf, yf = _failing_target(cls, x, y, target)
    est = cls(**dict(QUICK[cls], **settings))
    with pytest.raises(error, match=message):
        est.fit(xf, yf)
    assert _fitted_attributes(est) == []
    with pytest.raises(NotFittedError):
        check_is_fitted(est)
    with pytest.raises(NotFittedError):
        est.predict(x)
    # a refit that fails leaves nothing of the earlier good fit, nor half of the new one
    good = cls(**QUICK[cls]).fit(x, y)
    assert _fitted_attributes(good)
    with pytest.raises(error, match=message):
        good.set_params(**settings).fit(xf, yf)
    assert _fitted_attributes(good) == []
    with pytest.raises(NotFittedError):
        good.predict(x)
    # and the estimator fits again once its settings are sound
    good.set_params(**cls(**QUICK[cls]).get_params()).fit(x, y)
    check_is_fitted(good)


def test_a_network_whose_training_failed_cannot_be_registered():
    data = DataSet.load("diabetes")
    data.data_prepare(target_feature="target", task_type="Regression")
    data.preprocessing()
    data.prepare_splits(test_ratio=0.2, cv_fold=3, random_state=0)
    exp = Experiment(data)
    est = ReluDNNRegressor(learning_rate=1e300)
    with pytest.raises(TrainingFailedError):
        est.fit(data.train_x, data.train_y)
    with pytest.raises(ValueError, match=r"model 'failed' \(ReluDNNRegressor\) cannot be registered: it is not "
                                         r"fitted"):
        exp.register_model(est, name="failed")
