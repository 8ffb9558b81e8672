"""The training page's RUN: form text to the experiment's twenty settings,
filing under free names, real training of the three model families, the
leaderboard, registration, and every refusal or failure shown in the panel."""

import ipywidgets as widgets
import numpy as np
import pytest
from IPython.core.interactiveshell import InteractiveShell

from vantrel.dashboard import trainboard as tb
from vantrel.workflow import DataSet, Experiment

KEYS = ["ebm", "gaminet", "reludnn"]
NAMES = {"ebm": "EBM", "gaminet": "GAMI-Net", "reludnn": "ReLU-DNN"}
# Small settings: every family trains in about a second on the diabetes rows.
FAST = {
    "ebm": {"Outer_bags": 1, "n_interactions": 0, "Max_bins": 32},
    "gaminet": {"n_interactions": 0, "Max_epochs": "5, 5, 5", "Subnet1_size": "[8,]", "Subnet2_size": "[8,]"},
    "reludnn": {"Layer_sizes": "[8]", "Max_epochs": 5, "Early_stop_epochs": 2, "Batch_size": 100},
}
DEFAULTS = {
    "gami_interactions": 10, "gami_random": 0, "gami_mono_inc": [], "gami_mono_dec": [],
    "gami_subnet_size_main_effect": [20], "gami_subnet_size_interaction": [20, 20],
    "gami_max_epochs": [1000, 1000, 1000], "gami_learning_rates": [0.001, 0.001, 0.0001],
    "ebm_interactions": 10, "ebm_outer_bags": 8, "ebm_inner_bags": 0, "ebm_max_bins": 256,
    "ebm_max_interaction_bins": 32, "relu_layer": [40, 40], "relu_epochs": 1000, "relu_lr": 0.001,
    "relu_batch": 500, "relu_l1": 0.00001, "relu_earlystop_thres": 20, "relu_random": 0,
}


class Page:
    """The pieces of one training page, reached as a person sees them."""

    def __init__(self, panel, outputs_of):
        self.panel, self.outputs_of = panel, outputs_of
        _, _, self.rows, self.config, self.names = panel.train_box_panel()
        (self.train_but, self.reg_out, self.reg_res_out, self.out_cap, self.out_c, self.out_d,
         self.prog_out) = panel.train_register_panel(self.rows, self.config, self.names)
        shown = outputs_of(self.train_but)
        self.run_button = shown.of_type(widgets.Button)[0]
        self.metric = shown.of_type(widgets.Dropdown)[0]

    def tick(self, *keys):
        for key in KEYS:
            self.rows[key]["check"].value = key in keys

    def fast(self):
        for key, rows in FAST.items():
            for row, value in rows.items():
                self.config[key][row].value = value

    def run(self):
        self.run_button.click()

    def messages(self):
        return self.outputs_of(self.out_cap).html

    def register(self, name):
        shown = self.outputs_of(self.reg_out)
        shown.of_type(widgets.Dropdown)[0].value = name
        shown.of_type(widgets.Button)[0].click()


@pytest.fixture
def page(shell, reg_data, outputs_of, recording):
    experiment = recording(Experiment(reg_data))
    return Page(tb.ModelTrainingPanel("jupyter", experiment, reg_data, KEYS, NAMES), outputs_of)


def take_every_name(page, key):
    """File a real prepared entry under the key's typed name and all its
    versions, so that a run stops once the settings are handed over."""
    exp = page.panel.experiment
    entry = exp.model_prepare()[key]
    base = page.names[key].value
    for name in [base] + ["%s_v%d" % (base, v) for v in range(2, 20)]:
        exp.custom_model_dict[name] = entry
    del exp.calls[:]


