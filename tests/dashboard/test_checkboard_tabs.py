"""The tabs of the diagnostics dashboard, each driven through its controls:
the experiment calls they make, what they draw and the faults mended."""

import ipywidgets as widgets
import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_breast_cancer
from sklearn.ensemble import GradientBoostingRegressor, RandomForestClassifier
from sklearn.tree import DecisionTreeClassifier

from vantrel.dashboard.checkboard import Checkboard
from vantrel.workflow import DataSet, Experiment


def make_board(experiment, recording, n_features=3, **kw):
    rec = recording(experiment)
    names = list(experiment.data.feature_names)
    kw.setdefault("feature_lis", names[:n_features])
    # the numerical features, as the experiment offers them: noise goes on those only
    kw.setdefault("numer_feature_lis",
                  [n for n in names if experiment.data.meta_info[n]["type"] == "numerical"][:2])
    return Checkboard(experiment=rec, reg_model_name=kw.pop("reg_model_name", "gbm"), **kw), rec


def find(panel, outputs_of, kind, **match):
    found = [w for w in outputs_of(panel).of_type(kind)
             if all(getattr(w, k) == v for k, v in match.items())]
    assert found, (kind, match)
    return found


def titles(figures):
    return [ax.get_title() for fig in figures for ax in fig.axes]


NO_RESILIENCE = ("No resilience result to draw from: the resilience analysis of this dashboard "
                 "has not succeeded yet.")


def error_paragraphs(shown):
    """The texts of the error paragraphs shown, unescaped, in order."""
    import html

    head, tail = "<p class='notification error'>", "</p>"
    return [html.unescape(h[len(head):-len(tail)]) for h in shown.html if h.startswith(head)]


def info_paragraphs(shown):
    """The texts of the info paragraphs shown, unescaped, in order."""
    import html

    head, tail = "<p class='notification info'>", "</p>"
    return [html.unescape(h[len(head):-len(tail)]) for h in shown.html if h.startswith(head)]


# ---- accuracy and residuals ---------------------------------------------
@pytest.mark.parametrize("platform, width", [("colab", "70%"), ("jupyter", "100%"), ("COLAB", "100%")])
def test_accuracy_tab_table_charts_and_residual_box(platform, width, shell, outputs_of, recording,
                                                   reg_experiment):
    board, rec = make_board(reg_experiment, recording, platform=platform)
    panel = board.performance_panel()
    assert rec.names == ["get_accuracy", "get_residual"]
    assert rec.calls[1].args == (board.feature_lis[0], "gbm")
    chart_box, divider, residual_box = panel.children
    assert (chart_box.layout.width, residual_box.layout.width, panel.layout.width) == (width, "66%", "100%")
    plot_widget = chart_box.children[0]
    assert "fix-img" in plot_widget._dom_classes and "fix-img" in panel._dom_classes
    shown = outputs_of(plot_widget)
    table = shown.html[0]
    accuracy = reg_experiment.get_accuracy("gbm")
    accuracy.get_scoring()
    assert table.startswith("<table") and "<th> </th>" in table
    assert all("<th>%s</th>" % m for m in ["MSE", "MAE", "R2"])
    assert str(accuracy.scoring[1][1]) in table
    assert shown.images and shown.errors == []
    residual_shown = outputs_of(residual_box)
    assert residual_shown.html[0] == "<h4>Residual Plot:</h4>"
    assert residual_shown.images


def test_regression_residual_scatter_follows_the_dropdown(shell, outputs_of, recording, reg_experiment):
    board, rec = make_board(reg_experiment, recording)
    panel = board.residual_panel()
    dropdown = find(panel, outputs_of, widgets.Dropdown)[0]
    dropdown.value = board.feature_lis[2]
    assert [c.args for c in rec.called("get_residual")] == [(board.feature_lis[0], "gbm"),
                                                            (board.feature_lis[2], "gbm")]
    (fig,) = outputs_of(panel).images
    (ax,) = fig.axes
    res = reg_experiment.get_residual(board.feature_lis[2], "gbm")
    np.testing.assert_allclose(ax.collections[0].get_offsets(), np.column_stack([res["x"], res["residual"]]))
    assert ax.get_title() == board.feature_lis[2] and ax.get_xlabel() == "" and ax.get_ylabel() == ""
    assert [tuple(line.get_ydata()) for line in ax.lines] == [(0, 0)]


