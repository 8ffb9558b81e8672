"""The interpretation dashboard on real models of the three interpretable
families, driven as a person would and read back through the widgets, the
charts they show and the calls the experiment object received."""

import ipywidgets as widgets
import matplotlib.image as mimage
import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import GradientBoostingRegressor

from vantrel.dashboard import insightboard
from vantrel.dashboard.insightboard import Insightboard
from vantrel.workflow import DataSet, Experiment
from vantrel.workflow.models import family_class
from vantrel.workflow.models.ebm import ebm_feature_types

FEATURES = ["alpha_feature_long", "alpha_feature_lang", "gamma", "delta", "colour"]
# both alpha features interact with gamma, so two interaction terms share
# a display name once the two alpha names are shortened alike
EBM_INTERACTIONS = [(0, 2), (1, 2)]


class SharedShortNames(DataSet):
    """A data set whose display names give both alpha features one name, as
    names cut to a few characters may."""

    @property
    def truncated_columns_dict(self):
        names = {width: dict(shown) for width, shown in super().truncated_columns_dict.items()}
        for shown in names.values():
            shown["alpha_feature_lang"] = shown["alpha_feature_long"]
        return names


def make_data(task, collide=False):
    rng = np.random.RandomState(0)
    n = 300
    frame = pd.DataFrame(rng.uniform(-1, 1, size=(n, 4)), columns=FEATURES[:4])
    frame["colour"] = rng.randint(0, 3, n)
    y = frame["alpha_feature_long"] + 2 * frame["alpha_feature_lang"] * frame["gamma"] + frame["colour"]
    frame["target"] = y if task == "Regression" else (y > y.mean()).astype(int)
    data = (SharedShortNames if collide else DataSet)(frame)
    data.set_meta_info("colour", "categorical")
    if task == "Classification":
        data.set_meta_info("target", "categorical")
    data.data_prepare(inactive_feature=[], target_feature="target", task_type=task)
    data.preprocessing(normalize_strategy="minmax")
    data.prepare_splits(test_ratio=0.2, cv_fold=5, random_state=0)
    return data


def make_model(key, task, data):
    cls = family_class(key, task)
    if key == "ebm":
        types = [data.meta_info[c]["type"] for c in data.feature_names]
        model = cls(feature_types=ebm_feature_types(types), interactions=EBM_INTERACTIONS, outer_bags=1,
                    max_rounds=50, n_jobs=1, random_state=0)
    elif key == "gaminet":
        model = cls(interact_num=3, feature_names=list(data.feature_names), categorical_features=["colour"])
    else:
        model = cls(hidden_layer_sizes=(10, 10), max_epochs=30, random_state=0)
    return model.fit(data.train_x, data.train_y)


_fitted = {}


@pytest.fixture
def experiment_of():
    """``experiment_of(key, task, collide=False)``: a fresh experiment on the
    generated data with a fitted model of family ``key`` registered as
    ``key`` (the fitted models are shared by the module)."""

    def build(key, task="Regression", collide=False):
        data = make_data(task, collide)
        if (key, task) not in _fitted:
            _fitted[key, task] = make_model(key, task, data)
        exp = Experiment(data)
        exp.register_model(_fitted[key, task], name=key)
        return exp

    return build


def figure_of(area, outputs_of):
    (fig,) = outputs_of(area).images
    return fig


def view_in(area, outputs_of):
    """The container an Output area displays (the walk lists the area first)."""
    return outputs_of(area).widgets[1]


FAMILIES = [
    ("ebm", "Regression"), ("ebm", "Classification"),
    ("gaminet", "Regression"), ("gaminet", "Classification"),
    ("reludnn", "Regression"), ("reludnn", "Classification"),
]