def test_run_trains_ranks_and_registers_the_three_families(page, outputs_of):
    page.fast()
    page.metric.value = "MAE"
    page.run()
    exp = page.panel.experiment
    assert page.messages() == ["<p class='notification info'>Model Training Done</p>"]
    assert exp.model_list == KEYS
    assert list(exp.custom_model_dict) == ["EBM", "GAMI-Net", "ReLU-DNN"]
    assert [c.args for c in exp.called("singlerun")] == [("EBM",), ("GAMI-Net",), ("ReLU-DNN",)]
    assert [c.args for c in exp.called("get_leaderboard")] == [("MAE",)] * 3
    board = page.panel.leaderboard_df
    assert len(board) == 3 and board.equals(exp.get_leaderboard("MAE"))
    shown = outputs_of(page.out_c)
    assert "Leaderboard" in shown.html[1] and "class='highlight'" in shown.html[2]
    assert page.prog_out.outputs == ()
    assert page.panel.model_name_config == NAMES

    page.register("GAMI-Net")
    assert "GAMI-Net" in exp.registered_pipeline
    assert [c.args for c in exp.called("get_Regboard")] == [("MAE",)]
    assert outputs_of(page.reg_res_out).html == ["<p class='notification info'>Register GAMI-Net Done</p>"]
    board_shown = outputs_of(page.out_d).html
    assert "Registered Model" in board_shown[1] and "GAMI-Net" in board_shown[2]


def test_settings_at_their_initial_values(page):
    # Every name is taken, so the run stops once the settings are handed over.
    page.tick("ebm")
    take_every_name(page, "ebm")
    exp = page.panel.experiment
    page.run()
    first = exp.called("model_config_setting")[0].kwargs
    assert list(first) == list(DEFAULTS) and first == DEFAULTS


GOOD_TEXT = [
    ("gaminet", "Subnet1_size", "[40,40,]", "gami_subnet_size_main_effect", [40, 40]),
    ("gaminet", "Subnet1_size", "[ 30 , 10 ]", "gami_subnet_size_main_effect", [30, 10]),
    ("gaminet", "Subnet1_size", "40,40", "gami_subnet_size_main_effect", [40, 40]),
    ("gaminet", "Subnet2_size", "[20]", "gami_subnet_size_interaction", [20]),
    ("gaminet", "Max_epochs", "500,500,500,", "gami_max_epochs", [500, 500, 500]),
    ("gaminet", "Learning_rates", "[1e-2, 1e-3, 1e-4]", "gami_learning_rates", [0.01, 0.001, 0.0001]),
    ("gaminet", "Feature_increasing", "0, 2", "gami_mono_inc", ["age", "bmi"]),
    ("gaminet", "Feature_increasing", "-1", "gami_mono_inc", ["s6"]),
    ("gaminet", "Feature_increasing", '"age", "bmi"', "gami_mono_inc", ["age", "bmi"]),
    ("gaminet", "Feature_decreasing", "[ bp , 's1' ]", "gami_mono_dec", ["bp", "s1"]),
    ("gaminet", "Feature_decreasing", " ", "gami_mono_dec", []),
    ("reludnn", "Layer_sizes", "[64, 32, 16]", "relu_layer", [64, 32, 16]),
    ("reludnn", "Layer_sizes", "[20,]", "relu_layer", [20]),
]


@pytest.mark.parametrize("model, row, text, keyword, expected", GOOD_TEXT)
def test_form_text_becomes_a_list(page, model, row, text, keyword, expected):
    page.tick("ebm")
    take_every_name(page, "ebm")
    page.config[model][row].value = text
    page.run()
    kwargs = page.panel.experiment.called("model_config_setting")[0].kwargs
    assert kwargs[keyword] == expected


BAD_TEXT = [
    ("gaminet", "Subnet1_size", "", "Subnet1_size: the text is empty"),
    ("gaminet", "Subnet1_size", "[40, x]", "Subnet1_size: '[40, x]' is not a list"),
    ("gaminet", "Subnet1_size", "[0, 4]", "Subnet1_size: 0 is not a layer size"),
    ("gaminet", "Max_epochs", "1000, 1000", "Max_epochs: '1000, 1000' has 2 values; it needs 3"),
    ("gaminet", "Learning_rates", "1e-3, fast, 1e-4", "Learning_rates: '1e-3, fast, 1e-4' is not a list"),
    ("gaminet", "Feature_increasing", "10", "Feature_increasing: there is no feature at position 10"),
    ("gaminet", "Feature_increasing", "-99999999999999999999", "no feature at position -99999999999999999999"),
    ("gaminet", "Feature_increasing", ",1", "Feature_increasing: ',1' has an empty item"),
    ("gaminet", "Feature_decreasing", "age, weight", "Feature_decreasing: unknown feature name 'weight'"),
    ("reludnn", "Layer_sizes", "", "Layer_sizes: the text is empty"),
    ("reludnn", "Layer_sizes", "[40, -1]", "Layer_sizes: -1 is not a layer size"),
    ("reludnn", "Layer_sizes", "__import__('os').getcwd()", "is not a list"),
    # numbers too large for any count or any float are refused with their row
    ("gaminet", "Max_epochs", "99999999999999999999999, 1, 1",
     "Max_epochs: 99999999999999999999999 is not a whole number between 1 and 2147483647"),
    ("gaminet", "Subnet1_size", "[99999999999999999999999]", "Subnet1_size: 99999999999999999999999 is not a layer size"),
    ("gaminet", "Learning_rates", "1" + "0" * 400 + ", 1e-3, 1e-4",
     "Learning_rates: 10000000000000000000... is not a finite positive number"),
    ("reludnn", "Layer_sizes", "[40, 2147483648]", "Layer_sizes: 2147483648 is not a layer size"),
]


