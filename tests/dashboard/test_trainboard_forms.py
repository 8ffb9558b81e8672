"""Parameter forms, the model list with its gear buttons and the assembled
training page: widgets a person sees and edits, before anything is trained."""

import ipywidgets as widgets
import pytest

from vantrel.dashboard import trainboard as tb
from vantrel.workflow import Experiment

KEYS = ["ebm", "gaminet", "reludnn"]
NAMES = {"ebm": "EBM", "gaminet": "GAMI-Net", "reludnn": "ReLU-DNN"}


def test_module_binds_its_names_in_order_and_displays_nothing(shell, outputs_of):
    names = [n for n in vars(tb) if not n.startswith("__")]
    assert names[-3:] == ["ModelParameterPanel", "ModelTuningPanel", "ModelTrainingPanel"]
    assert names.index("widgets") < names.index("VnWidget") < names.index("pd") < names.index("ModelParameterPanel")
    assert tb.ModelTrainingPanel().model_lis is tb.ModelTrainingPanel().model_lis == []
    tuning = tb.ModelTuningPanel()
    assert (tuning.experiment, tuning.DataSet, tuning.platform) == (None, None, None)
    assert not hasattr(tuning, "tuning_name")
    assert outputs_of(shell).records == []


@pytest.mark.parametrize("spec, cls, value, extra", [
    (["BoundedIntText", [5, 0, 100]], widgets.BoundedIntText, 5, {"min": 0, "max": 100}),
    (["BoundedFloatText", [0.001, 0, 1]], widgets.BoundedFloatText, 0.001, {"min": 0, "max": 1}),
    (["Text", ["", "Input"]], widgets.Text, "", {"placeholder": "Input"}),
    (["Dropdown", ["b", ["a", "b"]]], widgets.Dropdown, "b", {"options": ("a", "b")}),
])
def test_widget_render_builds_each_kind(spec, cls, value, extra):
    w = tb.ModelParameterPanel().widget_render(spec, "Max:")
    assert type(w) is cls and w.value == value and w.description == "Max:"
    assert w.style.description_width == "initial" and w.layout.width == "auto" and not w.disabled
    for name, expected in extra.items():
        assert getattr(w, name) == expected
    assert tb.ModelParameterPanel().widget_render(["text", ["", ""]], "") is None


def test_training_form_rows_follow_the_table_and_are_the_widgets_shown():
    table = {"b_row": ["BoundedIntText", [3, 0, 9]], "a_row": ["Text", ["[20,]", "[40,40]..."]]}
    content, name_field, inputs = tb.ModelParameterPanel("m1", table).train_panel()
    assert list(inputs) == ["b_row", "a_row"]
    assert name_field.value == "m1" and name_field.placeholder == "Input name"
    inner = content.children[1]
    assert "inner-card" in inner._dom_classes
    labels, shown_inputs = inner.children[2].children
    assert [h.value for h in labels.children] == ["b_row:", "a_row:"]
    assert list(shown_inputs.children) == list(inputs.values())
    assert all(w.description == "" for w in inputs.values())
    assert tb.ModelParameterPanel().train_panel()[2] == {}


@pytest.mark.parametrize("sig, size, texts", [
    (None, 3, []), (0, 3, []), (3, 3, []),
    (1, 5, ["[20, ]; [40, 40]; [100, 100]", "[20, ]; [40, 40]"]),
    (2, 4, ["[20, ]; [40, 40]; [100, 100]"]),
])
def test_tuning_form_variants(sig, size, texts):
    table = {"n_interactions": [["BoundedIntText", [5, 0, 100]], ["BoundedIntText", [20, 0, 100]]]}
    panel = tb.ModelParameterPanel("m", table)
    result = panel.tune_panel() if sig is None else panel.tune_panel(model_sig=sig)
    assert len(result) == size
    content, up, down = result[:3]
    assert [t.value for t in result[3:]] == texts
    first_row = content.children[1].children[0]
    label, max_box, min_box = first_row.children
    assert max_box.children[0] is up["n_interactions"] and up["n_interactions"].value == 20
    assert min_box.children[0] is down["n_interactions"] and down["n_interactions"].value == 5
    assert (up["n_interactions"].description, down["n_interactions"].description) == ("Max:", "Min:")


@pytest.fixture
def training_page(shell, reg_data):
    panel = tb.ModelTrainingPanel("jupyter", Experiment(reg_data), reg_data, KEYS, NAMES)
    return panel