@pytest.fixture
def crafted_classifier():
    """A tree classifier on one feature spread over [-3, 5]: pure leaves give
    residuals of exactly 0, an impure leaf negative residuals at negative
    feature values."""
    rng = np.random.RandomState(0)
    x0 = np.concatenate([rng.uniform(-3, -1.5, 60), rng.uniform(-1, 0.8, 80), rng.uniform(1.5, 5, 60)])
    y = (x0 > 1).astype(int)
    y[60:140][rng.rand(80) < 0.3] = 1
    frame = pd.DataFrame({"x0": x0, "x1": rng.rand(x0.size), "target": y})
    data = DataSet(frame, name="crafted")
    data.set_meta_info("target", "categorical")
    data.data_prepare(target_feature="target", task_type="Classification")
    data.prepare_splits(test_ratio=0.5, random_state=1)
    exp = Experiment(data)
    exp.register_model(DecisionTreeClassifier(max_depth=2, random_state=0).fit(data.train_x, data.train_y),
                       name="gbm")
    return exp


def test_classification_residual_split_keeps_feature_values(shell, outputs_of, recording, crafted_classifier):
    board, _ = make_board(crafted_classifier, recording, feature_lis=["x0", "x1"])
    panel = board.residual_panel()
    (fig,) = outputs_of(panel).images
    ax0, ax1 = fig.axes
    res = crafted_classifier.get_residual("x0", "gbm")
    x, r, y = res["x"], res["residual"], res["response"]
    assert (r == 0).any() and ((r < 0) & (x < 0)).any() and (x > 1).any()
    np.testing.assert_allclose(ax0.collections[0].get_offsets(), np.column_stack([x[y == 0], -r[y == 0]]))
    np.testing.assert_allclose(ax1.collections[0].get_offsets(), np.column_stack([x[y == 1], r[y == 1]]))
    assert (ax0.get_title(), ax1.get_title()) == ("True response : 0", "True response : 1")
    for ax in (ax0, ax1):
        lo, hi = ax.get_xlim()
        assert lo <= x.min() and hi >= x.max()
        assert ax.get_ylim() == (0, 1)
        assert (ax.get_xlabel(), ax.get_ylabel()) == ("x0", "Residual")


@pytest.fixture(scope="module")
def forest_on_breast_cancer():
    """A random forest on breast cancer: many class-0 test rows get a
    class-1 probability of exactly 0, so a residual of exactly 0."""
    frame = load_breast_cancer(as_frame=True).frame
    data = DataSet(frame, name="breast_cancer")
    data.set_meta_info("target", "categorical")
    data.data_prepare(target_feature="target", task_type="Classification")
    data.prepare_splits(test_ratio=0.2, random_state=0)
    exp = Experiment(data)
    forest = RandomForestClassifier(n_estimators=50, random_state=0).fit(data.train_x, data.train_y)
    exp.register_model(forest, name="gbm")
    return exp


def test_classification_residual_panels_split_by_true_response(shell, outputs_of, recording,
                                                               forest_on_breast_cancer):
    exp = forest_on_breast_cancer
    feature = exp.data.feature_names[2]
    board, _ = make_board(exp, recording, feature_lis=[feature])
    (fig,) = outputs_of(board.residual_panel()).images
    ax0, ax1 = fig.axes
    pipe = exp.registered_pipeline["gbm"]
    x_test, y_test = exp.data.x[pipe.te_idx], exp.data.y[pipe.te_idx]
    p = pipe.estimator.predict_proba(x_test)[:, 1]
    assert ((y_test == 0) & (p == 0)).sum() > 5
    for ax, label, magnitude in ((ax0, 0, p), (ax1, 1, 1 - p)):
        rows = y_test == label
        np.testing.assert_allclose(ax.collections[0].get_offsets(),
                                   np.column_stack([x_test[rows, 2], magnitude[rows]]))
    assert (ax0.get_title(), ax1.get_title()) == ("True response : 0", "True response : 1")


# ---- weak spots, overfit and underfit -------------------------------------
@pytest.mark.parametrize("n_test, support", [(10, 1), (25, 1), (75, 2), (125, 2), (500, 10), (1000, 20), (2000, 20)])
def test_min_sample_default_follows_test_rows(n_test, support, shell, outputs_of, recording, reg_data):
    exp = Experiment(reg_data)
    from sklearn.linear_model import LinearRegression

    exp.register_model(LinearRegression().fit(reg_data.train_x, reg_data.train_y), name="gbm")
    exp.registered_pipeline["gbm"].te_idx = np.arange(n_test) % reg_data.x.shape[0]
    board, rec = make_board(exp, recording, n_features=2)
    panel = board.overfit_panel()
    box = find(panel, outputs_of, widgets.BoundedIntText)[0]
    assert box.value == support and isinstance(box.value, int)
    assert [c.kwargs["min_support"] for c in rec.calls] == [support, support]


