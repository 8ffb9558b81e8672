"""The tuning page: a model's page built on choosing it, the search space of
each family, a real search refitted and registered, and the settings a search
cannot start with."""

import ipywidgets as widgets
import pytest

from vantrel.dashboard import trainboard as tb
from vantrel.workflow import Experiment

FAST = dict(
    gami_interactions=0, gami_random=0, gami_mono_inc=[], gami_mono_dec=[],
    gami_subnet_size_main_effect=[8], gami_subnet_size_interaction=[8], gami_max_epochs=[5, 5, 5],
    gami_learning_rates=[0.001, 0.001, 0.0001], ebm_interactions=0, ebm_outer_bags=1, ebm_inner_bags=0,
    ebm_max_bins=32, ebm_max_interaction_bins=16, relu_layer=[8], relu_epochs=5, relu_lr=0.001,
    relu_batch=100, relu_l1=0.00001, relu_earlystop_thres=2, relu_random=0)
FAMILY_NAMES = {"ebm": "EBM", "gaminet": "GAMI-Net", "reludnn": "ReLU-DNN"}


@pytest.fixture(scope="module")
def trained():
    """An experiment with the three families trained (small settings)."""
    from vantrel.workflow import DataSet

    data = DataSet.load("diabetes")
    data.data_prepare(target_feature="target", task_type="Regression")
    data.preprocessing("minmax")
    data.prepare_splits(test_ratio=0.2, random_state=0)
    exp = Experiment(data)
    exp.model_list = list(FAMILY_NAMES)
    exp.model_config = exp.model_config_setting(**FAST)
    for key, entry in exp.model_prepare().items():
        exp.custom_model_dict[FAMILY_NAMES[key]] = entry
        exp.singlerun(FAMILY_NAMES[key])
    return exp


class TuningPage:
    """One page of the tuning card, for the model chosen."""

    def __init__(self, panel, model, outputs_of):
        self.panel, self.outputs_of = panel, outputs_of
        (_, _, _, self.method, self.metric, self.trials, hpo) = panel.tuning_basic_panel()
        self.settings = panel.tune_setting_panel(model, hpo)
        self.up, self.down = getattr(panel, "model_up_config", None), getattr(panel, "model_down_config", None)
        (self.tune_out, self.train_out, self.row_out, self.result_out,
         self.cap_out) = panel.tune_register_panel(model, self.method, self.metric, self.trials)
        self.run_button = outputs_of(self.train_out).of_type(widgets.Button)[0]

    def messages(self):
        return self.outputs_of(self.cap_out).html

    def register_row(self):
        shown = self.outputs_of(self.row_out)
        return (shown.of_type(widgets.BoundedIntText)[0], shown.of_type(widgets.Text)[-1],
                shown.of_type(widgets.Button)[0])


@pytest.fixture
def tuning(shell, trained, reg_data, recording, outputs_of):
    panel = tb.ModelTuningPanel("jupyter", recording(trained), trained.data)
    return lambda model: TuningPage(panel, model, outputs_of)


def test_show_builds_a_card_and_a_page_per_chosen_model(shell, trained, outputs_of, monkeypatch):
    published = []
    publish = shell.display_pub.publish
    monkeypatch.setattr(shell.display_pub, "publish",
                        lambda data, *a, **k: (published.append(data), publish(data, *a, **k))[1])
    made = []
    widgets.Widget.on_widget_constructed(made.append)
    try:
        panel = tb.ModelTuningPanel("colab", trained, trained.data)
        assert panel.show() is None
    finally:
        widgets.Widget.on_widget_constructed(None)
    [card] = [w for w in made if isinstance(w, widgets.Box) and "card" in w._dom_classes]
    widget_mime = "application/vnd.jupyter.widget-view+json"
    assert [d[widget_mime]["model_id"] for d in published if widget_mime in d] == [card.model_id]
    assert card.layout.width == "50%"
    drop, page_out = card.children
    assert drop.options == ("Select Model", "EBM", "GAMI-Net", "ReLU-DNN")
    assert page_out.outputs == () and not hasattr(panel, "tuning_name")
    drop.value = "ReLU-DNN"
    shown = outputs_of(page_out)
    assert panel.tuning_name == "ReLU-DNN_tuned"
    assert "<h4>Register Tuned model:</h4>" in shown.html
    assert [t.value for t in shown.of_type(widgets.Text)] == ["[20, ]; [40, 40]; [100, 100]", "ReLU-DNN_tuned"]
    drop.value = "Select Model"
    assert outputs_of(page_out).html == shown.html


