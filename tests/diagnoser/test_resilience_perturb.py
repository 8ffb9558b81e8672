"""PerturbResilience: the worst-sample sweep on fifty seeded noisy copies."""

import matplotlib.pyplot as plt
import numpy as np
import pytest
from sklearn.datasets import load_diabetes
from sklearn.linear_model import LinearRegression
from sklearn.metrics import mean_squared_error
from sklearn.tree import DecisionTreeRegressor

R = pytest.importorskip("vantrel.diagnoser.resilience")


@pytest.fixture(scope="module")
def data():
    x, y = load_diabetes(return_X_y=True)
    x = x[:, :4] * 10
    models = {
        "lin": LinearRegression().fit(x, y),
        "tree": DecisionTreeRegressor(max_depth=4, random_state=0).fit(x, y),
    }
    test_x = {"lin": x[:150], "tree": x[150:310]}
    test_y = {"lin": y[:150], "tree": y[150:310]}
    return models, test_x, test_y


def worst_rows(residual, alpha, column=None, bins=10):
    if column is None:
        return np.argsort(residual, kind="stable")[::-1][: int(len(residual) * alpha)]
    n = len(column)
    order = np.argsort(column, kind="stable")
    groups = [order[(n * i) // bins:(n * (i + 1)) // bins] for i in range(bins)]
    assert len(np.unique(column)) >= bins  # noisy columns hold distinct values
    return np.concatenate([g[np.argsort(residual[g], kind="stable")[::-1][: int(len(g) * alpha)]] for g in groups])


def replay(models, test_x, test_y, step=0.1, scale=0.1, noisy_columns=None, feature=None, dtype=float):
    """The perturbation sweep written out with numpy: deep float copies per run."""
    scores = []
    for i in range(1, 11):
        for j in range(50):
            np.random.seed(j)
            new = {}
            for name, x in test_x.items():
                cols = x.shape[1] if noisy_columns is None else noisy_columns
                noise = np.random.normal(loc=0, scale=scale, size=(x.shape[0], cols))
                new[name] = np.array(x, dtype=dtype)
                new[name][:, :cols] = np.asarray(x, dtype=dtype)[:, :cols] + noise
            run = {}
            for name, model in models.items():
                pred = model.predict(new[name])
                column = None if feature is None else new[name][:, feature]
                worst = worst_rows(np.abs(test_y[name] - pred), i * step, column)
                run[name] = mean_squared_error(test_y[name][worst], pred[worst])
            scores.append(run)
    return scores


@pytest.fixture(scope="module")
def perturbed(data):
    models, test_x, test_y = data
    p = R.PerturbResilience(models, perturb_alpha=0.2)
    p.fit(test_x, test_y, feature_id=1)
    state = np.random.get_state()
    return p, state


def test_scores_equal_a_replay_and_runs_repeat_per_seed(perturbed, data):
    p, _ = perturbed
    models, test_x, test_y = data
    assert p.res_list == replay(models, test_x, test_y, scale=0.2, feature=1)
    assert p.res_index == [r for r in np.round(np.arange(1, 11) * 0.1, 2) for _ in range(50)]
    assert all(type(r) is np.float64 for r in p.res_index)
    assert p.feature_name == "x1" and p.change_col == ["x0", "x1", "x2", "x3"]
    assert list(p.feature_names) == ["x0", "x1", "x2", "x3"]
    result = p.diagnose()
    assert list(result) == ["alpha", "performace", "non_performance"]
    assert result["performace"] is p.res_list and len(result["alpha"]) == 500


def test_full_test_score_is_taken_on_undisturbed_data(perturbed, data):
    p, _ = perturbed
    models, test_x, test_y = data
    assert p.none_performance == {
        name: mean_squared_error(test_y[name], models[name].predict(test_x[name])) for name in models}


def test_global_generator_stands_after_seed_49(perturbed, data):
    _, state = perturbed
    _, test_x, _ = data
    np.random.seed(49)
    for x in test_x.values():
        np.random.normal(size=x.shape)
    expected = np.random.get_state()
    assert state[0] == expected[0] and state[2:] == expected[2:]
    np.testing.assert_array_equal(state[1], expected[1])


def test_test_data_is_untouched_and_fit_repeats(data):
    models, test_x, test_y = data
    small_x = {k: v[:30].copy() for k, v in test_x.items()}
    small_y = {k: v[:30] for k, v in test_y.items()}
    before = {k: v.copy() for k, v in small_x.items()}
    p = R.PerturbResilience(models)
    p.fit(small_x, small_y)
    first = p.res_list
    p.fit(small_x, small_y)
    assert p.res_list == first and p.res_list is not first
    for k in small_x:
        np.testing.assert_array_equal(small_x[k], before[k])
    assert p.feature_name == "All Features"


def test_integer_data_keeps_its_noise(data):
    models, test_x, test_y = data
    ints = {k: np.round(v * 10).astype(np.int64) for k, v in test_x.items()}
    p = R.PerturbResilience(models, perturb_alpha=0.3)
    p.fit(ints, test_y)
    assert p.res_list == replay(models, ints, test_y, scale=0.3)
    # small noise is not truncated away: the fifty copies of a ratio differ
    assert len({run["lin"] for run in p.res_list[:50]}) == 50


def test_single_precision_data_keeps_its_type(data):
    models, test_x, test_y = data
    singles = {k: v.astype(np.float32) for k, v in test_x.items()}
    p = R.PerturbResilience(models, perturb_alpha=0.05)
    p.fit(singles, test_y)
    assert p.res_list == replay(models, singles, test_y, scale=0.05, dtype=np.float32)
    assert p.res_list != replay(models, singles, test_y, scale=0.05)


def test_zero_noise_and_fewer_names_than_columns(data):
    models, test_x, test_y = data
    p = R.PerturbResilience(models, perturb_alpha=0.0)
    p.fit(test_x, test_y)
    for k in range(10):
        assert len({run["tree"] for run in p.res_list[50 * k:50 * (k + 1)]}) == 1
    named = R.PerturbResilience(models, feature_names=["a", "b"])
    named.fit(test_x, test_y, feature_name="b")
    assert named.change_col == ["a", "b"] and named.feature_name == "b"
    assert named.res_list == replay(models, test_x, test_y, noisy_columns=2, feature=1)


def test_analyses_get_unrounded_ratios(data, monkeypatch):
    models, test_x, test_y = data
    seen = []

    class Recording(R.ResilienceSingle):
        def __init__(self, **kwargs):
            seen.append(kwargs)
            super().__init__(**kwargs)

    monkeypatch.setattr(R, "ResilienceSingle", Recording)
    p = R.PerturbResilience(models)
    p.fit({k: v[:20] for k, v in test_x.items()}, {k: v[:20] for k, v in test_y.items()})
    alphas = [kw["alpha"] for kw in seen]
    assert sorted(set(alphas)) == [i * 0.1 for i in range(1, 11)]
    assert all(alphas.count(i * 0.1) == 50 for i in range(1, 11))
    assert 0.30000000000000004 in alphas and 0.3 not in alphas
    assert set(seen[0]) == {"estimator", "alpha", "feature_names"}


def test_box_plot_of_two_models(perturbed):
    p, _ = perturbed
    p.show()
    ax = plt.gca()
    assert [t.get_text() for t in ax.get_xticklabels()] == [str(r) for r in np.round(np.arange(1, 11) * 0.1, 2)]
    assert [t.get_text() for t in ax.get_legend().get_texts()] == ["lin", "tree"]
    boxes = [p for p in ax.patches if type(p).__name__ == "PathPatch"]
    assert len(boxes) == 20
    assert ax.get_title() == "Resilience Test"  # also with an immutable feature
    assert ax.get_xlabel() == "Worst Sample Ratio" and ax.get_ylabel() == "MSE"
    assert "red" not in [line.get_color() for line in ax.get_lines()]


@pytest.mark.parametrize(
    "estimator, test_x, test_y, error, match",
    [
        ("lin", "dict", "dict", TypeError, "needs a dict from model name to fitted model, got LinearRegression"),
        ("models", "array", "dict", TypeError, "test_x must be a dict from model name to test features"),
        ("models", "dict", "array", TypeError, "test_y must be a dict"),
        ("models", "lin only", "dict", KeyError, "test_x has no entry for the model 'tree'"),
        ("models", "two columns", "dict", IndexError, "feature names cover 3 columns"),
        ({}, "dict", "dict", ValueError, "empty dict"),
    ],
)
def test_bad_input_keeps_earlier_results(data, estimator, test_x, test_y, error, match):
    models, xs, ys = data
    small_x = {k: v[:15] for k, v in xs.items()}
    small_y = {k: v[:15] for k, v in ys.items()}
    p = R.PerturbResilience(models)
    p.fit(small_x, small_y)
    before = p.res_list, p.none_performance
    p.estimator = {"lin": models["lin"], "models": models}.get(estimator, estimator) if isinstance(estimator, str) else estimator
    arg_x = {"dict": small_x, "array": small_x["lin"], "lin only": {"lin": small_x["lin"]},
             "two columns": {k: v[:, :2] for k, v in small_x.items()}}[test_x]
    arg_y = small_y if test_y == "dict" else small_y["lin"]
    with pytest.raises(error, match=match):
        p.fit(arg_x, arg_y)
    assert (p.res_list, p.none_performance) == before


def test_views_before_fit_are_refused(data):
    p = R.PerturbResilience(data[0])
    for call in (p.show, p.diagnose):
        with pytest.raises(AttributeError, match="needs a fitted object"):
            call()
