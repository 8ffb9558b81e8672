"""Drawings of the histogram and density slicers, checked through their artists."""

import matplotlib.pyplot as plt
import numpy as np
import pytest
from matplotlib.colors import to_rgba
from sklearn.base import BaseEstimator, RegressorMixin

from vantrel.diagnoser.frailscan import HDRSlicing, HistogramSlicing, TreeSlicing

RED, BLUE = to_rgba("red"), to_rgba("blue")


class FirstColumnError(RegressorMixin, BaseEstimator):
    """Predicts 0, so the squared error of a row is its target squared."""

    def predict(self, x):
        return np.zeros(len(x))


def one_feature_slicer(cls, weak_bins):
    """100 rows at 0..99; the rows of the given equal-width bins have error 4."""
    x = np.arange(100.0).reshape(-1, 1)
    y = np.where(np.isin(np.minimum(x[:, 0] // 9.9, 9), weak_bins), 2.0, 0.0)
    s = cls(FirstColumnError(), threshold=1.0, min_support=5)
    s.analyze(x, y, x, y, ["X0"])
    return s


def test_histogram_one_feature_bars():
    s = one_feature_slicer(HistogramSlicing, [3, 4, 5])
    assert len(s.weak_region_stats) == 1
    assert s.global_visualize(figsize=(8, 3), grid=5, plot_response=True) is None
    fig = plt.gcf()
    assert tuple(fig.get_size_inches()) == (8, 3)
    ax = fig.axes[0]
    colours = [p.get_facecolor() for p in ax.patches]
    assert colours == [BLUE] * 3 + [RED] * 3 + [BLUE] * 4
    assert [p.get_height() for p in ax.patches] == np.histogram(np.arange(100.0), bins=s.bins1d)[0].tolist()
    assert ax.get_ylabel() == "Counts" and ax.get_xlabel() == "X0" and ax.get_title() == "Weak Regions"


def test_histogram_region_from_first_per_value_bin():
    x = np.repeat([1.0, 2.0, 3.0], 10).reshape(-1, 1)
    y = np.where(x[:, 0] == 1.0, 2.0, 0.0)
    s = HistogramSlicing(FirstColumnError(), threshold=1.0, min_support=5)
    s.analyze(x, y, x, y, ["X0"])
    assert s.weak_region_stats[0]["lb1"] == 1.0
    s.global_visualize()
    assert [p.get_facecolor() for p in plt.gca().patches] == [RED, BLUE, BLUE]


def two_feature_slicer(cls):
    rng = np.random.default_rng(0)
    x = rng.uniform(size=(2000, 2))
    y = np.where((x[:, 0] > 0.5) & (x[:, 1] < 0.25), 2.0, 0.0)
    s = cls(FirstColumnError(), threshold=1.0, min_support=5, n_bins=4)
    s.analyze(x, y, x, y, ["X0", "X1"])
    return s


@pytest.mark.parametrize("cls, edges", [(HistogramSlicing, "bins1d"), (HDRSlicing, "bins")])
def test_two_feature_support_bars(cls, edges):
    s = two_feature_slicer(cls)
    assert s.global_visualize() is None
    ax = plt.gca()
    blue = [c for c in ax.collections if tuple(c.get_facecolor()[0]) == BLUE]
    red = [c for c in ax.collections if tuple(c.get_facecolor()[0]) == RED]
    assert len(blue) == 4 and len(red) == len(s.weak_region_stats) >= 2
    e = getattr(s, edges)
    gap = (e.max() - e.min()) * 0.005
    for i, bar in enumerate(blue):
        verts = bar.get_paths()[0].vertices
        assert verts[:, 1].max() == pytest.approx(s.bin_stats[i]["support"])
        assert verts[:, 0].min() == pytest.approx(e[i] + gap)
    for r, patch in zip(s.weak_region_stats, red):
        support = s.bin_stats[int(np.digitize((r["lb1"] + r["ub1"]) / 2, e[1:-1]))]["support"]
        ys = patch.get_paths()[0].vertices[:, 1]
        assert ys.min() == pytest.approx(r["lb2q"] * support / 100)
        assert ys.max() == pytest.approx(r["ub2q"] * support / 100)
    assert ax.get_xlabel() == "X0" and ax.get_ylabel() == ""


def test_density_one_feature_curve_and_bands():
    s = one_feature_slicer(HDRSlicing, [0, 9])
    n = len(s.weak_region_stats)
    assert n >= 1
    s.global_visualize(grid=50)
    ax = plt.gca()
    (curve,) = ax.lines
    assert len(curve.get_xdata()) == 50 and curve.get_xdata()[0] == 0 and curve.get_xdata()[-1] == 99
    floor = curve.get_ydata().min()
    assert len(ax.collections) == n
    for band, r in zip(ax.collections, s.weak_region_stats):
        verts = band.get_paths()[0].vertices
        assert tuple(band.get_facecolor()[0]) == RED
        assert verts[:, 1].min() == pytest.approx(floor)
        assert verts[:, 0].min() == pytest.approx(r["lb1"]) and verts[:, 0].max() == pytest.approx(r["ub1"])
    assert ax.get_ylabel() == "Density" and ax.get_title() == "Weak Regions"


@pytest.mark.parametrize("cls", [HistogramSlicing, HDRSlicing])
def test_no_regions_no_figure(cls):
    x = np.arange(100.0).reshape(-1, 1)
    s = cls(FirstColumnError(), threshold=1.0)
    assert s.analyze(x, np.zeros(100), x, np.zeros(100), ["X0"]) == "No weak regions detected."
    assert s.global_visualize() == "No weak regions detected." and plt.get_fignums() == []


@pytest.mark.parametrize("second", [np.full(80, 2.0), 2.0 + np.arange(80) % 3 * np.spacing(2.0)],
                         ids=["one value", "values equal to rounding"])
def test_density_strip_of_a_feature_of_one_value_is_one_bar(second):
    x = np.column_stack([np.linspace(0, 1, 80), second])
    y = np.where(x[:, 0] > 0.5, 2.0, 0.0)
    s = TreeSlicing(FirstColumnError(), threshold=1.0, min_support=10)
    s.analyze(x, y, x, y, ["X0", "X1"])
    s.global_visualize()
    left = plt.gcf().axes[2]
    assert len(left.patches) == 1 and left.patches[0].get_height() == pytest.approx(1.0)
