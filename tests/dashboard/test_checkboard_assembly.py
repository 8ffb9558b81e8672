"""The diagnostics dashboard as a whole: construction, the progress row, the
six tabs built in order behind it, tab switching and tabs that cannot be
built."""

import html

import ipywidgets as widgets
import numpy as np
import pytest
from sklearn.linear_model import LogisticRegression, RidgeClassifier

import vantrel.dashboard.checkboard as checkboard_module
from vantrel.dashboard.checkboard import Checkboard
from vantrel.workflow import Experiment

TABS = ["Accuracy", "WeakSpot", "Overfit", "Reliability", "Robustness", "Resilience"]


def make_board(experiment, recording, n_features=3, **kw):
    rec = recording(experiment)
    names = list(experiment.data.feature_names)
    kw.setdefault("reg_model_name", "gbm")
    kw.setdefault("feature_lis", names[:n_features])
    # the numerical features, as the experiment offers them: noise goes on those only
    kw.setdefault("numer_feature_lis",
                  [n for n in names if experiment.data.meta_info[n]["type"] == "numerical"][:2])
    return Checkboard(experiment=rec, **kw), rec


def shown_tab(board_box, outputs_of, name):
    """Switch the tab bar to ``name`` and return what its area shows."""
    toggle, area = board_box.children
    toggle.value = name
    return outputs_of(area)


@pytest.mark.parametrize("platform, widget_size, space_size", [
    ("colab", "36%", "18%"),
    ("jupyter", "45%", "1%"),
    (None, "45%", "1%"),
    ("Colab", "45%", "1%"),
])
def test_constructor_stores_settings_and_derives_widths(platform, widget_size, space_size, recording,
                                                        reg_experiment):
    rec = recording(reg_experiment)
    names = ["a", "b"]
    board = Checkboard(rec, "gbm", names, task_type="anything", platform=platform)
    assert (board.experiment, board.reg_model_name, board.task_type, board.platform) == (
        rec, "gbm", "anything", platform)
    assert board.feature_lis is names
    assert (board.widget_size, board.space_size) == (widget_size, space_size)
    assert rec.calls == []
    for attribute in ("resil", "relia", "robust"):
        assert not hasattr(board, attribute)


def test_list_defaults_are_shared_and_module_binds_its_names():
    one, two = Checkboard(), Checkboard()
    assert one.feature_lis is two.feature_lis and one.numer_feature_lis is two.numer_feature_lis
    assert (one.experiment, one.reg_model_name, one.task_type, one.platform) == (None, "", "Regression", "jupyter")
    own = [k for k in vars(checkboard_module) if not k.startswith("__")]
    assert own == ["plt", "is_regressor", "widgets", "display", "clear_output", "pd", "np", "VnWidget",
                   "Checkboard"]
    methods = [k for k, v in vars(Checkboard).items() if callable(v)]
    assert methods == ["__init__", "resilience_panel", "reliability_panel", "robustness_panel", "weakspot_panel",
                       "overfit_panel", "residual_panel", "performance_panel", "diagnose_all_panel"]


def test_build_calls_experiment_in_tab_order_and_shows_progress(shell, outputs_of, recording, reg_experiment,
                                                                 monkeypatch):
    board, rec = make_board(reg_experiment, recording)
    progress = []
    real_display = checkboard_module.display

    def spy(obj, *args, **kwargs):
        if isinstance(obj, widgets.IntProgress):
            progress.append(obj)
        elif isinstance(obj, widgets.HTML) and obj.value.startswith("<p>Calculating"):
            progress.append((obj.value, progress[0].value))
        return real_display(obj, *args, **kwargs)

    monkeypatch.setattr(checkboard_module, "display", spy)
    result = board.diagnose_all_panel()

    assert rec.names == ["get_accuracy", "get_residual", "frailscan", "overfitting_detection",
                         "underfitting_detection", "get_reliability", "get_robust", "get_resilience"]
    pro = progress[0]
    assert (pro.min, pro.max, pro.value, pro.description) == (0, 6, 6, "Diagnosing:")
    assert progress[1:] == [("<p>Calculating %s...</p>" % name, i) for i, name in enumerate(TABS)]
    # the progress row stays, with both areas emptied
    row = outputs_of(shell).of_type(widgets.HBox)[0]
    assert "no-margin" in row._dom_classes
    assert [child.outputs for child in row.children if isinstance(child, widgets.Output)] == [(), ()]

    toggle, area = result.children
    assert isinstance(toggle, widgets.ToggleButtons) and list(toggle.options) == TABS
    assert toggle.value == "Accuracy" and "narrow-tab" in toggle._dom_classes
    first = outputs_of(area).widgets[1]
    assert "inner-padding" in first._dom_classes
    accuracy_panel = first.children[0]
    assert "fix-img" in accuracy_panel._dom_classes

    panels = {}
    for name in TABS[1:] + ["Accuracy"]:
        shown = shown_tab(result, outputs_of, name)
        panels[name] = shown.widgets[1].children[0]
    assert panels["Accuracy"] is accuracy_panel
    assert len({id(p) for p in panels.values()}) == 6
    # switching tabs computes nothing
    assert len(rec.calls) == 8
    assert shell.frontend.exceptions == []


