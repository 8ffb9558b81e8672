"""TreeDetector: leaf walk, region search, and the base region chart it draws."""

import types

import matplotlib.pyplot as plt
import numpy as np
import pytest
from matplotlib.colors import to_rgba
from sklearn.neighbors import KNeighborsRegressor
from sklearn.tree import DecisionTreeRegressor

gapprobe = pytest.importorskip("vantrel.diagnoser.gapprobe")

INF = float("inf")


@pytest.fixture(scope="module")
def planted():
    """A 1-nearest-neighbour regressor that memorised noise planted where X0 > 0.5."""
    rng = np.random.RandomState(0)
    x = rng.uniform(0, 1, (2000, 3))
    y = np.sin(3 * x[:, 0]) + x[:, 1] + 0.8 * rng.normal(size=2000) * (x[:, 0] > 0.5)
    model = KNeighborsRegressor(n_neighbors=1).fit(x[:1000], y[:1000])
    return model, x[:1000], y[:1000], x[1000:], y[1000:]


def node_table():
    """root splits f0 at 2; its left child splits f1 at 5; its right child f0 at 4."""
    return types.SimpleNamespace(
        feature=np.array([0, 1, -2, -2, 0, -2, -2]),
        threshold=np.array([2.0, 5.0, -2, -2, 4.0, -2, -2]),
        children_left=np.array([1, 2, -1, -1, 5, -1, -1]),
        children_right=np.array([4, 3, -1, -1, 6, -1, -1]),
        value=np.array([[[0.0]], [[0.0]], [[1.0]], [[2.0]], [[0.0]], [[3.0]], [[4.0]]]),
        n_node_samples=np.array([40, 20, 10, 10, 20, 12, 8]),
    )


def test_dfs_yields_leaves_left_first_with_their_boxes():
    d = gapprobe.TreeDetector(DecisionTreeRegressor())
    walk = d.dfs(node_table(), 0, {})
    assert iter(walk) is walk
    rules = list(walk)
    assert [r["values"] for r in rules] == [1.0, 2.0, 3.0, 4.0]
    assert [r["counts"] for r in rules] == [10, 10, 12, 8]
    assert rules[0]["splits"] == {"f0": {"ub": 2.0, "lb": -INF}, "f1": {"ub": 5.0, "lb": -INF}}
    assert rules[1]["splits"] == {"f0": {"ub": 2.0, "lb": -INF}, "f1": {"lb": 5.0, "ub": INF}}
    assert rules[2]["splits"] == {"f0": {"lb": 2.0, "ub": 4.0}}
    assert rules[3]["splits"] == {"f0": {"lb": 4.0, "ub": INF}}
    assert list(rules[0]["splits"]["f0"]) == ["ub", "lb"]


def test_dfs_leaves_the_given_rule_alone_and_walks_children_through_the_override():
    calls = []

    class Counting(gapprobe.TreeDetector):
        def dfs(self, tree, curr_node_idx, rule):
            calls.append(int(curr_node_idx))
            return super().dfs(tree, curr_node_idx, rule)

    start = {"f0": {"lb": 1.0, "ub": 3.0}}
    rules = list(Counting(DecisionTreeRegressor()).dfs(node_table(), 0, start))
    assert calls == [0, 1, 2, 3, 4, 5, 6]
    assert start == {"f0": {"lb": 1.0, "ub": 3.0}}
    assert rules[2]["splits"]["f0"] == {"lb": 2.0, "ub": 3.0}


def searcher(threshold=0.5, **kw):
    d = gapprobe.TreeDetector(KNeighborsRegressor(), threshold=threshold, **kw)
    return d


def test_single_leaf_region_spans_the_data_and_is_drawn():
    rng = np.random.RandomState(1)
    x = rng.uniform(size=(59, 2))
    y = np.ones(59)
    d = searcher(threshold=0.5)
    d.fit(x, y, ["X1"])
    assert d.rule_list == [{"splits": {}, "values": 1.0, "counts": 59}]
    assert d.detected_region == [{"lb1": x[:, 1].min(), "ub1": x[:, 1].max(), "MSE": 1.0, "Support": 59}]
    d.fit(x, y, ["X1", "X0"])
    assert d.detected_region[0]["lb2"] == x[:, 0].min() and d.detected_region[0]["ub2"] == x[:, 0].max()
    # the chart of a one-leaf tree: the leaf covers the whole feature
    d.fit(x, y, ["X1"])
    d.detected_region_stats = [dict(d.detected_region[0])]
    with pytest.warns(UserWarning, match="identical low and high ylims"):  # a flat curve
        d.global_visualize(grid=7)
    main = plt.gcf().axes[0]
    np.testing.assert_array_equal(main.lines[0].get_ydata(), np.ones(7))


