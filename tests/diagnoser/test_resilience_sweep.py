"""Resilience: the sweep of worst-sample ratios, its curve and the
single-ratio views."""

import matplotlib.pyplot as plt
import numpy as np
import pytest
from sklearn.datasets import load_breast_cancer, load_diabetes
from sklearn.ensemble import RandomForestRegressor
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

R = pytest.importorskip("vantrel.diagnoser.resilience")


@pytest.fixture(scope="module")
def diabetes():
    return load_diabetes(return_X_y=True)


@pytest.fixture(scope="module")
def linear(diabetes):
    return LinearRegression().fit(*diabetes)


@pytest.fixture(scope="module")
def forest(diabetes):
    return RandomForestRegressor(n_estimators=15, max_depth=4, random_state=0).fit(*diabetes)


@pytest.fixture(scope="module")
def sweep(diabetes, forest):
    x, y = diabetes
    r = R.Resilience(forest)
    r.fit(x, y)
    return r


def test_default_sweep(sweep, diabetes, forest):
    x, y = diabetes
    assert sweep.res_index == [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0]
    assert all(type(r) is np.float64 for r in sweep.res_index)
    assert list(sweep.resilience_dict) == sweep.res_index
    for ratio, score in zip(sweep.res_index, sweep.res_list):
        one = R.ResilienceSingle(forest, alpha=ratio)
        one.fit(x, y)
        assert sweep.resilience_dict[ratio].wsp == score == one.wsp
        assert sweep.resilience_dict[ratio].test_x is x
    assert sweep.none_performance == sweep.resilience_dict[1.0].p
    assert sweep.feature_name == "All Features"
    result = sweep.diagnose()
    assert list(result) == ["alpha", "performace", "non_performance"]
    assert result["alpha"] is sweep.res_index and result["performace"] is sweep.res_list
    assert result["non_performance"] is sweep.none_performance


@pytest.mark.parametrize(
    "step, ratios, entries",
    [
        (0.05, [0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5], 10),
        (0.2, [0.2, 0.4, 0.6, 0.8, 1.0, 1.2, 1.4, 1.6, 1.8, 2.0], 10),
        (0.125, [0.12, 0.25, 0.38, 0.5, 0.62, 0.75, 0.88, 1.0, 1.12, 1.25], 10),
        (0.006, [0.01, 0.01, 0.02, 0.02, 0.03, 0.04, 0.04, 0.05, 0.05, 0.06], 6),
    ],
)
def test_ratio_steps(diabetes, linear, step, ratios, entries):
    x, y = diabetes
    r = R.Resilience(linear, alpha_step=step)
    r.fit(x, y)
    assert r.res_index == ratios and len(r.res_list) == 10
    assert len(r.resilience_dict) == entries
    for k, ratio in enumerate(r.res_index):
        assert r.resilience_dict[ratio].alpha == ratio
    if step == 0.006:
        # each repeated ratio holds its last analysis
        assert [r.resilience_dict[a].wsp for a in (0.01, 0.02, 0.04, 0.05)] == [
            r.res_list[1], r.res_list[3], r.res_list[6], r.res_list[8]]


@pytest.mark.parametrize("step", [0.005, 0.0, -0.1])
def test_step_without_a_valid_ratio_keeps_earlier_results(diabetes, linear, step):
    x, y = diabetes
    r = R.Resilience(linear)
    r.fit(x, y)
    before = r.res_list, r.res_index, r.resilience_dict
    r.alpha_step = step
    with pytest.raises(ValueError, match="every ratio .* must be positive"):
        r.fit(x, y)
    assert (r.res_list, r.res_index, r.resilience_dict) == before


def test_failed_analysis_keeps_earlier_results(diabetes, linear):
    x, y = diabetes
    r = R.Resilience(linear)
    r.fit(x, y)
    before = r.res_list
    with pytest.raises(ValueError, match="selects no row of the 5 test rows"):
        r.fit(x[:5], y[:5])
    assert r.res_list is before


