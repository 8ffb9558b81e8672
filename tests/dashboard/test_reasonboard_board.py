"""The explanation dashboard built on a real experiment: the calls it makes,
the widget tree it returns, what its controls redo, and failures shown in
the panel that asked."""

import ipywidgets as widgets
import numpy as np
import pytest

from vantrel.dashboard.css import css_class
from vantrel.dashboard.reasonboard import Reasonboard
from vantrel.workflow import DataSet, Experiment

GLOBAL, LOCAL = "Global-Explainability", "Local-Explainability"
DISTINCT = '<font size="+1">Please select two different features</font>'


def calls_of(recorder):
    return [(c.name, c.args, c.kwargs) for c in recorder.calls]


@pytest.fixture
def rec(recording, reg_experiment):
    return recording(reg_experiment)


@pytest.fixture
def built(shell, rec):
    board = Reasonboard(rec, "gbm")
    return board, board.explain_all_panel()


def parts(root):
    """The global page, its panels' views and the local page of a dashboard."""
    toggle, _, area = root.children
    page = area.outputs and _displayed(area)
    vi_all, _, uni, _, bi = page.children
    uni_row, bi_row = uni.children[1], bi.children[1]
    return {"toggle": toggle, "area": area, "global": page, "vi": vi_all, "uni_row": uni_row,
            "bi_row": bi_row, "pd1": uni_row.children[0], "ale1": uni_row.children[2],
            "pd2": bi_row.children[0], "ale2": bi_row.children[2]}


def _displayed(area):
    from ipywidgets.widgets.widget import _instances

    (record,) = area.outputs
    return _instances[record["data"]["application/vnd.jupyter.widget-view+json"]["model_id"]]


def chart_area(view):
    return view.children[2]


@pytest.mark.parametrize("platform, widget_size, space_size", [
    ("colab", "38%", "18%"),
    ("jupyter", "45%", "1%"),
    (None, "45%", "1%"),
    ("Colab", "45%", "1%"),
])
def test_sizes_follow_the_platform(shell, rec, platform, widget_size, space_size):
    board = Reasonboard(rec, "gbm", platform=platform)
    assert (board.widget_size, board.space_size, board.space_style) == (widget_size, space_size,
                                                                         "space-between")
    assert calls_of(rec) == [("explain_single", ("gbm",), {})]
    assert isinstance(board.mute_out, widgets.Output)
    assert Reasonboard(rec).feature_lis is Reasonboard(rec).feature_lis == []
    views = board.meaneffect_ale_panel()
    row = board.vi_panel(widgets.Box()).children[0]
    graphs = board.local_panel().children[2]
    assert [v.layout.width for v in views] == [widget_size] * 4
    assert [w.layout.width for w in row.children[:2]] == [widget_size] * 2
    assert (graphs.children[0].layout.width, graphs.children[2].layout.width,
            graphs.children[3].layout.width) == (widget_size, widget_size, space_size)


def test_build_asks_the_experiment_in_order(built, rec, outputs_of, shell):
    board, root = built
    rank = board.experiment.per_vi_rank
    first, second = rank[-1], rank[-2]
    assert calls_of(rec) == [
        ("explain_single", ("gbm",), {}),
        ("permutation_vi", ("gbm",), {}),
        ("meaneffect_explain", ("gbm", first, None), {}),
        ("ale_explain", ("gbm", first, None), {}),
        ("meaneffect_explain", ("gbm", first, second), {}),
        ("ale_explain", ("gbm", first, second), {}),
        ("local_explain", (), {"reg_model_name": "gbm", "method": "SHAP", "sample_index": 0}),
        ("local_explain", (), {"reg_model_name": "gbm", "method": "LIME", "sample_index": 0}),
    ]
    # the style sheet and the progress row stay, the row emptied
    cell = outputs_of(shell)
    assert cell.html == [css_class] and cell.of_type(widgets.IntProgress) == [] and cell.errors == []
    p = parts(root)
    assert list(p["toggle"].options) == [GLOBAL, LOCAL] and p["toggle"].value == GLOBAL
    everything = outputs_of(root)
    assert everything.errors == [] and not [h for h in everything.html if "notification error" in h]
    # importance, two curves and two heat maps on the global page
    assert len(everything.images) == 5


