"""Boosted-tree slicer: booster rules, effect tables, their lookup and grid cells."""

import gc
import weakref

import numpy as np
import pytest
from sklearn.dummy import DummyRegressor
import xgboost
from sklearn.linear_model import LinearRegression, LogisticRegression
from xgboost import XGBRegressor

from vantrel.diagnoser.frailscan import EnsembleTreeSlicing

INF = float("inf")


def bare_slicer(**attrs):
    # These steps read only the attributes the fit would have left.
    s = EnsembleTreeSlicing.__new__(EnsembleTreeSlicing)
    for k, v in attrs.items():
        setattr(s, k, v)
    return s


def f32(v):
    return float(np.float32(v))


@pytest.fixture(scope="module")
def booster_data():
    rng = np.random.default_rng(3)
    # Values exactly representable in 32 bits, so the booster's own float32
    # comparisons and the lookups agree on every row.
    x = rng.uniform(-2, 2, size=(600, 2)).astype(np.float32).astype(np.float64)
    y = np.where(x[:, 0] > 0.5, 2.0, 0.0) + x[:, 1] * (x[:, 0] < 0) + rng.normal(0, 0.1, 600)
    return x, y


@pytest.fixture(scope="module")
def fitted_booster(booster_data):
    x, y = booster_data
    return XGBRegressor(n_estimators=8, max_depth=2, n_jobs=1).fit(x, y)


def test_extract_rules_one_split_tree():
    x = np.arange(100, dtype=float).reshape(-1, 1)
    y = (x[:, 0] >= 50).astype(float)
    s = bare_slicer(tree_estimator=XGBRegressor(n_estimators=1, max_depth=1, n_jobs=1).fit(x, y))
    s.extract_rules()
    assert s.right_inclusive is False and s.split_calibration is True
    left, right = s.all_rules
    split = left["splits"]["f0"]["ub"]
    assert 49 < split <= 50
    assert left["splits"] == {"f0": {"ub": split, "lb": -INF}}
    assert list(left["splits"]["f0"]) == ["ub", "lb"]
    assert right["splits"] == {"f0": {"lb": split, "ub": INF}}
    assert list(right["splits"]["f0"]) == ["lb", "ub"]
    assert set(left) == {"splits", "values"}
    assert left["values"] < right["values"]


def test_extract_rules_skips_trees_without_split():
    x = np.arange(40, dtype=float).reshape(-1, 2)
    s = bare_slicer(tree_estimator=XGBRegressor(n_estimators=3, max_depth=2, n_jobs=1).fit(x, np.ones(20)))
    s.extract_rules()
    assert s.all_rules == []
    assert s.right_inclusive is False and s.split_calibration is True


def test_extract_rules_follows_the_booster_table(fitted_booster):
    s = bare_slicer(tree_estimator=fitted_booster)
    s.extract_rules()
    table = fitted_booster.get_booster().trees_to_dataframe()
    split_trees = set(table.loc[table["Node"] > 0, "Tree"])
    leaves = table[(table["Feature"] == "Leaf") & table["Tree"].isin(split_trees)]
    # One rule per leaf of every tree that splits (the walk orders leaves
    # depth first, the table by node number).
    assert sorted(r["values"] for r in s.all_rules) == pytest.approx(sorted(leaves["Gain"]))
    # Boxes are not shared between leaves.
    s.all_rules[0]["splits"][next(iter(s.all_rules[0]["splits"]))]["lb"] = 123.0
    assert all(
        box["lb"] != 123.0 for r in s.all_rules[1:] for box in r["splits"].values()
    )


def test_effect_lookups_add_up_to_the_booster_margin(fitted_booster, booster_data):
    x, _ = booster_data
    s = bare_slicer(tree_estimator=fitted_booster)
    s.extract_rules()
    s.transform_rules_to_effects()
    items = list(s.main_effect.values()) + list(s.interaction.values())
    total = sum(item["predict_func"](x) for item in items)
    assert total.shape == (len(x), 1)
    margin = fitted_booster.get_booster().predict(xgboost.DMatrix(x), output_margin=True)
    # The base score drops out of differences between rows.
    np.testing.assert_allclose(total[:, 0] - total[0, 0], margin - margin[0], atol=1e-5)


