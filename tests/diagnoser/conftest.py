"""Fixtures of the weak-spot module tests.

A stub regressor and a stub classifier whose per-sample errors are known by
construction (exact everywhere except inside a planted box), and real
scikit-learn models on bundled or generated data in which a weak region has
been planted.
"""

import types

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.datasets import load_breast_cancer, load_diabetes, make_friedman1
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.tree import DecisionTreeRegressor

# Planted boxes: (column, lower, upper) per bounded feature, lower <= v < upper.
BOX_1D = ((0, 0.6, 0.8),)
BOX_2D = ((0, 0.6, 0.8), (1, 0.2, 0.5))


def in_box(x, box):
    x = np.asarray(x)
    mask = np.ones(len(x), dtype=bool)
    for j, lo, hi in box:
        mask &= (x[:, j] >= lo) & (x[:, j] < hi)
    return mask


def exact_target(x):
    x = np.asarray(x)
    return x[:, 0] + 2 * x[:, 1]


def exact_label(x):
    x = np.asarray(x)
    return (x[:, 0] + x[:, 1] > 1).astype(int)


class PlantedErrorRegressor(RegressorMixin, BaseEstimator):
    """Predicts ``x0 + 2 x1`` exactly, off by ``bump`` inside ``box``.

    On targets made by :func:`exact_target`, its squared error is ``bump**2``
    inside the box and 0 outside.
    """

    def __init__(self, box=BOX_1D, bump=3.0):
        self.box = box
        self.bump = bump

    def fit(self, x, y=None):
        self.n_features_in_ = np.asarray(x).shape[1]
        return self

    def predict(self, x):
        return exact_target(x) + self.bump * in_box(x, self.box)


class PlantedErrorClassifier(ClassifierMixin, BaseEstimator):
    """Predicts :func:`exact_label` except inside ``box``, where it is always wrong."""

    def __init__(self, box=BOX_1D):
        self.box = box

    def fit(self, x, y=None):
        self.classes_ = np.array([0, 1])
        self.n_features_in_ = np.asarray(x).shape[1]
        return self

    def predict(self, x):
        label = exact_label(x)
        wrong = in_box(x, self.box)
        return np.where(wrong, 1 - label, label)


def _split(x, y, n_train):
    return types.SimpleNamespace(train_x=x[:n_train], train_y=y[:n_train], test_x=x[n_train:], test_y=y[n_train:])


@pytest.fixture(scope="session")
def uniform_data():
    """Four uniform features in [0, 1), exact targets; 2000 training and 2000 test rows."""
    rng = np.random.default_rng(0)
    x = rng.uniform(size=(4000, 4))
    data = _split(x, exact_target(x), 2000)
    data.labels = _split(x, exact_label(x), 2000)
    return data


@pytest.fixture(scope="session")
def stub_regressor(uniform_data):
    return PlantedErrorRegressor(BOX_1D).fit(uniform_data.train_x)


@pytest.fixture(scope="session")
def stub_regressor_2d(uniform_data):
    return PlantedErrorRegressor(BOX_2D).fit(uniform_data.train_x)


@pytest.fixture(scope="session")
def stub_classifier(uniform_data):
    return PlantedErrorClassifier(BOX_1D).fit(uniform_data.train_x)


def _noisy_box(x, y, box, scale, rng):
    y = y.copy()
    mask = in_box(x, box)
    y[mask] += rng.normal(scale=scale, size=mask.sum())
    return y


@pytest.fixture(scope="session")
def friedman_weak():
    """make_friedman1 with heavy extra noise where 0.7 <= X3 < 0.9 (one
    feature) and where 0.6 <= X0 < 0.9 and 0.5 <= X4 < 1 (two features);
    linear and tree models fitted on the training rows."""
    rng = np.random.default_rng(1)
    x, y = make_friedman1(n_samples=6000, n_features=6, noise=0.3, random_state=1)
    box1 = ((3, 0.7, 0.9),)
    box2 = ((0, 0.6, 0.9), (4, 0.5, 1.0))
    y1 = _noisy_box(x, y, box1, 6.0, rng)
    y2 = _noisy_box(x, y, box2, 6.0, rng)
    one, two = _split(x, y1, 3000), _split(x, y2, 3000)
    for d, box in ((one, box1), (two, box2)):
        d.box = box
        d.linear = LinearRegression().fit(d.train_x, d.train_y)
        d.tree = DecisionTreeRegressor(max_depth=4, random_state=0).fit(d.train_x, d.train_y)
    return types.SimpleNamespace(one=one, two=two)