@pytest.mark.parametrize("key, task", FAMILIES)
def test_each_family_draws_every_view(key, task, experiment_of, shell, outputs_of, recording):
    exp = recording(experiment_of(key, task))
    board = Insightboard(exp, key)
    dashboard = board.interpret_all_panel()
    assert shell.frontend.exceptions == []
    assert "fix-img" in dashboard._dom_classes
    toggle, _, inter_out = dashboard.children
    relu = key == "reludnn"
    assert toggle.options == (("Global-Interpretability", "Local-Interpretability")
                              + (("LLM-Summary",) if relu else ()))
    assert toggle.value == "Global-Interpretability"

    global_view = view_in(inter_out, outputs_of)
    _, importance, _, heading, effect_row = global_view.children
    assert heading.children[0].value == ("<h4>Local Linear Profiles:</h4>" if relu else "<h4>Effect Plot:</h4>")

    vi_output, _, ei_output, _ = importance.children[0].children
    vi_fig = figure_of(vi_output, outputs_of)
    assert vi_fig.axes[0].get_title() == ("LLM Feature Importance" if relu else "Feature Importance")
    names, values = exp.interpret_vi(key)
    assert [t.get_text() for t in vi_fig.axes[0].get_yticklabels()] == names
    ei_title = figure_of(ei_output, outputs_of).axes[0].get_title()
    assert ei_title == ("Local linear model weights" if relu else "Effect Importance")

    main_column, _, inter_column, _ = effect_row.children
    first = exp.act_fea_lis[key][0]
    main_fig = figure_of(main_column.children[2], outputs_of)
    inter_fig = figure_of(inter_column.children[2], outputs_of)
    if relu:
        assert main_fig.axes[0].get_title() == "Local linear profile of %s" % \
            exp.data.truncated_columns_dict[10][first]
        assert len(inter_fig.axes) == 4  # the 2 x 2 pair plot
        assert [c.name for c in exp.calls][:1] == ["interpret_single"]
    else:
        assert main_fig.axes[0].get_title().startswith(first + " (importance: ")
        assert main_fig.axes[0].patches or main_fig.axes[0].get_lines()
        (image,) = inter_fig.axes[0].get_images()
        assert inter_fig.axes[0].get_title().startswith(exp.act_inter_lis[key][0] + " (importance: ")
        if key == "ebm":
            assert image.get_array().shape == (100, 100)

    toggle.value = "Local-Interpretability"
    local_view = view_in(inter_out, outputs_of)
    local_fig = figure_of(local_view.children[3].children[0], outputs_of)
    labels, heights, value, title = exp.local_interpret(reg_model_name=key, sample_index=0)
    assert local_fig.axes[0].get_title() == "%s (%s)" % (title, value)
    assert [p.get_width() for p in local_fig.axes[0].patches] == pytest.approx(heights)
    if relu:
        toggle.value = "LLM-Summary"
        assert any("LLM 1" in h for h in outputs_of(inter_out).html)
    assert shell.frontend.exceptions == []


def test_switching_views_shows_the_prebuilt_panels_again(experiment_of, shell, outputs_of, recording):
    exp = recording(experiment_of("gaminet"))
    dashboard = Insightboard(exp, "gaminet").interpret_all_panel()
    toggle, _, inter_out = dashboard.children
    global_view = view_in(inter_out, outputs_of)
    calls = list(exp.names)
    assert calls == ["interpret_single", "_get_model_name", "interpret_vi", "interpret_ei", "local_interpret"]
    toggle.value = "Local-Interpretability"
    toggle.value = "Global-Interpretability"
    assert view_in(inter_out, outputs_of) is global_view
    assert exp.names == calls


def test_progress_row_is_left_empty_once_built(experiment_of, shell, outputs_of):
    Insightboard(experiment_of("reludnn"), "reludnn").interpret_all_panel()
    shown = outputs_of(shell)
    row = shown.widgets[0]
    assert isinstance(row, widgets.HBox) and row.layout.align_items == "center"
    progress_out, _, captain_out = row.children
    assert progress_out.outputs == () and captain_out.outputs == ()