@pytest.mark.parametrize(
    "names, kwargs, expected, title",
    [
        (None, {}, "All Features", "Resilience Test"),
        (None, {"feature_id": 2}, "x2", 'Resilience Test s.t. Immutable "x2"'),
        (["a", "b", "c", "d", "e"], {"feature_id": -1}, "e", 'Resilience Test s.t. Immutable "e"'),
        (["a", "b", "c", "d", "e"], {"feature_name": "b", "feature_id": 0}, "b", 'Resilience Test s.t. Immutable "b"'),
    ],
)
def test_immutable_feature_and_curve(diabetes, names, kwargs, expected, title):
    x, y = diabetes
    x5 = x[:, :5]
    model = LinearRegression().fit(x5, y)
    r = R.Resilience(model, feature_names=names)
    r.fit(x5, y, **kwargs)
    assert r.feature_name == expected
    if names is not None:
        assert isinstance(r.feature_names, np.ndarray)
    r.show()
    ax = plt.gca()
    curve, ref = ax.get_lines()
    assert list(curve.get_xdata()) == r.res_index and list(curve.get_ydata()) == r.res_list
    assert ref.get_color() == "red" and ref.get_linestyle() == "--"
    assert list(ref.get_ydata()) == [r.none_performance] * 2
    assert ax.get_title() == title and ax.title.get_fontsize() == 15
    assert ax.get_xlabel() == "Worst Sample Ratio" and ax.get_ylabel() == "MSE"
    assert ax.get_legend() is None
    assert tuple(plt.gcf().get_size_inches()) == (8, 6)


def test_classifier_curve_is_labelled_auc():
    x, y = load_breast_cancer(return_X_y=True)
    model = make_pipeline(StandardScaler(), LogisticRegression(max_iter=2000)).fit(x, y)
    r = R.Resilience(model)
    r.fit(x, y)
    r.show()
    assert plt.gca().get_ylabel() == "AUC"
    assert r.res_list[-1] == r.none_performance


@pytest.mark.parametrize("shared", [True, False])
def test_mapping_of_models(diabetes, linear, forest, shared):
    x, y = diabetes
    models = {"lin": linear, "rf": forest}
    r = R.Resilience(models)
    if shared:
        r.fit(x, y)
    else:
        r.fit({"lin": x[:300], "rf": x[100:]}, {"lin": y[:300], "rf": y[100:]})
    assert all(set(s) == {"lin", "rf"} for s in r.res_list)
    assert set(r.none_performance) == {"lin", "rf"}
    r.show()
    ax = plt.gca()
    assert [line.get_label() for line in ax.get_lines()] == ["lin", "rf"]
    assert [list(line.get_ydata()) for line in ax.get_lines()] == [
        [s[m] for s in r.res_list] for m in ("lin", "rf")]
    assert [t.get_text() for t in ax.get_legend().get_texts()] == ["lin", "rf"]
    assert "red" not in [line.get_color() for line in ax.get_lines()]


def test_single_ratio_views(sweep, capsys):
    sweep.show_single(0.3, "x2", plot_density=True)
    assert len(plt.gcf().axes) == 2
    for plot_type in ("test", "worst", "psi"):
        sweep.show_single_separated(alpha=0.4, x_feature_name="x3", plot_density=True, plot_type=plot_type)
    assert len(plt.get_fignums()) == 4
    analysis = sweep.resilience_dict[0.4]
    test_ax, worst_ax, psi_ax = (plt.figure(n).axes[0] for n in plt.get_fignums()[1:])
    assert analysis.x_lim == test_ax.get_xlim()
    assert worst_ax.get_xlim() == pytest.approx(analysis.x_lim)
    assert psi_ax.get_title() == "Distribution Shift: 40.0% Worst vs Full"
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize(
    "call, printed",
    [
        (lambda r: r.show_single(0.30000000000000004, "x1"), "Alpha is not in alpha_step range.\n"),
        (lambda r: r.show_single_separated(0.65, "x1"), "Alpha is not in alpha_step range.\n"),
        (lambda r: r.show_single_separated(0.3, "x1", plot_type="hist"), ""),
    ],
)
def test_single_ratio_messages(sweep, capsys, call, printed):
    call(sweep)
    assert capsys.readouterr().out == printed
    assert plt.get_fignums() == []


def test_single_ratio_views_of_several_models(diabetes, linear, forest, capsys):
    x, y = diabetes
    r = R.Resilience({"lin": linear, "rf": forest})
    r.fit(x, y)
    r.show_single(0.3, "x1")
    r.show_single(0.33, "x1")  # the mapping test comes first
    r.show_single_separated(0.3, "x1", plot_type="test")
    r.show_single_separated(0.3, "x1", plot_type="worst")
    assert capsys.readouterr().out == "Single plot does not support for multi model.\n" * 4
    assert plt.get_fignums() == []
    r.show_single_separated(0.3, plot_type="psi")
    assert [t.get_text() for t in plt.gca().get_legend().get_texts()] == ["lin", "rf"]


def test_views_before_fit_are_refused(linear):
    r = R.Resilience(linear)
    for call in (r.show, r.diagnose, lambda: r.show_single(0.1)):
        with pytest.raises(AttributeError, match="needs a fitted object"):
            call()
