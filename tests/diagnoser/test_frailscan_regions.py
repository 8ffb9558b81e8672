"""Region statistics and table (analyze), diagnose, and the drawings of the
base class: the single-region box plot and the region overview."""

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, RegressorMixin

from vantrel.diagnoser.frailscan import BaseSlicing, EnsembleTreeSlicing


class CountingRegressor(RegressorMixin, BaseEstimator):
    """Predicts the first column; refuses to predict zero rows."""

    def __init__(self, log=None):
        self.log = log

    def predict(self, x):
        x = np.asarray(x)
        if len(x) == 0:
            raise AssertionError("asked to predict zero rows")
        if self.log is not None:
            self.log.append(len(x))
        return x[:, 0] * 0.0


class FixedRegions(BaseSlicing):
    """A slicer whose search returns the regions it was given."""

    def __init__(self, estimator, regions, fidx=(0,), rules=None, **kwargs):
        super().__init__(estimator, **kwargs)
        self.regions, self.given_fidx, self.rules = regions, list(fidx), rules

    def fit(self, x, y, fnames):
        self.x, self.y = x, y
        self.feature_names = ["X%d" % j for j in range(x.shape[1])]
        self.fidx = self.given_fidx
        if self.threshold is None:
            self.threshold = 1.0
        self.weak_region = [dict(r) for r in self.regions]
        if self.rules is not None:
            self.rule_list = self.rules


def analyze(slicer, train_x, train_y, test_x, test_y):
    return slicer.analyze(train_x, train_y, test_x, test_y, ["X0"])


def test_region_rows_counts_scores_and_top_closure():
    log = []
    test_x = np.array([[0.0], [1.0], [2.0], [3.0]])
    train_x = np.array([[0.0], [3.0], [3.0], [5.0], [1.5]])
    s = FixedRegions(CountingRegressor(log), [{"lb1": 1.0, "ub1": 3.0, "extra": "kept"}, {"lb1": 0.0, "ub1": 2.0}])
    table = analyze(s, train_x, np.ones(5), test_x, np.array([1.0, 2.0, 3.0, 4.0]))
    top, low = s.weak_region_stats
    # [1, 3] reaches the largest test value: closed, so 3.0 is inside on both sets, 5.0 is not.
    assert (top["#Test"], top["#Train"]) == (3, 3) and top["extra"] == "kept"
    np.testing.assert_array_equal(top["test_MSE All"], [4.0, 9.0, 16.0])
    assert top["test_MSE"] == pytest.approx(29 / 3) and top["train_MSE"] == 1.0
    assert top["Gap"] == top["test_MSE"] - top["train_MSE"]
    # [0, 2) stays open: rows equal to 2.0 are outside.
    assert (low["#Test"], low["#Train"]) == (2, 2)
    # The table prints each upper bound under the bracket that closes it.
    assert list(table.columns) == ["[X0", "X0)", "X0]", "#Test", "#Train", "test_MSE", "train_MSE", "Gap"]
    assert table["X0]"].tolist()[0] == 3.0 and np.isnan(table["X0)"][0])
    assert table["X0)"].tolist()[1] == 2.0 and np.isnan(table["X0]"][1])
    assert table.index.tolist() == [0, 1] and table["#Test"].tolist() == [3, 2]
    assert all(set(r) == {"lb1", "ub1", "extra"} or set(r) == {"lb1", "ub1"} for r in s.weak_region)
    assert log == [3, 3, 2, 2]


def test_second_interval_closes_at_top_of_rows_in_first():
    test_x = np.array([[0.0, 1.0], [0.5, 2.0], [5.0, 9.0]])
    train_x = np.array([[0.2, 2.0], [0.2, 2.5], [5.0, 9.0]])
    region = {"lb1": 0.0, "ub1": 1.0, "lb2": 1.0, "ub2": 2.0}
    s = FixedRegions(CountingRegressor(), [region], fidx=(0, 1))
    table = s.analyze(train_x, np.zeros(3), test_x, np.zeros(3), ["X0", "X1"])
    assert (s.weak_region_stats[0]["#Test"], s.weak_region_stats[0]["#Train"]) == (2, 1)
    assert list(table.columns)[:4] == ["[X0", "X0)", "[X1", "X1]"]


