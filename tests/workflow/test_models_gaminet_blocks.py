"""GAMI-Net goes over its training rows in blocks: the fitted model does not
depend on the block size (to rounding), and the memory a fit or a
prediction needs beyond the data stays within a few blocks of the basis
design, growing with the rows by a few numbers per row only. On a wide
table it screens the candidate pairs block by block and solves the stages
of fewer rows than weights in the space of the rows: the same model, in
memory that grows with the features, not with their square."""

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


def _wide(n, p, seed=1):
    """``p`` features, the last a categorical one of 5 levels; interactions
    among the first few."""
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, p))
    x[:, -1] = rng.integers(0, 5, size=n)
    eta = np.sin(x[:, 0]) + x[:, 1] * x[:, 2] + 0.5 * x[:, 3] * (x[:, -1] - 2)
    return x, eta, rng


@pytest.mark.parametrize("cls, settings", [
    (GAMINetRegressor, {}),
    (GAMINetRegressor, {"mono_increasing_list": [0], "mono_decreasing_list": [4]}),
    (GAMINetClassifier, {"max_epochs": [15, 15, 15]}),
])
def test_pairs_screened_in_blocks_and_wide_stages_give_the_same_model(cls, settings, monkeypatch):
    # 60 rows, 16 features: more weights than rows in every stage
    x, eta, rng = _wide(60, 16)
    y = eta + 0.3 * rng.normal(size=60) if cls is GAMINetRegressor else (eta > 0).astype(int)
    settings = dict(settings, categorical_features=[15], interact_num=6)
    whole = cls(**settings).fit(x, y)
    output = "predict" if cls is GAMINetRegressor else "decision_function"
    # one candidate pair a block, a few rows a block: the very same pairs and numbers
    monkeypatch.setattr(gaminet, "_PAIR_BLOCK", 1)
    monkeypatch.setattr(gaminet, "_ROW_BLOCK", 7)
    blocks = cls(**settings).fit(x, y)
    assert blocks.interactions_ == whole.interactions_
    np.testing.assert_allclose(getattr(blocks, output)(x), getattr(whole, output)(x), rtol=1e-10, atol=1e-10)
    # every stage taken as a wide one (the penalty by its blocks, the
    # regressor's unbounded stages in the space of the rows): the same model to rounding
    monkeypatch.setattr(gaminet, "_GRAM_BYTES", 0)
    wide = cls(**settings).fit(x, y)
    assert wide.interactions_ == whole.interactions_
    np.testing.assert_allclose(getattr(wide, output)(x), getattr(whole, output)(x), rtol=1e-7, atol=1e-8)
    np.testing.assert_allclose(wide.contributions(x), whole.contributions(x), rtol=1e-7, atol=1e-8)


def test_pairs_of_equal_gain_keep_their_order_across_blocks(monkeypatch):
    # three copies of one feature: the pairs of a copy with feature 1 tie,
    # and the first in feature order wins in any blocking
    x, eta, rng = _wide(200, 6)
    x[:, 3] = x[:, 2]
    x[:, 4] = x[:, 2]
    y = eta + 0.1 * rng.normal(size=200)
    whole = GAMINetRegressor(interact_num=2, categorical_features=[5]).fit(x, y)
    assert whole.interactions_ == [(1, 2), (1, 3)]
    monkeypatch.setattr(gaminet, "_PAIR_BLOCK", 1)
    assert GAMINetRegressor(interact_num=2, categorical_features=[5]).fit(x, y).interactions_ == whole.interactions_


def test_memory_of_a_wide_fit_grows_with_the_features_not_their_square():
    peaks = {}
    for p in (75, 300):
        x, eta, rng = _wide(40, p)
        y = eta + 0.3 * rng.normal(size=40)
        peaks[p] = _peak_bytes(lambda: GAMINetRegressor(interact_num=10, categorical_features=[p - 1]).fit(x, y))
    # 300 features of 20 units: normal equations of 6000 x 6000 numbers
    # would take 288 MB, and 44850 candidate pairs held at once tens of MB
    assert peaks[300] < 12e6, peaks
    assert peaks[300] < 6 * peaks[75], peaks