@pytest.fixture(scope="module")
def small_table():
    """A 47-row regression table: its 20% test split holds 10 rows."""
    from sklearn.linear_model import LinearRegression

    rng = np.random.RandomState(0)
    frame = pd.DataFrame(rng.uniform(size=(47, 3)), columns=["a", "b", "c"])
    frame["y"] = frame["a"] + frame["b"] ** 2 + 0.1 * rng.normal(size=47)
    data = DataSet(frame)
    data.data_prepare(target_feature="y", task_type="Regression")
    data.prepare_splits(0.2, 5, 0)
    exp = Experiment(data)
    exp.register_model(LinearRegression().fit(data.train_x, data.train_y), name="gbm")
    assert len(exp.registered_pipeline["gbm"].te_idx) == 10
    return exp


@pytest.mark.parametrize("tab, methods", [
    ("weakspot_panel", ["Histogram slicing", "HDR slicing", "Tree slicing", "Ensemble slicing"]),
    ("overfit_panel", ["Histogram slicing", "Tree slicing"]),
])
def test_small_table_defaults_work_for_every_method(tab, methods, shell, outputs_of, recording, small_table):
    board, rec = make_board(small_table, recording)
    panel = getattr(board, tab)()
    box = find(panel, outputs_of, widgets.BoundedIntText)[0]
    assert box.value == 1 and box.min == 1
    method = find(panel, outputs_of, widgets.Dropdown)[1]
    for label in methods:
        method.value = label
        assert error_paragraphs(outputs_of(panel)) == [], label
    box.value = 0
    assert box.value == 1
    assert {c.kwargs["min_support"] for c in rec.calls} == {1}
    assert shell.frontend.exceptions == []


def test_weakspot_form_and_calls(shell, outputs_of, recording, reg_experiment):
    board, rec = make_board(reg_experiment, recording)
    panel = board.weakspot_panel()
    f1, f2 = board.feature_lis[0], board.feature_lis[1]
    expected = dict(fidx1=f1, fidx2=None, method="histogram", threshold_ratio=1.2, min_support=2)
    assert [(c.name, c.args, c.kwargs) for c in rec.calls] == [("frailscan", ("gbm",), expected)]
    assert list(rec.calls[0].kwargs) == ["fidx1", "fidx2", "method", "threshold_ratio", "min_support"]
    feature_0, method, feature_1 = find(panel, outputs_of, widgets.Dropdown)[:3]
    assert list(feature_0.options) == board.feature_lis and list(feature_1._options_labels) == ["None"] + board.feature_lis
    assert feature_1.index == 0
    thres = find(panel, outputs_of, widgets.BoundedFloatText)[0]
    assert (thres.min, thres.max, thres.step) == (0, 100, 0.1)
    assert [h for h in outputs_of(panel).html][:5] == ["Feature 1:", "Method:", "Feature 2:", "Threshold:",
                                                       "Min Sample:"]

    feature_1.value = f2
    feature_1.value = f1
    method.value = "HDR slicing"
    method.value = "Ensemble slicing"
    method.value = "Tree slicing"
    thres.value = 1.5
    seen = [(c.kwargs["fidx2"], c.kwargs["method"], c.kwargs["threshold_ratio"]) for c in rec.calls[1:]]
    assert seen == [(f2, "histogram", 1.2), (None, "histogram", 1.2), (None, "hdr", 1.2), (None, "xgb", 1.2),
                    (None, "tree", 1.2), (None, "tree", 1.5)]
    assert shell.frontend.exceptions == []