def test_empty_regions_are_never_predicted_and_sort_last():
    test_x = np.array([[0.0], [1.0], [2.0], [3.0], [4.0]])
    test_y = np.array([0.0, 1.0, 2.0, 3.0, 4.0])
    train_x = np.array([[0.5], [1.5], [3.5]])
    regions = [
        {"lb1": 10.0, "ub1": 11.0},  # no row on either side
        {"lb1": 0.0, "ub1": 0.5},    # test rows only: NaN gap
        {"lb1": 0.0, "ub1": 1.0, "tag": "a"},  # gap 0
        {"lb1": 3.0, "ub1": 4.0},    # closed at the largest test value: (9 + 16) / 2 - 0
        {"lb1": 1.0, "ub1": 2.0},    # gap 1 - 0
        {"lb1": 0.0, "ub1": 1.0, "tag": "b"},  # the same gap as "a": keeps its order
    ]
    s = FixedRegions(CountingRegressor(), regions)
    table = analyze(s, train_x, np.zeros(3), test_x, test_y)
    order = [(r["lb1"], r["ub1"], r.get("tag")) for r in s.weak_region_stats]
    assert order == [(3.0, 4.0, None), (1.0, 2.0, None), (0.0, 1.0, "a"), (0.0, 1.0, "b"),
                     (10.0, 11.0, None), (0.0, 0.5, None)]
    empty = s.weak_region_stats[4]
    assert empty["#Test"] == 0 and empty["test_MSE All"] == [] and np.isnan(empty["test_MSE"])
    assert empty["#Train"] == 0 and empty["train_MSE All"] == [] and np.isnan(empty["Gap"])
    assert table["Gap"].iloc[:4].tolist() == [12.5, 1.0, 0.0, 0.0] and table["Gap"].iloc[4:].isna().all()
    keys = ["lb1", "ub1", "#Test", "#Train", "test_MSE", "train_MSE", "Gap"]
    whole = pd.DataFrame(s.weak_region_stats).loc[:, keys].rename(columns={"lb1": "[X0", "ub1": "X0)"})
    # Only [3, 4] reaches the largest test value and is closed.
    whole.insert(2, "X0]", np.where(whole["X0)"] == 4.0, 4.0, np.nan))
    whole["X0)"] = np.where(whole["X0)"] == 4.0, np.nan, whole["X0)"])
    # its columns are the region table's own Series type
    pd.testing.assert_frame_equal(pd.DataFrame(table), whole)


def test_no_region_message_and_threshold_kept():
    s = FixedRegions(CountingRegressor(), [], threshold=None)
    x = np.zeros((3, 1))
    assert analyze(s, x, np.zeros(3), x, np.zeros(3)) == "No weak regions detected."
    assert s.weak_region_stats == []
    assert s.diagnose() == {"threshold": 1.0, "score_name": "MSE", "regions": "No weak regions detected."}


@pytest.mark.parametrize(
    "args, match",
    [
        ((np.zeros((3, 1)), np.zeros(2), np.zeros((3, 1)), np.zeros(3)), "train_x and train_y"),
        ((np.zeros((3, 1)), np.zeros(3), np.zeros((3, 1)), np.zeros(4)), "test_x and test_y"),
        ((np.zeros((3, 1)), np.zeros(3), np.zeros((3, 2)), np.zeros(3)), "columns"),
        ((np.zeros(3), np.zeros(3), np.zeros((3, 1)), np.zeros(3)), "train_x must be a two-dimensional"),
    ],
)
def test_analyze_refuses_mismatched_data(args, match):
    s = FixedRegions(CountingRegressor(), [{"lb1": 0.0, "ub1": 1.0}])
    with pytest.raises(ValueError, match=match):
        s.analyze(*args, ["X0"])


def test_diagnose_returns_the_last_table(uniform_data, stub_regressor):
    from vantrel.diagnoser.frailscan import HistogramSlicing

    d = uniform_data
    s = HistogramSlicing(stub_regressor, min_support=10)
    table = s.analyze(d.train_x, d.train_y, d.test_x, d.test_y, ["X0"])
    out = s.diagnose()
    assert list(out) == ["threshold", "score_name", "regions"]
    assert out["threshold"] == s.threshold and out["score_name"] == "MSE"
    pd.testing.assert_frame_equal(out["regions"], table)
    assert out["regions"] is not table


# ----------------------------------------------------------- single region


