"""The effect charts of the explanation dashboard: heat-map orientation read
from the image and its extent, and the colour-bar labels for a table of
surfaces."""

import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import GradientBoostingRegressor
from sklearn.tree import DecisionTreeRegressor

from vantrel.dashboard.reasonboard import Reasonboard
from vantrel.workflow import DataSet, Experiment, ModelPipeline


def prepared(frame):
    data = DataSet(frame, name="generated")
    data.data_prepare(target_feature="target")
    data.prepare_splits(random_state=0)
    return data


@pytest.fixture(scope="module")
def uneven():
    """x0 continuous on [0, 1], x1 with three levels on another scale: the two
    grids differ in length, so a transposed image cannot pass for the right
    one."""
    rng = np.random.RandomState(0)
    x0 = rng.uniform(0, 1, 500)
    x1 = rng.randint(0, 3, 500) * 10.0
    frame = pd.DataFrame({"x0": x0, "x1": x1, "x2": rng.uniform(size=500)})
    frame["target"] = 4 * x0 + x0 * x1 / 10 + 0.01 * rng.normal(size=500)
    experiment = Experiment(prepared(frame))
    experiment.register_model(
        ModelPipeline(GradientBoostingRegressor(n_estimators=60, max_depth=3, random_state=0)), name="gb")
    return experiment


def choose(first, second, a, b):
    if first.value == b:
        second.value = a if second.value != a else second.value
        first.value = a
        second.value = b
    else:
        first.value = a
        second.value = b


def image_in(outputs_of, view):
    (figure,) = outputs_of(view.children[2]).images
    return figure.axes[0].images[0]


@pytest.mark.parametrize("feature0, feature1", [("x0", "x1"), ("x1", "x0")])
def test_heat_maps_put_the_first_feature_across(shell, outputs_of, uneven, feature0, feature1):
    board = Reasonboard(uneven, "gb")
    views = board.meaneffect_ale_panel()
    first, second = views[1].children[0].children[0], views[1].children[0].children[2]
    choose(first, second, feature0, feature1)
    pd_image, ale_image = image_in(outputs_of, views[1]), image_in(outputs_of, views[3])
    pdp = uneven.meaneffect_explain("gb", feature0, feature1)
    ale = uneven.ale_explain("gb", feature0, feature1)
    for image, grid0, grid1, surface in [
            (pd_image, pdp["values"][0], pdp["values"][1], pdp["average"][0]),
            (ale_image, ale[0], ale[1], ale[2])]:
        drawn = np.asarray(image.get_array())
        assert drawn.shape == (len(grid1), len(grid0))
        assert np.allclose(drawn, np.asarray(surface, dtype=float).T)
        assert image.origin == "lower"
        assert np.allclose(image.get_extent(), [min(grid0), max(grid0), min(grid1), max(grid1)])
        ax = image.axes
        assert (ax.get_xlabel(), ax.get_ylabel()) == (feature0, feature1)
    # the prediction grows with x0: rightwards when x0 is across, upwards otherwise
    drawn = np.asarray(pd_image.get_array())
    axis = 1 if feature0 == "x0" else 0
    assert (np.diff(drawn.mean(axis=1 - axis)) >= 0).all()
    assert pd_image.axes.get_title() == "Partial Dependence Plot"
    assert ale_image.axes.get_title() == "Accumulated Local Effects"


class CannedSurfaces(Experiment):
    """A real experiment whose effect calls hand back a given surface, so that
    the charts can be read for surfaces no fitted model would produce."""

    surface = None

    def meaneffect_explain(self, reg_model_name, feature0, feature1=None):
        if feature1 is None:
            return {"values": [np.linspace(0, 1, 5)], "average": np.zeros((1, 5))}
        s = np.asarray(self.surface, dtype=float)
        return {"values": [np.linspace(0, 1, s.shape[0]), np.linspace(10, 20, s.shape[1])],
                "average": s[np.newaxis]}

    def ale_explain(self, reg_model_name, feature0, feature1=None):
        if feature1 is None:
            return [0.0, 1.0], [0.0, 0.0]
        if self.surface is None:
            return None
        s = np.asarray(self.surface, dtype=float)
        return list(np.linspace(0, 1, s.shape[0])), list(np.linspace(10, 20, s.shape[1])), s


@pytest.fixture(scope="module")
def canned(uneven):
    experiment = CannedSurfaces(uneven.data)
    experiment.register_model(uneven.get_pipeline("gb"), name="gb")
    return experiment


def spread(low, high):
    return np.linspace(low, high, 12).reshape(3, 4)