def test_overfit_runs_both_analyses_in_order(shell, outputs_of, recording, reg_experiment):
    board, rec = make_board(reg_experiment, recording)
    panel = board.overfit_panel()
    method = find(panel, outputs_of, widgets.Dropdown)[1]
    assert list(method.options) == ["Histogram slicing", "Tree slicing"]
    method.value = "Tree slicing"
    assert rec.names == ["overfitting_detection", "underfitting_detection"] * 2
    assert rec.calls[0].kwargs == rec.calls[1].kwargs and rec.calls[2].kwargs == rec.calls[3].kwargs
    assert rec.calls[2].kwargs["method"] == "tree"
    html = outputs_of(panel).html
    assert html.index("<h4>Overfit Analysis:</h4>") < html.index("<h4>Underfit Analysis:</h4>")
    over, under = [w for w in panel.children if isinstance(w, widgets.Output)]
    assert any("Overfit" in t for t in outputs_of(over).texts)
    assert any("Underfit" in t for t in outputs_of(under).texts)


@pytest.fixture(scope="module")
def standardised_memory():
    """Memory sizes 1 to 16 GB, standardised: the smallest size of the test
    rows lies just below its six-decimal text, the largest just above it."""
    rng = np.random.default_rng(7)
    n = 600
    ram = rng.integers(1, 17, n).astype(float)
    other = rng.normal(size=n)
    noise = np.where((ram <= 2) | (ram >= 15), 2.0, 0.1)
    data = DataSet(pd.DataFrame({"ram": ram, "other": other, "y": other + 0.2 * ram + noise * rng.normal(size=n)}))
    data.data_prepare(target_feature="y", task_type="Regression")
    data.preprocessing("standard")
    data.prepare_splits(0.2, 5, 0)
    exp = Experiment(data)
    exp.register_model(GradientBoostingRegressor(n_estimators=20, max_depth=2, random_state=0)
                       .fit(data.train_x, data.train_y), name="gbm")
    return exp


@pytest.mark.parametrize("tab, labels", [
    ("weakspot_panel", ["Histogram slicing", "HDR slicing", "Tree slicing", "Ensemble slicing"]),
    ("overfit_panel", ["Histogram slicing", "Tree slicing"]),
])
def test_region_tables_shown_hold_the_test_rows_they_name(tab, labels, shell, outputs_of, recording,
                                                          printed_regions, standardised_memory):
    board, rec = make_board(standardised_memory, recording, n_features=2)
    panel = getattr(board, tab)()
    test_x = np.asarray(standardised_memory.data.test_x, dtype=float)
    low, high = test_x[:, 0].min(), test_x[:, 0].max()
    assert float("%.6f" % low) > low and float("%.6f" % high) < high
    method = find(panel, outputs_of, widgets.Dropdown)[1]
    reaching = 0
    for label in labels:
        if method.value != label:
            method.value = label
        tables = [h for h in outputs_of(panel).html if 'class="dataframe' in h]
        assert tables, label
        for markup in tables:
            for cells in printed_regions.html(markup):
                inside = printed_regions.inside(test_x, cells, ["ram"], [0])
                assert inside.sum() == int(cells["#Test"]), (label, cells)
                reaching += float(cells["[ram"]) <= low or cells.get("ram]", "NaN") != "NaN"
    assert reaching and shell.frontend.exceptions == []


# ---- resilience -----------------------------------------------------------
def test_resilience_tab_calls_and_redraws(shell, outputs_of, recording, reg_experiment):
    board, rec = make_board(reg_experiment, recording)
    panel = board.resilience_panel()
    a, b, c = board.feature_lis
    sample, show, alpha = find(panel, outputs_of, widgets.Dropdown)
    assert list(sample._options_labels) == ["None", a, b, c] and sample.index == 0
    assert list(show.options) == [a, b, c] and show.value == a
    assert list(alpha.options) == [np.round(k * 0.1, 2) for k in range(1, 10)] and alpha.value == 0.1
    assert [(x.name, x.args) for x in rec.calls] == [("get_resilience", ("gbm", None))]
    left, right = [w for w in panel.children[2].children if isinstance(w, widgets.Box) and w.children]
    assert titles(outputs_of(right).images)[-1] == "Resilience Test"
    assert titles(outputs_of(left).images)[0].startswith("100% Testing Data")

    first = board.resil
    sample.value = b
    assert [(x.name, x.args) for x in rec.calls][1:] == [("get_resilience", ("gbm", b))]
    assert board.resil is not first
    assert titles(outputs_of(right).images)[-1] == 'Resilience Test s.t. Immutable "%s"' % b
    alpha.value = alpha.options[8]
    show.value = c
    assert len(rec.calls) == 2
    assert [ax.get_xlabel() for ax in [f.axes[0] for f in outputs_of(left).images]] == [c, c]
    assert titles(outputs_of(left).images)[1].startswith("90.0%-WorstSample")
    assert shell.frontend.exceptions == []