@pytest.mark.parametrize("platform, width, space", [
    ("colab", "36%", "18%"), ("jupyter", "45%", "1%"), ("Colab", "45%", "1%"), (None, "45%", "1%"),
])
def test_constructor_sizes_follow_the_platform(platform, width, space, experiment_of, recording):
    exp = recording(experiment_of("reludnn"))
    board = Insightboard(exp, "reludnn", platform)
    assert (board.widget_size, board.space_size, board.space_style) == (width, space, "space-between")
    assert [(c.name, c.args) for c in exp.calls] == [("interpret_single", ("reludnn",))]


@pytest.mark.parametrize("args, error, message", [
    (lambda exp: (exp, "nope"), ValueError, r"reg_model_name 'nope' is not a registered model; "
                                            r"registered models: \['reludnn'\]"),
    (lambda exp: (), TypeError, "experiment is required"),
])
def test_constructor_rejects_a_missing_experiment_or_an_unregistered_model(args, error, message, experiment_of):
    with pytest.raises(error, match=message):
        Insightboard(*args(experiment_of("reludnn")))


def test_a_model_of_no_interpretable_family_is_refused_with_a_clear_message(reg_experiment):
    with pytest.raises(ValueError, match="'gbm' .*GradientBoostingRegressor.* is of no interpretable family"):
        Insightboard(reg_experiment, "gbm")


def test_a_model_replaced_by_one_of_no_family_shows_a_paragraph(experiment_of, shell, outputs_of):
    exp = experiment_of("gaminet")
    board = Insightboard(exp, "gaminet")
    model = GradientBoostingRegressor(n_estimators=5).fit(exp.data.train_x, exp.data.train_y)
    exp.register_model(model, name="gaminet", replace=True)
    main_column = board.main_effect_panel()
    inter_column = board.interaction_effect_panel()
    for column, chart in ((main_column, "main-effect"), (inter_column, "interaction")):
        shown = outputs_of(column.children[2])
        assert shown.images == []
        assert shown.html == ["<p class='notification info'>No %s chart: the model is a GradientBoostingRegressor, "
                              "not an EBM, GAMI-Net or ReLU-DNN model.</p>" % chart]
    assert shell.frontend.exceptions == []


# ---- EBM grids ---------------------------------------------------------
class RecordingFunction:
    """A real prediction function that keeps the inputs it was called with."""

    def __init__(self, fn):
        self.fn, self.inputs = fn, []

    def __call__(self, x):
        self.inputs.append(np.array(x, copy=True))
        return self.fn(x)


def test_ebm_heat_map_grid_runs_the_second_feature_from_its_maximum_down(experiment_of, shell, outputs_of):
    exp = experiment_of("ebm")
    board = Insightboard(exp, "ebm")
    res = exp.res_inter["ebm"]
    key = next(iter(exp.inter_effect_trunc_dict["ebm"]))
    record = res.interaction_[key]
    i, j = record["fidx"]
    func = record["predict_func"] = RecordingFunction(record["predict_func"])
    column = board.interaction_effect_panel()

    (grid,) = func.inputs
    xs = np.linspace(res.min_value_[i], res.max_value_[i], 100)
    ys = np.linspace(res.min_value_[j], res.max_value_[j], 100)
    assert grid.shape == (10000, res.n_features_in_)
    for c in range(res.n_features_in_):
        expected = np.tile(xs, 100) if c == i else np.repeat(ys[::-1], 100) if c == j else 0.0
        np.testing.assert_array_equal(grid[:, c], expected)
    (image,) = figure_of(column.children[2], outputs_of).axes[0].get_images()
    surface = image.get_array()
    np.testing.assert_array_equal(surface, func.fn(grid).reshape(100, 100))
    top = np.zeros((100, res.n_features_in_))
    top[:, i], top[:, j] = xs, ys[-1]
    np.testing.assert_array_equal(surface[0], func.fn(top))
    assert list(image.get_extent()) == [res.min_value_[i], res.max_value_[i], res.min_value_[j], res.max_value_[j]]


