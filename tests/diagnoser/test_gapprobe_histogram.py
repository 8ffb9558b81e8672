"""HistogramDetector: bin edges, bin test, merging, support, two-feature search, chart."""

import pathlib
import runpy

import matplotlib.pyplot as plt
import numpy as np
import pytest
from matplotlib.colors import to_rgba
from scipy.stats import percentileofscore
from sklearn.dummy import DummyRegressor
from sklearn.neighbors import KNeighborsRegressor

gapprobe = pytest.importorskip("vantrel.diagnoser.gapprobe")


# The numpy reference is kept once, beside the benchmark that also uses it.
_reference = runpy.run_path(
    str(pathlib.Path(__file__).resolve().parents[2] / "benchmarks" / "numpy_gapprobe.py")
)


@pytest.fixture(scope="module")
def planted():
    """A 1-nearest-neighbour regressor that memorised noise planted where X0 > 0.5."""
    rng = np.random.RandomState(0)
    x = rng.uniform(0, 1, (2000, 3))
    y = np.sin(3 * x[:, 0]) + x[:, 1] + 0.8 * rng.normal(size=2000) * (x[:, 0] > 0.5)
    model = KNeighborsRegressor(n_neighbors=1).fit(x[:1000], y[:1000])
    return model, x[:1000], y[:1000], x[1000:], y[1000:]


def searcher(n_bins=10, min_support=1, threshold=0.0, sign=-1, fidx=(0,)):
    model = DummyRegressor().fit([[0.0]], [0.0])
    d = gapprobe.HistogramDetector(model, n_bins=n_bins, min_support=min_support, threshold=threshold)
    d._sign = sign
    d.fidx = list(fidx)
    return d


@pytest.mark.parametrize(
    "values, n_bins, edges",
    [
        ([1, 2, 3], 10, [0.5, 1.5, 2.5, 3.5]),
        ([1, 2, 4], 10, [0.5, 1.5, 3.0, 5.0]),
        (list(range(10)), 10, np.arange(-0.5, 10, 1.0)),
        (list(range(11)), 10, np.linspace(0, 10, 11)),
        (list(range(100)), 10, np.linspace(0, 99, 11)),
        ([4, 4, 4], 10, []),
    ],
)
def test_bin_edges(values, n_bins, edges):
    d = searcher(n_bins=n_bins, threshold=1e9)
    regions, got = d.fit1d(np.array(values, float), np.zeros(len(values)))
    assert regions == []
    np.testing.assert_array_equal(got, edges)


def test_top_row_counts_in_the_last_equal_width_bin():
    x = np.arange(101.0)
    y = (x >= 90).astype(float)
    d = searcher(threshold=1.0, min_support=11)
    regions, _ = d.fit1d(x, y)
    assert regions == [{"lb1": 90.0, "ub1": 100.0}]
    d.min_support = 12
    assert d.fit1d(x, y)[0] == []