@pytest.mark.parametrize("follow, value, status", [
    # one feature ranked: the effect views cannot offer a pair
    (lambda e: {"per_vi_rank": ["bmi"]}, 1, "<p>Calculating Meaneffect & ALE...</p>"),
    # data without prepared rows: the local page has no row count
    (lambda e: {"data": DataSet.load("diabetes")}, 2, "<p>Calculating local explainability...</p>"),
])
def test_failed_panel_leaves_the_progress_row_where_it_stopped(shell, outputs_of, recording, reg_experiment,
                                                               follow, value, status):
    board = Reasonboard(recording(reg_experiment, follow=follow(reg_experiment)), "gbm")
    with pytest.raises((IndexError, AttributeError)):
        board.explain_all_panel()
    cell = outputs_of(shell)
    (bar,) = cell.of_type(widgets.IntProgress)
    assert bar.value == value and bar.description == "Calculating post-hoc statistics:"
    assert cell.html == [css_class, status]


def test_pages_are_laid_out_around_one_spacer(built):
    board, root = built
    p = parts(root)
    assert "fix-img" in p["global"]._dom_classes
    uni_heading, bi_heading = p["global"].children[2].children[0], p["global"].children[4].children[0]
    assert (uni_heading.children[0].value, bi_heading.children[0].value) == ("<h4>Univariate:</h4>",
                                                                             "<h4>Bivariate:</h4>")
    spacer = p["vi"].children[0].children[2]
    assert p["uni_row"].children[3] is spacer and p["bi_row"].children[3] is spacer
    assert spacer.layout.width == board.space_size
    # partial dependence left, accumulated local effects right
    assert p["pd1"].children[0].children[0].description == "Feature 1:"
    assert p["ale1"].children[0].layout.height == "30px" and p["ale1"].children[0].children == ()
    assert [d.description for d in p["pd2"].children[0].children[::2]] == ["Feature 1:", "Feature 2:"]


def test_toggle_shows_the_prebuilt_pages(built, rec, outputs_of):
    _, root = built
    p = parts(root)
    rec.calls.clear()
    p["toggle"].value = LOCAL
    local_page = _displayed(p["area"])
    assert local_page.children[0].children[0].value == "<p>Sample Index:</p>"
    assert "fix-img" in local_page._dom_classes
    shown = outputs_of(local_page)
    assert len(shown.images) == 2 and shown.errors == []
    p["toggle"].value = GLOBAL
    assert _displayed(p["area"]) is p["global"]
    assert rec.calls == []


def test_dropdowns_redraw_both_charts_of_their_row(shell, rec, outputs_of):
    board = Reasonboard(rec, "gbm")
    pd1, pd2, ale1, ale2 = board.meaneffect_ale_panel()
    options = list(rec.per_vi_rank)[::-1]
    uni = pd1.children[0].children[0]
    pair0, pair1 = pd2.children[0].children[0], pd2.children[0].children[2]
    assert list(uni.options) == list(pair0.options) == list(pair1.options) == options
    assert (uni.value, pair0.value, pair1.value) == (options[0], options[0], options[1])

    rec.calls.clear()
    uni.value = options[2]
    pair1.value = options[3]
    assert calls_of(rec) == [
        ("meaneffect_explain", ("gbm", options[2], None), {}),
        ("ale_explain", ("gbm", options[2], None), {}),
        ("meaneffect_explain", ("gbm", options[0], options[3]), {}),
        ("ale_explain", ("gbm", options[0], options[3]), {}),
    ]
    for view, title in [(pd1, "Partial Dependence Plot"), (ale1, "Accumulated Local Effects")]:
        (figure,) = outputs_of(chart_area(view)).images
        assert (figure.axes[0].get_title(), figure.axes[0].get_xlabel()) == (title, options[2])
    for view, title in [(pd2, "Partial Dependence Plot"), (ale2, "Accumulated Local Effects")]:
        (figure,) = outputs_of(chart_area(view)).images
        ax = figure.axes[0]
        assert (ax.get_title(), ax.get_xlabel(), ax.get_ylabel()) == (title, options[0], options[3])

    rec.calls.clear()
    pair0.value = options[3]
    # the same feature twice is answered here; the experiment would refuse it
    assert rec.calls == []
    for view in (pd2, ale2):
        shown = outputs_of(chart_area(view))
        assert shown.html == [DISTINCT] and shown.images == []
    assert len(outputs_of(chart_area(pd1)).images) == 1