def colorbar_labels(canned, outputs_of, surface):
    canned.surface = surface
    board = Reasonboard(canned, "gb")
    _, pd_pair, _, ale_pair = board.meaneffect_ale_panel()
    formats = {}
    for view in (pd_pair, ale_pair):
        shown = outputs_of(view.children[2])
        assert shown.errors == []
        for figure in shown.images:
            image = figure.axes[0].images[0]
            formats[figure.axes[0].get_title()] = image.colorbar.formatter.fmt
    return formats, outputs_of(pd_pair.children[2]).html


@pytest.mark.parametrize("surface, pd_format, ale_format", [
    (spread(0, 0.0037), "%0.4f", "%0.4f"),
    (spread(0, 0.05), "%0.3f", "%0.3f"),
    (spread(1, 3.5), "%0.2f", "%0.2f"),
    (spread(0, 12), "%0.1f", "%0.1f"),
    (spread(0, 50), "%0.1f", "%0.1f"),
    (spread(0, 100), "%0.0f", "%0.0f"),
    (spread(0, 1000), "%0.0f", "%0.0f"),
    # all negative: the ALE labels keep their digits
    (spread(-5, -1), "%0.2f", "%0.2f"),
    (spread(-3000, -2000), "%0.0f", "%0.0f"),
    # every value within 1e-06 of zero: exponent labels for ALE
    (spread(0, 5e-07), "%0.8f", "%.0e"),
    (spread(-5e-07, 0), "%0.8f", "%.0e"),
    (spread(0, 1e-06), "%0.8f", "%0.8f"),
])
def test_colour_bar_labels(canned, shell, outputs_of, surface, pd_format, ale_format):
    formats, _ = colorbar_labels(canned, outputs_of, surface)
    assert formats == {"Partial Dependence Plot": pd_format, "Accumulated Local Effects": ale_format}


@pytest.mark.parametrize("surface, ale_format", [
    (np.zeros((3, 4)), "%.0e"),
    (np.full((3, 4), 3.0), "%0.2f"),
])
def test_flat_ale_surfaces_are_drawn(canned, shell, outputs_of, surface, ale_format):
    formats, pd_messages = colorbar_labels(canned, outputs_of, surface)
    # a flat partial-dependence surface is a message, a flat ALE one a chart
    assert formats == {"Accumulated Local Effects": ale_format}
    assert pd_messages == ['<font size="+1">No this interaction effect</font>']


def test_surface_with_a_missing_cell_keeps_its_scale(canned, shell, outputs_of):
    surface = spread(0, 0.05)
    surface[1, 2] = np.nan
    formats, _ = colorbar_labels(canned, outputs_of, surface)
    assert formats["Accumulated Local Effects"] == "%0.3f"


def test_pair_without_interaction_is_a_message(shell, outputs_of, uneven):
    """A tree that splits on x0 only has no interaction: the explainer says so
    in the muted area, the chart area shows the message."""
    experiment = Experiment(uneven.data)
    data = uneven.data
    x0 = data.feature_names.index("x0")
    tree = DecisionTreeRegressor(max_depth=4, random_state=0).fit(data.train_x, 4 * data.train_x[:, x0])
    experiment.register_model(tree, name="tree")
    board = Reasonboard(experiment, "tree")
    views = board.meaneffect_ale_panel()
    choose(views[1].children[0].children[0], views[1].children[0].children[2], "x0", "x1")
    assert outputs_of(views[3].children[2]).html == ['<font size="+1">No this interaction effect</font>']
    assert outputs_of(board.mute_out).texts[-1].endswith("No this interaction effect\n")
    assert outputs_of(views[3].children[2]).texts == []


@pytest.fixture(scope="module")
def many_levels():
    """A pair of categorical features of more levels than a pair keeps, whose
    most frequent levels are not neighbours, and a numeric feature of four
    unevenly spaced values."""
    rng = np.random.RandomState(1)
    rows = 3000
    # every other level is frequent: the kept levels are not neighbours
    weights = np.where(np.arange(60) % 2 == 0, 3.0, 1.0)
    city = rng.choice(60, rows, p=weights / weights.sum())
    shop = rng.choice(50, rows)
    dose = rng.choice([1.0, 2.0, 5.0, 10.0], rows)
    frame = pd.DataFrame({"city": ["c%02d" % v for v in city], "shop": ["s%02d" % v for v in shop],
                          "dose": dose})
    frame["target"] = (city % 7) + np.sqrt(dose) * (shop % 3) + 0.01 * rng.normal(size=rows)
    experiment = Experiment(prepared(frame))
    experiment.register_model(
        ModelPipeline(DecisionTreeRegressor(max_depth=8, random_state=0)), name="tree")
    return experiment


LEFT_OUT = {"city": "city: the 40 most frequent of 60 levels shown, 20 left out",
            "shop": "shop: the 40 most frequent of 50 levels shown, 10 left out"}


