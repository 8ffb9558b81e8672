"""The experiment's data steps display the data and exploratory dashboards,
each after its style sheet, built on the experiment's own data set."""

import ipywidgets as widgets
import pytest

from vantrel.dashboard.css import css_class
from vantrel.workflow import DataSet, Experiment


def top_level(shell):
    """What the cell shows at top level: widget classes and HTML texts."""
    from ipywidgets.widgets.widget import _instances

    shown = []
    for rec in shell.frontend.cell:
        data = rec.get("data", {})
        if "application/vnd.jupyter.widget-view+json" in data:
            w = _instances[data["application/vnd.jupyter.widget-view+json"]["model_id"]]
            shown.append(w.value if isinstance(w, widgets.HTML) else type(w).__name__)
        else:
            shown.append(data.get("text/html", rec.get("output_type")))
    return shown


def test_data_road_through_the_experiment(shell, outputs_of):
    pytest.importorskip("vantrel.dashboard.tableboard")
    pytest.importorskip("vantrel.dashboard.scoutboard")
    data = DataSet.load("diabetes")
    exp = Experiment(data)
    exp.data_summary()
    assert exp.tableboard.exclude_lis == []
    exp.tableboard.exclude_lis.append("age")
    exp.data_prepare_panel()
    assert data.target_feature == "target" and data.task_type == "Regression"
    assert "age" not in data.active_feature and data.train_x.shape == (353, 9)
    exp.data_config()
    exp.eda()

    shown = top_level(shell)
    assert shown[0] == css_class and "font-awesome.min.css" in shown[1]
    assert shown[2:5] == ["VBox", css_class, "VBox"] and "Random state" in shown[5]
    assert shown[6:] == [css_class, "HBox"]
    everything = outputs_of(shell)
    assert everything.errors == [] and len(everything.images) == 3


def test_preparation_panel_without_a_summary_panel(shell, outputs_of):
    pytest.importorskip("vantrel.dashboard.tableboard")
    data = DataSet.load("breast_cancer")
    exp = Experiment(data)
    exp.data_prepare_panel()
    assert data.task_type == "Classification" and data.train_idx is not None
    assert outputs_of(shell).errors == []


def test_training_page_board_shows_every_registered_model_and_marks_those_not_scored(shell, outputs_of, clf_data):
    from sklearn.ensemble import GradientBoostingClassifier
    from sklearn.linear_model import LogisticRegression, RidgeClassifier

    tb = pytest.importorskip("vantrel.dashboard.trainboard")
    from vantrel.workflow import ModelPipeline

    exp = Experiment(clf_data)
    exp.register_model(LogisticRegression(max_iter=5000).fit(clf_data.train_x, clf_data.train_y), name="old")
    clf_data.prepare_splits(test_ratio=0.2, cv_fold=5, random_state=1)
    # no probabilities: the LogLoss board cannot score it
    exp.register_model(RidgeClassifier().fit(clf_data.train_x, clf_data.train_y), name="ridge")
    trained = ModelPipeline(GradientBoostingClassifier(n_estimators=10, random_state=0), name="GBC").fit(clf_data)
    exp.custom_model_dict["GBC"] = {"pipeline": trained, "family": None, "params": {}, "trained": True,
                                    "train_time": 0.0}
    panel = tb.ModelTrainingPanel("jupyter", exp, clf_data, ["ebm", "gaminet", "reludnn"],
                                  {"ebm": "EBM", "gaminet": "GAMI-Net", "reludnn": "ReLU-DNN"})
    cap_out, d_out = widgets.Output(), widgets.Output()
    row = panel.register_panel(cap_out, d_out, "LogLoss")
    row.children[0].value = "GBC"
    row.children[1].click()

    assert outputs_of(cap_out).html == ["<p class='notification info'>Register GBC Done</p>"]
    board = outputs_of(d_out)
    assert board.errors == [] and "Registered Model" in board.html[1]
    table = board.html[-1]
    rows = table.split("<tr")[2:]
    # scored models first; the others after them, in the order of registration
    assert [r.split("<td>")[1].split("</td>")[0] for r in rows] == ["GBC", "old", "ridge"]
    assert "not scored" not in rows[0]
    assert "not scored: fitted on another preparation of the data" in rows[1]
    assert "not scored: AttributeError: " in rows[2] and "predict_proba" in rows[2]