def test_ebm_continuous_effect_sweeps_one_column_of_zeros(experiment_of, shell, outputs_of):
    exp = experiment_of("ebm")
    board = Insightboard(exp, "ebm")
    res = exp.res_inter["ebm"]
    record = res.main_effect_["gamma"]
    func = record["predict_func"] = RecordingFunction(record["predict_func"])
    column = board.main_effect_panel()
    column.children[0].value = "gamma"
    (grid,) = func.inputs
    j = record["fidx"][0]
    expected = np.zeros((100, res.n_features_in_))
    expected[:, j] = np.linspace(res.min_value_[j], res.max_value_[j], 100)
    np.testing.assert_array_equal(grid, expected)
    fig = figure_of(column.children[2], outputs_of)
    assert tuple(fig.get_size_inches()) == (8, 6)
    (curve,) = [line for line in fig.axes[0].get_lines() if len(line.get_xdata()) == 100]
    np.testing.assert_array_equal(curve.get_ydata(), func.fn(grid))


@pytest.mark.parametrize("keys", [
    pytest.param(lambda labels: labels, id="numeric text"),
    pytest.param(lambda labels: [float(k) for k in labels], id="numbers"),
    pytest.param(lambda labels: [int(float(k)) for k in labels], id="integers"),
])
def test_ebm_categorical_keys_given_as_numbers_or_numeric_text(keys, experiment_of, shell, outputs_of):
    exp = experiment_of("ebm")
    board = Insightboard(exp, "ebm")
    res = exp.res_inter["ebm"]
    j = res.main_effect_["colour"]["fidx"][0]
    mapping = res.estimator.preprocessor_.col_mapping_[j]
    res.estimator.preprocessor_.col_mapping_[j] = dict(zip(keys(list(mapping)), mapping.values()))
    column = board.main_effect_panel()
    column.children[0].value = "colour"
    fig = figure_of(column.children[2], outputs_of)
    assert tuple(fig.get_size_inches()) == (6, 6)
    effect, strip = fig.axes
    assert [p.get_height() for p in effect.patches] == res.main_effect_["colour"]["values"]
    # the levels as the data holds them, whatever form the model's keys take
    assert [t.get_text() for t in strip.get_xticklabels()] == ["0", "1", "2"]
    assert shell.frontend.exceptions == []


def test_ebm_category_label_that_is_no_number_is_reported_by_name(experiment_of, shell, outputs_of):
    exp = experiment_of("ebm")
    board = Insightboard(exp, "ebm")
    res = exp.res_inter["ebm"]
    j = res.main_effect_["colour"]["fidx"][0]
    res.estimator.preprocessor_.col_mapping_[j] = {"red": 1, "blue": 2, "green": 3}
    column = board.main_effect_panel()
    column.children[0].value = "colour"
    (error,) = shell.frontend.exceptions
    assert isinstance(error, ValueError)
    assert str(error) == ("categorical feature 'colour' has the category label 'red', "
                          "which is neither a number nor numeric text")
    column.children[0].value = "gamma"  # the dropdown stays usable
    assert outputs_of(column.children[2]).images


def text_levels_experiment():
    """An EBM on two text categorical features whose pair term carries a
    real interaction (a third of the levels of the first swap their sign
    with the second)."""
    rng = np.random.RandomState(2)
    n = 400
    frame = pd.DataFrame({"grade": rng.choice(["a", "b", "c", "d", "e"], n),
                          "shade": rng.choice(["dark", "light", "mid"], n)})
    sign = np.where(frame["shade"] == "dark", -1.0, 1.0)
    frame["target"] = frame["grade"].map(dict(a=0, b=1, c=2, d=3, e=4)) * sign + 0.1 * rng.randn(n)
    data = DataSet(frame)
    data.set_meta_info("grade", "categorical")
    data.set_meta_info("shade", "categorical")
    data.data_prepare(inactive_feature=[], target_feature="target", task_type="Regression")
    data.prepare_splits(test_ratio=0.2, cv_fold=5, random_state=0)
    model = family_class("ebm", "Regression")(feature_types=["nominal", "nominal"], interactions=[(0, 1)],
                                              outer_bags=1, max_rounds=100, n_jobs=1, random_state=0)
    exp = Experiment(data)
    exp.register_model(model.fit(data.train_x, data.train_y), name="ebm")
    return exp


