"""Surrogate decision-tree slicer: the leaf walk, the fit and the tree plot."""

import types

import numpy as np
import pytest
from sklearn.dummy import DummyRegressor
from sklearn.linear_model import LinearRegression, LogisticRegression

from vantrel.diagnoser import frailscan
from vantrel.diagnoser.frailscan import TreeSlicing

INF = float("inf")


def node_table(feature, threshold, value, counts, left, right):
    return types.SimpleNamespace(
        feature=feature,
        threshold=threshold,
        value=value,
        n_node_samples=counts,
        children_left=left,
        children_right=right,
    )


# Root splits f0 at 5.0; its left child splits f0 again at 2.0; its right
# child splits f1 at 1.5.
DEEP = node_table(
    feature=[0, 0, 1, -2, -2, -2, -2],
    threshold=[5.0, 2.0, 1.5, -2, -2, -2, -2],
    value=[np.array([[v]]) for v in [0.0, 0.0, 0.0, 1.0, 2.0, 3.0, 4.0]],
    counts=[100, 60, 40, 25, 35, 15, 25],
    left=[1, 3, 5, -1, -1, -1, -1],
    right=[2, 4, 6, -1, -1, -1, -1],
)


def bare_slicer(cls=TreeSlicing):
    # The leaf walk reads nothing of the slicer's settings.
    return cls.__new__(cls)


def test_dfs_yields_leaves_depth_first_with_narrowed_boxes():
    walk = bare_slicer().dfs(DEEP, 0, {})
    assert type(walk).__name__ == "generator"
    rules = list(walk)
    assert [r["values"] for r in rules] == [1.0, 2.0, 3.0, 4.0]
    assert [r["counts"] for r in rules] == [25, 35, 15, 25]
    assert rules[0]["splits"] == {"f0": {"ub": 2.0, "lb": -INF}}
    # Left at 5.0, then right at 2.0.
    assert rules[1]["splits"] == {"f0": {"lb": 2.0, "ub": 5.0}}
    assert rules[2]["splits"] == {"f0": {"lb": 5.0, "ub": INF}, "f1": {"ub": 1.5, "lb": -INF}}
    assert list(rules[2]["splits"]["f1"]) == ["ub", "lb"]
    assert list(rules[3]["splits"]["f1"]) == ["lb", "ub"]
    # Boxes of different leaves never share a pair.
    rules[2]["splits"]["f0"]["lb"] = -1.0
    assert rules[3]["splits"]["f0"]["lb"] == 5.0


def test_dfs_is_lazy_and_leaves_the_given_mapping_alone():
    given = {"f0": {"lb": 1.0, "ub": 9.0}}
    walk = bare_slicer().dfs(DEEP, 0, given)
    first = next(walk)
    assert first["splits"] == {"f0": {"lb": 1.0, "ub": 2.0}}
    assert [r["splits"]["f0"] for r in walk] == [
        {"lb": 2.0, "ub": 5.0},
        {"lb": 5.0, "ub": 9.0},
        {"lb": 5.0, "ub": 9.0},
    ]
    assert given == {"f0": {"lb": 1.0, "ub": 9.0}}


def test_dfs_on_a_root_leaf_yields_the_given_mapping_itself():
    table = node_table([-2], [-2.0], [7.5], [12], [-1], [-1])
    given = {}
    (rule,) = list(bare_slicer().dfs(table, 0, given))
    assert rule["splits"] is given
    assert rule == {"splits": {}, "values": 7.5, "counts": 12}


def test_dfs_walks_children_through_an_override():
    visited = []

    class Counting(TreeSlicing):
        def dfs(self, tree, curr_node_idx, rule):
            visited.append(int(curr_node_idx))
            return super().dfs(tree, curr_node_idx, rule)

    rules = list(bare_slicer(Counting).dfs(DEEP, 0, {}))
    assert len(rules) == 4
    assert visited == [0, 1, 3, 4, 2, 5, 6]


def test_dfs_signature_has_no_defaults():
    assert TreeSlicing.dfs.__defaults__ is None
    assert TreeSlicing.fit.__defaults__ is None
    assert TreeSlicing.visualize_tree.__defaults__ == ((14, 6),)
    assert TreeSlicing.__init__.__defaults__ == (None, 1.3, None, 3, 30, None)
    assert TreeSlicing.__mro__[1] is frailscan.BaseSlicing


# Fitting on real surrogates.


