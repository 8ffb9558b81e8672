"""ALE draws a curve for one feature and a heat map for a pair."""

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

from vantrel.explainer import ale as ale_module
from vantrel.explainer.ale import ALE


class Formula:
    def __init__(self, formula):
        self.formula = formula

    def predict(self, X):
        return self.formula(np.asarray(X, dtype=float))


@pytest.fixture(scope="module")
def data():
    X = np.random.RandomState(0).uniform(size=(400, 3))
    X[:, 1] *= 10  # the second feature spans [0, 10]
    return X


def explainer_of(formula, X, grid=6, names=None):
    explainer = ALE(Formula(formula), names, grid=grid)
    explainer.fit(X)
    return explainer


def bend(x, y):
    """Largest distance of y from its straight-line fit, relative to its range."""
    return np.abs(y - np.polyval(np.polyfit(x, y, 1), x)).max() / np.ptp(y)


def fixed_effect(monkeypatch, values):
    values = np.asarray(values, dtype=float)
    frame = pd.DataFrame(values, index=np.linspace(0, 1, values.shape[0]),
                         columns=np.linspace(0, 10, values.shape[1]))
    monkeypatch.setattr(ale_module, "ale", lambda **kwargs: frame)


def test_curve_of_a_feature_given_by_position(data):
    explainer = explainer_of(lambda X: X[:, 2] ** 2, data, names=["a", "b", "c"])
    explainer.show(feature_id0=2)
    fig = plt.gcf()
    assert plt.get_fignums() == [fig.number]
    assert tuple(fig.get_size_inches()) == (8, 6)
    (ax,) = fig.axes
    (line,) = ax.get_lines()
    grid, effects = explainer.explain("c")
    assert list(line.get_xdata()) == grid and list(line.get_ydata()) == effects
    assert ax.get_title() == "Accumulated Local Effects" and ax.title.get_fontsize() == 15
    assert ax.get_xlabel() == "c" and ax.xaxis.label.get_fontsize() == 12
    assert ax.get_ylabel() == ""


def test_heat_map_puts_feature_zero_along_the_horizontal_axis(data):
    # f = x0 * x1**2: the interaction is linear in x0 and quadratic in x1
    explainer = explainer_of(lambda X: X[:, 0] * X[:, 1] ** 2, data)
    explainer.show("x0", "x1", figsize=(5, 4))
    fig = plt.gcf()
    assert tuple(fig.get_size_inches()) == (5, 4)
    ax = fig.axes[0]
    (image,) = ax.get_images()
    rows, columns, z = explainer.explain("x0", "x1")
    picture = np.asarray(image.get_array())
    np.testing.assert_array_equal(picture, z.T)
    assert image.origin == "lower"
    np.testing.assert_allclose(image.get_extent(), [min(rows), max(rows), min(columns), max(columns)])
    assert image.get_extent()[3] > 9  # the vertical axis spans x1's range
    # along the horizontal axis (top row) the surface is nearly straight in
    # x0, along the vertical axis (right column) it bends with x1 squared
    assert bend(rows, picture[-1, :]) < 0.02
    assert bend(columns, picture[:, -1]) > 0.1
    assert ax.get_xlabel() == "x0" and ax.get_ylabel() == "x1"
    assert ax.get_title() == "Accumulated Local Effects"
    assert image.colorbar is not None and image.colorbar.orientation == "vertical"


@pytest.mark.parametrize(
    "spread, fmt",
    [(0.0037, "%0.4f"), (0.05, "%0.3f"), (0.37, "%0.2f"), (1.0, "%0.2f"), (12.0, "%0.1f"), (3000.0, "%0.0f")],
)
def test_colour_bar_decimals_follow_the_spread(monkeypatch, data, spread, fmt):
    fixed_effect(monkeypatch, [[0.0, spread / 2], [spread, spread / 4]])
    explainer_of(None, data).show("x0", "x1")
    (image,) = plt.gcf().axes[0].get_images()
    assert image.colorbar.formatter.fmt == fmt


def test_flat_surface_prints_no_interaction_and_draws_nothing(monkeypatch, data, capsys):
    fixed_effect(monkeypatch, [[0.3, 0.3], [0.3, 0.3]])
    explainer_of(None, data).show("x0", "x1")
    assert capsys.readouterr().out == "No this interaction effect\n"
    assert plt.get_fignums() == []


def test_surface_with_undefined_entries_is_refused(monkeypatch, data):
    fixed_effect(monkeypatch, [[0.3, np.nan], [0.1, 0.2]])
    with pytest.raises(ValueError, match="not finite"):
        explainer_of(None, data).show("x0", "x1")
    assert plt.get_fignums() == []


@pytest.mark.parametrize(
    "arguments",
    [
        {"feature_name0": "x1", "feature_name1": "x1"},
        {"feature_id0": 1, "feature_id1": 1},
        {"feature_name0": "x1", "feature_id1": 1},
    ],
)
def test_one_feature_twice_prints_once_and_draws_nothing(data, capsys, arguments):
    explainer_of(lambda X: X[:, 0] * X[:, 1], data).show(**arguments)
    assert capsys.readouterr().out == "Two feature names should be different\n"
    assert plt.get_fignums() == []


def test_name_with_a_second_position_draws_that_pair(data):
    explainer_of(lambda X: X[:, 0] * X[:, 2], data).show("x2", feature_id1=0)
    ax = plt.gcf().axes[0]
    assert len(ax.get_images()) == 1
    assert (ax.get_xlabel(), ax.get_ylabel()) == ("x2", "x0")


def test_additive_pair_prints_no_interaction_and_draws_nothing(data, capsys):
    explainer_of(lambda X: X[:, 0] + 10 * X[:, 1], data).show("x0", "x1")
    assert capsys.readouterr().out == "No this interaction effect\n"
    assert plt.get_fignums() == []


def test_without_a_first_feature_show_asks_for_one(data):
    with pytest.raises(ValueError, match="Please specify feature_name0 or feature_id0."):
        explainer_of(lambda X: X[:, 0], data).show()