def test_ebm_heat_map_of_two_text_features_shows_every_level_pair(shell, outputs_of):
    exp = text_levels_experiment()
    board = Insightboard(exp, "ebm")
    column = board.interaction_effect_panel()
    (image,) = figure_of(column.children[2], outputs_of).axes[0].get_images()
    surface = np.asarray(image.get_array())
    assert np.count_nonzero(surface) >= 0.9 * surface.size
    # one block per level pair, each the model's score of that pair
    res = exp.res_inter["ebm"]
    record = res.interaction_[(0, 1)]
    grades, shades = np.unique(exp.data.train_x[:, 0]), np.unique(exp.data.train_x[:, 1])
    pairs = np.array([(g, s) for s in shades for g in grades])
    scores = res.model.eval_terms(pairs)[:, record["term"]]
    np.testing.assert_allclose(np.unique(surface), np.unique(scores))
    assert shell.frontend.exceptions == []


def test_ebm_main_effect_of_a_text_feature_is_drawn_by_level_name(shell, outputs_of):
    exp = text_levels_experiment()
    board = Insightboard(exp, "ebm")
    column = board.main_effect_panel()
    column.children[0].value = "grade"
    effect, strip = figure_of(column.children[2], outputs_of).axes
    assert [p.get_height() for p in effect.patches] == exp.res_inter["ebm"].main_effect_["grade"]["values"]
    assert [t.get_text() for t in strip.get_xticklabels()] == ["a", "b", "c", "d", "e"]
    assert shell.frontend.exceptions == []


# ---- colliding display names ---------------------------------------------
def test_interaction_terms_sharing_a_display_name_each_draw_their_own(experiment_of, shell, outputs_of):
    exp = experiment_of("ebm", collide=True)
    board = Insightboard(exp, "ebm")
    trunc = exp.inter_effect_trunc_dict["ebm"]
    assert len(set(trunc.values())) == 1 and len(trunc) == 2
    column = board.interaction_effect_panel()
    dropdown = column.children[0]
    assert [value for _, value in dropdown.options] == list(trunc)
    res = exp.res_inter["ebm"]
    for key, label in trunc.items():
        dropdown.value = key
        ax = figure_of(column.children[2], outputs_of).axes[0]
        assert ax.get_title() == "%s (importance: %.4f)" % (label, res.interaction_[key]["importance"])
        i, j = res.interaction_[key]["fidx"]
        assert list(ax.get_images()[0].get_extent())[:2] == [res.min_value_[i], res.max_value_[i]]
    assert shell.frontend.exceptions == []


def test_relu_features_sharing_a_display_name_each_draw_their_own(experiment_of, shell, outputs_of, recording):
    exp = experiment_of("reludnn", collide=True)
    board = Insightboard(exp, "reludnn")
    res = exp.res_inter["reludnn"]
    assert res.feature_names[0] == res.feature_names[1]
    exp.res_inter["reludnn"] = recording(res)
    main_column = board.main_effect_panel()
    main_column.children[0].value = "alpha_feature_lang"
    main_column.children[0].value = "alpha_feature_long"
    inter_column = board.interaction_effect_panel()
    first, second = inter_column.children[0].children
    labels = dict((value, label) for label, value in first.options)
    assert labels["alpha_feature_lang"] == labels["alpha_feature_long"]
    first.value, second.value = "alpha_feature_lang", "alpha_feature_long"
    position = {name: k + 1 for k, name in enumerate(exp.registered_pipeline["reludnn"].get_feature_names())}
    profiles = [c.kwargs["feature_id"] for c in exp.res_inter["reludnn"].called("profile_plot")]
    assert profiles[-2:] == [position["alpha_feature_lang"], position["alpha_feature_long"]]
    pairs = [c.kwargs["feature_idx"] for c in exp.res_inter["reludnn"].called("pair_plot")]
    assert pairs[-1] == [position["alpha_feature_lang"], position["alpha_feature_long"]]
    assert shell.frontend.exceptions == []