@pytest.fixture(scope="module")
def noisy_band():
    # Errors are large where 4 < X1 < 6.
    rng = np.random.default_rng(5)
    x = rng.uniform(0, 10, size=(1500, 3))
    y = x[:, 0] + rng.normal(0, 1, 1500) * (0.5 + 4 * ((x[:, 1] > 4) & (x[:, 1] < 6)))
    model = LinearRegression().fit(x[:700], y[:700])
    return model, x[:700], y[:700], x[700:], y[700:]


@pytest.mark.parametrize(
    "fnames, fidx",
    [(["X1"], [1]), (["X1", "X1"], [1]), (["X1", "X0"], [1, 0]), (["X2", "X1", "X2"], [2, 1])],
)
def test_fit_resolves_distinct_features_in_order(noisy_band, fnames, fidx):
    model, _, _, x, y = noisy_band
    s = TreeSlicing(model, min_support=50)
    s.fit(x, y, fnames)
    assert s.fidx == fidx
    keys = ["lb1", "ub1"] if len(fidx) == 1 else ["lb1", "lb2", "ub1", "ub2"]
    assert all(list(r) == keys + ["MSE", "Support"] for r in s.weak_region)
    for r in s.weak_region:
        for k, j in enumerate(fidx):
            lb, ub = r["lb%d" % (k + 1)], r["ub%d" % (k + 1)]
            assert x[:, j].min() <= lb < ub <= x[:, j].max()
    if len(fidx) == 1:
        assert all("f0" in rule["splits"] for rule in s.rule_list)


@pytest.mark.parametrize("fnames", [[], ["X0", "X1", "X2"]])
def test_fit_refuses_other_than_one_or_two_features(noisy_band, fnames):
    model, _, _, x, y = noisy_band
    s = TreeSlicing(model)
    with pytest.raises(ValueError, match="^Only Support at most two slicing features.$"):
        s.fit(x, y, fnames)
    assert not hasattr(s, "rule_list") and s.threshold is not None


def test_fit_bad_input_is_refused(noisy_band):
    model, _, _, x, y = noisy_band
    s = TreeSlicing(model)
    with pytest.raises(ValueError, match="'X7'"):
        s.fit(x, y, ["X7"])
    s = TreeSlicing(model)
    with pytest.raises(ValueError, match="x has 800 rows but y has 799 values"):
        s.fit(x, y[:-1], ["X1"])
    assert not hasattr(s, "x") and s.threshold is None


def test_regressor_finds_the_band_weakest_first_and_keeps_its_threshold(noisy_band):
    model, _, _, x, y = noisy_band
    s = TreeSlicing(model)
    s.fit(x, y, ["X1"])
    scores = (y - model.predict(x)) ** 2
    np.testing.assert_array_equal(s.scores, scores)
    assert s.threshold == pytest.approx(1.3 * scores.mean())
    assert s.weak_region
    mses = [r["MSE"] for r in s.weak_region]
    assert mses == sorted(mses, reverse=True)
    assert all(m >= s.threshold for m in mses)
    assert all(r["ub1"] > 4 and r["lb1"] < 6 and r["Support"] >= 30 for r in s.weak_region)
    # The leftmost and rightmost leaves reach the data range.
    boxes = [r["splits"]["f0"] for r in s.rule_list]
    assert boxes[0]["lb"] == -INF and boxes[-1]["ub"] == INF
    first = s.threshold
    s.fit(x[:300] * 2, y[:300], ["X0"])
    assert s.threshold == first


def test_a_leaf_at_the_threshold_is_weak():
    x = np.arange(80, dtype=float).reshape(-1, 1)
    y = np.where(x[:, 0] < 40, 2.0, 1.0)  # squared errors 4 and 1 against 0
    model = DummyRegressor(strategy="constant", constant=0.0).fit(x, y)
    s = TreeSlicing(model, threshold=4.0, max_depth=1)
    s.fit(x, y, ["X0"])
    assert [r["values"] for r in s.rule_list] == [4.0, 1.0]
    assert s.weak_region == [{"lb1": 0.0, "ub1": 39.5, "MSE": 4.0, "Support": 40}]


def test_root_alone_spans_the_data_and_only_perfect_fits_are_weak():
    x = np.arange(50, dtype=float).reshape(-1, 1)
    model = DummyRegressor(strategy="constant", constant=1.0).fit(x, np.ones(50))
    s = TreeSlicing(model)
    s.fit(x, np.ones(50), ["X0"])
    assert s.rule_list == [{"splits": {}, "values": 0.0, "counts": 50}]
    assert s.weak_region == [{"lb1": 0.0, "ub1": 49.0, "MSE": 0.0, "Support": 50}]