@pytest.mark.parametrize("model, row, text, message", BAD_TEXT)
def test_unreadable_form_text_is_refused_before_configuring(page, model, row, text, message):
    page.fast()
    page.config[model][row].value = text
    exp = page.panel.experiment
    before = dict(exp.custom_model_dict)
    page.run()
    [paragraph] = page.messages()
    assert paragraph.startswith("<p class='notification error'>") and message in paragraph
    assert exp.called("model_config_setting") == [] and exp.called("singlerun") == []
    assert dict(exp.custom_model_dict) == before and page.prog_out.outputs == ()
    assert not hasattr(page.panel, "model_name_config")
    assert "model_list" not in exp.assigned and "model_config" not in exp.assigned


@pytest.mark.parametrize("taken, filed", [
    ([], "m"),
    ([None], "m_v2"),
    ([None, 2], "m_v3"),
    ([None, 3], "m_v2"),
    ([None] + list(range(2, 19)), "m_v19"),
])
def test_a_taken_name_gets_the_first_free_version(page, taken, filed):
    page.fast()
    page.tick("ebm")
    page.names["ebm"].value = "m"
    exp = page.panel.experiment
    if taken:
        entry = exp.model_prepare()["ebm"]
        for v in taken:
            exp.custom_model_dict["m" if v is None else "m_v%d" % v] = entry
    page.run()
    assert exp.called("singlerun")[-1].args == (filed,)
    assert page.messages() == ["<p class='notification info'>Model Training Done</p>"]


def test_every_version_taken_is_said_and_nothing_trains(page):
    page.tick("ebm", "reludnn")
    page.names["ebm"].value = page.names["reludnn"].value = "m"
    exp = page.panel.experiment
    take_every_name(page, "ebm")
    page.run()
    messages = page.messages()
    assert len(messages) == 3 and "notification warn" in messages[0]
    assert "The names m and m_v2 to m_v19 are all taken: EBM was not trained" in messages[0]
    assert "ReLU-DNN was not trained" in messages[1] and "No model was trained" in messages[2]
    assert exp.called("singlerun") == [] and page.prog_out.outputs == ()


def test_two_models_typed_with_one_name(page):
    page.fast()
    page.tick("ebm", "reludnn")
    page.names["ebm"].value = page.names["reludnn"].value = "m"
    page.run()
    exp = page.panel.experiment
    assert list(exp.custom_model_dict) == ["m", "m_v2"]
    assert type(exp.custom_model_dict["m_v2"]["pipeline"].estimator).__name__ == "ReluDNNRegressor"
    assert "class='highlight'" in page.outputs_of(page.out_c).html[2]


def test_gaminet_rows_marked_without_effect_change_no_prediction(page):
    # what the form's note promises: a regressor without monotone features
    # fits the same model whatever these rows hold
    page.fast()
    page.tick("gaminet")
    page.config["gaminet"]["n_interactions"].value = 2
    page.run()
    page.names["gaminet"].value = "changed"
    for row, value in {"Batch_size": 7, "Learning_rates": "0.5, 0.5, 0.5", "Random_state": 7,
                       "Max_epochs": "1, 1, 1", "Subnet1_size": "[3, 8]", "Subnet2_size": "[2, 8,]"}.items():
        page.config["gaminet"][row].value = value
    page.run()
    exp = page.panel.experiment
    first, changed = (exp.custom_model_dict[m]["pipeline"].estimator for m in ("GAMI-Net", "changed"))
    assert changed.learning_rates == [0.5] * 3 and changed.subnet_size_main_effect == [3, 8]
    assert len(first.interactions_) == 2
    np.testing.assert_array_equal(first.predict(exp.data.x), changed.predict(exp.data.x))


