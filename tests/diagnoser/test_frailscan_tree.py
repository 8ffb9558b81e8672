"""Surrogate decision-tree slicer: the leaf walk, the fit and the tree plot."""

import types

import numpy as np
import pytest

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