@pytest.fixture
def three_regions():
    test_x = np.arange(9.0).reshape(-1, 1)
    regions = [{"lb1": 0.0, "ub1": 3.0}, {"lb1": 3.0, "ub1": 6.0}, {"lb1": 6.0, "ub1": 8.0}]
    s = FixedRegions(CountingRegressor(), regions, score_config={
        "score_name": "FP rate", "greater_is_better": False, "score_func": lambda a, b: (a - b) ** 2})
    train_x = np.array([[1.0], [2.0], [7.0]])
    analyze(s, train_x, np.array([1.0, 1.0, 2.0]), test_x, np.arange(9.0))
    return s


def test_local_visualize_ids(three_regions):
    s = three_regions
    for bad in (3, -1, -4):
        assert s.local_visualize(bad) == "This weak regions id does not exist."
    assert plt.get_fignums() == []
    assert s.local_visualize(0) is None
    fig = plt.gcf()
    assert tuple(fig.get_size_inches()) == (6, 3)
    ax = fig.axes[0]
    assert [t.get_text() for t in ax.get_yticklabels()] == ["Train", "Test"] and ax.get_xlabel() == "FP rate"
    s.local_visualize(region_id=1, figsize=(10, 4))
    assert tuple(plt.gcf().get_size_inches()) == (10, 4)


def test_local_visualize_region_without_training_rows(three_regions):
    s = three_regions
    empty = [k for k, r in enumerate(s.weak_region_stats) if r["#Train"] == 0]
    assert empty
    assert s.local_visualize(empty[0]) is None
    assert len(plt.gcf().axes[0].patches) >= 1


# -------------------------------------------------------- region overview


def test_overview_one_feature_rule_curve_and_labels():
    rules = [
        {"splits": {"f0": {"lb": -np.inf, "ub": 1.5}}, "values": 0.2},
        {"splits": {"f0": {"lb": 1.5, "ub": np.inf}}, "values": 0.9},
    ]
    region = {"lb1": 2.0, "ub1": 4.0, "MSE": 0.9}
    s = FixedRegions(CountingRegressor(), [region], rules=rules)
    test_x = np.arange(5.0).reshape(-1, 1)
    analyze(s, test_x, np.zeros(5), test_x, np.zeros(5))
    assert s.global_visualize(grid=5) is None
    fig = plt.gcf()
    ax_main, ax_bottom = fig.axes
    curve = ax_main.lines[0]
    np.testing.assert_allclose(curve.get_ydata(), [0.2, 0.2, 0.9, 0.9, 0.9])
    assert curve.get_color() == "black"
    np.testing.assert_allclose(ax_main.get_ylim(), (0.095, 1.005))
    threshold = ax_main.lines[1]
    assert threshold.get_color() == "red" and threshold.get_linestyle() == "--"
    label = ax_main.texts[0]
    assert label.get_text() == "0" and label.get_color() == "red"
    np.testing.assert_allclose(label.xy, (2.0 + 0.55 * 2 - 0.04, 0.9 + 0.014))
    assert ax_main.get_title() == "Weak Regions" and ax_main.get_ylabel() == "MSE"
    assert ax_bottom.get_xlabel() == "X0" and len(ax_bottom.patches) == 5
    assert ax_bottom.get_shared_x_axes().joined(ax_bottom, ax_main)


def test_overview_response_curve():
    rules = [{"splits": {"f0": {"lb": -np.inf, "ub": 20.0}}, "values": 2.0},
             {"splits": {"f0": {"lb": 20.0, "ub": np.inf}}, "values": 1.0}]
    s = FixedRegions(CountingRegressor(), [{"lb1": 0.0, "ub1": 20.0, "MSE": 2.0}], rules=rules)
    x = np.arange(40.0).reshape(-1, 1)
    analyze(s, x, np.zeros(40), x, np.sin(np.arange(40.0)))
    s.global_visualize(plot_response=True, figsize=(8, 4))
    fig = plt.gcf()
    assert tuple(fig.get_size_inches()) == (8, 4)
    twin = fig.axes[-1]
    assert twin.get_ylabel() == "Response Value" and twin.lines[0].get_color() == "blue"


def test_overview_marginal_of_a_single_value_column():
    rules = [{"splits": {"f0": {"lb": -np.inf, "ub": np.inf}}, "values": 2.0}]
    s = FixedRegions(CountingRegressor(), [{"lb1": 1.0, "ub1": 1.0, "MSE": 2.0}], rules=rules)
    x = np.ones((40, 1))
    analyze(s, x, np.zeros(40), x, np.arange(40.0))
    with pytest.warns(UserWarning, match="identical low and high ylims"):
        s.global_visualize()
    bars = plt.gcf().axes[1].patches
    assert len(bars) == 1 and bars[0].get_width() == pytest.approx(1.0)