HAND_RULES = [
    {"splits": {"f0": {"ub": 1.0, "lb": -INF}}, "values": 1.0},
    {"splits": {"f0": {"lb": 1.0, "ub": INF}}, "values": 2.0},
    {"splits": {"f0": {"ub": 3.0, "lb": -INF}}, "values": 10.0},
    {"splits": {"f1": {"lb": 0.5, "ub": INF}}, "values": 5.0},
    {"splits": {"f1": {"ub": 0.0, "lb": -INF}, "f0": {"lb": 2.0, "ub": INF}}, "values": 7.0},
]


def hand_effects(rules=HAND_RULES, calibrate=True):
    s = bare_slicer(all_rules=rules, split_calibration=calibrate, right_inclusive=False)
    s.transform_rules_to_effects()
    return s


def test_effect_tables_from_hand_rules():
    s = hand_effects()
    assert list(s.main_effect) == ["f0", "f1"]
    assert list(s.interaction) == ["f0 x f1"]
    assert isinstance(s.max_effect_order, np.integer) and s.max_effect_order == 2
    f0 = s.main_effect["f0"]
    assert list(f0) == ["fidx", "value_table", "split_unique_list", "predict_func"]
    assert f0["fidx"] == [0]
    np.testing.assert_array_equal(f0["split_unique_list"][0], [-INF, 1.0, 3.0, INF])
    np.testing.assert_array_equal(f0["value_table"], [11.0, 12.0, 2.0])
    f1 = s.main_effect["f1"]
    assert f1["fidx"] == [1]
    np.testing.assert_array_equal(f1["value_table"], [0.0, 5.0])
    inter = s.interaction["f0 x f1"]
    assert inter["fidx"] == [0, 1]
    assert inter["split_unique_list"][0].dtype == np.float64
    np.testing.assert_array_equal(inter["value_table"], [[0.0, 0.0], [7.0, 0.0]])
    # The f1 main effect reads input column 1.
    np.testing.assert_array_equal(f1["predict_func"](np.array([[9.0, 0.0], [9.0, 0.5]])), [[0.0], [5.0]])


def test_one_feature_rules_have_no_interaction():
    s = hand_effects(HAND_RULES[:3])
    assert s.max_effect_order == 1 and s.interaction == {} and list(s.main_effect) == ["f0"]


@pytest.mark.parametrize("calibrate, n_edges", [(True, 3), (False, 4)])
def test_bounds_merge_below_float32_precision(calibrate, n_edges):
    rules = [
        {"splits": {"f0": {"ub": 1.0, "lb": -INF}}, "values": 1.0},
        {"splits": {"f0": {"lb": 1.0 + 1e-12, "ub": INF}}, "values": 2.0},
    ]
    s = hand_effects(rules, calibrate)
    assert len(s.main_effect["f0"]["split_unique_list"][0]) == n_edges


def numpy_lookup(inputs, fidx, edges, table, right):
    cells = [np.digitize(inputs[:, f], e[1:-1], right=right) for f, e in zip(fidx, edges)]
    return table[tuple(cells)].reshape(-1, 1)


@pytest.mark.parametrize("right", [False, True])
@pytest.mark.parametrize("n_inner", [3, 5, 200])
def test_predict_func_table_matches_numpy(right, n_inner):
    rng = np.random.default_rng(n_inner)
    inner = np.unique(rng.choice(np.linspace(-2, 2, 401), size=n_inner, replace=False))
    edges = [np.r_[-INF, inner, INF], np.array([-INF, 0.25, INF])]
    table = rng.normal(size=(len(inner) + 1, 2))
    # Values on the edges, between them, outside them, and NaN.
    pool = np.r_[inner, rng.uniform(-3, 3, 50), np.nan]
    inputs = rng.choice(pool, size=(500, 3))
    s = bare_slicer()
    got = s.predict_func_table(inputs, [2, 0], edges, table, right)
    np.testing.assert_array_equal(got, numpy_lookup(inputs, [2, 0], edges, table, right))
    one = s.predict_func_table(
        inputs=inputs[:1], fidx=[2, 0], split_unique_list=edges, value_table=table
    )
    assert one.shape == (1, 1)