@pytest.mark.parametrize("model, edits, space", [
    ("EBM", {}, {"interactions": {"Type": "integer", "Mapping": list(range(5, 21))}}),
    ("GAMI-Net", {"n_interactions": (2, 3)}, {
        "interact_num": {"Type": "integer", "Mapping": [2, 3]},
        "subnet_size_main_effect": {"Type": "categorical", "Mapping": [[20], [40, 40], [100, 100]]},
        "subnet_size_interaction": {"Type": "categorical", "Mapping": [[20], [40, 40]]}}),
])
def test_search_space_of_the_form(tuning, model, edits, space):
    page = tuning(model)
    for row, (lo, hi) in edits.items():
        page.down[row].value, page.up[row].value = lo, hi
    page.trials.value = 2
    page.run_button.click()
    assert page.panel.config_space == space
    [call] = page.panel.experiment.called("tune_all")
    assert call.kwargs == {"model_name": model, "tune_iteration": 2, "search_algorithm": "Random_Search",
                           "config_space": space, "scoring_metric": "MSE"}


@pytest.mark.parametrize("model, noted", [("GAMI-Net", True), ("EBM", False), ("ReLU-DNN", False)])
def test_gaminet_subnet_candidates_say_that_only_width_counts(tuning, outputs_of, model, noted):
    page = tuning(model)
    note = ("<p class='notification info'>Only the widest layer of a subnet size counts: [40, 40] fits the "
            "same GAMI-Net as [40, ], so the candidates differ by width alone.</p>")
    assert (note in outputs_of(page.settings).html) is noted


def test_a_real_search_is_ranked_refitted_and_registered(tuning, trained):
    page = tuning("ReLU-DNN")
    page.panel.layer_size_config.value = "[8]; [4, 4]"
    page.method.value = "Parzentune"
    page.trials.value = 3
    page.run_button.click()
    space = page.panel.config_space
    assert list(space) == ["l1_reg", "hidden_layer_sizes"]
    assert space["l1_reg"]["Range"] == [1e-05, 0.01] and space["l1_reg"]["Wrapper"](0.5) == 0.5
    assert space["hidden_layer_sizes"]["Mapping"] == [[8], [4, 4]]
    assert page.messages() == ['<p class="notification info">Model Tuning Done</p>']
    board = page.panel.tuned_leaderboard
    assert len(board) == 3 and "class='highlight'" in page.outputs_of(page.tune_out).html[2]
    index, name, button = page.register_row()
    assert index.value == board.index[0] and name.value == "ReLU-DNN_tuned"
    name.value = "relu <best>"
    button.click()
    [refit] = page.panel.experiment.called("refit_tuned")
    assert refit.args == ("ReLU-DNN", page.panel.tuned_params_all[board.index[0]])
    assert "relu <best>" in trained.registered_pipeline
    assert page.outputs_of(page.result_out).html == [
        "<p class='notification info'>Register 'relu &lt;best&gt;' Done</p>"]


@pytest.mark.parametrize("model, change, message", [
    ("EBM", lambda p: setattr(p.down["n_interactions"], "value", 30), "the Min value (30) must be below the Max value (20)"),
    ("EBM", lambda p: setattr(p.down["n_interactions"], "value", 20), "the Min value (20) must be below the Max value (20)"),
    ("ReLU-DNN", lambda p: setattr(p.up["L1_regularization"], "value", 0.00001), "L1_regularization: the Min value"),
    ("ReLU-DNN", lambda p: setattr(p.panel.layer_size_config, "value", "[20, ]; [40, 40];"), None),
    ("ReLU-DNN", lambda p: setattr(p.panel.layer_size_config, "value", " ; "), "Layer_sizes: no layer sizes given"),
    ("ReLU-DNN", lambda p: setattr(p.panel.layer_size_config, "value", "[0]"), "Layer_sizes: 0 is not a layer size"),
    ("GAMI-Net", lambda p: setattr(p.panel.subnet_main_config, "value", "open('x')"), "Subnet1_size: 'open('x')' is not a list"),
    ("GAMI-Net", lambda p: setattr(p.panel.subnet_main_config, "value", "[20, ]; [99999999999999999999999]"),
     "Subnet1_size: 99999999999999999999999 is not a layer size"),
    ("ReLU-DNN", lambda p: setattr(p.panel.layer_size_config, "value", "[1%s]" % ("0" * 400)),
     "Layer_sizes: 10000000000000000000... is not a layer size"),
    ("EBM", lambda p: setattr(p.method, "value", "Select Method"), "Please select a search method"),
    ("EBM", lambda p: setattr(p.metric, "value", "Select Metrics"), "Please select a metric"),
])
def test_a_search_that_cannot_start_is_refused(tuning, model, change, message):
    page = tuning(model)
    change(page)
    page.trials.value = 1
    page.run_button.click()
    exp = page.panel.experiment
    if message is None:
        # a trailing ";" is allowed: the search runs on the two sizes
        assert page.panel.config_space["hidden_layer_sizes"]["Mapping"] == [[20], [40, 40]]
        return
    [paragraph] = page.messages()
    assert paragraph.startswith("<p class='notification warn'>") and message in paragraph
    assert exp.called("tune_all") == [] and page.tune_out.outputs == ()


