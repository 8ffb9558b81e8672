"""The style sheet travels with each dashboard: every dashboard shows it in
its own output, whether built through the experiment or directly, and again
when its cell runs a second time; the experiment's dashboard steps echo
nothing under the dashboard."""

import re

import pytest

from vantrel.dashboard.css import css_class
from vantrel.workflow import DataSet, Experiment

pytest.importorskip("vantrel.dashboard.tableboard")
pytest.importorskip("vantrel.dashboard.trainboard")


def run_cell(shell, source, **names):
    """Runs ``source`` as a notebook cell, on an emptied output as a re-run
    does; returns what the cell shows."""
    shell.user_ns.update(names)
    shell.frontend.reset()
    result = shell.run_cell(source, store_history=False)
    result.raise_error()
    return list(shell.frontend.cell)


def styles(records):
    return sum(1 for r in records if r.get("data", {}).get("text/html") == css_class)


def echoed(records):
    """Echoes of a dashboard object under the cell ("<vantrel... at 0x...>")."""
    texts = [r.get("text", "") + r.get("data", {}).get("text/plain", "") for r in records]
    return [t for t in texts if re.search(r"<vantrel\.[^>]* at 0x", t)]


@pytest.fixture
def prepared():
    data = DataSet.load("diabetes")
    data.data_prepare(target_feature="target", task_type="Regression")
    data.preprocessing(normalize_strategy="minmax")
    data.prepare_splits(test_ratio=0.2, random_state=0)
    return data


@pytest.fixture
def registered(prepared):
    from sklearn.ensemble import GradientBoostingRegressor

    exp = Experiment(prepared)
    exp.register_model(GradientBoostingRegressor(n_estimators=10, max_depth=2, random_state=0).fit(
        prepared.train_x, prepared.train_y), name="gbm")
    return exp


DIRECT = {
    "data summary": "from vantrel.dashboard.tableboard import Tableboard\n"
                    "Tableboard(data).data_summary_panel()",
    "data preparation": "board.data_prepare_panel()",
    "exploration": "from vantrel.dashboard.scoutboard import Scoutboard\n"
                   "Scoutboard(data).scoutboard()",
    "training": "from vantrel.dashboard.trainboard import ModelTrainingPanel\n"
                "ModelTrainingPanel('jupyter', exp, data, ['ebm', 'gaminet', 'reludnn'],\n"
                "                   {'ebm': 'EBM', 'gaminet': 'GAMI-Net', 'reludnn': 'ReLU-DNN'}).train_all_panel()",
    "tuning": "from vantrel.dashboard.trainboard import ModelTuningPanel\n"
              "ModelTuningPanel('jupyter', exp, data).show()",
    "explanation": "from vantrel.dashboard.reasonboard import Reasonboard\n"
                   "Reasonboard(exp, 'gbm').explain_all_panel()",
    "diagnostics": "from vantrel.dashboard.checkboard import Checkboard\n"
                   "Checkboard(experiment=exp, reg_model_name='gbm', feature_lis=['age', 'bmi'],\n"
                   "           numer_feature_lis=['age', 'bmi']).diagnose_all_panel()",
}


@pytest.mark.parametrize("dashboard", list(DIRECT))
def test_a_dashboard_built_directly_shows_the_style_in_every_run_of_its_cell(shell, registered, dashboard):
    from vantrel.dashboard.tableboard import Tableboard

    board = Tableboard(registered.data)
    board.data_summary_panel()
    names = dict(data=registered.data, exp=registered, board=board)
    for _ in range(2):
        records = run_cell(shell, DIRECT[dashboard], **names)
        assert styles(records) == 1, dashboard
        # the sheet comes before the dashboard it styles
        assert records[0]["data"].get("text/html") == css_class


THROUGH_EXPERIMENT = [
    "exp.data_summary()",
    "exp.data_prepare_panel()",
    "exp.eda()",
    "exp.model_train()",
    "exp.model_tune()",
    "exp.model_explain('gbm')",
    "exp.model_diagnose('gbm')",
]


@pytest.mark.parametrize("cell", THROUGH_EXPERIMENT)
def test_experiment_steps_show_the_style_each_run_and_echo_nothing(shell, registered, cell):
    for _ in range(2):
        records = run_cell(shell, cell, exp=registered)
        assert styles(records) == 1
        assert echoed(records) == []


def test_experiment_keeps_the_dashboards_it_showed(shell, registered):
    from vantrel.dashboard.trainboard import ModelTrainingPanel, ModelTuningPanel

    assert registered.training_panel is None and registered.tuning_panel is None
    assert registered.model_train() is None and registered.model_tune() is None
    assert isinstance(registered.training_panel, ModelTrainingPanel)
    assert isinstance(registered.tuning_panel, ModelTuningPanel)
    assert registered.tuning_panel.experiment is registered