# ---- no interaction --------------------------------------------------------
@pytest.mark.parametrize("key", ["ebm", "gaminet"])
def test_no_interaction_terms_offer_none_and_say_so(key, experiment_of, shell, outputs_of):
    exp = experiment_of(key)
    board = Insightboard(exp, key)
    exp.act_inter_lis[key] = []
    column = board.interaction_effect_panel()
    dropdown, _, out1 = column.children
    assert dropdown.options == ("None",) and dropdown.value == "None"
    shown = outputs_of(out1)
    assert shown.texts == ["No interaction effect\n"] and shown.images == []


def test_a_one_feature_network_shows_the_dashboard_with_a_note_for_the_pair(shell, outputs_of):
    rng = np.random.RandomState(0)
    frame = pd.DataFrame({"x": rng.uniform(-1, 1, 200)})
    frame["target"] = frame["x"] ** 2 + 0.1 * rng.normal(size=200)
    data = DataSet(frame)
    data.data_prepare(target_feature="target", task_type="Regression")
    data.prepare_splits(0.2, 5, 0)
    exp = Experiment(data)
    relu = family_class("reludnn", "Regression")(hidden_layer_sizes=(8,), max_epochs=20, random_state=0)
    exp.register_model(relu.fit(data.train_x, data.train_y), name="relu")
    toggle, _, inter_out = Insightboard(exp, "relu").interpret_all_panel().children
    assert shell.frontend.exceptions == []
    main_column, _, inter_column, _ = view_in(inter_out, outputs_of).children[4].children
    assert figure_of(main_column.children[2], outputs_of).axes[0].get_title() == "Local linear profile of x"
    shown = outputs_of(inter_column)
    assert shown.images == [] and shown.html == [
        "<p class='notification info'>No interaction effect: the model has one feature, "
        "and a pair plot needs two.</p>"]
    toggle.value = "Local-Interpretability"
    toggle.value = "LLM-Summary"
    assert shell.frontend.exceptions == []


def test_module_binds_its_names_in_order():
    names = [n for n in vars(insightboard) if not n.startswith("__")]
    assert names == ["widgets", "plt", "VnWidget", "PlotHeatmap", "PlotEffect", "PlotHBar", "np", "display",
                     "clear_output", "Insightboard"]
    methods = [n for n in vars(Insightboard) if not n.startswith("__") or n == "__init__"]
    assert methods == ["__init__", "vi_panel", "main_effect_panel", "interaction_effect_panel",
                       "interpret_local_panel", "llm_panel", "interpret_all_panel"]


# ---- progress row ----------------------------------------------------------
STATUSES = ["<p>Calculating interpret...</p>", "<p>Calculating interpret FI...</p>",
            "<p>Calculating interpret main effects...</p>",
            "<p>Calculating interpret interact effects...</p>",
            "<p>Calculating local explainability...</p>"]


@pytest.fixture
def displayed(monkeypatch):
    """What the dashboard hands to ``display``, in order (then displayed)."""
    seen = []
    real = insightboard.display

    def display(obj, *args, **kwargs):
        seen.append(obj)
        return real(obj, *args, **kwargs)

    monkeypatch.setattr(insightboard, "display", display)
    return seen


def test_status_paragraphs_follow_the_steps(experiment_of, shell, displayed):
    Insightboard(experiment_of("gaminet"), "gaminet").interpret_all_panel()
    bar = next(w for w in displayed if isinstance(w, widgets.IntProgress))
    assert (bar.min, bar.max, bar.description, bar.value) == (0, 5, "Interpreting:", 5)
    statuses = [w.value for w in displayed if isinstance(w, widgets.HTML)]
    assert statuses == STATUSES