def test_second_build_runs_every_panel_again(shell, recording, reg_experiment):
    board, rec = make_board(reg_experiment, recording, n_features=1)
    first = board.diagnose_all_panel()
    resil = board.resil
    second = board.diagnose_all_panel()
    assert second is not first
    assert len(rec.calls) == 16
    assert board.resil is not resil


def _single_class_test_split(clf_data):
    exp = Experiment(clf_data)
    exp.register_model(LogisticRegression(max_iter=1000).fit(clf_data.train_x, clf_data.train_y), name="gbm")
    pipeline = exp.registered_pipeline["gbm"]
    y = clf_data.y
    pipeline.te_idx = pipeline.te_idx[y[pipeline.te_idx] == y[pipeline.te_idx[0]]]
    return exp


def _without_predict_proba(clf_data):
    exp = Experiment(clf_data)
    exp.register_model(RidgeClassifier().fit(clf_data.train_x, clf_data.train_y), name="gbm")
    return exp


RELIABILITY, ROBUSTNESS, RESILIENCE = "The reliability analysis", "The robustness analysis", "The resilience analysis"


@pytest.mark.parametrize("case, failing_tabs, failing_analyses, needle", [
    ("unknown model", ["Accuracy", "WeakSpot", "Overfit", "Reliability"],
     {"Robustness": ROBUSTNESS, "Resilience": RESILIENCE}, "model 'nope' is not registered"),
    ("no predict_proba", ["Accuracy"],
     {"Reliability": RELIABILITY, "Robustness": "The noise-level chart", "Resilience": RESILIENCE},
     "has no predict_proba"),
    ("one class in test split", ["Accuracy"],
     {"Reliability": RELIABILITY, "Robustness": ROBUSTNESS, "Resilience": RESILIENCE},
     "needs two classes in the test split"),
])
def test_bad_model_shows_message_in_the_tab_and_builds_the_others(case, failing_tabs, failing_analyses, needle, shell,
                                                                   outputs_of, recording, clf_data):
    if case == "no predict_proba":
        exp = _without_predict_proba(clf_data)
    elif case == "one class in test split":
        exp = _single_class_test_split(clf_data)
    else:
        exp = _single_class_test_split(clf_data)
        exp.registered_pipeline["gbm"].te_idx = np.asarray(clf_data.test_idx)
    board, _ = make_board(exp, recording, n_features=2,
                          reg_model_name="nope" if case == "unknown model" else "gbm")
    result = board.diagnose_all_panel()
    assert list(result.children[0].options) == TABS
    for name in TABS:
        shown = shown_tab(result, outputs_of, name)
        errors = [h for h in shown.html if "notification error" in h]
        if name in failing_tabs:
            assert len(errors) == 1 and needle in errors[0].replace("&#x27;", "'"), (name, shown.html)
            assert name in errors[0]
            continue
        assert len(shown.widgets) > 3
        # a tab whose analysis runs in a callback says there what failed, once;
        # its other charts say they have nothing to draw
        head = "<p class='notification error'>"
        failed = [e for e in errors if e.startswith(head + failing_analyses.get(name, "?") + " failed: ")]
        assert len(failed) == (name in failing_analyses), (name, errors)
        assert all(e.startswith(head + "No ") for e in errors if e not in failed), (name, errors)
    # as paragraphs, not tracebacks
    assert shell.frontend.exceptions == []
    if case == "no predict_proba":
        weakspot = shown_tab(result, outputs_of, "WeakSpot")
        assert weakspot.errors == [] and any("Weak Regions cut-off" in t for t in weakspot.texts)


def test_unknown_feature_name_is_reported_in_each_area_that_uses_it(shell, outputs_of, recording, reg_experiment):
    names = list(reg_experiment.data.feature_names)
    board, rec = make_board(reg_experiment, recording, feature_lis=["no such"] + names[:2])
    result = board.diagnose_all_panel()
    assert shell.frontend.exceptions == []
    messages = []
    for name in TABS:
        messages += [html.unescape(h) for h in shown_tab(result, outputs_of, name).html if "notification error" in h]
    assert messages, "the unknown name must be reported"
    assert all("'no such'" in m and " failed: " in m for m in messages), messages
    # residual, weak spot, overfit, underfit, reliability feature chart, two resilience charts
    assert len(messages) == 7
    assert list(result.children[0].options) == TABS