@pytest.mark.parametrize(
    "fnames, fidx",
    [(["X0", "X0"], [0]), (["X2", "X0"], [2, 0]), (["X1", "X2", "X1"], [1, 2])],
)
def test_slicing_features_in_order_of_first_mention(fnames, fidx):
    x = np.random.RandomState(0).uniform(size=(100, 3))
    d = searcher()
    d.fit(x, x[:, 0], fnames)
    assert d.fidx == fidx and d.feature_names == ["X0", "X1", "X2"]


@pytest.mark.parametrize("fnames", [[], ["X0", "X1", "X2"]])
def test_more_than_two_features_are_refused(fnames):
    x = np.zeros((40, 3))
    d = searcher()
    with pytest.raises(ValueError, match="^Only Support at most two slicing features.$"):
        d.fit(x, np.zeros(40), fnames)
    assert not hasattr(d, "rule_list")


def test_underfit_regions_sorted_smallest_gap_first():
    x = np.arange(120.0).reshape(-1, 1)
    y = np.repeat([-3.0, 0.0, -1.0, -2.0], 30)
    d = gapprobe.TreeDetector(KNeighborsRegressor(), mode="Underfit", threshold=-0.5, min_support=30)
    assert d._sign == 1
    d.fit(x, y, ["X0"])
    assert [r["MSE"] for r in d.detected_region] == [-3.0, -2.0, -1.0]
    assert d.detected_region[0]["lb1"] == 0.0 and d.detected_region[1]["ub1"] == 119.0


def test_planted_overfit_interval(planted):
    model, trx, tr_y, tex, te_y = planted
    d = gapprobe.TreeDetector(model, threshold=0.5)
    table = d.analyze(trx, tr_y, tex, te_y, ["X0"])
    assert (table["[X0"] >= 0.48).all() and table["X0]"].max() == tex[:, 0].max()
    assert table["[X0"].min() == pytest.approx(0.5, abs=0.02)
    assert all(np.isfinite(r["lb1"]) and np.isfinite(r["ub1"]) for r in d.detected_region)
    table2 = d.analyze(trx, tr_y, tex, te_y, ["X0", "X1"])
    assert (table2["[X0"] >= 0.48).all() and d.threshold == 0.5


def test_one_feature_chart(planted):
    model, trx, tr_y, tex, te_y = planted
    d = gapprobe.TreeDetector(model, threshold=0.5)
    d.analyze(trx, tr_y, tex, te_y, ["X0"])
    d.global_visualize(grid=200, plot_response=True)
    fig = plt.gcf()
    main, strip, twin = fig.axes
    xs, ys = main.lines[0].get_data()
    assert len(xs) == 200 and xs[0] == tex[:, 0].min() and xs[-1] == tex[:, 0].max()
    for rule in d.rule_list:
        f0 = rule["splits"]["f0"]
        inside = (xs >= f0["lb"]) & (xs < f0["ub"])
        assert np.all(ys[inside] == rule["values"])
    assert main.lines[1].get_ydata()[0] == 0.5 and main.lines[1].get_color() == "red"
    assert main.get_ylabel() == "MSE Gap" and main.get_title() == "Overfit Regions"
    labels = [t.get_text() for t in main.texts]
    assert labels == [str(k) for k in range(len(d.detected_region_stats))]
    first = d.detected_region_stats[0]
    span = tex[:, 0].max() - tex[:, 0].min()
    assert main.texts[0].xy[0] == pytest.approx(first["lb1"] + 0.6 * (first["ub1"] - first["lb1"]) - 0.01 * span)
    assert to_rgba(main.texts[0].get_color()) == to_rgba("red")
    assert strip.get_xlabel() == "X0" and len(strip.patches) == 10
    assert twin.get_ylabel() == "Response Value" and twin.lines[0].get_color() == "blue"


