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


def test_data_road_through_the_experiment(shell, outputs_of):
    pytest.importorskip("vantrel.dashboard.tableboard")
    pytest.importorskip("vantrel.dashboard.scoutboard")
    data = DataSet.load("diabetes")
    exp = Experiment(data)
    exp.data_summary()
    shown = outputs_of(shell)
    assert shown.html[0] == css_class and "font-awesome" in shown.html[1]
    summary = shown.of_type(widgets.VBox)[0]
    assert exp.tableboard.exclude_lis == []

    exp.tableboard.exclude_lis.append("age")
    exp.data_prepare_panel()
    assert data.target_feature == "target" and data.task_type == "Regression"
    assert "age" not in data.active_feature and data.train_x.shape == (353, 9)
    exp.data_config()
    exp.eda()
    shown = outputs_of(shell)
    assert shown.html.count(css_class) == 1 and shown.errors == []
    assert shown.widgets[0] is summary or summary in shown.widgets
    assert len(shown.of_type(widgets.HBox)) >= 1 and shown.images


def test_preparation_panel_without_a_summary_panel(shell, outputs_of):
    pytest.importorskip("vantrel.dashboard.tableboard")
    data = DataSet.load("breast_cancer")
    exp = Experiment(data)
    exp.data_prepare_panel()
    assert data.task_type == "Classification" and data.train_idx is not None
    assert outputs_of(shell).errors == []