def test_lookup_of_values_on_edges():
    edges = [np.array([-INF, 1.0, 2.0, INF])]
    table = np.array([10.0, 20.0, 30.0])
    s = bare_slicer()
    x = np.array([[0.0], [1.0], [1.5], [2.0], [9.0]])
    assert s.predict_func_table(x, [0], edges, table)[:, 0].tolist() == [10, 20, 20, 30, 30]
    assert s.predict_func_table(x, [0], edges, table, True)[:, 0].tolist() == [10, 10, 20, 20, 30]


def test_lookup_refuses_a_missing_column():
    s = bare_slicer()
    with pytest.raises(IndexError):
        s.predict_func_table(np.zeros((3, 1)), [1], [np.array([-INF, 0.0, INF])], np.zeros(2))


def test_get_predict_func_binds_the_item_entries():
    s = hand_effects()
    item = dict(s.main_effect["f0"])
    func = s.get_predict_func(item, right_inclusive=True)
    assert func.__name__ == "wrapper"
    x = np.array([[1.0], [3.0]])
    assert func(inputs=x)[:, 0].tolist() == [11.0, 12.0]
    # Replacing an entry of the dict does not change the lookup; a change
    # inside its arrays does.
    item["value_table"] = np.zeros(3)
    assert func(x)[:, 0].tolist() == [11.0, 12.0]
    s.main_effect["f0"]["value_table"][0] = -1.0
    assert func(x)[:, 0].tolist() == [-1.0, 12.0]
    # The slicer's lookup is found at each call.
    s.predict_func_table = lambda *args: "rebound"
    assert func(x) == "rebound"


def test_slicer_with_lookups_is_collected():
    s = hand_effects()
    ref = weakref.ref(s)
    del s
    gc.collect()
    assert ref() is None


def test_combine_rules_one_feature():
    e = np.array([-INF, 1.0, 2.0, INF])
    x = np.array([[0.0, 9], [1.0, 9], [1.5, 9], [0.5, 9]])
    scores = np.array([1.0, 2.0, 4.0, 3.0])
    s = bare_slicer(
        fidx=[0], x=x, scores=scores, right_inclusive=False,
        main_effect={"f0": {"split_unique_list": [e]}}, interaction={},
    )
    cells = s.combine_rules()
    # The cut at 1.0 lies halfway between the values it separates; the cut at
    # 2.0 has no value above it and stays.
    assert [c["splits"]["f0"] for c in cells] == [
        {"lb": -INF, "ub": 0.75}, {"lb": 0.75, "ub": 2.0}, {"lb": 2.0, "ub": INF},
    ]
    assert [c["counts"] for c in cells] == [2, 2, 0]
    assert cells[0]["values"] == 2.0 and cells[1]["values"] == 3.0
    assert np.isnan(cells[2]["values"])