@pytest.fixture(scope="module")
def weak_weather(weather_frame):
    """A logistic regression of wet days, its worst-predicted tenth of the
    test days all wet: no AUC there."""
    from sklearn.linear_model import LogisticRegression

    data = DataSet(weather_frame)
    data.data_prepare(target_feature="wet", task_type="Classification")
    data.prepare_splits(0.2, 5, 0)
    exp = Experiment(data)
    exp.register_model(LogisticRegression().fit(data.train_x, data.train_y), name="lr")
    return exp


ONE_CLASS_AT_01 = ("At the worst sample ratio 0.1 the worst rows hold one class only: their AUC is undefined, "
                   "so the curve has no point there.")


def test_resilience_tab_of_a_classifier_whose_worst_rows_are_one_class(shell, outputs_of, recording,
                                                                       weak_weather):
    board, rec = make_board(weak_weather, recording, reg_model_name="lr")
    panel = board.resilience_panel()
    assert error_paragraphs(outputs_of(panel)) == [] and shell.frontend.exceptions == []
    left, right = [w for w in panel.children[2].children if isinstance(w, widgets.Box) and w.children]
    # the shift chart and the curve's scored part, and a paragraph naming the ratio left out
    psi, curve = titles(outputs_of(right).images)
    assert psi == "Distribution Shift: 10.0% Worst vs Full"
    assert curve == "Resilience Test"
    assert info_paragraphs(outputs_of(right)) == [ONE_CLASS_AT_01]
    line = [ln for ln in outputs_of(right).images[-1].axes[0].lines if ln.get_linestyle() == "-"][0]
    scores = np.asarray(line.get_ydata(), dtype=float)
    assert np.isnan(scores[0]) and np.isfinite(scores[1:]).all()
    # the distributions of the worst rows of that ratio are drawn all the same
    assert titles(outputs_of(left).images) == ["100% Testing Data: AUC=" + str(np.round(board.resil.none_performance, 6)),
                                               "10.0%-WorstSample: AUC=nan"]
    alpha = find(panel, outputs_of, widgets.Dropdown)[2]
    alpha.value = alpha.options[4]
    assert titles(outputs_of(left).images)[1].startswith("50.0%-WorstSample: AUC=0.")
    assert error_paragraphs(outputs_of(panel)) == [] and shell.frontend.exceptions == []


def test_robustness_resilience_view_of_a_classifier_whose_worst_rows_are_one_class(shell, outputs_of, recording,
                                                                                   weak_weather):
    board, rec = make_board(weak_weather, recording, reg_model_name="lr")
    panel = board.robustness_panel()
    left, right = [b.children[0] for b in panel.children[2].children if isinstance(b, widgets.Box) and b.children]
    assert titles(outputs_of(right).images) == ["Resilience under Noise Std 0.0"]
    assert info_paragraphs(outputs_of(right)) == [ONE_CLASS_AT_01]
    (line,) = [ln for ln in outputs_of(right).images[0].axes[0].lines if ln.get_marker() == "o"]
    assert np.isnan(line.get_ydata()[0]) and np.isfinite(line.get_ydata()[1:]).all()
    assert titles(outputs_of(left).images) == ["Robustness Test: Noise on 2 Features"]
    assert error_paragraphs(outputs_of(panel)) == [] and shell.frontend.exceptions == []


# ---- reliability ----------------------------------------------------------
def test_reliability_coverage_bounds_and_alpha(shell, outputs_of, recording, reg_experiment):
    board, rec = make_board(reg_experiment, recording)
    panel = board.reliability_panel()
    sig_level = find(panel, outputs_of, widgets.BoundedFloatText)[0]
    depth, bins = find(panel, outputs_of, widgets.BoundedIntText)
    assert rec.calls[0].kwargs == {"alpha": 1 - 0.9, "depth": 7}
    for value in (1.0, 0.0, 1.7, -3.0, 0.42):
        sig_level.value = value
    depth.value = 3
    alphas = [x.kwargs["alpha"] for x in rec.calls]
    assert all(0 < a < 1 for a in alphas)
    assert alphas[1:] == [1 - 0.99, 1 - 0.01, 1 - 0.99, 1 - 0.01, 1 - 0.42, 1 - 0.42]
    assert rec.calls[-1].kwargs["depth"] == 3
    assert board.relia.reliability.depth == 3


