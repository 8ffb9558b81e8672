"""Names that hold mark-up -- column names, category labels, model names --
are shown as text by every dashboard: each one is driven through its main
road on such names, and every HTML string it produces (HTML widgets met in
its trees and areas, HTML displayed in the cell) carries the names escaped,
never as live mark-up."""

import copy

import ipywidgets as widgets
import pytest

from vantrel.dashboard import trainboard
from vantrel.dashboard.checkboard import Checkboard
from vantrel.dashboard.insightboard import Insightboard
from vantrel.dashboard.reasonboard import Reasonboard
from vantrel.dashboard.scoutboard import Scoutboard
from vantrel.dashboard.tableboard import Tableboard
from vantrel.workflow import Experiment

BOLD, LESS, AMP, KIND = "<b>x</b>", "a<2", "c&d", "<i>kind</i>"
LABEL = "<u>one</u>"
GBM, RELU = "gbm<i>", "relu<i>"
# every piece of user text above, as it must never appear in HTML
RAW = [BOLD, "<b>x", LESS, KIND, "<i>kind", LABEL, "<u>one", GBM, RELU, "<b>nope"]


def esc(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


@pytest.fixture(scope="module")
def data(named_data):
    return named_data([BOLD, LESS, AMP], KIND, LABEL)


@pytest.fixture(scope="module")
def experiment(data, named_experiment):
    return named_experiment(data, GBM, RELU)


def buttons(shown, description):
    return [b for b in shown.of_type(widgets.Button) if b.description == description]


def drive_tableboard(exp, shown_of, frontend):
    # its type changes and exclusions stay on a copy of the experiment's data
    board = Tableboard(copy.deepcopy(exp.data))
    summary = board.data_summary_panel()
    change_feature, change_type, exclude_feature = shown_of(summary).of_type(widgets.Dropdown)
    change_feature.value, change_type.value = LESS, "categorical"
    change, exclude = buttons(shown_of(summary), "OK")
    change.click()
    change_feature.value, change_type.value = LESS, "numerical"
    change.click()
    # the message area shows the last action's outcome: exclude last
    exclude_feature.value = AMP
    exclude.click()
    prepare = board.data_prepare_panel()
    return [summary, prepare]


def drive_scoutboard(exp, shown_of, frontend):
    panel = Scoutboard(exp.data).scoutboard()
    for dropdown in shown_of(panel).of_type(widgets.Dropdown):
        for option in dropdown.options[:2]:
            dropdown.value = option
    return [panel]


def drive_trainboard(exp, shown_of, frontend):
    data = exp.data
    panel = trainboard.ModelTrainingPanel("jupyter", Experiment(data), data, ["ebm", "gaminet", "reludnn"],
                                          {"ebm": "EBM", "gaminet": "GAMI-Net", "reludnn": "ReLU-DNN"})
    _, _, rows, config, names = panel.train_box_panel()
    train_but, reg_out, reg_res_out, out_cap, out_c, out_d, prog_out = panel.train_register_panel(rows, config, names)
    for key in ("ebm", "gaminet"):
        rows[key]["check"].value = False
    for row, value in {"Layer_sizes": "[8]", "Max_epochs": 5, "Early_stop_epochs": 2, "Batch_size": 100}.items():
        config["reludnn"][row].value = value
    names["reludnn"].value = RELU
    buttons(shown_of(train_but), "RUN")[0].click()
    register = shown_of(reg_out)
    register.of_type(widgets.Dropdown)[0].value = RELU
    buttons(register, "Register")[0].click()

    form = trainboard.ModelParameterPanel(GBM, {BOLD: ["BoundedIntText", [1, 0, 5]]}).train_panel()[0]
    ranges = trainboard.ModelParameterPanel(GBM, {BOLD: [["BoundedIntText", [1, 0, 5]],
                                                         ["BoundedIntText", [3, 0, 5]]]}).tune_panel()[0]
    # the tuning page names a model it cannot tune in its message
    model_drop = widgets.Dropdown(options=["Select Model", GBM], value="Select Model")
    tuning = trainboard.ModelTuningPanel("jupyter", exp, data).tune_all_panel(model_drop)
    model_drop.value = GBM
    return [reg_res_out, out_cap, out_c, out_d, form, ranges, tuning]


def drive_reasonboard(exp, shown_of, frontend):
    root = Reasonboard(exp, GBM).explain_all_panel()
    global_view = shown_of(root).html
    root.children[0].value = "Local-Explainability"
    failed = Reasonboard(exp, "<b>nope</b>").explain_all_panel()
    return [global_view, root, failed]


def drive_insightboard(exp, shown_of, frontend):
    root = Insightboard(exp, RELU).interpret_all_panel()
    toggle = root.children[0]
    views = []
    for view in toggle.options:
        toggle.value = view
        views.append(shown_of(root).html)
    return views


def drive_checkboard(exp, shown_of, frontend):
    roots = []
    for model in (GBM, "<b>nope</b>"):
        # the charts of an unknown model's tabs fail in their own areas; the
        # tabs say why in their paragraphs, which is what is read here
        failed_before = len(frontend.exceptions)
        root = Checkboard(experiment=exp, reg_model_name=model, feature_lis=[BOLD, LESS, AMP],
                          numer_feature_lis=[BOLD, LESS]).diagnose_all_panel()
        toggle = root.children[0]
        for tab in toggle.options:
            toggle.value = tab
            roots.append(shown_of(root).html)
        roots.append(root)
    del frontend.exceptions[failed_before:]
    return roots


@pytest.mark.parametrize("drive, escaped", [
    (drive_tableboard, [BOLD, LESS, KIND, LABEL, 'Excluded attribute "c&amp;d"']),
    (drive_scoutboard, []),
    (drive_trainboard, [RELU, "Register relu&lt;i&gt; Done", BOLD, GBM]),
    (drive_reasonboard, ["&lt;b&gt;nope&lt;/b&gt;"]),
    (drive_insightboard, []),
    (drive_checkboard, ["&lt;b&gt;nope&lt;/b&gt;"]),
], ids=lambda v: getattr(v, "__name__", "")[6:] or None)
def test_user_text_is_escaped_in_every_html_string(drive, escaped, experiment, shell, outputs_of):
    targets = drive(experiment, outputs_of, shell.frontend)
    html = list(outputs_of(shell).html)
    for target in targets:
        # a widget, or the HTML a view showed before the next was chosen
        html += outputs_of(target).html if isinstance(target, widgets.Widget) else target
    assert shell.frontend.exceptions == []
    assert html
    leaked = [(raw, h) for h in html for raw in RAW if raw in h]
    assert leaked == []
    everything = "\n".join(html)
    missing = [e for e in escaped if (esc(e) if "&" not in e and "<" in e else e) not in everything]
    assert missing == []