def test_nothing_ticked_or_a_blank_name_is_refused(page):
    page.tick()
    page.run()
    assert page.messages() == ["<p class='notification warn'>Please tick at least one model to train</p>"]
    page.tick("gaminet")
    page.names["gaminet"].value = "  "
    page.run()
    assert page.messages() == ["<p class='notification warn'>Please type a name for the GAMI-Net model</p>"]
    exp = page.panel.experiment
    assert exp.calls == [] and "model_list" not in exp.assigned


def test_a_data_set_not_prepared_is_said_in_the_panel(shell, outputs_of, recording):
    data = DataSet.load("diabetes")
    exp = recording(Experiment(data))
    page = Page(tb.ModelTrainingPanel("jupyter", exp, data, KEYS, NAMES), outputs_of)
    page.run()
    [paragraph] = page.messages()
    assert "notification error" in paragraph
    assert dict(exp.custom_model_dict) == {} and exp.called("singlerun") == []


def nan_data():
    """Diabetes with one missing value in a training row: EBM trains on it,
    GAMI-Net and ReLU-DNN refuse it."""
    data = DataSet.load("diabetes")
    data.data_prepare(target_feature="target", task_type="Regression")
    data.prepare_splits(test_ratio=0.2, random_state=0)
    # A data set never hands out a missing value itself (it fills them), so
    # the prepared features are swapped for a copy that holds one.
    x = data.x.copy()
    x[data.train_idx[0], 2] = float("nan")
    x.setflags(write=False)
    data._x = x
    return data


@pytest.mark.filterwarnings("ignore:Missing values detected")
def test_a_failed_training_keeps_the_models_that_trained(shell, outputs_of, recording):
    data = nan_data()
    exp = recording(Experiment(data))
    page = Page(tb.ModelTrainingPanel("jupyter", exp, data, KEYS, NAMES), outputs_of)
    page.fast()
    page.run()
    gami, relu = page.messages()
    assert gami.startswith("<p class='notification error'>Training GAMI-Net failed: TrainingError:")
    assert relu.startswith("<p class='notification error'>Training ReLU-DNN failed: TrainingError:")
    assert "Input X contains NaN" in gami
    # the failure of GAMI-Net does not stop the run: ReLU-DNN is trained too
    assert [c.args for c in exp.called("singlerun")] == [("EBM",), ("GAMI-Net",), ("ReLU-DNN",)]
    assert list(exp.custom_model_dict) == ["EBM"]
    assert "EBM" in outputs_of(page.out_c).html[2] and page.prog_out.outputs == ()
    assert list(page.panel.leaderboard_df["Model"]) == ["EBM"]
    assert outputs_of(page.reg_out).of_type(widgets.Dropdown)[0].options == ("Select Model", "EBM")
    assert shell.frontend.exceptions == []


@pytest.mark.parametrize("classification", [False, True])
def test_a_diverging_network_fails_and_the_others_stay_registrable(shell, reg_data, clf_data, outputs_of,
                                                                   recording, classification):
    data = clf_data if classification else reg_data
    exp = recording(Experiment(data))
    page = Page(tb.ModelTrainingPanel("jupyter", exp, data, KEYS, NAMES), outputs_of)
    page.fast()
    # the largest step the form allows, one row per step
    for row, value in {"Learning_rate": 1.0, "Batch_size": 1, "Max_epochs": 1, "Layer_sizes": "[40,40]"}.items():
        page.config["reludnn"][row].value = value
    page.run()
    [paragraph] = page.messages()
    assert paragraph.startswith("<p class='notification error'>Training ReLU-DNN failed: TrainingError: "
                                "training model 'ReLU-DNN' failed: TrainingFailedError: training failed: "
                                "after 1 epoch the network fits the training rows worse than predicting ")
    assert "Model Training Done" not in paragraph
    assert list(exp.custom_model_dict) == ["EBM", "GAMI-Net"]
    board = page.panel.leaderboard_df
    assert sorted(board["Model"]) == ["EBM", "GAMI-Net"]
    assert board.equals(exp.get_leaderboard(page.metric.value))
    shown = outputs_of(page.out_c).html
    assert "EBM" in shown[2] and "GAMI-Net" in shown[2] and "class='highlight'" not in shown[2]
    assert page.prog_out.outputs == ()
    assert outputs_of(page.reg_out).of_type(widgets.Dropdown)[0].options == ("Select Model", "EBM", "GAMI-Net")
    page.register("GAMI-Net")
    assert "GAMI-Net" in exp.registered_pipeline
    assert outputs_of(page.reg_res_out).html == ["<p class='notification info'>Register GAMI-Net Done</p>"]
    assert shell.frontend.exceptions == []