def two_feature_leaf_on_f1():
    rng = np.random.default_rng(2)
    x = rng.uniform(0, 1, size=(400, 2))
    y = np.where(x[:, 1] > 0.5, 3.0, 0.0)
    model = DummyRegressor(strategy="constant", constant=0.0).fit(x, y)
    return model, x, y


def test_a_leaf_without_bound_on_the_first_feature_spans_its_column():
    model, x, y = two_feature_leaf_on_f1()
    s = TreeSlicing(model, max_depth=1)
    s.fit(x, y, ["X0", "X1"])
    (r,) = s.weak_region
    assert (r["lb1"], r["ub1"]) == (x[:, 0].min(), x[:, 0].max())
    assert r["lb2"] == pytest.approx(0.5, abs=0.02) and r["ub2"] == x[:, 1].max()


@pytest.fixture(scope="module")
def classification():
    rng = np.random.default_rng(9)
    x = rng.normal(size=(1200, 3))
    flip = (x[:, 2] > 0.8) & (rng.uniform(size=1200) < 0.6)
    y = ((x[:, 0] > 0) ^ flip).astype(int)
    model = LogisticRegression().fit(x[:600], y[:600])
    return model, x[:600], y[:600], x[600:], y[600:]


def test_classifier_leaves_are_accuracy_shares_and_lowest_comes_first(classification):
    model, _, _, x, y = classification
    s = TreeSlicing(model)
    assert type(s.tree_estimator).__name__ == "DecisionTreeClassifier"
    s.fit(x, y, ["X2"])
    correct = (model.predict(x) == y).astype(int)
    assert s.threshold == pytest.approx(correct.mean() / 1.3)
    for rule in s.rule_list:
        box = rule["splits"]["f0"]
        inside = (x[:, 2] > box["lb"]) & (x[:, 2] <= box["ub"])
        assert rule["counts"] == inside.sum()
        assert rule["values"] == pytest.approx(correct[inside].mean())
    accs = [r["ACC"] for r in s.weak_region]
    assert accs and accs == sorted(accs)
    assert all(r["lb1"] >= 0.5 for r in s.weak_region)


def test_classifier_right_on_every_row_reports_no_region(classification):
    model, train_x, _, x, _ = classification
    s = TreeSlicing(model)
    table = s.analyze(train_x, model.predict(train_x), x, model.predict(x), ["X0"])
    assert table == "No weak regions detected."
    assert s.rule_list == [] and s.weak_region == []


def test_default_names_stay_after_a_refit_on_other_columns(noisy_band):
    _, _, _, x, y = noisy_band
    model = DummyRegressor().fit(x, y)
    s = TreeSlicing(model)
    s.fit(x, y, ["X0"])
    s.fit(np.hstack([x, x]), y, ["X1"])
    assert s.feature_names == ["X0", "X1", "X2"]
    named = TreeSlicing(model, feature_names=("a", "b", "c"))
    named.fit(x, y, ["b"])
    assert named.feature_names == ["a", "b", "c"] and named.fidx == [1]


def test_analyze_tabulates_the_tree_regions(noisy_band):
    model, train_x, train_y, test_x, test_y = noisy_band
    s = TreeSlicing(model)
    table = s.analyze(train_x, train_y, test_x, test_y, fnames=["X1", "X0"])
    assert list(table.columns[:4]) == ["[X1", "X1)", "[X0", "X0)"]
    assert len(table) == len(s.weak_region)
    assert set(s.weak_region_stats[0]) >= {"MSE", "Support", "Gap"}


def test_visualize_tree_labels_the_slicing_features(noisy_band):
    import matplotlib.pyplot as plt

    model, _, _, x, y = noisy_band
    s = TreeSlicing(model, feature_names=["age", "dose", "weight"], max_depth=2)
    s.fit(x, y, ["weight", "dose"])
    s.visualize_tree(figsize=(9, 4))
    fig = plt.gcf()
    assert tuple(fig.get_size_inches()) == (9, 4)
    texts = " ".join(t.get_text() for t in fig.axes[0].texts)
    assert "dose <=" in texts or "weight <=" in texts
    assert "X0" not in texts and "x[0]" not in texts