def test_each_page_reads_its_own_form(tuning):
    first = tuning("EBM")
    second = tuning("GAMI-Net")
    assert first.panel.model_up_config is second.up
    first.down["n_interactions"].value = 20
    first.run_button.click()
    assert "n_interactions: the Min value (20)" in first.messages()[0]
    second.down["n_interactions"].value, second.up["n_interactions"].value = 1, 2
    first.down["n_interactions"].value, first.up["n_interactions"].value = 3, 4
    first.trials.value = 1
    first.run_button.click()
    assert first.panel.config_space == {"interactions": {"Type": "integer", "Mapping": [3, 4]}}


def test_register_before_any_search_or_with_a_missing_index(tuning, trained):
    page = tuning("EBM")
    index, name, button = page.register_row()
    assert (index.value, index.max, name.value) == (0, 1000, "EBM_tuned")
    button.click()
    assert page.outputs_of(page.result_out).html == [
        "<p class='notification warn'>Run the tuning first: there is no tuned parameter set to register</p>"]
    assert page.panel.experiment.called("refit_tuned") == []
    row = page.panel.register_panel(page.result_out, {3: {"interactions": 5}}, 7, "EBM")
    row.children[2].click()
    assert "There is no tuned parameter set with the index 7" in page.outputs_of(page.result_out).html[0]
    assert "EBM_tuned" not in trained.registered_pipeline


def test_a_model_of_another_family_gets_a_paragraph_not_a_form(shell, reg_data, outputs_of, recording):
    from sklearn.ensemble import GradientBoostingRegressor

    from vantrel.workflow import ModelPipeline

    exp = recording(Experiment(reg_data))
    exp.custom_model_dict["gbm <x>"] = {"pipeline": ModelPipeline(GradientBoostingRegressor(n_estimators=5)).fit(reg_data)}
    panel = tb.ModelTuningPanel("jupyter", exp, reg_data)
    page = TuningPage(panel, "gbm <x>", outputs_of)
    note = "gbm &lt;x&gt; (GradientBoostingRegressor) cannot be tuned here"
    assert any(note in h for h in outputs_of(page.settings).html)
    page.run_button.click()
    assert "gbm &lt;x&gt; cannot be tuned here" in page.messages()[0]
    assert exp.called("tune_all") == [] and not hasattr(panel, "config_space")


def test_a_new_run_says_only_its_own_outcome(tuning, trained):
    page = tuning("EBM")
    page.method.value = "Select Method"
    page.run_button.click()
    *_, button = page.register_row()
    button.click()
    assert "Please select a search method" in page.messages()[0]
    assert "Run the tuning first" in page.outputs_of(page.result_out).html[0]
    page.method.value = "Random_Search"
    page.down["n_interactions"].value, page.up["n_interactions"].value = 0, 1
    page.trials.value = 1
    page.run_button.click()
    assert page.messages() == ['<p class="notification info">Model Tuning Done</p>']
    assert page.outputs_of(page.result_out).records == []


def test_each_card_proposes_and_registers_its_own_model(tuning, trained):
    ebm_card = tuning("EBM")
    tuning("GAMI-Net")  # a second card, chosen later
    ebm_card.down["n_interactions"].value, ebm_card.up["n_interactions"].value = 0, 1
    ebm_card.trials.value = 1
    ebm_card.run_button.click()
    _, name, button = ebm_card.register_row()
    assert name.value == "EBM_tuned"
    button.click()
    try:
        registered = trained.registered_pipeline["EBM_tuned"].estimator
        assert type(registered).__name__ == "ExplainableBoostingRegressor"
        assert "GAMI-Net_tuned" not in trained.registered_pipeline
    finally:
        trained.registered_pipeline.pop("EBM_tuned", None)