def test_model_list_starts_ticked_and_gears_toggle_one_shared_area(training_page, outputs_of):
    box, area, rows, config, names = training_page.train_box_panel()
    assert [r["check"].description for r in rows.values()] == ["EBM", "GAMI-Net", "ReLU-DNN"]
    assert all(r["check"].value for r in rows.values())
    assert all(r["button"].icon == "cog" and "pbtn" in r["button"]._dom_classes for r in rows.values())
    assert "list" in box._dom_classes and training_page.last_but == 0
    assert outputs_of(area).widgets == [area]

    def shown_form():
        inner = [w for w in outputs_of(area).widgets if isinstance(w, widgets.Text) and w.placeholder == "Input name"]
        return inner[0].value if inner else None

    rows["ebm"]["button"].click()
    assert shown_form() == "EBM" and training_page.last_but == "ebm"
    config["ebm"]["Outer_bags"].value = 3
    rows["ebm"]["button"].click()
    assert shown_form() is None and training_page.last_but == 0
    rows["ebm"]["button"].click()
    rows["gaminet"]["button"].click()
    assert shown_form() == "GAMI-Net"
    rows["gaminet"]["check"].value = False
    assert shown_form() == "GAMI-Net"
    rows["ebm"]["button"].click()
    assert shown_form() == "EBM" and config["ebm"]["Outer_bags"].value == 3
    assert config["gaminet"]["Subnet1_size"].value == "[20,]"
    rate = config["reludnn"]["Learning_rate"]
    assert (rate.value, rate.min, rate.max) == (0.001, 0, 1)


GAMINET_NOTE = ("<p class='notification info'>Batch_size, Learning_rates and Random_state take no effect: "
                "each stage of GAMI-Net is fitted exactly on all training rows, with no step size and no "
                "randomness. Max_epochs limits the stages of a classifier, and of a regressor only when a "
                "feature is monotone. Of Subnet1_size and Subnet2_size only the widest layer counts.</p>")


def test_gaminet_rows_that_take_no_effect_are_disabled_and_the_form_says_so(training_page, outputs_of):
    _, area, rows, config, _ = training_page.train_box_panel()
    rows["gaminet"]["button"].click()
    shown = outputs_of(area)
    assert GAMINET_NOTE in shown.html
    inert = {"Batch_size", "Learning_rates", "Random_state"}
    form = config["gaminet"]
    assert list(form) == ["n_interactions", "Batch_size", "Feature_increasing", "Feature_decreasing",
                          "Subnet1_size", "Subnet2_size", "Max_epochs", "Learning_rates", "Random_state"]
    assert {row for row, w in form.items() if w.disabled} == inert
    assert all(w in shown.widgets for w in form.values())
    # the other families' rows, ReLU-DNN's Batch_size and Random_state among them, all take effect
    assert not any(w.disabled for key in ("ebm", "reludnn") for w in config[key].values())
    rows["reludnn"]["button"].click()
    assert GAMINET_NOTE not in outputs_of(area).html


def test_model_list_needs_the_model_keys(shell, reg_data):
    with pytest.raises(IndexError):
        tb.ModelTrainingPanel("jupyter", Experiment(reg_data), reg_data).train_box_panel()


@pytest.mark.parametrize("platform, width, css", [
    ("colab", "80%", "register-btn-colab"), ("Colab", "99%", "register-btn"),
    (None, "99%", "register-btn"), ("jupyter", "99%", "register-btn"),
])
def test_training_page_assembly(shell, reg_data, outputs_of, platform, width, css):
    exp = Experiment(reg_data)
    card = tb.ModelTrainingPanel(platform, exp, reg_data, KEYS, NAMES).train_all_panel()
    assert "card" in card._dom_classes and len(card.children) == 12
    row, reg_out = card.children[0], card.children[8]
    assert row.layout.width == width and css in reg_out._dom_classes
    left, right = row.children
    assert len(left.children) == 3 and right._dom_classes == ("fix-config-from-overflow",)
    assert card.children[7].value == "<h4 style='margin-top: 0px;'>Register Trained Model</h4>"
    run_row = outputs_of(left.children[2]).of_type(widgets.Dropdown)[0]
    assert run_row.options == ("MSE", "MAE", "R2") and run_row.value == "MSE"
    register = outputs_of(reg_out).of_type(widgets.Dropdown)[0]
    assert register.options == ("Select Model",)
    for area in (card.children[2], card.children[3], card.children[4], card.children[10], card.children[11]):
        assert area.outputs == ()