def test_combine_rules_two_features_matches_numpy():
    rng = np.random.default_rng(1)
    x = rng.normal(size=(3000, 3))
    scores = rng.gamma(2.0, size=3000)
    main = {"f0": {"split_unique_list": [np.array([-INF, -0.5, 0.7, INF])]},
            "f1": {"split_unique_list": [np.array([-INF, 0.1, INF])]}}
    inter = {"f0 x f1": {"split_unique_list": [np.array([-INF, 0.0, INF]), np.array([-INF, 9.0, INF])]}}
    s = bare_slicer(fidx=[2, 0], x=x, scores=scores, right_inclusive=False,
                    main_effect=main, interaction=inter)
    cells = s.combine_rules()
    e0 = np.array([-INF, -0.5, 0.0, 0.7, INF])
    e1 = np.array([-INF, 0.1, 9.0, INF])
    assert len(cells) == 4 * 3
    # The booster's cells: values compared in 32 bits with the cuts.
    c0 = np.digitize(x[:, 2].astype(np.float32).astype(float), e0[1:-1])
    c1 = np.digitize(x[:, 0].astype(np.float32).astype(float), e1[1:-1])
    for k, cell in enumerate(cells):
        a, b = divmod(k, 3)
        box = cell["splits"]
        rows = (c0 == a) & (c1 == b)
        inside = ((box["f0"]["lb"] <= x[:, 2]) & (x[:, 2] < box["f0"]["ub"])
                  & (box["f1"]["lb"] <= x[:, 0]) & (x[:, 0] < box["f1"]["ub"]))
        assert (inside == rows).all()
        assert cell["counts"] == rows.sum()
        if rows.any():
            assert cell["values"] == scores[rows].mean()  # bit for bit
        else:
            assert cell["values"] == 0 and isinstance(cell["values"], int)


def test_combine_rules_interaction_only_cuts_the_main_feature():
    x = np.array([[0.0, 0.0], [1.0, 5.0], [2.0, -5.0]])
    s = bare_slicer(
        fidx=[0, 1], x=x, scores=np.array([1, 0, 1]), right_inclusive=False,
        main_effect={"f0": {"split_unique_list": [np.array([-INF, 1.5, INF])]}},
        interaction={"f0 x f1": {"split_unique_list": [np.array([-INF, 0.5, INF]), np.array([-INF, 1.0, INF])]}},
    )
    cells = s.combine_rules()
    assert [c["splits"]["f1"] for c in cells] == [{"lb": -INF, "ub": INF}] * 3
    assert [c["counts"] for c in cells] == [1, 1, 1]
    assert [c["values"] for c in cells] == [1.0, 0.0, 1.0]


# Fitting on real boosters.


def single_threaded(slicer):
    # The booster's default thread pool spins badly on a busy machine; the
    # results do not depend on it.
    slicer.tree_estimator.set_params(n_jobs=1)
    return slicer


@pytest.fixture(scope="module")
def noisy_band():
    rng = np.random.default_rng(5)
    x = rng.uniform(0, 10, size=(4000, 3))
    noisy = (x[:, 1] > 4) & (x[:, 1] < 6)
    y = x[:, 0] + rng.normal(0, 1, 4000) * (0.5 + 4 * noisy)
    model = LinearRegression().fit(x[:2000], y[:2000])
    return model, x[:2000], y[:2000], x[2000:], y[2000:]


def test_constructor_builds_a_depth_two_booster():
    s = EnsembleTreeSlicing(LinearRegression(), n_estimators=7)
    assert type(s.tree_estimator).__name__ == "XGBRegressor"
    assert s.tree_estimator.get_params()["max_depth"] == 2 and s.n_estimators == 7
    c = EnsembleTreeSlicing(LogisticRegression())
    assert type(c.tree_estimator).__name__ == "XGBClassifier"
    assert c.threshold_ratio == pytest.approx(1 / 1.3)


@pytest.mark.parametrize("fnames", [["X1"], ["X1", "X0"], ["X1", "X0", "X2"]])
def test_fit_keeps_weak_cells_with_support_inside_the_data(noisy_band, fnames):
    model, _, _, x, y = noisy_band
    s = single_threaded(EnsembleTreeSlicing(model, n_estimators=10, min_support=20))
    s.fit(x, y, fnames)
    fidx = s.fidx[:2]
    assert sum(c["counts"] for c in s.rule_list) == len(x)
    assert s.weak_region
    keys = [r["MSE"] for r in s.weak_region]
    assert keys == sorted(keys, reverse=True)
    for r in s.weak_region:
        assert r["MSE"] >= s.threshold and r["Support"] >= 20
        for k, j in enumerate(fidx):
            assert x[:, j].min() <= r["lb%d" % (k + 1)] <= r["ub%d" % (k + 1)] <= x[:, j].max()
        assert ("lb2" in r) == (len(fidx) == 2)
    # The weakest cell lies in the noisy band.
    assert s.weak_region[0]["lb1"] < 6 and s.weak_region[0]["ub1"] > 4


