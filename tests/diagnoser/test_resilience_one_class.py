"""A classifier whose worst-predicted rows are of one class: AUC is undefined
there.  A sweep over ratios leaves such a ratio as a gap (NaN, no point) and
scores the others; an analysis of that one ratio says why it has no score."""

import warnings

import numpy as np
import pytest
from sklearn.linear_model import LogisticRegression
from sklearn.metrics import roc_auc_score

R = pytest.importorskip("vantrel.diagnoser.resilience")


@pytest.fixture(scope="module")
def weak():
    """Rows of which about a fifth are positive, foretold weakly: every
    predicted probability stays below one half, so every positive row is
    predicted worse than every negative one and the worst fifth holds
    positives only."""
    rng = np.random.default_rng(0)
    x = rng.normal(size=(300, 2))
    x[:, 1] = rng.integers(0, 3, 300)
    y = (rng.random(300) < 0.15 + 0.1 * (x[:, 0] > 0)).astype(int)
    model = LogisticRegression().fit(x, y)
    assert model.predict_proba(x)[:, 1].max() < 0.5
    return x, y, model


@pytest.fixture
def no_warnings():
    # scikit-learn's UndefinedMetricWarning is a UserWarning, numpy's NaN
    # warnings are RuntimeWarnings
    with warnings.catch_warnings():
        warnings.simplefilter("error", UserWarning)
        warnings.simplefilter("error", RuntimeWarning)
        yield


def one_class(y, rows):
    return np.unique(y[np.asarray(rows, dtype=int)]).size == 1


@pytest.mark.parametrize("feature", [None, "x1"], ids=["all rows", "within groups"])
def test_sweep_leaves_ratios_of_one_class_as_gaps(weak, feature, no_warnings):
    x, y, model = weak
    sweep = R.Resilience(model, feature_names=["x0", "x1"])
    sweep.fit(x, y, feature_name=feature)
    p = model.predict_proba(x)[:, 1]
    gaps = []
    for ratio, score in zip(sweep.res_index, sweep.res_list):
        rows = np.asarray(sweep.resilience_dict[ratio].worst_sample_ind, dtype=int)
        if one_class(y, rows):
            gaps.append(ratio)
            assert np.isnan(score) and np.isnan(sweep.resilience_dict[ratio].wsp)
        else:
            assert score == roc_auc_score(y[rows], p[rows])
    # worst rows only grow with the ratio: the gaps come first
    assert gaps and gaps == sweep.res_index[:len(gaps)] and len(gaps) < 10
    assert sweep.none_performance == roc_auc_score(y, p)
    result = sweep.diagnose()
    assert len(result["alpha"]) == len(result["performace"]) == 10
    assert int(np.isnan(result["performace"]).sum()) == len(gaps)


def test_a_single_ratio_of_one_class_says_so(weak):
    x, y, model = weak
    alone = R.ResilienceSingle(model, alpha=0.1)
    with pytest.raises(ValueError) as raised:
        alone.fit(x, y)
    message = str(raised.value)
    assert message == ("the worst 30 of the 300 test rows (alpha=0.1) hold one class only (1): "
                       "AUC is undefined on rows of one class; use a larger alpha")
    assert not hasattr(alone, "wsp")

    grouped = R.ResilienceSingle(model, alpha=0.1, feature_names=["x0", "x1"])
    with pytest.raises(ValueError, match=r"test rows \(alpha=0.1, within the groups of feature 'x1'\) hold one "
                                         r"class only \(1\): AUC is undefined"):
        grouped.fit(x, y, feature_name="x1")
    with pytest.raises(ValueError, match=r"^model 'lr': the worst 30 of the 300 test rows"):
        R.ResilienceSingle({"lr": model}, alpha=0.1).fit(x, y)

    # a ratio whose worst rows hold both classes is scored as before
    alone = R.ResilienceSingle(model, alpha=0.5)
    alone.fit(x, y)
    rows = alone.worst_sample_ind
    assert alone.wsp == roc_auc_score(y[rows], model.predict_proba(x)[rows, 1])


def test_curve_draws_the_scored_ratios(weak, no_warnings):
    import matplotlib.pyplot as plt

    x, y, model = weak
    sweep = R.Resilience(model)
    sweep.fit(x, y)
    gaps = int(np.isnan(sweep.res_list).sum())
    assert gaps
    sweep.show()
    (line,) = [ln for ln in plt.gcf().axes[0].lines if ln.get_linestyle() == "-"]
    assert line.get_marker() == "o"
    ys = np.asarray(line.get_ydata(), dtype=float)
    assert np.isnan(ys[:gaps]).all() and np.isfinite(ys[gaps:]).all()

    both = R.Resilience({"a": model, "b": model})
    both.fit(x, y)
    both.show()
    lines = plt.gcf().axes[0].lines
    assert [ln.get_label() for ln in lines] == ["a", "b"]
    assert all(ln.get_marker() == "o" and np.isnan(ln.get_ydata()[0]) for ln in lines)


def test_views_of_a_ratio_without_score_still_draw(weak, no_warnings):
    import matplotlib.pyplot as plt

    x, y, model = weak
    sweep = R.Resilience(model, feature_names=["x0", "x1"], truncated_columns_dict={"x0": "x0", "x1": "x1"})
    sweep.fit(x, y)
    for plot_type in ("test", "worst", "psi"):
        sweep.show_single_separated(0.1, x_feature_name="x0", plot_density=True, plot_type=plot_type)
    titles = [plt.figure(n).axes[0].get_title() for n in plt.get_fignums()]
    assert titles[1] == "10.0%-WorstSample: AUC=nan"
    assert len(titles) == 3


def test_fit_for_robust_leaves_shares_of_one_class_as_gaps(weak, no_warnings):
    x, y, model = weak
    scores = R.ResilienceSingle(model).fit_for_robust(x, y)
    p = model.predict_proba(x)[:, 1]
    order = np.argsort(-np.abs(y - p), kind="stable")
    for i, score in enumerate(scores, start=1):
        rows = order[:int(300 * i * 0.1)]
        if one_class(y, rows):
            assert np.isnan(score)
        else:
            assert score == pytest.approx(roc_auc_score(y[rows], p[rows]))
    assert np.isnan(scores[0]) and np.isfinite(scores[-1])


def test_perturbed_sweep_keeps_gaps_per_model(weak, no_warnings):
    import matplotlib.pyplot as plt

    x, y, model = weak
    sweep = R.PerturbResilience({"lr": model}, perturb_alpha=0.05)
    sweep.fit({"lr": x}, {"lr": y})
    first = np.array([run["lr"] for run in sweep.res_list[:50]], dtype=float)
    last = np.array([run["lr"] for run in sweep.res_list[-50:]], dtype=float)
    assert np.isnan(first).all() and np.isfinite(last).all()
    sweep.show()
    assert plt.get_fignums()