def test_reliability_refit_redraws_the_feature_chart(shell, outputs_of, recording, reg_experiment):
    board, rec = make_board(reg_experiment, recording)
    panel = board.reliability_panel()
    sig_level = find(panel, outputs_of, widgets.BoundedFloatText)[0]
    show_feature = find(panel, outputs_of, widgets.Dropdown)[0]
    left, right = [b.children[0] for b in panel.children[3].children if isinstance(b, widgets.Box) and b.children]
    before = outputs_of(right).images
    assert "Segmented Prediction" in titles(before)
    sig_level.value = 0.8
    after = outputs_of(right).images
    assert "Segmented Prediction" in titles(after) and after[0] is not before[0]
    assert "Empirical Coverage: %s" % np.round(board.relia.reliability.coverage, 6) in outputs_of(left).html
    show_feature.value = board.feature_lis[1]
    assert rec.names == ["get_reliability", "get_reliability"]
    assert outputs_of(right).images[0].axes[0].get_xlabel() == board.feature_lis[1]


def test_reliability_tab_of_intervals_of_one_width(shell, outputs_of, recording, car_knn):
    experiment = car_knn
    # the calibration rows are drawn anew with each analysis: draw them ten ways
    for seed in range(10):
        np.random.seed(seed)
        board, _ = make_board(experiment, recording, reg_model_name="knn")
        panel = board.reliability_panel()
        shown = outputs_of(panel)
        assert error_paragraphs(shown) == []
        (histogram,) = [ax for fig in shown.images for ax in fig.axes
                        if ax.get_title() == "Histogram of Bandwidth"]
        heights = [p.get_height() for p in histogram.patches]
        assert np.count_nonzero(heights) == 1 and sum(heights) == len(board.relia.reliability.width)
    assert shell.frontend.exceptions == []


def test_reliability_of_a_classifier_has_one_column(shell, outputs_of, recording, clf_experiment):
    board, rec = make_board(clf_experiment, recording)
    panel = board.reliability_panel()
    heading, controls, _, result = panel.children
    assert [type(w).__name__ for w in controls.children] == ["HTML", "BoundedFloatText"]
    assert "fix-img" in result._dom_classes and result.layout.width == board.widget_size
    sig_level = controls.children[1]
    sig_level.value = 0.5
    assert [x.kwargs for x in rec.calls] == [{"alpha": 1 - 0.9, "depth": 7}, {"alpha": 1 - 0.5, "depth": 7}]
    assert "Empirical Coverage" in " ".join(outputs_of(result).html)


# ---- robustness -----------------------------------------------------------
def test_robustness_levels_and_stale_chart(shell, outputs_of, recording, reg_experiment):
    board, rec = make_board(reg_experiment, recording)
    panel = board.robustness_panel()
    perturb, std_ = find(panel, outputs_of, widgets.Dropdown)
    step = find(panel, outputs_of, widgets.BoundedFloatText)[0]
    assert list(perturb._options_labels) == ["All Features"] + board.numer_feature_lis and perturb.index == 0
    assert list(std_.options) == [0.0, 0.01, 0.02, 0.03, 0.04]
    assert rec.calls[0].args == ("gbm", board.numer_feature_lis, 0.01)
    assert rec.calls[0].args[1] is board.numer_feature_lis
    left, right = [b.children[0] for b in panel.children[2].children if isinstance(b, widgets.Box) and b.children]
    assert titles(outputs_of(right).images) == ["Resilience under Noise Std 0.0"]

    std_.value = 0.02
    assert titles(outputs_of(right).images) == ["Resilience under Noise Std 0.02"]
    step.value = 0.1
    assert list(std_.options) == [0.0, 0.1, 0.2, 0.3, 0.4] and std_.value == 0.0
    assert titles(outputs_of(right).images) == ["Resilience under Noise Std 0.0"]
    # level 0 already chosen: the right chart is redrawn from the new result all the same
    right_before = outputs_of(right).images[0]
    perturb.value = board.numer_feature_lis[1]
    assert rec.calls[-1].args == ("gbm", [board.numer_feature_lis[1]], 0.1)
    right_after = outputs_of(right).images[0]
    assert right_after is not right_before
    assert titles(outputs_of(left).images) == ["Robustness Test: Noise on %s" % board.numer_feature_lis[1]]
    assert rec.names == ["get_robust"] * 3
    assert shell.frontend.exceptions == []


