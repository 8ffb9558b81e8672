"""The local view's sample index and the local-linear-model summary view."""

import ipywidgets as widgets
import numpy as np
import pandas as pd
import pytest

from vantrel.dashboard.insightboard import Insightboard
from vantrel.workflow import DataSet, Experiment
from vantrel.workflow.models import ReluDNNRegressor


@pytest.fixture(scope="module")
def _relu_model_and_data():
    rng = np.random.RandomState(1)
    frame = pd.DataFrame(rng.uniform(-1, 1, size=(120, 3)), columns=["a", "b", "c"])
    frame["target"] = frame["a"] - 2 * frame["b"] * frame["c"]
    data = DataSet(frame)
    data.data_prepare(inactive_feature=[], target_feature="target", task_type="Regression")
    data.prepare_splits(test_ratio=0.25, cv_fold=5, random_state=0)
    model = ReluDNNRegressor(hidden_layer_sizes=(8,), max_epochs=20, random_state=0)
    return model.fit(data.train_x, data.train_y), frame


@pytest.fixture
def relu_experiment(_relu_model_and_data):
    model, frame = _relu_model_and_data
    data = DataSet(frame)
    data.data_prepare(inactive_feature=[], target_feature="target", task_type="Regression")
    data.prepare_splits(test_ratio=0.25, cv_fold=5, random_state=0)
    exp = Experiment(data)
    exp.register_model(model, name="relu")
    return exp


def test_index_box_stops_at_the_last_row(relu_experiment, shell, outputs_of, recording):
    exp = recording(relu_experiment)
    panel = Insightboard(exp, "relu").interpret_local_panel()
    heading, index_row, _, chart_box = panel.children
    assert heading.value == "<h4>Local Exact Interpretability:</h4>"
    label, _, box = index_row.children
    assert label.value == "<p>Sample Index:</p>"
    rows = exp.data.x.shape[0]
    assert (box.min, box.max, box.value) == (0, rows - 1, 0)
    box.value = rows  # typed past the end: the box keeps it on the last row
    assert box.value == rows - 1
    assert [c.kwargs for c in exp.called("local_interpret")] == [
        {"reg_model_name": "relu", "sample_index": 0}, {"reg_model_name": "relu", "sample_index": rows - 1}]
    (fig,) = outputs_of(chart_box).images
    assert fig.axes[0].get_title().startswith("Sample %d: " % (rows - 1))
    assert shell.frontend.exceptions == []


def test_summary_view_shows_the_table(relu_experiment, shell, outputs_of):
    board = Insightboard(relu_experiment, "relu")
    panel = board.llm_panel()
    assert isinstance(panel, widgets.Output)
    (table,) = outputs_of(panel).html
    assert "LLM 1" in table and "Local MSE" in table


def summary_fails(result, error):
    """The same interpretation result, but its summary cannot be produced."""

    def summary(self):
        raise error

    failing = type("SummaryFails", (type(result),), {"summary": summary})
    clone = failing.__new__(failing)
    clone.__dict__.update(result.__dict__)
    return clone


@pytest.mark.parametrize("with_shell", [True, False], ids=["kernel", "no kernel"])
def test_summary_that_fails_is_answered_with_not_support(with_shell, relu_experiment, request):
    if with_shell:
        request.getfixturevalue("shell")
    board = Insightboard(relu_experiment, "relu")
    relu_experiment.res_inter["relu"] = summary_fails(relu_experiment.res_inter["relu"],
                                                      NotImplementedError("no summary"))
    panel = board.llm_panel()
    assert isinstance(panel, widgets.Box)
    (notice,) = panel.children
    assert isinstance(notice, widgets.HTML) and notice.value == "Not support"
    if with_shell:
        assert request.getfixturevalue("shell").frontend.exceptions == []


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit])
def test_an_interrupt_while_summarising_is_not_swallowed(error, relu_experiment, shell):
    board = Insightboard(relu_experiment, "relu")
    relu_experiment.res_inter["relu"] = summary_fails(relu_experiment.res_inter["relu"], error())
    with pytest.raises(error):
        board.llm_panel()


def test_dashboard_is_built_when_the_summary_fails(relu_experiment, shell, outputs_of):
    board = Insightboard(relu_experiment, "relu")
    relu_experiment.res_inter["relu"] = summary_fails(relu_experiment.res_inter["relu"], ValueError("x"))
    toggle, _, inter_out = board.interpret_all_panel().children
    toggle.value = "LLM-Summary"
    assert outputs_of(inter_out).html == ["Not support"]
