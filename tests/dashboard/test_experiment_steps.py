"""The experiment's data steps display the style sheet once and then the data
and exploratory dashboards, built on the experiment's own data set."""

import ipywidgets as widgets
import pytest

from vantrel.dashboard.css import css_class
from vantrel.workflow import DataSet, Experiment


def test_style_sheet_is_displayed_once_per_experiment(shell, outputs_of):
    first, second = Experiment(DataSet.load("diabetes")), Experiment(DataSet.load("iris"))
    for exp in (first, first, second, first):
        exp._display_style()
    assert outputs_of(shell).html == [css_class, css_class]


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
    assert shown[2:4] == ["VBox", "VBox"] and "Random state" in shown[4] and shown[5] == "HBox"
    assert len(shown) == 6
    everything = outputs_of(shell)
    assert everything.errors == [] and len(everything.images) == 3


def test_preparation_panel_without_a_summary_panel(shell, outputs_of):
    pytest.importorskip("vantrel.dashboard.tableboard")
    data = DataSet.load("breast_cancer")
    exp = Experiment(data)
    exp.data_prepare_panel()
    assert data.task_type == "Classification" and data.train_idx is not None
    assert outputs_of(shell).errors == []