def test_robustness_without_numeric_features_and_zero_step(shell, outputs_of, recording, reg_experiment):
    board, rec = make_board(reg_experiment, recording, numer_feature_lis=[])
    panel = board.robustness_panel()
    perturb, std_ = find(panel, outputs_of, widgets.Dropdown)
    step = find(panel, outputs_of, widgets.BoundedFloatText)[0]
    assert list(perturb._options_labels) == ["All Features"]
    assert rec.calls[0].args == ("gbm", [], 0.01)
    step.value = 0
    assert list(std_.options) == [0.0] * 5 and rec.calls[-1].args == ("gbm", [], 0.0)
    step.value = 1000
    assert rec.calls[-1].args == ("gbm", [], 100.0)
    assert list(std_.options) == [0.0, 100.0, 200.0, 300.0, 400.0]
    assert shell.frontend.exceptions == []


def test_robustness_without_numeric_features_says_so_instead_of_a_flat_chart(shell, outputs_of, recording,
                                                                              reg_experiment):
    board, rec = make_board(reg_experiment, recording, numer_feature_lis=[])
    panel = board.robustness_panel()
    std_ = find(panel, outputs_of, widgets.Dropdown)[1]
    left, right = [b.children[0] for b in panel.children[2].children if isinstance(b, widgets.Box) and b.children]
    nothing = ("There is no numerical feature to perturb: noise is added to numerical features only, "
               "so every noise level scores the test rows as they are.")
    assert info_paragraphs(outputs_of(left)) == [nothing] and outputs_of(left).images == []
    # without noise the resilience chart of the test rows still holds
    assert titles(outputs_of(right).images) == ["Resilience under Noise Std 0.0"]
    std_.value = 0.02
    assert info_paragraphs(outputs_of(right)) == [nothing] and outputs_of(right).images == []
    assert error_paragraphs(outputs_of(panel)) == [] and shell.frontend.exceptions == []


def test_resilience_tab_after_a_failed_first_analysis(shell, outputs_of, recording, clf_data):
    from sklearn.linear_model import LogisticRegression

    exp = Experiment(clf_data)
    exp.register_model(LogisticRegression(max_iter=1000).fit(clf_data.train_x, clf_data.train_y), name="gbm")
    pipeline = exp.registered_pipeline["gbm"]
    full = pipeline.te_idx
    pipeline.te_idx = full[clf_data.y[full] == 1]
    board, rec = make_board(exp, recording)
    panel = board.resilience_panel()
    # paragraphs, not tracebacks: the analysis names itself, the charts say
    # they have nothing to draw
    messages = error_paragraphs(outputs_of(panel))
    [analysis] = [m for m in messages if m.startswith("The resilience analysis failed: ValueError: ")]
    assert "needs two classes in the test split" in analysis
    assert [m for m in messages if m != analysis] == [NO_RESILIENCE] * 3
    assert outputs_of(panel).images == [] and shell.frontend.exceptions == []

    pipeline.te_idx = full
    sample = find(panel, outputs_of, widgets.Dropdown)[0]
    sample.value = board.feature_lis[1]
    assert error_paragraphs(outputs_of(panel)) == [] and shell.frontend.exceptions == []
    assert len(outputs_of(panel).images) == 4
    assert rec.calls[-1].args == ("gbm", board.feature_lis[1])


# ---- failures are paragraphs, and charts never show an earlier choice ----
def test_failed_immutable_feature_clears_the_charts_of_the_earlier_choice(shell, outputs_of, recording,
                                                                          reg_experiment):
    # a name the model does not know: the analysis of that choice fails
    names = list(reg_experiment.data.feature_names)
    board, rec = make_board(reg_experiment, recording, feature_lis=names[:3] + ["gone"])
    panel = board.resilience_panel()
    assert len(outputs_of(panel).images) == 4
    sample = find(panel, outputs_of, widgets.Dropdown)[0]
    sample.value = "gone"
    assert rec.calls[-1].args == ("gbm", "gone")
    messages = error_paragraphs(outputs_of(panel))
    [analysis] = [m for m in messages if m.startswith("The resilience analysis failed: ")]
    assert analysis.startswith("The resilience analysis failed: ValueError: feature: 'gone' is not a feature")
    assert [m for m in messages if m != analysis] == [NO_RESILIENCE] * 3
    # no chart of the earlier choice is left to be read as the new one
    assert outputs_of(panel).images == [] and not hasattr(board, "resil")
    assert shell.frontend.exceptions == []
    # a continuous feature of this small test split: each of its groups of a
    # few rows gives its worst row, and the charts are drawn again
    sample.value = "age"
    assert error_paragraphs(outputs_of(panel)) == [] and len(outputs_of(panel).images) == 4
    assert len(board.resil.resilience_dict[0.1].worst_sample_ind) == 10
    sample.index = 0
    assert error_paragraphs(outputs_of(panel)) == [] and len(outputs_of(panel).images) == 4