def test_index_box_stops_at_the_last_row_and_redraws_both_columns(shell, rec, outputs_of):
    board = Reasonboard(rec, "gbm")
    rows = rec.data.x.shape[0]
    page = board.local_panel()
    index = page.children[0].children[2]
    assert (index.min, index.max, index.value) == (0, rows - 1, 0)
    lime_column, shap_column = page.children[2].children[0].children[0], page.children[2].children[2]
    assert lime_column.children[0].value == '<h4 style="margin-bottom: 0px">LIME:</h4>'
    assert shap_column.children[0].value == '<h4 style="margin-bottom: 0px">SHAP:</h4>'

    rec.calls.clear()
    index.value = 5
    index.value = rows + 10
    assert index.value == rows - 1
    assert calls_of(rec) == [
        ("local_explain", (), {"reg_model_name": "gbm", "method": method, "sample_index": i})
        for i in (5, rows - 1) for method in ("SHAP", "LIME")]
    for column in (lime_column, shap_column):
        shown = outputs_of(column.children[2])
        assert len(shown.images) == 1 and shown.errors == []


def test_importance_chart_shows_shortened_names(shell, outputs_of, reg_data):
    frame = reg_data.raw.rename(columns={c: c + "_measured_at_baseline" for c in reg_data.columns if c != "target"})
    data = DataSet(frame)
    data.data_prepare(target_feature="target")
    data.prepare_splits(random_state=0)
    experiment = Experiment(data)
    from sklearn.ensemble import GradientBoostingRegressor

    experiment.register_model(GradientBoostingRegressor(n_estimators=20, random_state=0).fit(
        data.train_x, data.train_y), name="gbm")
    board = Reasonboard(experiment, "gbm")
    names, values = experiment.permutation_vi("gbm")
    row = board.vi_panel(widgets.Box()).children[0]
    (figure,) = outputs_of(row.children[0]).images
    ax = figure.axes[0]
    assert ax.get_title() == "Permutation Feature Importance"
    short = data.truncated_columns_dict[15]
    labels = [t.get_text() for t in ax.get_yticklabels()]
    assert sorted(labels) == sorted(short[n] for n in names)
    assert all(len(label) <= 15 for label in labels) and not set(labels) & set(names)
    widths = {t.get_text(): p.get_width() for t, p in zip(ax.get_yticklabels(), ax.patches)}
    assert np.allclose([widths[short[n]] for n in names], values)


@pytest.mark.parametrize("name, words", [
    ("nope", "KeyError: &quot;model &#x27;nope&#x27; is not registered"),
    ("<b>gbm</b>", "&lt;b&gt;gbm&lt;/b&gt;"),
])
def test_failed_preparation_is_the_dashboards_message(shell, outputs_of, rec, name, words):
    board = Reasonboard(rec, name)
    assert board.mute_out.outputs == ()
    root = board.explain_all_panel()
    (paragraph,) = root.children
    assert paragraph.value.startswith('<p class="notification error">') and words in paragraph.value
    assert "<b>" not in paragraph.value
    assert rec.names == ["explain_single"]
    # the style sheet, which gives the paragraph its colours, and nothing else
    assert outputs_of(shell).html == [css_class] and len(outputs_of(shell).records) == 1


def test_missing_experiment_is_the_dashboards_message(shell):
    root = Reasonboard().explain_all_panel()
    (paragraph,) = root.children
    assert "AttributeError" in paragraph.value and "explain_single" in paragraph.value


def test_failed_effect_call_shows_in_its_own_chart(shell, outputs_of, reg_data):
    experiment = Experiment(reg_data)
    from sklearn.ensemble import GradientBoostingRegressor

    experiment.register_model(GradientBoostingRegressor(n_estimators=10, random_state=0).fit(
        reg_data.train_x, reg_data.train_y), name="gbm")
    board = Reasonboard(experiment, "gbm")
    pd1, _, ale1, _ = board.meaneffect_ale_panel()
    experiment.registered_pipeline.pop("gbm")
    uni = pd1.children[0].children[0]
    uni.value = uni.options[1]
    # each chart: a paragraph naming what failed in its own area, no
    # traceback, nothing in the muted area
    reason = "KeyError: &quot;model &#x27;gbm&#x27; is not registered; registered models: none&quot;"
    for view, effect in ((pd1, "partial dependence"), (ale1, "accumulated local effects")):
        shown = outputs_of(chart_area(view))
        assert shown.errors == [] and shown.images == []
        assert shown.html == ['<p class="notification error">The %s of &#x27;%s&#x27; failed: %s</p>'
                              % (effect, uni.value, reason)]
    assert board.mute_out.outputs == ()
    assert shell.frontend.exceptions == []