def test_overview_two_features_region_map():
    test_x = np.column_stack([np.linspace(0, 10, 50), np.linspace(0, 10, 50)[::-1]])
    regions = [
        {"lb1": 0.0, "ub1": 5.0, "lb2": 0.0, "ub2": 5.0},
        {"lb1": 4.0, "ub1": 10.0, "lb2": 4.0, "ub2": 10.0},
    ]
    s = FixedRegions(CountingRegressor(), regions, fidx=(0, 1))
    s.analyze(test_x, np.zeros(50), test_x, np.zeros(50), ["X0", "X1"])
    s.global_visualize(grid=100)
    fig = plt.gcf()
    ax_main = fig.axes[0]
    img = ax_main.images[0].get_array()
    assert img.shape == (100, 100)
    assert img.min() == -1
    # The region listed later shows where both overlap; the map's rows run
    # along the second feature from the top.
    assert img[99 - 45, 45] == 2
    assert ax_main.images[0].cmap.name == "Tab20withWhite"
    rgba = ax_main.images[0].cmap(0.0)
    assert rgba[:3] == (1.0, 1.0, 1.0)
    assert [t.get_text() for t in ax_main.texts] == ["0", "1"]
    assert fig.axes[1].get_xlabel() == "X0" and fig.axes[2].get_ylabel() == "X1"


def test_overview_without_regions_draws_nothing():
    s = FixedRegions(CountingRegressor(), [])
    x = np.zeros((3, 1))
    analyze(s, x, np.zeros(3), x, np.zeros(3))
    assert s.global_visualize() == "No weak regions detected." and plt.get_fignums() == []


def numpy_box_rows(x, ref, fidx, r):
    """Rows of x inside region r under the membership rule, decided on ref."""
    c1 = ref[:, fidx[0]]
    top1 = r["ub1"] == c1.max()
    inside = lambda v, lb, ub, top: (v >= lb) & ((v <= ub) if top else (v < ub))
    mask = inside(x[:, fidx[0]], r["lb1"], r["ub1"], top1)
    if len(fidx) > 1:
        first = inside(c1, r["lb1"], r["ub1"], top1)
        top2 = first.any() and r["ub2"] == ref[first, fidx[1]].max()
        mask &= inside(x[:, fidx[1]], r["lb2"], r["ub2"], top2)
    return np.where(mask)[0]


@pytest.mark.parametrize("fnames", [["X0"], ["X0", "X1"], ["X1", "X0"]])
def test_many_regions_count_the_rows_of_the_membership_rule(fnames):
    # Hundreds of cells: the rows of each are found through a sorted index.
    from sklearn.linear_model import LinearRegression

    rng = np.random.default_rng(2)
    x = np.round(rng.uniform(size=(6000, 3)), 2)
    x[rng.integers(0, 6000, 40), 1] = np.nan
    y = x[:, 0] + rng.normal(scale=0.5, size=6000)
    model = LinearRegression().fit(np.nan_to_num(x[:, [0]]), y)
    train, test = slice(0, 3000), slice(3000, None)
    x[test, 1] = np.nan_to_num(x[test, 1], nan=0.5)

    class FirstColumn:
        _estimator_type = "regressor"

        def __sklearn_tags__(self):
            return model.__sklearn_tags__()

        def predict(self, a):
            return model.predict(np.nan_to_num(a[:, [0]]))

    s = EnsembleTreeSlicing(FirstColumn(), min_support=1, threshold=0.0, n_estimators=20)
    table = s.analyze(x[train], y[train], x[test], y[test], fnames)
    assert len(s.weak_region_stats) >= 8
    fidx = s.fidx
    for r in s.weak_region_stats:
        want_test = numpy_box_rows(x[test], x[test], fidx, r)
        want_train = numpy_box_rows(x[train], x[test], fidx, r)
        assert (r["#Test"], r["#Train"]) == (len(want_test), len(want_train))
        if len(want_test):
            assert r["test_MSE"] == s.scoring(y[test][want_test], s.estimator.predict(x[test][want_test])).mean()
    assert list(table["#Test"]) == [r["#Test"] for r in s.weak_region_stats]