class UnrankedExperiment(Experiment):
    """An experiment whose leaderboard cannot be read."""

    def get_leaderboard(self, metric):
        raise RuntimeError("the board is locked")


def test_a_board_that_cannot_be_read_stops_the_run_and_keeps_the_trained_model(shell, reg_data, outputs_of,
                                                                                 recording):
    exp = recording(UnrankedExperiment(reg_data))
    page = Page(tb.ModelTrainingPanel("jupyter", exp, reg_data, KEYS, NAMES), outputs_of)
    page.fast()
    page.tick("ebm", "reludnn")
    page.run()
    assert page.messages() == ["<p class='notification error'>Ranking EBM failed: RuntimeError: "
                               "the board is locked</p>"]
    assert [c.args for c in exp.called("singlerun")] == [("EBM",)]
    assert list(exp.custom_model_dict) == ["EBM"] and page.prog_out.outputs == ()
    assert page.panel.leaderboard_df.empty
    assert outputs_of(page.reg_out).of_type(widgets.Dropdown)[0].options == ("Select Model", "EBM")


class Built:
    """Every widget constructed inside the block."""

    def __enter__(self):
        self.widgets = []
        widgets.Widget.on_widget_constructed(self.widgets.append)
        return self

    def __exit__(self, *exc):
        widgets.Widget.on_widget_constructed(None)

    def button(self, description):
        return [w for w in self.widgets if isinstance(w, widgets.Button) and w.description == description][-1]


@pytest.mark.filterwarnings("ignore:Missing values detected")
@pytest.mark.parametrize("edit, singleruns, kept", [
    (("gaminet", "Subnet1_size", "[40, x]"), [], []),
    (("reludnn", "Layer_sizes", "[0]"), [], []),
    (None, ["EBM", "GAMI-Net", "ReLU-DNN"], ["EBM"]),
])
def test_failures_without_a_notebook_shell_stay_in_the_callback(reg_data, recording, edit, singleruns, kept):
    assert InteractiveShell.initialized() is False
    data = nan_data() if edit is None else reg_data
    exp = recording(Experiment(data))
    panel = tb.ModelTrainingPanel("jupyter", exp, data, KEYS, NAMES)
    with Built() as built:
        _, _, rows, config, names = panel.train_box_panel()
        panel.train_register_panel(rows, config, names)
    for key, values in FAST.items():
        for row, value in values.items():
            config[key][row].value = value
    if edit is not None:
        config[edit[0]][edit[1]].value = edit[2]
    run = built.button("RUN")
    # the click handler itself, so that an escaping error would fail the test
    run._click_handlers.callbacks[0](run)
    assert [c.args[0] for c in exp.called("singlerun")] == singleruns
    assert list(exp.custom_model_dict) == kept
    assert (exp.called("model_config_setting") == []) == (edit is not None)


def test_registration_names_are_escaped(page, outputs_of):
    page.fast()
    page.tick("ebm")
    page.names["ebm"].value = "<b>ebm</b>"
    page.run()
    page.register("<b>ebm</b>")
    assert outputs_of(page.reg_res_out).html == [
        "<p class='notification info'>Register &lt;b&gt;ebm&lt;/b&gt; Done</p>"]
    page.register("Select Model")
    assert outputs_of(page.reg_res_out).html == ["<p class='notification warn'>Please select a model to register</p>"]
    assert "Registered Model" in outputs_of(page.out_d).html[1]