def test_two_feature_chart_region_map(planted):
    model, trx, tr_y, tex, te_y = planted
    d = gapprobe.TreeDetector(model, threshold=0.5)
    d.analyze(trx, tr_y, tex, te_y, ["X0", "X1"])
    d.global_visualize(grid=100, plot_response=True)
    main, bottom, left = plt.gcf().axes
    img = main.images[0].get_array()
    cells = np.asarray(img)[::-1, :].T  # back to [first feature, second feature]
    assert cells.shape == (100, 100)
    gx = np.linspace(tex[:, 0].min(), tex[:, 0].max(), 100)
    first = d.detected_region_stats[0]
    inside = (gx >= first["lb1"]) & ((gx <= first["ub1"]) if first["ub1"] == tex[:, 0].max() else (gx < first["ub1"]))
    assert set(np.unique(cells[inside])) - {1.0} <= set(range(2, len(d.detected_region_stats) + 1))
    assert (cells[gx < 0.48] == 0).all()
    cmap = main.images[0].get_cmap()
    assert cmap.name == "Tab20withWhite" and cmap(0.0)[:3] == (1.0, 1.0, 1.0)
    assert main.get_title() == "Overfit Regions"
    assert bottom.get_xlabel() == "X0" and left.get_ylabel() == "X1"
    assert [t.get_text() for t in main.texts] == [str(k) for k in range(len(d.detected_region_stats))]


@pytest.mark.parametrize("second", [np.full(80, 2.0), 2.0 + np.arange(80) % 3 * np.spacing(2.0)],
                         ids=["one value", "values equal to rounding"])
def test_density_strip_of_a_single_valued_feature(second):
    x = np.column_stack([np.linspace(0, 1, 80), second])
    d = gapprobe.TreeDetector(KNeighborsRegressor(), threshold=0.0, min_support=10)
    d.fit(x, np.where(x[:, 0] > 0.5, 1.0, 0.0), ["X0", "X1"])
    d.detected_region_stats = [dict(r) for r in d.detected_region]
    d.global_visualize(grid=20)
    left = plt.gcf().axes[2]
    assert len(left.patches) == 1 and left.patches[0].get_height() == pytest.approx(1.0)


def test_chart_without_regions(planted):
    model, trx, tr_y, tex, te_y = planted
    d = gapprobe.TreeDetector(model, threshold=1e6)
    assert d.analyze(trx, tr_y, tex, te_y, ["X0"]) == "No Overfit regions detected."
    before = plt.get_fignums()
    assert d.global_visualize() == "No Overfit regions detected."
    assert plt.get_fignums() == before


def test_regions_narrower_than_a_grid_step():
    x = np.column_stack([np.linspace(0, 10, 50), np.linspace(0, 10, 50)])
    d = gapprobe.TreeDetector(KNeighborsRegressor(), threshold=0.0)
    d.fit(x, np.zeros(50), ["X0", "X1"])
    d.detected_region_stats = [{"lb1": 0.0, "ub1": 10.0, "lb2": 0.0, "ub2": 5.0},
                               {"lb1": 2.01, "ub1": 2.02, "lb2": 0.0, "ub2": 10.0}]
    d.global_visualize(grid=11)
    main = plt.gcf().axes[0]
    cells = np.asarray(main.images[0].get_array())[::-1, :].T
    assert set(np.unique(cells)) == {0.0, 1.0}  # the narrow region paints nothing ...
    assert [t.get_text() for t in main.texts] == ["0"]  # ... and has no cell to carry its number
    # one feature: a narrow rule leaves the curve, while a region label is drawn regardless
    d.fit(x, np.zeros(50), ["X0"])
    d.rule_list = [{"splits": {"f0": {"lb": -INF, "ub": INF}}, "values": 1.0},
                   {"splits": {"f0": {"lb": 2.01, "ub": 2.02}}, "values": 5.0}]
    d.detected_region_stats = [{"lb1": 2.01, "ub1": 2.02, "MSE": 5.0}]
    with pytest.warns(UserWarning, match="identical low and high ylims"):  # the curve stays flat
        d.global_visualize(grid=11)
    main = plt.gcf().axes[0]
    assert np.all(main.lines[0].get_ydata() == 1.0) and [t.get_text() for t in main.texts] == ["0"]