def test_failed_analyses_are_paragraphs_naming_them(shell, outputs_of, recording, reg_experiment, reg_data):
    names = list(reg_experiment.data.feature_names)
    board, rec = make_board(reg_experiment, recording, feature_lis=names[:2] + ["<nope>"])
    weakspot = board.weakspot_panel()
    find(weakspot, outputs_of, widgets.Dropdown)[0].value = "<nope>"
    assert rec.calls[-1].name == "frailscan" and rec.calls[-1].kwargs["fidx1"] == "<nope>"
    [message] = error_paragraphs(outputs_of(weakspot))
    assert message.startswith("The weak-spot analysis failed: ") and "<nope>" in message
    assert "&lt;nope&gt;" in " ".join(outputs_of(weakspot).html)

    exp = Experiment(reg_data)
    exp.register_model(GradientBoostingRegressor(n_estimators=10, random_state=0).fit(
        reg_data.train_x, reg_data.train_y), name="gbm")
    board, rec = make_board(exp, recording)
    robustness = board.robustness_panel()
    left, right = [b.children[0] for b in robustness.children[2].children if isinstance(b, widgets.Box) and b.children]
    assert outputs_of(right).images
    exp.registered_pipeline.pop("gbm")
    find(robustness, outputs_of, widgets.Dropdown)[0].index = 2
    assert rec.calls[-1].args == ("gbm", [board.numer_feature_lis[1]], 0.01)
    [message] = error_paragraphs(outputs_of(left))
    assert message.startswith("The robustness analysis failed: KeyError: ")
    # the noise-level chart beside it is not left showing the earlier result
    assert error_paragraphs(outputs_of(right)) == [
        "No robustness result to draw from: the robustness analysis of this dashboard has not succeeded yet."]
    assert outputs_of(robustness).images == []
    assert shell.frontend.exceptions == []


@pytest.fixture
def prompt_named():
    """A regression experiment whose features bear the texts of the leading
    choices of the diagnostics dropdowns."""
    rng = np.random.default_rng(0)
    frame = pd.DataFrame(rng.normal(size=(200, 3)), columns=["x", "None", "All Features"])
    frame["target"] = frame["x"] + 2 * frame["None"] - frame["All Features"] + rng.normal(0, 0.1, 200)
    data = DataSet(frame)
    data.data_prepare(target_feature="target", task_type="Regression")
    data.preprocessing(normalize_strategy="minmax")
    data.prepare_splits(test_ratio=0.25, random_state=0)
    exp = Experiment(data)
    exp.register_model(GradientBoostingRegressor(n_estimators=10, random_state=0).fit(data.train_x, data.train_y),
                       name="gbm")
    return exp


def test_features_named_like_the_leading_choices_are_features(shell, outputs_of, recording, prompt_named):
    board, rec = make_board(prompt_named, recording, numer_feature_lis=["x", "None", "All Features"])
    assert board.feature_lis == ["x", "None", "All Features"]

    weakspot = board.weakspot_panel()
    second = find(weakspot, outputs_of, widgets.Dropdown)[2]
    assert list(second._options_labels) == ["None", "x", "None", "All Features"]
    second.index = 2  # the feature, not the choice of no second feature
    assert rec.calls[-1].kwargs["fidx1"] == "x" and rec.calls[-1].kwargs["fidx2"] == "None"
    second.index = 0
    assert rec.calls[-1].kwargs["fidx2"] is None

    resilience = board.resilience_panel()
    sample = find(resilience, outputs_of, widgets.Dropdown)[0]
    sample.index = 2
    assert rec.calls[-1].args == ("gbm", "None")

    robustness = board.robustness_panel()
    perturb = find(robustness, outputs_of, widgets.Dropdown)[0]
    assert rec.calls[-1].args == ("gbm", board.numer_feature_lis, 0.01)
    perturb.index = 3
    assert rec.calls[-1].args == ("gbm", ["All Features"], 0.01)