@pytest.mark.parametrize("feature0, feature1", [("city", "shop"), ("dose", "shop"), ("shop", "dose")])
def test_heat_map_cells_stand_at_the_points_they_were_computed_for(shell, outputs_of, many_levels,
                                                                   feature0, feature1):
    board = Reasonboard(many_levels, "tree")
    views = board.meaneffect_ale_panel()
    first, second = views[1].children[0].children[0], views[1].children[0].children[2]
    choose(first, second, feature0, feature1)
    image = image_in(outputs_of, views[1])
    pdp = many_levels.meaneffect_explain("tree", feature0, feature1)
    ax = image.axes
    left, right, bottom, top = image.get_extent()
    for name, grid, (low, high), ticks, along in [
            (feature0, pdp["values"][0], (left, right), ax.get_xticklabels(), 0),
            (feature1, pdp["values"][1], (bottom, top), ax.get_yticklabels(), 1)]:
        grid = np.asarray(grid, dtype=float)
        # one cell per point, each labelled by the point it was computed at:
        # a kept level by its name, a value by itself
        assert (low, high) == (-0.5, len(grid) - 0.5)
        labels = {t.get_position()[along]: t.get_text() for t in ticks}
        if name == "dose":
            assert len(labels) == 4 and all(text == "%g" % grid[int(at)] for at, text in labels.items())
        else:
            # every kept level across; up, where the names lie across,
            # twenty of them spread evenly
            assert len(grid) == 40 and len(labels) == (40 if along == 0 else 20)
            assert all(text == name[0] + "%02d" % grid[int(at)] for at, text in labels.items())
    assert np.allclose(np.asarray(image.get_array()), np.asarray(pdp["average"][0], dtype=float).T)
    # the levels left out are named above the chart, and the rows the pair
    # is averaged over
    assert image.axes.figure._suptitle.get_text() == "\n".join(
        [LEFT_OUT[name] for name in (feature0, feature1) if name in LEFT_OUT]
        + ["The partial dependence of %r and %r is averaged over 1,000 of 3,000 rows." % (feature0, feature1)])


@pytest.mark.parametrize("feature", ["city", "shop"])
def test_a_curve_of_many_levels_says_which_it_shows(shell, outputs_of, many_levels, feature):
    board = Reasonboard(many_levels, "tree")
    views = board.meaneffect_ale_panel()
    views[0].children[0].children[0].value = feature
    (figure,) = outputs_of(views[0].children[2]).images
    ax = figure.axes[0]
    (line,) = ax.get_lines()
    column = many_levels.data.x[:, many_levels.data.feature_names.index(feature)]
    codes, counts = np.unique(column, return_counts=True)
    kept = line.get_xdata()
    # the 40 most frequent levels, at their codes, each tick named
    assert len(kept) == 40 and list(kept) == sorted(kept)
    assert counts[np.isin(codes, kept)].min() >= counts[~np.isin(codes, kept)].max()
    assert [t.get_position()[0] for t in ax.get_xticklabels()] == list(kept)
    assert [t.get_text() for t in ax.get_xticklabels()] == [feature[0] + "%02d" % k for k in kept]
    assert figure._suptitle.get_text() == LEFT_OUT[feature]
    assert ax.get_title() == "Partial Dependence Plot"
    # the accumulated local effects run over every level; the ticks name
    # evenly spread ones of them
    (figure,) = outputs_of(views[2].children[2]).images
    ax = figure.axes[0]
    assert len(ax.get_lines()[0].get_xdata()) == len(codes)
    ticks = ax.get_xticklabels()
    assert 10 < len(ticks) <= 40
    assert all(t.get_text() == feature[0] + "%02d" % t.get_position()[0] for t in ticks)
    assert figure._suptitle is None


@pytest.fixture(scope="module")
def colours():
    """A categorical feature of five named levels (one named like a formula,
    one a missing value) beside a numeric one."""
    rng = np.random.RandomState(2)
    rows = 800
    names = np.array(["red", "green", "$5 off$", "blue", None], dtype=object)
    colour = names[rng.randint(0, 5, rows)]
    x0 = rng.uniform(0, 1, rows)
    frame = pd.DataFrame({"colour": colour, "x0": x0, "x1": rng.uniform(size=rows)})
    frame["target"] = x0 + 2.0 * (colour == "red") - 1.0 * (colour == "blue") + 0.01 * rng.normal(size=rows)
    experiment = Experiment(prepared(frame))
    experiment.register_model(
        ModelPipeline(GradientBoostingRegressor(n_estimators=40, max_depth=3, random_state=0)), name="gb")
    return experiment


