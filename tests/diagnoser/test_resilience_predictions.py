"""The sweeps predict each test set once per model: a recording wrapper
around a real regressor reads the calls."""

import numpy as np
import pytest
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.linear_model import LinearRegression

R = pytest.importorskip("vantrel.diagnoser.resilience")


class Recording(RegressorMixin, BaseEstimator):
    def __init__(self, model=None, calls=None):
        self.model = model
        self.calls = calls

    def fit(self, x, y):
        return self

    def predict(self, x):
        self.calls.append(np.array(x, copy=True))
        return self.model.predict(x)


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(3)
    x = rng.normal(size=(200, 4))
    return x, x @ [1.0, -2.0, 0.5, 0.0] + rng.normal(size=200)


@pytest.mark.parametrize("feature_id", [None, 2])
def test_ratio_sweep_predicts_once_and_matches_lone_fits(data, feature_id):
    x, y = data
    calls = []
    model = Recording(LinearRegression().fit(x, y), calls)
    sweep = R.Resilience(model, alpha_step=0.07)
    sweep.fit(x, y, feature_id=feature_id)
    assert len(calls) == 1
    for ratio, score in zip(sweep.res_index, sweep.res_list):
        lone = R.ResilienceSingle(model, alpha=ratio)
        lone.fit(x, y, feature_id=feature_id)
        assert lone.wsp == score and lone.p == sweep.none_performance
        np.testing.assert_array_equal(lone.worst_sample_ind, sweep.resilience_dict[ratio].worst_sample_ind)


def test_perturbation_sweep_predicts_each_noisy_copy_once_per_model(data):
    x, y = data
    calls = {"a": [], "b": []}
    models = {k: Recording(LinearRegression().fit(x + i, y), calls[k]) for i, k in enumerate(calls)}
    sweep = R.PerturbResilience(models, perturb_alpha=0.2)
    sweep.fit({"a": x, "b": x}, {"a": y, "b": y})
    # One prediction of the undisturbed rows, then one per seed.
    assert [len(v) for v in calls.values()] == [51, 51]
    np.random.seed(7)
    noise = np.random.normal(loc=0, scale=0.2, size=x.shape)
    np.random.seed(7)
    lone = R.ResilienceSingle(models, alpha=0.3)
    lone.fit({"a": x + noise, "b": x}, {"a": y, "b": y})
    assert sweep.res_list[2 * 50 + 7]["a"] == lone.wsp["a"]
