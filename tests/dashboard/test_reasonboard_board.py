"""The explanation dashboard built on a real experiment: the calls it makes,
the widget tree it returns, what its controls redo, and failures shown in
the panel that asked."""

from contextlib import contextmanager

import ipywidgets as widgets
import matplotlib.pyplot as plt
import numpy as np
import pytest
from IPython.core.interactiveshell import InteractiveShell
from IPython.core.displaypub import CapturingDisplayPublisher
from IPython.utils.capture import capture_output
from ipywidgets.widgets.widget import _instances
from sklearn.ensemble import GradientBoostingRegressor

from vantrel.dashboard.reasonboard import Reasonboard
from vantrel.workflow import DataSet, Experiment, ModelPipeline

GLOBAL, LOCAL = "Global-Explainability", "Local-Explainability"


@pytest.fixture(scope="module")
def shell():
    return InteractiveShell.instance()


def diabetes_experiment():
    frame = DataSet.load("diabetes").raw
    # long names, so that the charts show shortened ones
    frame = frame.rename(columns={c: c + "_at_baseline" for c in frame.columns if c != "target"})
    data = DataSet(frame, name="diabetes")
    data.data_prepare(target_feature="target")
    data.prepare_splits(random_state=0)
    experiment = Experiment(data)
    experiment.register_model(
        ModelPipeline(GradientBoostingRegressor(n_estimators=30, max_depth=2, random_state=0)), name="gb")
    return experiment


@pytest.fixture(scope="module")
def experiment():
    return diabetes_experiment()