def test_touching_bins_merge_and_separated_bins_stay_apart():
    x = np.arange(100.0)
    y = np.isin(x // 10, [0, 1, 3]).astype(float)
    d = searcher(threshold=1.0)
    regions, edges = d.fit1d(x, y)
    assert regions == [{"lb1": 0.0, "ub1": edges[2]}, {"lb1": edges[3], "ub1": edges[4]}]


def test_per_value_regions_are_clipped_to_the_data_range():
    x = np.repeat([1.0, 2.0, 3.0], 40)
    d = searcher(threshold=1.0)
    assert d.fit1d(x, (x <= 2).astype(float))[0] == [{"lb1": 1.0, "ub1": 2.5}]
    assert d.fit1d(x, (x >= 2).astype(float))[0] == [{"lb1": 1.5, "ub1": 3.0}]


@pytest.mark.parametrize("sign", [-1, 1])
def test_mean_equal_to_threshold_is_detected_and_empty_slice_never(sign):
    d = searcher(threshold=0.5, sign=sign)
    x = np.array([0.0, 1.0, 2.0])
    assert d.evaluate_slice(x, np.full(3, 0.5), 0.0, 1.0) == [{"lb1": 0.0, "ub1": 1.0}]
    assert d.evaluate_slice(x, np.full(3, 0.5), 5.0, 6.0) == []
    assert d.evaluate_slice(x, np.full(3, 0.5), 1.0, 2.0, right=True) == [{"lb1": 1.0, "ub1": 2.0}]
    np.testing.assert_array_equal(d.get_index(x, 1.0, 2.0), [1])
    np.testing.assert_array_equal(d.get_index(x, 1.0, 2.0, right=True), [1, 2])


def test_threshold_must_be_set_before_a_slice_is_tested():
    d = searcher()
    d.threshold = None
    with pytest.raises(TypeError):
        d.evaluate_slice(np.array([0.0]), np.array([1.0]), 0.0, 1.0)


def test_two_feature_mode_keeps_the_callers_first_bounds():
    d = searcher(threshold=1.0, fidx=(0, 1))
    x = np.repeat([1.0, 2.0, 3.0], 5)
    lb1, ub1 = object(), object()
    regions, _ = d.fit1d(x, (x >= 2).astype(float), lb1=lb1, ub1=ub1)
    assert len(regions) == 1
    assert regions[0]["lb1"] is lb1 and regions[0]["ub1"] is ub1
    assert (regions[0]["lb2"], regions[0]["ub2"]) == (1.5, 3.0)
    # lb1 and ub1 are not read by the row selection of two-feature mode
    np.testing.assert_array_equal(d.get_index(x, None, None, 2.0, 3.0), np.arange(5, 10))


def numpy_fit1d(x, y, n_bins, threshold, sign, min_support):
    """The one-feature search in plain numpy, as a reference."""
    found = _reference["np_fit1d"](x, y, n_bins, threshold, sign, min_support)
    return [{"lb1": a, "ub1": b} for a, b in found], _reference["np_edges"](x, n_bins)


@pytest.mark.parametrize("seed", range(6))
def test_native_search_equals_the_numpy_form(seed):
    rng = np.random.RandomState(seed)
    n = 5000
    x = rng.uniform(-3, 3, n) if seed % 2 else rng.randint(0, 8, n).astype(float)
    y = np.sin(x) + rng.normal(scale=0.5, size=n)
    n_bins = [5, 10, 20][seed % 3]
    threshold = float(np.quantile(y, 0.5))
    for sign in (-1, 1):
        d = searcher(n_bins=n_bins, threshold=threshold, sign=sign, min_support=50)
        got, edges = d.fit1d(x, y)
        want, want_edges = numpy_fit1d(x, y, n_bins, threshold, sign, 50)
        np.testing.assert_array_equal(edges, want_edges)
        assert got == want


def test_fit_resolves_names_and_keeps_older_results():
    d = searcher(threshold=-1.0)
    d.feature_names = None
    x = np.column_stack([np.repeat([0.0, 1.0], 20), np.arange(40.0), np.zeros(40)])
    y = np.zeros(40)
    d.fit(x, y, ["X1", "X1"])
    assert d.feature_names == ["X0", "X1", "X2"] and d.fidx == [1]
    assert not hasattr(d, "bins2d") and not hasattr(d, "bin_stats")
    d.fit(x, y, ["X1", "X0", "X2"])
    assert d.fidx == [1, 0, 2] and len(d.bins2d) == 10
    with pytest.raises(ValueError, match="unknown feature name 'X7'"):
        d.fit(x, y, ["X7"])
    assert d.fidx == [1, 0, 2] and d.detected_region == []
    with pytest.raises(ValueError, match="y has 39 values but x has 40 rows"):
        d.fit(x, y[1:], ["X1"])


def test_two_features_with_a_constant_first_feature():
    d = searcher(fidx=(0, 1))
    d.bin_stats = "earlier"
    regions, bins1d, bins2d = d.fit2d(np.column_stack([np.ones(9), np.arange(9.0)]), np.zeros(9))
    assert regions == [] and bins1d.size == 0 and bins2d.size == 0 and d.bin_stats == "earlier"


def test_bin_statistics_and_within_bin_positions():
    # first feature 0, 1, 2 (one bin each); second feature 0..9 in every bin
    x1 = np.repeat([0.0, 1.0, 2.0], 10)
    x2 = np.tile(np.arange(10.0), 3)
    y = ((x1 == 1) & (x2 >= 5)).astype(float) + ((x1 == 2) & (x2 >= 2) & (x2 < 6)).astype(float)
    d = searcher(n_bins=10, threshold=1.0, fidx=(0, 1))
    regions, bins1d, bins2d = d.fit2d(np.column_stack([x1, x2]), y)
    np.testing.assert_array_equal(bins1d, [-0.5, 0.5, 1.5, 2.5])
    assert [(s["lb1"], s["ub1"], s["lb2"], s["ub2"], s["support"]) for s in d.bin_stats] == [
        (0.0, 0.5, 0.0, 9.0, 10), (0.5, 1.5, 0.0, 9.0, 10), (1.5, 2.0, 0.0, 9.0, 10)]
    assert len(bins2d) == 3
    top, inner = regions
    assert (top["lb1"], top["ub1"], top["lb2"], top["ub2"]) == (0.5, 1.5, 4.5, 9.0)
    assert top["ub2q"] == 100.0 and top["lb2q"] == 50.0
    assert (inner["lb2"], inner["ub2"]) == (1.5, 5.5)
    assert inner["lb2q"] == percentileofscore(x2[:10], 1.5, kind="strict") == 20.0
    assert inner["ub2q"] == percentileofscore(x2[:10], 5.5, kind="strict") == 60.0


def test_empty_first_feature_bin():
    x1 = np.concatenate([np.linspace(0, 0.9, 20), np.linspace(3, 4, 20)])
    x = np.column_stack([x1, np.arange(40.0)])
    d = searcher(n_bins=4, threshold=-1.0, fidx=(0, 1))
    _, bins1d, bins2d = d.fit2d(x, np.zeros(40))
    empty = d.bin_stats[1]
    assert empty["support"] == 0 and np.isnan(empty["lb2"]) and np.isnan(empty["ub2"])
    assert bins2d[1] == [bins1d[1], bins1d[2]]
    assert (d.bin_stats[0]["lb1"], d.bin_stats[-1]["ub1"]) == (0.0, 4.0)


def test_planted_overfit_interval_one_feature(planted):
    model, trx, tr_y, tex, te_y = planted
    d = gapprobe.HistogramDetector(model, threshold=0.5)
    table = d.analyze(trx, tr_y, tex, te_y, ["X0"])
    assert len(table) == 1
    assert table["[X0"][0] == pytest.approx(0.5, abs=0.01) and table["X0]"][0] == tex[:, 0].max()
    assert table["train_MSE"][0] == 0.0 and table["Gap"][0] > 1


def test_planted_overfit_interval_two_features(planted):
    model, trx, tr_y, tex, te_y = planted
    d = gapprobe.HistogramDetector(model, threshold=0.5)
    table = d.analyze(trx, tr_y, tex, te_y, ["X0", "X1"])
    assert len(table) >= 3 and (table["[X0"] >= 0.49).all()
    assert list(table["Gap"]) == sorted(table["Gap"], reverse=True)
    assert all({"lb2q", "ub2q"} <= set(r) for r in d.detected_region_stats)


def bar_colours(ax):
    return [p.get_facecolor() for p in ax.patches]


def test_one_feature_chart_colours_the_region_bars(planted):
    model, trx, tr_y, tex, te_y = planted
    d = gapprobe.HistogramDetector(model, threshold=0.5, mode="Underfit")
    d.threshold = 0.5
    d._sign = -1
    d.analyze(trx, tr_y, tex, te_y, ["X0"])
    assert d.global_visualize(figsize=(7, 3), grid=5, plot_response=True) is None
    fig = plt.gcf()
    ax = fig.axes[0]
    assert tuple(fig.get_size_inches()) == (7, 3)
    red, blue = to_rgba("red"), to_rgba("blue")
    assert bar_colours(ax) == [blue] * 5 + [red] * 5
    assert ax.get_ylabel() == "Counts" and ax.get_xlabel() == "X0"
    assert ax.get_title() == "Underfit Regions" and ax.title.get_fontsize() == 15


def test_two_feature_chart_draws_bars_and_region_boxes(planted):
    model, trx, tr_y, tex, te_y = planted
    d = gapprobe.HistogramDetector(model, threshold=0.5)
    d.analyze(trx, tr_y, tex, te_y, ["X0", "X1"])
    d.global_visualize()
    ax = plt.gcf().axes[0]
    boxes = ax.collections
    n_bins = len(d.bins1d) - 1
    assert len(boxes) == n_bins + len(d.detected_region_stats)
    inset = (d.bins1d[-1] - d.bins1d[0]) * 0.005
    for i, box in enumerate(boxes[:n_bins]):
        xs, ys = box.get_paths()[0].vertices.T
        assert xs.min() == pytest.approx(d.bins1d[i] + inset) and xs.max() == pytest.approx(d.bins1d[i + 1] - inset)
        assert ys.max() == d.bin_stats[i]["support"]
        assert tuple(box.get_facecolor()[0]) == to_rgba("blue")
    first = d.detected_region_stats[0]
    b = int(np.digitize((first["lb1"] + first["ub1"]) / 2, d.bins1d[1:-1]))
    ys = boxes[n_bins].get_paths()[0].vertices[:, 1]
    support = d.bin_stats[b]["support"]
    assert ys.min() == pytest.approx(first["lb2q"] * support / 100)
    assert ys.max() == pytest.approx(first["ub2q"] * support / 100)
    assert tuple(boxes[n_bins].get_facecolor()[0]) == to_rgba("red")
    assert ax.get_ylabel() == "" and ax.get_title() == "Overfit Regions"


def test_chart_without_regions_returns_the_message(planted):
    model, trx, tr_y, tex, te_y = planted
    d = gapprobe.HistogramDetector(model, threshold=100.0, mode="Underfit")
    d._sign = -1
    assert d.analyze(trx, tr_y, tex, te_y, ["X0"]) == "No Underfit regions detected."
    before = plt.get_fignums()
    assert d.global_visualize() == "No Underfit regions detected."
    assert plt.get_fignums() == before


class Tracing(gapprobe.HistogramDetector):
    """Overrides the bin test and the row selection, only to watch them being called."""

    def get_index(self, x, lb1, ub1, lb2=None, ub2=None, right=False):
        self.calls.append("get_index")
        return super().get_index(x, lb1, ub1, lb2, ub2, right)

    def evaluate_slice(self, x, y, lb1, ub1, lb2=None, ub2=None, right=False):
        self.calls.append("evaluate_slice")
        return super().evaluate_slice(x, y, lb1, ub1, lb2, ub2, right)


@pytest.mark.parametrize("seed", range(4))
def test_overridden_bin_test_is_called_per_bin_and_agrees(seed):
    rng = np.random.RandomState(seed)
    x = np.round(rng.uniform(0, 4, 3000), seed)  # from 5 distinct values to continuous
    y = np.cos(2 * x) + rng.normal(scale=0.3, size=3000)
    plain = searcher(threshold=0.2, min_support=40)
    traced = Tracing(DummyRegressor().fit([[0.0]], [0.0]), threshold=0.2, min_support=40)
    traced.fidx, traced.calls = [0], []
    got, edges = traced.fit1d(x, y)
    want, want_edges = plain.fit1d(x, y)
    assert got == want and np.array_equal(edges, want_edges)
    n_bins = len(edges) - 1
    assert traced.calls[:2 * n_bins] == ["evaluate_slice", "get_index"] * n_bins
    assert traced.calls[2 * n_bins:] == ["get_index"] * (len(traced.calls) - 2 * n_bins)
    traced.calls = []
    xy = np.column_stack([x, rng.uniform(size=3000)])
    traced.fidx = plain.fidx = [1, 0]
    assert traced.fit2d(xy, y)[0] == plain.fit2d(xy, y)[0]


def test_one_feature_chart_matches_clipped_bounds_to_the_outer_bars():
    d = searcher(threshold=1.0)
    d.feature_names = None
    x = np.repeat([1.0, 2.0, 3.0, 4.0], 40).reshape(-1, 1)
    d.fit(x, (x[:, 0] <= 2).astype(float) + (x[:, 0] == 4), ["X0"])
    assert [(r["lb1"], r["ub1"]) for r in d.detected_region] == [(1.0, 2.5), (3.5, 4.0)]
    d.detected_region_stats = d.detected_region
    d.global_visualize()
    red, blue = to_rgba("red"), to_rgba("blue")
    assert bar_colours(plt.gcf().axes[0]) == [red, red, blue, red]
