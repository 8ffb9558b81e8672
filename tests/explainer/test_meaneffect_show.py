"""Meaneffect draws a curve for one feature and a heat map for a pair."""

import matplotlib.pyplot as plt
import numpy as np
import pytest
from sklearn.dummy import DummyRegressor
from sklearn.linear_model import LinearRegression

from vantrel.explainer.meaneffect import Meaneffect


def unit_square_data(n=60, seed=0):
    X = np.random.RandomState(seed).uniform(size=(n, 3))
    X[0, :] = 0.0
    X[1, :] = 1.0
    return X


def linear_explainer(coef, names=None, grid=20):
    """A model that is exactly coef @ x on data spanning [0, 1] per feature."""
    X = unit_square_data()
    model = LinearRegression().fit(X, X @ np.asarray(coef, dtype=float))
    explainer = Meaneffect(model, names, grid=grid)
    explainer.fit(X)
    return explainer


def test_curve_of_a_feature_given_by_position():
    explainer = linear_explainer([1.0, 2.0, 3.0], ["a", "b", "c"])
    explainer.show(feature_id0=2)
    fig = plt.gcf()
    assert plt.get_fignums() == [fig.number]
    assert tuple(fig.get_size_inches()) == (8, 6)
    (ax,) = fig.axes
    (line,) = ax.get_lines()
    expected = explainer.explain("c")
    np.testing.assert_allclose(line.get_xdata(), expected["values"][0])
    np.testing.assert_allclose(line.get_ydata(), expected["average"][0])
    assert ax.get_title() == "Partial Dependence Plot"
    assert ax.title.get_fontsize() == 15
    assert ax.get_xlabel() == "c" and ax.xaxis.label.get_fontsize() == 12
    assert ax.get_ylabel() == ""
    assert ax.get_legend() is None


def test_a_name_wins_over_a_position_and_figsize_is_used():
    explainer = linear_explainer([1.0, 2.0, 3.0])
    explainer.show("x1", feature_id0=2, figsize=(4, 3))
    fig = plt.gcf()
    assert fig.axes[0].get_xlabel() == "x1"
    assert tuple(fig.get_size_inches()) == (4, 3)


def test_heat_map_puts_feature_zero_along_the_horizontal_axis():
    # f = x0 + 10 * x1: the surface rises ten times faster upwards than rightwards
    explainer = linear_explainer([1.0, 10.0, 0.0], grid=5)
    explainer.show("x0", "x1")
    fig = plt.gcf()
    ax = fig.axes[0]
    (image,) = ax.get_images()
    surface = explainer.explain("x0", "x1")["average"][0]
    picture = np.asarray(image.get_array())
    np.testing.assert_allclose(picture, surface.T)
    assert image.origin == "lower"
    np.testing.assert_allclose(image.get_extent(), [0, 1, 0, 1])
    # bottom-left is the smallest value, top-left is x1 at its largest
    assert picture[-1, 0] - picture[0, 0] == pytest.approx(10.0)
    assert picture[0, -1] - picture[0, 0] == pytest.approx(1.0)
    assert ax.get_xlabel() == "x0" and ax.get_ylabel() == "x1"
    assert ax.xaxis.label.get_fontsize() == 12 and ax.yaxis.label.get_fontsize() == 12
    assert ax.get_title() == "Partial Dependence Plot"
    assert image.colorbar is not None and image.colorbar.orientation == "vertical"


@pytest.mark.parametrize(
    "coef, fmt",
    [
        ([0.002, 0.002, 0.0], "%0.4f"),
        ([0.05, 0.05, 0.0], "%0.3f"),
        ([0.25, 0.25, 0.0], "%0.2f"),
        ([3.0, 2.0, 0.0], "%0.2f"),
        ([30.0, 20.0, 0.0], "%0.1f"),
        ([500.0, 500.0, 0.0], "%0.0f"),
    ],
)
def test_colour_bar_decimals_follow_the_spread(coef, fmt):
    explainer = linear_explainer(coef, grid=4)
    explainer.show(feature_id0=0, feature_id1=1)
    (image,) = plt.gcf().axes[0].get_images()
    assert image.colorbar.formatter.fmt == fmt


@pytest.mark.parametrize(
    "arguments",
    [
        {"feature_name0": "x1", "feature_name1": "x1"},
        {"feature_id0": 1, "feature_id1": 1},
        {"feature_name0": "x1", "feature_id1": 1},  # a name and a position of one feature
        {"feature_id0": 0, "feature_name1": "x0", "feature_id1": 2},
    ],
)
def test_one_feature_twice_prints_and_draws_nothing(arguments, capsys):
    explainer = linear_explainer([1.0, 2.0, 3.0])
    assert explainer.show(**arguments) is None
    assert capsys.readouterr().out == "Two feature names should be different\n"
    assert plt.get_fignums() == []


def test_flat_surface_prints_no_interaction_and_draws_nothing(capsys):
    X = unit_square_data()
    explainer = Meaneffect(DummyRegressor(constant=2.5, strategy="constant").fit(X, X[:, 0]))
    explainer.fit(X)
    explainer.show("x0", "x2")
    assert capsys.readouterr().out == "No this interaction effect\n"
    assert plt.get_fignums() == []


def test_name_with_a_second_position_takes_the_pair_path():
    explainer = linear_explainer([1.0, 2.0, 3.0])
    explainer.show("x2", feature_id1=0)
    ax = plt.gcf().axes[0]
    assert len(ax.get_images()) == 1
    assert (ax.get_xlabel(), ax.get_ylabel()) == ("x2", "x0")


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        ({}, ValueError, "Please specify feature_name0 or feature_id0."),
        ({"feature_name0": "x9"}, ValueError, "feature_name0='x9'"),
        ({"feature_id0": 7}, IndexError, None),
        ({"feature_name0": "x0", "feature_name1": "nope"}, ValueError, "feature_name1='nope'"),
    ],
)
def test_bad_features_raise_before_any_figure(arguments, error, message):
    explainer = linear_explainer([1.0, 2.0, 3.0])
    with pytest.raises(error, match=message):
        explainer.show(**arguments)
    assert plt.get_fignums() == []