class Recording:
    """The experiment as the dashboard sees it, with the explanation calls it
    receives written down in order."""

    RECORDED = ("explain_single", "permutation_vi", "meaneffect_explain", "ale_explain", "local_explain")

    def __init__(self, experiment):
        self._experiment = experiment
        self.calls = []

    def __getattr__(self, name):
        value = getattr(self._experiment, name)
        if name not in self.RECORDED:
            return value

        def record(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            return value(*args, **kwargs)

        return record


class Seen(CapturingDisplayPublisher):
    """What the notebook would show, in order: displayed widgets (or their
    text), None where an area was cleared, and the printed text."""

    def clear_output(self, wait=False):
        self.outputs.append(None)

    @property
    def items(self):
        out = []
        for item in self.outputs:
            if item is None:
                continue
            data = item["data"]
            view = data.get("application/vnd.jupyter.widget-view+json")
            out.append(_instances[view["model_id"]] if view else data.get("text/plain"))
        return out

    @property
    def html(self):
        return [w.value for w in self.items if isinstance(w, widgets.HTML)]


@contextmanager
def seen(shell):
    publisher, saved = Seen(), shell.display_pub
    shell.display_pub = publisher
    try:
        with capture_output(display=False) as printed:
            yield publisher
    finally:
        shell.display_pub = saved
        publisher.stdout = printed.stdout


@pytest.fixture
def built(shell, experiment):
    recorder = Recording(experiment)
    board = Reasonboard(recorder, "gb")
    with seen(shell) as capture:
        root = board.explain_all_panel()
    return board, recorder, root, capture




@pytest.mark.parametrize("platform, widget_size, space_size", [
    ("colab", "38%", "18%"),
    ("jupyter", "45%", "1%"),
    (None, "45%", "1%"),
    ("Colab", "45%", "1%"),
])
def test_sizes_follow_the_platform(shell, experiment, platform, widget_size, space_size):
    recorder = Recording(experiment)
    board = Reasonboard(recorder, "gb", platform=platform)
    assert (board.widget_size, board.space_size, board.space_style) == (widget_size, space_size,
                                                                         "space-between")
    assert recorder.calls == [("explain_single", ("gb",), {})]
    assert isinstance(board.mute_out, widgets.Output)
    assert Reasonboard(recorder).feature_lis is Reasonboard(recorder).feature_lis == []
    with seen(shell):
        views = board.meaneffect_ale_panel()
        row = board.vi_panel(widgets.Box()).children[0]
        local = board.local_panel()
    assert [v.layout.width for v in views] == [widget_size] * 4
    assert [w.layout.width for w in row.children[:2]] == [widget_size] * 2
    graphs = local.children[2]
    assert (graphs.children[0].layout.width, graphs.children[2].layout.width,
            graphs.children[3].layout.width) == (widget_size, widget_size, space_size)


def test_build_asks_the_experiment_in_order(built):
    board, recorder, root, capture = built
    rank = board.experiment.per_vi_rank
    first, second = rank[-1], rank[-2]
    assert recorder.calls == [
        ("explain_single", ("gb",), {}),
        ("permutation_vi", ("gb",), {}),
        ("meaneffect_explain", ("gb", first, None), {}),
        ("ale_explain", ("gb", first, None), {}),
        ("meaneffect_explain", ("gb", first, second), {}),
        ("ale_explain", ("gb", first, second), {}),
        ("local_explain", (), {"reg_model_name": "gb", "method": "SHAP", "sample_index": 0}),
        ("local_explain", (), {"reg_model_name": "gb", "method": "LIME", "sample_index": 0}),
    ]
    status = [v for v in capture.html if v.startswith("<p>Calculating")]
    assert status == ["<p>Calculating post-hoc PFI...</p>", "<p>Calculating Meaneffect & ALE...</p>",
                      "<p>Calculating local explainability...</p>"]
    progress = [w for w in capture.items if isinstance(w, widgets.IntProgress)]
    assert len(progress) == 1 and progress[0].value == 3
    assert "Traceback" not in capture.stdout
    toggle, _, area = root.children
    assert list(toggle.options) == [GLOBAL, LOCAL] and toggle.value == GLOBAL
    assert isinstance(area, widgets.Output)


def test_pages_are_laid_out_around_one_spacer(built):
    board, _, root, capture = built
    page = [w for w in capture.items if isinstance(w, widgets.VBox) and "fix-img" in w._dom_classes][-1]
    vi_all, divider, uni, divider2, bi = page.children
    assert isinstance(divider, widgets.HTML) and isinstance(divider2, widgets.HTML)
    assert uni.children[0].children[0].value == "<h4>Univariate:</h4>"
    assert bi.children[0].children[0].value == "<h4>Bivariate:</h4>"
    uni_row, bi_row = uni.children[1], bi.children[1]
    spacer = vi_all.children[0].children[2]
    assert uni_row.children[3] is spacer and bi_row.children[3] is spacer
    assert spacer.layout.width == board.space_size
    # partial dependence left, accumulated local effects right
    assert uni_row.children[0].children[0].children[0].description == "Feature 1:"
    assert uni_row.children[2].children[0].layout.height == "30px"
    assert [d.description for d in bi_row.children[0].children[0].children[::2]] == ["Feature 1:", "Feature 2:"]


def test_toggle_shows_the_prebuilt_pages(shell, built):
    _, recorder, root, capture = built
    global_page = capture.items[-1]
    assert "fix-img" in global_page._dom_classes
    recorder.calls.clear()
    toggle = root.children[0]
    with seen(shell) as switched:
        toggle.value = LOCAL
        toggle.value = GLOBAL
    local_page, again = switched.items
    assert local_page.children[0].children[0].value == "<p>Sample Index:</p>"
    assert "fix-img" in local_page._dom_classes
    assert again is global_page
    assert recorder.calls == []


def test_dropdowns_redraw_both_charts_of_their_row(shell, experiment):
    recorder = Recording(experiment)
    board = Reasonboard(recorder, "gb")
    with seen(shell):
        views = board.meaneffect_ale_panel()
    options = list(experiment.per_vi_rank)[::-1]
    uni = views[0].children[0].children[0]
    pair0, pair1 = views[1].children[0].children[0], views[1].children[0].children[2]
    assert list(uni.options) == list(pair0.options) == list(pair1.options) == options
    assert (uni.value, pair0.value, pair1.value) == (options[0], options[0], options[1])

    recorder.calls.clear()
    with seen(shell):
        uni.value = options[2]
        pair1.value = options[3]
    assert recorder.calls == [
        ("meaneffect_explain", ("gb", options[2], None), {}),
        ("ale_explain", ("gb", options[2], None), {}),
        ("meaneffect_explain", ("gb", options[0], options[3]), {}),
        ("ale_explain", ("gb", options[0], options[3]), {}),
    ]
    titles = [plt.figure(n).axes[0].get_title() for n in plt.get_fignums()][-4:]
    assert titles == ["Partial Dependence Plot", "Accumulated Local Effects"] * 2

    recorder.calls.clear()
    with seen(shell) as capture:
        pair0.value = options[3]
    # the same feature twice is answered here; the experiment would refuse it
    assert recorder.calls == []
    assert capture.html == ['<font size="+1">Please select two different features</font>'] * 2


def test_index_box_stops_at_the_last_row_and_redraws_both_columns(shell, experiment):
    recorder = Recording(experiment)
    board = Reasonboard(recorder, "gb")
    rows = experiment.data.x.shape[0]
    with seen(shell):
        page = board.local_panel()
    index = page.children[0].children[2]
    assert (index.min, index.max, index.value) == (0, rows - 1, 0)
    graphs = page.children[2]
    assert graphs.children[0].children[0].children[0].value == '<h4 style="margin-bottom: 0px">LIME:</h4>'
    assert graphs.children[2].children[0].value == '<h4 style="margin-bottom: 0px">SHAP:</h4>'

    recorder.calls.clear()
    with seen(shell) as capture:
        index.value = 5
        index.value = rows + 10
    assert index.value == rows - 1
    assert recorder.calls == [
        ("local_explain", (), {"reg_model_name": "gb", "method": method, "sample_index": i})
        for i in (5, rows - 1) for method in ("SHAP", "LIME")]
    assert "Traceback" not in capture.stdout


def test_importance_chart_shows_shortened_names(shell, experiment):
    board = Reasonboard(experiment, "gb")
    names, values = experiment.permutation_vi("gb")
    with seen(shell):
        board.vi_panel(widgets.Box())
    figure = plt.figure(plt.get_fignums()[-1])
    ax = figure.axes[0]
    assert ax.get_title() == "Permutation Feature Importance"
    labels = [t.get_text() for t in ax.get_yticklabels()]
    short = experiment.data.truncated_columns_dict[15]
    assert sorted(labels) == sorted(short[n] for n in names)
    assert all(len(label) <= 15 for label in labels) and labels != sorted(names)
    widths = {t.get_text(): p.get_width() for t, p in zip(ax.get_yticklabels(), ax.patches)}
    assert np.allclose([widths[short[n]] for n in names], values)


@pytest.mark.parametrize("experiment_of, name, words", [
    (diabetes_experiment, "nope", "KeyError: &quot;model &#x27;nope&#x27; is not registered"),
    (diabetes_experiment, "<b>gb</b>", "&lt;b&gt;gb&lt;/b&gt;"),
    (lambda: None, "gb", "AttributeError"),
])
def test_failed_preparation_is_the_dashboards_message(shell, experiment_of, name, words):
    experiment = experiment_of()
    recorder = Recording(experiment) if experiment is not None else None
    board = Reasonboard(recorder, name)
    with seen(shell) as capture:
        root = board.explain_all_panel()
    (paragraph,) = root.children
    assert paragraph.value.startswith('<p class="notification error">') and words in paragraph.value
    assert "<b>" not in paragraph.value
    if recorder is not None:
        assert [call[0] for call in recorder.calls] == ["explain_single"]
    assert capture.outputs == []


def test_failed_effect_call_shows_in_its_own_chart(shell):
    experiment = diabetes_experiment()
    board = Reasonboard(experiment, "gb")
    with seen(shell):
        views = board.meaneffect_ale_panel()
    experiment.registered_pipeline.pop("gb")
    uni = views[0].children[0].children[0]
    with seen(shell) as capture:
        uni.value = uni.options[1]
    # partial dependence: the widget library's own traceback in its area;
    # accumulated local effects: a paragraph, not a record in the muted area
    assert "is not registered" in capture.stdout
    assert capture.html == [
        '<p class="notification error">KeyError: &quot;model &#x27;gb&#x27; is not registered; '
        'registered models: none&quot;</p>']
    assert board.mute_out.outputs == ()
