"""How well the ReLU network learns on small real data, and training runs
that go wrong: a loss that becomes non-finite, or a network that ends up
fitting its training rows worse than a constant prediction, is an error."""

import numpy as np
import pytest
from sklearn.datasets import load_breast_cancer, load_diabetes
from sklearn.exceptions import NotFittedError
from sklearn.metrics import accuracy_score, r2_score, roc_auc_score
from sklearn.model_selection import train_test_split

from vantrel.workflow.models import ReluDNNClassifier, ReluDNNRegressor
from vantrel.workflow.models.reludnn import TrainingFailedError


def splits(x, y, stratify):
    """The three 80/20 splits (seeds 0, 1, 2) the training page would make."""
    for seed in (0, 1, 2):
        tr, te = train_test_split(np.arange(len(y)), test_size=0.2, random_state=seed,
                                  stratify=y if stratify else None)
        yield x[tr], y[tr], x[te], y[te]


def test_regressor_with_the_page_settings_learns_diabetes():
    # the page's initial settings are the estimator's defaults: [40, 40],
    # 1000 epochs, step 1e-3, batches of 500, L1 1e-5, patience 20, seed 0
    x, y = load_diabetes(return_X_y=True)
    scores = [r2_score(yte, ReluDNNRegressor().fit(xtr, ytr).predict(xte))
              for xtr, ytr, xte, yte in splits(x, y, stratify=False)]
    # a linear model reaches about 0.40 on these splits
    assert np.mean(scores) > 0.35, scores
    assert min(scores) > 0.3, scores


def test_classifier_with_the_page_settings_separates_breast_cancer():
    x, y = load_breast_cancer(return_X_y=True)
    fits = [(ReluDNNClassifier().fit(xtr, ytr), xte, yte) for xtr, ytr, xte, yte in splits(x, y, stratify=True)]
    assert np.mean([accuracy_score(yte, m.predict(xte)) for m, xte, yte in fits]) > 0.95
    assert np.mean([roc_auc_score(yte, m.predict_proba(xte)[:, 1]) for m, xte, yte in fits]) > 0.99


def test_training_starts_from_the_constant_prediction():
    x, y = load_breast_cancer(return_X_y=True)
    # one step at a vanishing rate leaves the network where it started
    est = ReluDNNClassifier(max_epochs=1, batch_size=len(y), learning_rate=1e-300, val_ratio=0).fit(x, y)
    np.testing.assert_allclose(est.predict_proba(x[:5])[:, 1], y.mean())
    xr, yr = load_diabetes(return_X_y=True)
    reg = ReluDNNRegressor(max_epochs=1, batch_size=len(yr), learning_rate=1e-300, val_ratio=0).fit(xr, yr)
    np.testing.assert_allclose(reg.predict(xr[:5]), yr.mean())


@pytest.mark.parametrize("cls, loader, settings, message", [
    # the step overflows the weights within the first epoch
    (ReluDNNRegressor, load_diabetes, {"learning_rate": 1e300}, "the loss became non-finite at epoch 1"),
    (ReluDNNClassifier, load_breast_cancer, {"learning_rate": 1e300}, "the loss became non-finite at epoch 1"),
    # the largest step the page allows, one row per step: the network is
    # thrown far from any fit
    (ReluDNNRegressor, load_diabetes, {"learning_rate": 1.0, "batch_size": 1, "max_epochs": 1},
     r"after 1 epoch the network fits the training rows worse than predicting the training mean "
     r"\(loss [0-9.]+ against 1\); lower learning_rate \(it is 1\)"),
    (ReluDNNRegressor, load_diabetes, {"learning_rate": 1.0, "batch_size": 1, "early_stop_thres": 1},
     "worse than predicting the training mean"),
])
def test_a_failed_training_is_an_error_and_leaves_no_network(cls, loader, settings, message):
    x, y = loader(return_X_y=True)
    tr, _ = train_test_split(np.arange(len(y)), test_size=0.2, random_state=0)
    est = cls(**settings)
    with pytest.raises(TrainingFailedError, match=message):
        est.fit(x[tr], y[tr])
    with pytest.raises(NotFittedError):
        est.predict(x[:3])
    # an earlier good fit is not left behind either
    est.set_params(learning_rate=1e-3, batch_size=500, max_epochs=5).fit(x[tr], y[tr])
    with pytest.raises(TrainingFailedError):
        est.set_params(**settings).fit(x[tr], y[tr])
    with pytest.raises(NotFittedError):
        est.local_linear_models(x[:3])