@pytest.fixture(scope="session")
def diabetes_weak():
    """load_diabetes with heavy extra noise where "bmi" is in its top fifth; a linear model."""
    rng = np.random.default_rng(2)
    data = load_diabetes()
    x, y = data.data, data.target.astype(float)
    order = rng.permutation(len(x))
    x, y = x[order], y[order]
    cut = np.quantile(x[:, 2], 0.8)
    box = ((2, cut, np.inf),)
    y = _noisy_box(x, y, box, 150.0, rng)
    d = _split(x, y, 300)
    d.box = box
    d.feature_names = list(data.feature_names)
    d.model = LinearRegression().fit(d.train_x, d.train_y)
    return d


@pytest.fixture(scope="session")
def cancer_weak():
    """load_breast_cancer with labels flipped at random for half the rows whose
    "mean radius" lies in [13, 15); a scaled logistic regression."""
    rng = np.random.default_rng(3)
    data = load_breast_cancer()
    x, y = data.data, data.target.copy()
    order = rng.permutation(len(x))
    x, y = x[order], y[order]
    box = ((0, 13.0, 15.0),)
    flip = in_box(x, box) & (rng.uniform(size=len(x)) < 0.5)
    y[flip] = 1 - y[flip]
    d = _split(x, y, 300)
    d.box = box
    d.feature_names = list(data.feature_names)
    d.model = make_pipeline(StandardScaler(), LogisticRegression(max_iter=1000)).fit(d.train_x, d.train_y)
    return d


def _diagnose_after_fit(front, fit_args, error=None, message=None, feature="X0"):
    """Fits a front class (WeakSpot, OverFit, UnderFit) and diagnoses one
    feature.  With an error class one of the two steps must raise it with the
    message, and None is returned; otherwise the threshold must be finite."""
    if error is not None:
        with pytest.raises(error, match=message):
            front.fit(*fit_args)
            front.diagnose(feature)
        return None
    front.fit(*fit_args)
    out = front.diagnose(feature)
    assert np.isfinite(out["threshold"])
    return out


def _assert_same_diagnosis(got, expected):
    assert got["threshold"] == expected["threshold"]
    if isinstance(expected["regions"], str):
        assert got["regions"] == expected["regions"]
    else:
        pd.testing.assert_frame_equal(got["regions"], expected["regions"])


@pytest.fixture
def diagnose_after_fit():
    return _diagnose_after_fit


@pytest.fixture
def assert_same_diagnosis():
    return _assert_same_diagnosis


@pytest.fixture(scope="session")
def frame_and_array_models():
    """Rows of three named columns as a DataFrame, and one random forest
    fitted on the frame and one on the plain array: each model with its
    (training rows, test rows) in its own form, the training targets as a
    Series and the test targets, for checking that a front predicts a frame
    with its column names."""
    from sklearn.ensemble import RandomForestRegressor

    rng = np.random.RandomState(3)
    x = rng.uniform(0, 1, size=(400, 3))
    y = x[:, 0] + 2 * x[:, 1] + rng.normal(0, 0.3, 400) * (x[:, 0] > 0.6)
    names = ["alpha", "beta", "gamma"]
    frame = pd.DataFrame(x, columns=names)
    on_frame = RandomForestRegressor(n_estimators=10, max_depth=4, random_state=0).fit(frame[:300], y[:300])
    on_array = RandomForestRegressor(n_estimators=10, max_depth=4, random_state=0).fit(x[:300], y[:300])
    return types.SimpleNamespace(
        names=names, train_y=pd.Series(y[:300]), test_y=y[300:],
        models=((on_frame, frame[:300], frame[300:]), (on_array, x[:300], x[300:])))

