"""The dashboards' charts, read back through the artists they create."""

import matplotlib.pyplot as plt
import numpy as np
import pytest
from matplotlib.colors import Normalize

from vantrel.dashboard.plots import PlotEffect, PlotHeatmap


def test_continuous_effect_is_a_curve_above_the_bin_density():
    xgrid = np.linspace(-1.0, 3.0, 100)
    ygrid = xgrid ** 2
    edges = np.array([-1.0, 0.0, 1.0, 3.0])
    fig = PlotEffect(feature="age").plot("continuous", importance=0.25, density_names=edges,
                                         scores=[5, 2, 7], xgrid=xgrid, ygrid=ygrid, figsize=(8, 6))
    effect, strip = fig.axes
    assert tuple(fig.get_size_inches()) == (8, 6)
    (curve,) = [line for line in effect.get_lines() if len(line.get_xdata()) == 100]
    np.testing.assert_array_equal(curve.get_xdata(), xgrid)
    np.testing.assert_array_equal(curve.get_ydata(), ygrid)
    assert effect.get_title() == "age (importance: 0.2500)"
    bars = strip.patches
    assert [b.get_x() for b in bars] == [-1.0, 0.0, 1.0]
    assert [b.get_width() for b in bars] == [1.0, 1.0, 2.0]
    assert [b.get_height() for b in bars] == [5, 2, 7]
    # the strip lies under the curve on the same x range
    assert strip.get_xlim() == effect.get_xlim() == (-1.0, 3.0)


def test_categorical_effect_draws_one_bar_per_category_with_its_share():
    fig = PlotEffect(feature="sex").plot("categorical", importance=0.1, categories=[0.0, 1.0, 2.0],
                                         height=[0.5, -0.25, 0.0], density_names=["0.0", "1.0", "2.0"],
                                         scores=[10, 20, 30], figsize=(6, 6))
    effect, strip = fig.axes
    assert tuple(fig.get_size_inches()) == (6, 6)
    assert [b.get_height() for b in effect.patches] == [0.5, -0.25, 0.0]
    assert [b.get_height() for b in strip.patches] == [10, 20, 30]
    assert [t.get_text() for t in strip.get_xticklabels()] == ["0.0", "1.0", "2.0"]


def test_categorical_effect_at_given_ticks_with_their_labels():
    fig = PlotEffect(feature="colour").plot("categorical", importance=0.3, categories=[0, 1],
                                            height=[1.0, 2.0], density_names=["red", "blue"],
                                            scores=[3, 4], xticks=[0, 1], xticks_label=["red", "blue"])
    effect, strip = fig.axes
    assert [b.get_x() + b.get_width() / 2 for b in effect.patches] == [0.0, 1.0]
    assert [t.get_text() for t in strip.get_xticklabels()] == ["red", "blue"]


@pytest.mark.parametrize("kwargs, message", [
    (dict(feature_type="categorical", categories=[0, 1], height=[1.0]), "categories has 2 items but height has 1"),
    (dict(feature_type="continuous", xgrid=[0, 1, 2], ygrid=[1.0]), "xgrid has 3 points but ygrid has 1"),
    (dict(feature_type="continuous", xgrid=[0, 1], ygrid=[0, 1], density_names=[0, 1], scores=[1, 2]),
     "one bin edge more"),
    (dict(feature_type="continuous"), "needs xgrid and ygrid"),
    (dict(feature_type="categorical", categories=[0], height=[1.0], density_names=["a", "b"], scores=[1]),
     "density_names has 2 names but scores has 1"),
])
def test_effect_rejects_inconsistent_inputs_by_name(kwargs, message):
    with pytest.raises(ValueError, match=message):
        PlotEffect(feature="f").plot(**kwargs)
    assert plt.get_fignums() == []


def test_heat_map_puts_the_first_matrix_row_at_the_top_with_a_colour_bar():
    mat = np.arange(12.0).reshape(3, 4)
    fig = PlotHeatmap(mesh_grid=100, feature="a x b").plot_interpret(
        extent=[0.0, 4.0, 10.0, 13.0], mat_value=mat, importance=0.5, figsize=(8, 6))
    ax, bar = fig.axes
    assert bar.get_label() == "<colorbar>"
    (image,) = ax.get_images()
    np.testing.assert_array_equal(image.get_array(), mat)
    assert list(image.get_extent()) == [0.0, 4.0, 10.0, 13.0]
    assert image.origin == "upper"
    assert ax.get_title() == "a x b (importance: 0.5000)"
    assert isinstance(image.norm, Normalize) and (image.norm.vmin, image.norm.vmax) == (0.0, 11.0)


@pytest.mark.parametrize("kwargs, message", [
    (dict(mat_value=[1.0, 2.0], extent=[0, 1, 0, 1]), "two-dimensional"),
    (dict(mat_value=[[1.0]], extent=[0, 1, 0]), "four bounds"),
])
def test_heat_map_rejects_bad_matrix_or_extent(kwargs, message):
    with pytest.raises(ValueError, match=message):
        PlotHeatmap(feature="t").plot_interpret(**kwargs)


def test_charts_go_to_the_current_output(shell, outputs_of):
    import ipywidgets as widgets

    out = widgets.Output()
    with out:
        PlotHeatmap(feature="t").plot_interpret(mat_value=np.eye(2), extent=[0, 1, 0, 1])
        PlotEffect(feature="f").plot("continuous", xgrid=[0, 1], ygrid=[1, 2])
    shown = outputs_of(out)
    assert len(shown.images) == 2
    assert shown.images[0].axes[0].get_title() == "t"