# the levels in the order of their codes: sorted, the missing values last
COLOUR_NAMES = ["\\$5 off\\$", "blue", "green", "red", "nan"]


def test_a_categorical_curve_is_labelled_by_its_level_names(shell, outputs_of, colours):
    board = Reasonboard(colours, "gb")
    views = board.meaneffect_ale_panel()
    views[0].children[0].children[0].value = "colour"
    pdp = colours.meaneffect_explain("gb", "colour")
    ale = colours.ale_explain("gb", "colour")
    for view, grid, effect in [(views[0], pdp["values"][0], pdp["average"][0]), (views[2], ale[0], ale[1])]:
        shown = outputs_of(view.children[2])
        assert shown.errors == []
        (figure,) = shown.images
        ax = figure.axes[0]
        (line,) = ax.get_lines()
        # the curve as it was: one point per level code
        np.testing.assert_array_equal(line.get_xdata(), [0, 1, 2, 3, 4])
        np.testing.assert_allclose(line.get_ydata(), effect)
        np.testing.assert_array_equal(grid, [0, 1, 2, 3, 4])
        # ticks at the codes, named
        assert [t.get_position()[0] for t in ax.get_xticklabels()] == [0, 1, 2, 3, 4]
        assert [t.get_text() for t in ax.get_xticklabels()] == COLOUR_NAMES
        assert figure._suptitle is None
    # red is the highest level, blue the lowest
    assert np.argmax(pdp["average"][0]) == 3 and np.argmin(pdp["average"][0]) == 1


@pytest.mark.parametrize("feature0, feature1", [("colour", "x0"), ("x0", "colour")])
def test_a_categorical_axis_of_a_heat_map_is_labelled_by_its_level_names(shell, outputs_of, colours,
                                                                          feature0, feature1):
    board = Reasonboard(colours, "gb")
    views = board.meaneffect_ale_panel()
    choose(views[1].children[0].children[0], views[1].children[0].children[2], feature0, feature1)
    pdp = colours.meaneffect_explain("gb", feature0, feature1)
    ale = colours.ale_explain("gb", feature0, feature1)
    along = 0 if feature0 == "colour" else 1
    for view, grids, surface in [(views[1], pdp["values"], pdp["average"][0]), (views[3], ale[:2], ale[2])]:
        image = image_in(outputs_of, view)
        ax = image.axes
        # one cell per level, at the level's tick
        extent = image.get_extent()
        assert tuple(extent[2 * along:2 * along + 2]) == (-0.5, 4.5)
        np.testing.assert_allclose(np.asarray(image.get_array()), np.asarray(surface, dtype=float).T)
        ticks = ax.get_xticklabels() if along == 0 else ax.get_yticklabels()
        assert [t.get_position()[along] for t in ticks] == [0, 1, 2, 3, 4]
        assert [t.get_text() for t in ticks] == COLOUR_NAMES
        # the numeric axis keeps its span
        numeric = np.asarray(grids[1 - along], dtype=float)
        assert tuple(extent[2 * (1 - along):2 * (1 - along) + 2]) == pytest.approx((numeric.min(), numeric.max()))


def test_a_curve_averaged_over_a_sample_says_so_above_the_chart(shell, outputs_of):
    """A table of more rows than a curve averages: the sample is named in the
    output area, as the experiment prints it, and above the chart."""
    rng = np.random.RandomState(3)
    rows = 12_000
    frame = pd.DataFrame({"x0": rng.uniform(0, 1, rows), "x1": rng.uniform(0, 1, rows)})
    frame["target"] = 3 * frame["x0"] + frame["x1"] + 0.01 * rng.normal(size=rows)
    experiment = Experiment(prepared(frame))
    experiment.register_model(
        ModelPipeline(DecisionTreeRegressor(max_depth=4, random_state=0)), name="tree")
    board = Reasonboard(experiment, "tree")
    views = board.meaneffect_ale_panel()
    averaged = experiment.effect_rows(10_000).shape[0]
    first, second = views[1].children[0].children[0].value, views[1].children[0].children[2].value
    note = "The partial dependence of %r is averaged over %s of 12,000 rows." % (first, format(averaged, ","))
    shown = outputs_of(views[0].children[2])
    assert shown.texts == [note + "\n"]
    (figure,) = shown.images
    assert figure._suptitle.get_text() == note
    pair = outputs_of(views[1].children[2])
    note = "The partial dependence of %r and %r is averaged over 1,000 of 12,000 rows." % (first, second)
    assert pair.texts == [note + "\n"]
    (figure,) = pair.images
    assert figure._suptitle.get_text() == note
    # the accumulated local effects run over all rows: no note
    (figure,) = outputs_of(views[2].children[2]).images
    assert figure._suptitle is None
