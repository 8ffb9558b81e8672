"""GAMI-Net goes over its training rows in blocks: the fitted model does not
depend on the block size (to rounding), and the memory a fit or a
prediction needs beyond the data stays within a few blocks of the basis
design, growing with the rows by a few numbers per row only."""

import tracemalloc

import numpy as np
import pytest

from vantrel.workflow.models import GAMINetClassifier, GAMINetRegressor, gaminet


def _rows(n, seed=0):
    """Four continuous features and a categorical one (codes of 4 levels)."""
    rng = np.random.default_rng(seed)
    x = np.column_stack([rng.normal(size=(n, 4)), rng.integers(0, 4, size=n).astype(float)])
    eta = np.sin(2 * x[:, 0]) + 0.5 * x[:, 1] ** 2 + x[:, 2] * x[:, 3] + 0.4 * (x[:, 4] == 2) + 0.3 * x[:, 1] * x[:, 4]
    return x, eta, rng


def _regression(n):
    x, eta, rng = _rows(n)
    return x, eta + 0.3 * rng.normal(size=n)


def _classes(n):
    x, eta, rng = _rows(n)
    return x, (eta + rng.logistic(size=n) > np.median(eta)).astype(int)


def _small_blocks(monkeypatch, rows, raising=True):
    """Blocks of ``rows`` rows, none of the stages' designs kept whole."""
    monkeypatch.setattr(gaminet, "_ROW_BLOCK", rows, raising=raising)
    monkeypatch.setattr(gaminet, "_KEPT_DESIGN_BYTES", 0, raising=raising)


def _fitted(model):
    return np.concatenate(model.main_weights_ + model.interaction_weights_ + [[model.intercept_]])


@pytest.mark.parametrize("cls, data, settings", [
    # solved exactly
    (GAMINetRegressor, _regression, {}),
    # monotone: bounded increments, solved iteratively
    (GAMINetRegressor, _regression, {"mono_increasing_list": [1], "mono_decreasing_list": [2]}),
    # logistic loss, solved iteratively: a few solver steps, which rounding does not steer
    (GAMINetClassifier, _classes, {"max_epochs": [15, 15, 15]}),
])
def test_the_fit_does_not_depend_on_the_block_size(cls, data, settings, monkeypatch):
    x, y = data(900)
    settings = dict(settings, categorical_features=[4], interact_num=3)
    whole = cls(**settings).fit(x, y)
    _small_blocks(monkeypatch, 37)
    blocks = cls(**settings).fit(x, y)
    assert blocks.interactions_ == whole.interactions_
    np.testing.assert_allclose(_fitted(blocks), _fitted(whole), rtol=1e-8, atol=1e-8 * np.abs(_fitted(whole)).max())
    output = "predict" if cls is GAMINetRegressor else "decision_function"
    np.testing.assert_allclose(getattr(blocks, output)(x), getattr(whole, output)(x), rtol=1e-8, atol=1e-9)
    np.testing.assert_allclose(blocks.main_effect_importances_, whole.main_effect_importances_, rtol=1e-8)
    np.testing.assert_allclose(blocks.contributions(x), whole.contributions(x), rtol=1e-8, atol=1e-9)


def _peak_bytes(fn):
    tracemalloc.start()
    try:
        base = tracemalloc.get_traced_memory()[0]
        fn()
        return tracemalloc.get_traced_memory()[1] - base
    finally:
        tracemalloc.stop()


@pytest.mark.parametrize("cls, data, settings", [
    (GAMINetRegressor, _regression, {}),
    (GAMINetClassifier, _classes, {"max_epochs": [10, 10, 10]}),
])
def test_memory_beyond_the_data_stays_within_a_few_blocks(cls, data, settings, monkeypatch):
    _small_blocks(monkeypatch, 1024, raising=False)
    settings = dict(settings, categorical_features=[4], interact_num=3)
    peaks = []
    for n in (10000, 40000):
        x, y = data(n)
        model = cls(**settings)
        peaks.append((_peak_bytes(lambda: model.fit(x, y)), _peak_bytes(lambda: model.predict(x))))
    (fit_small, predict_small), (fit_large, predict_large) = peaks
    # the fine-tuning stage's design made of 10000 rows would take 10000 * 155 * 8 bytes (12.4 MB)
    assert fit_small < 4e6, fit_small
    assert predict_small < 1.5e6, predict_small
    # 30000 rows more cost a few numbers each (outputs, residuals), not a
    # row of a design (155 numbers each, 37 MB)
    numbers = 30000 * 8
    assert fit_large - fit_small < 12 * numbers, (fit_small, fit_large)
    assert predict_large - predict_small < 8 * numbers, (predict_small, predict_large)


def test_a_feature_of_one_value_without_a_penalty_has_no_effect():
    x, y = _regression(400)
    with_constant = np.column_stack([x, np.full(len(y), 3.0)])
    plain = GAMINetRegressor(reg_lambda=0.0, interact_num=2, categorical_features=[4]).fit(x, y)
    model = GAMINetRegressor(reg_lambda=0.0, interact_num=2, categorical_features=[4]).fit(with_constant, y)
    assert model.interactions_ == plain.interactions_
    np.testing.assert_allclose(model.main_effect(5, with_constant[:, 5]), 0.0, atol=1e-12)
    np.testing.assert_allclose(model.predict(with_constant), plain.predict(x), rtol=1e-6)
