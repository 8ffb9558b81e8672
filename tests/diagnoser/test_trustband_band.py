"""The split-conformal band Reliability_without_uncertain."""

import matplotlib.pyplot as plt
import numpy as np
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.cluster import KMeans
from sklearn.datasets import load_diabetes, make_classification
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.model_selection import train_test_split

tb = pytest.importorskip("vantrel.diagnoser.trustband")


class ColumnRegressor(RegressorMixin, BaseEstimator):
    """A fitted linear regressor that predicts a column vector, as some
    wrapped models do."""

    def fit(self, x, y):
        self.model_ = LinearRegression().fit(x, y)
        return self

    def predict(self, x):
        return self.model_.predict(x).reshape(-1, 1)


class TableClassifier(ClassifierMixin, BaseEstimator):
    """Probabilities of class 1 taken from the first feature column."""

    def fit(self, x, y):
        self.classes_ = np.array([0, 1])
        return self

    def predict_proba(self, x):
        p = np.asarray(x, dtype=float)[:, 0]
        return np.column_stack([1 - p, p])


@pytest.fixture(scope="module")
def diabetes():
    x, y = load_diabetes(return_X_y=True)
    xtr, xte, ytr, yte = train_test_split(x, y, test_size=0.4, random_state=0)
    return LinearRegression().fit(xtr, ytr), xte, yte


def calibration_rows(x, y):
    """The rows the band calibrates on, drawn as it draws them."""
    cx, _, cy, _ = train_test_split(x, y, test_size=0.8)
    return cx, cy


def test_regressor_band_is_the_quantile_of_calibration_residuals(diabetes):
    model, x, y = diabetes
    band = tb.Reliability_without_uncertain(model)
    np.random.seed(3)
    band.fit(x, y)
    np.random.seed(3)
    cx, cy = calibration_rows(x, y)
    q = np.quantile(np.abs(cy - model.predict(cx)), 0.95)
    np.testing.assert_array_equal(band.pred_base, model.predict(x))
    np.testing.assert_array_equal(band.pred_up, band.pred_base + q)
    np.testing.assert_array_equal(band.pred_low, band.pred_base - q)
    assert len(band.pred_up) == len(x)
    covered = np.mean(np.abs(y - band.pred_base) <= q)
    assert covered >= 0.95 - 3 * np.sqrt(0.95 * 0.05 / len(y))


def test_column_predictions_give_a_band_not_a_matrix(diabetes):
    _, x, y = diabetes
    model = ColumnRegressor().fit(x, y)
    band = tb.Reliability_without_uncertain(model, significance_level=0.5)
    np.random.seed(0)
    band.fit(x, y)
    assert band.pred_base.shape == band.pred_up.shape == (len(x),)
    np.random.seed(0)
    cx, cy = calibration_rows(x, y)
    q = np.median(np.abs(cy - model.predict(cx).ravel()))
    np.testing.assert_allclose(band.pred_up - band.pred_low, 2 * q)


@pytest.mark.parametrize("level, pick", [(1.0, np.max), (0.0, np.min), (0.5, np.median)])
def test_significance_level_picks_the_calibration_residual(diabetes, level, pick):
    model, x, y = diabetes
    band = tb.Reliability_without_uncertain(model, level)
    np.random.seed(7)
    band.fit(x[:10], y[:10])
    np.random.seed(7)
    cx, cy = calibration_rows(x[:10], y[:10])
    assert len(cy) == 2
    assert band.pred_up[0] - band.pred_base[0] == pytest.approx(pick(np.abs(cy - model.predict(cx))))


def test_classifier_groups_by_probability_of_the_last_class():
    p = np.array([0.05, 0.1, 0.3, 0.5, 0.7, 0.9, 0.95, 0.2, 0.8, 0.6])
    y = np.array([0, 0, 1, 1, 0, 1, 1, 0, 1, 0])
    model = TableClassifier().fit(None, None)
    band = tb.Reliability_without_uncertain(model, 0.5)
    np.random.seed(1)
    band.fit(p.reshape(-1, 1), y)
    np.random.seed(1)
    cx, cy = calibration_rows(p.reshape(-1, 1), y)
    q = np.quantile(np.abs(cy - cx[:, 0]), 0.5)
    assert band.pred_1.tolist() == p[p - q >= 0].tolist()
    assert band.pred_0.tolist() == p[(1 - p) - q >= 0].tolist()
    assert band.pred_uncertain.tolist() == p[(p - q < 0) & ((1 - p) - q < 0)].tolist()


def test_real_classifier_groups_partition_the_rows_when_q_exceeds_one_half():
    x, y = make_classification(600, 5, flip_y=0.3, random_state=0)
    model = LogisticRegression().fit(x[:300], y[:300])
    band = tb.Reliability_without_uncertain(model, 0.9)
    np.random.seed(0)
    band.fit(x[300:], y[300:])
    assert len(band.pred_uncertain) > 0
    assert len(band.pred_0) + len(band.pred_1) + len(band.pred_uncertain) == 300
    band.plot()
    ax = plt.gca()
    assert [t.get_text() for t in ax.get_xticklabels()] == ["0", "1", "uncertain"]
    assert [b.get_height() for b in ax.patches] == [len(band.pred_0), len(band.pred_1), len(band.pred_uncertain)]


def test_regressor_plot_draws_the_band_sorted_by_prediction(diabetes):
    model, x, y = diabetes
    band = tb.Reliability_without_uncertain(model)
    band.fit(x, y)
    before = len(plt.get_fignums())
    assert band.plot() is None
    assert len(plt.get_fignums()) == before + 1
    fig = plt.gcf()
    assert tuple(fig.get_size_inches()) == (8, 6)
    up, base, low = fig.axes[0].get_lines()
    order = np.argsort(band.pred_base)
    np.testing.assert_array_equal(base.get_ydata(), band.pred_base[order])
    np.testing.assert_array_equal(up.get_ydata(), band.pred_up[order])
    np.testing.assert_array_equal(low.get_xdata(), np.arange(len(x)))


@pytest.mark.parametrize("make, args, error, message", [
    (lambda: KMeans(2, n_init=1), None, ValueError, "regressor or classifier"),
    (None, {"significance_level": 1.5}, ValueError, "significance_level must lie between 0 and 1"),
    (None, {"rows": 4}, ValueError, None),
    (None, {"short_y": True}, ValueError, "test_x has 30 rows but test_y has 29 values"),
])
def test_bad_input_is_refused_before_anything_is_stored(diabetes, make, args, error, message):
    model, x, y = diabetes
    args = args or {}
    band = tb.Reliability_without_uncertain(make() if make else model, args.get("significance_level", 0.95))
    rows = args.get("rows", 30)
    ys = y[: rows - 1] if args.get("short_y") else y[:rows]
    with pytest.raises(error, match=message):
        band.fit(x[:rows], ys)
    assert not hasattr(band, "pred_base")