def test_a_panel_that_fails_leaves_the_row_on_its_step(experiment_of, shell, outputs_of, monkeypatch):
    exp = experiment_of("gaminet")
    board = Insightboard(exp, "gaminet")

    def interpret_ei(m):
        raise RuntimeError("effect importance failed")

    monkeypatch.setattr(exp, "interpret_ei", interpret_ei)
    with pytest.raises(RuntimeError, match="effect importance failed"):
        board.interpret_all_panel()
    row = outputs_of(shell).widgets[0]
    progress_out, _, captain_out = row.children
    (bar,) = outputs_of(progress_out).of_type(widgets.IntProgress)
    assert bar.value == 1
    assert outputs_of(captain_out).html == [STATUSES[1]]


# ---- feature names that hold the interaction separator ----------------------
SEPARATOR_NAMES = ["p vs. q", "r", "p", "q vs. r"]


def separator_experiment(key):
    """Features whose joined names coincide: the pair ("p vs. q", "r") and
    the pair ("p", "q vs. r") both join to "p vs. q vs. r"."""
    rng = np.random.RandomState(1)
    x = rng.uniform(-1, 1, size=(400, 4))
    frame = pd.DataFrame(x, columns=SEPARATOR_NAMES)
    frame["target"] = x[:, 0] * x[:, 1] * 3 + x[:, 2] * x[:, 3] * 2 + 0.1 * x[:, 0]
    data = DataSet(frame)
    data.data_prepare(inactive_feature=[], target_feature="target", task_type="Regression")
    data.prepare_splits(test_ratio=0.2, cv_fold=5, random_state=0)
    if key == "ebm":
        model = family_class("ebm", "Regression")(interactions=[(0, 1), (2, 3)], outer_bags=1, max_rounds=100,
                                                  n_jobs=1, random_state=0)
    else:
        model = family_class("gaminet", "Regression")(interact_num=2, feature_names=SEPARATOR_NAMES)
    model.fit(data.train_x, data.train_y)
    exp = Experiment(data)
    exp.register_model(model, name=key)
    return exp


@pytest.mark.parametrize("key", ["ebm", "gaminet"])
def test_interactions_of_names_holding_the_separator_stay_apart(key, shell, outputs_of):
    exp = separator_experiment(key)
    board = Insightboard(exp, key)
    trunc = exp.inter_effect_trunc_dict[key]
    assert sorted(trunc) == [(0, 1), (2, 3)]
    assert trunc[(0, 1)] == "(p vs. q) vs. r" and trunc[(2, 3)] == "p vs. (q vs. r)"
    assert sorted(exp.act_inter_lis[key]) == sorted(trunc.values())

    # every effect is one bar of its own label in the effect-importance and local charts
    effects, importances = exp.interpret_ei(key)
    assert len(effects) == len(set(effects)) == 6 and len(importances) == 6
    labels, heights, _, _ = exp.local_interpret(key, 0)
    assert len(labels) == len(set(labels)) == 7 and labels[-1] == "Intercept"

    # every term can be chosen and draws its own heat map
    column = board.interaction_effect_panel()
    dropdown = column.children[0]
    assert sorted(value for _, value in dropdown.options) == [(0, 1), (2, 3)]
    res = exp.res_inter[key]
    drawn = {}
    for term in [(0, 1), (2, 3)]:
        dropdown.value = term
        ax = figure_of(column.children[2], outputs_of).axes[0]
        record = res.interaction_[term] if key == "ebm" else res[term]
        assert ax.get_title() == "%s (importance: %.4f)" % (trunc[term], record["importance"])
        drawn[term] = ax.get_images()[0].get_array().copy()
    assert not np.allclose(drawn[(0, 1)], drawn[(2, 3)])
    assert shell.frontend.exceptions == []
def test_every_build_shows_the_style_sheet_before_the_dashboard(experiment_of, shell):
    from vantrel.dashboard.css import css_class

    exp = experiment_of("ebm")
    for _ in range(2):  # the cell run again: its output starts empty
        shell.frontend.reset()
        Insightboard(exp, "ebm").interpret_all_panel()
        sheets = [r for r in shell.frontend.cell if r.get("data", {}).get("text/html") == css_class]
        assert len(sheets) == 1 and shell.frontend.cell[0] is sheets[0]