def test_three_names_slice_as_the_first_two(noisy_band):
    model, _, _, x, y = noisy_band
    a = single_threaded(EnsembleTreeSlicing(model, n_estimators=5))
    b = single_threaded(EnsembleTreeSlicing(model, n_estimators=5))
    a.fit(x, y, ["X1", "X0", "X2"])
    b.fit(x, y, ["X1", "X0"])
    assert a.fidx == [1, 0, 2]
    assert a.weak_region == b.weak_region


def test_refit_keeps_the_threshold_and_empty_names_fail(noisy_band):
    model, _, _, x, y = noisy_band
    s = single_threaded(EnsembleTreeSlicing(model, n_estimators=5))
    s.fit(x, y, ["X1"])
    first = s.threshold
    s.fit(x[:500], y[:500] * 3, ["X0"])
    assert s.threshold == first
    with pytest.raises(IndexError):
        s.fit(x, y, [])
    assert s.weak_region == []


def test_constant_scores_give_no_region(noisy_band):
    _, train_x, _, x, _ = noisy_band
    model = DummyRegressor(strategy="constant", constant=2.0).fit(x, np.zeros(len(x)))
    s = single_threaded(EnsembleTreeSlicing(model, n_estimators=5))
    out = s.analyze(train_x, np.full(len(train_x), 2.0), x, np.full(len(x), 2.0), ["X0"])
    assert out == "No weak regions detected."
    assert s.all_rules == [] and s.weak_region == []


def test_classifier_right_on_every_row_gives_no_region():
    rng = np.random.default_rng(4)
    x = rng.normal(size=(300, 2))
    model = LogisticRegression().fit(x, (x[:, 0] > 0).astype(int))
    s = single_threaded(EnsembleTreeSlicing(model))
    out = s.analyze(x, model.predict(x), x, model.predict(x), ["X0", "X1"])
    assert out == "No weak regions detected."
    assert s.weak_region == []


def test_classifier_cells_hold_accuracy_lowest_first():
    rng = np.random.default_rng(9)
    x = rng.normal(size=(3000, 2))
    flip = (x[:, 1] > 0.8) & (rng.uniform(size=3000) < 0.6)
    y = ((x[:, 0] > 0) ^ flip).astype(int)
    model = LogisticRegression().fit(x, y)
    s = single_threaded(EnsembleTreeSlicing(model, n_estimators=10, min_support=20))
    s.fit(x, y, ["X1"])
    accs = [r["ACC"] for r in s.weak_region]
    assert accs and accs == sorted(accs)
    assert all(a <= s.threshold for a in accs)
    assert s.weak_region[0]["ub1"] > 0.8


def test_cells_without_rows_are_no_regions():
    # A pair's cells that hold no row stand in with the value 0, an accuracy
    # below any cut-off: with no least support they must still not be shown.
    rng = np.random.default_rng(4)
    x = np.c_[rng.choice([0.0, 1.0, 2.0], 1500, p=[0.6, 0.05, 0.35]), np.round(rng.normal(size=1500), 1)]
    y = (rng.random(1500) < np.where(x[:, 0] == 1, 0.5, 1 / (1 + np.exp(-4 * x[:, 1])))).astype(int)
    model = LogisticRegression().fit(x, y)
    s = single_threaded(EnsembleTreeSlicing(model, min_support=0))
    table = s.analyze(x, y, x, y, ["X0", "X1"])
    assert not isinstance(table, str)
    assert (table["#Test"] > 0).all() and all(r["Support"] > 0 for r in s.weak_region)
