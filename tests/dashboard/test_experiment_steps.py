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
