"""EBM interpretation of categorical features given as text: an even grid
over a categorical feature (as the interaction heat map lays one out)
reads each level's block, not the blank between level codes, and the
main effect names its bars by the level names."""

import numpy as np
import pandas as pd
import pytest

from vantrel.workflow import DataSet, Experiment

CLASSES = ["1st", "2nd", "3rd", "crew"]
AGES = ["adult", "child"]


def passenger_frame(n=900, seed=0):
    """Text columns of a passenger list, with a class x age interaction in
    the target (children survive unless they travel third), rows sorted by
    the target as such files often come."""
    rng = np.random.RandomState(seed)
    cls = rng.choice(CLASSES, n, p=[0.2, 0.2, 0.3, 0.3])
    age = rng.choice(AGES, n, p=[0.8, 0.2])
    fare = rng.gamma(2.0, 15.0, n)
    logit = (np.select([cls == "1st", cls == "2nd", cls == "3rd"], [1.0, 0.3, -0.6], -0.3)
             + np.where(age == "child", np.where(cls == "3rd", -1.0, 2.5), 0.0) + 0.02 * (fare - 30))
    survived = (rng.rand(n) < 1 / (1 + np.exp(-logit))).astype(int)
    frame = pd.DataFrame({"class": cls, "age": age, "fare": fare, "survived": survived})
    return frame.sort_values("survived", kind="mergesort").reset_index(drop=True)


@pytest.fixture(scope="module")
def passengers():
    """An experiment with an EBM trained through it on the passenger frame,
    with the class x age and class x fare interactions, interpreted."""
    frame = passenger_frame()
    data = DataSet(frame, name="passengers")
    for name in ("class", "age", "survived"):
        data.set_meta_info(name, "categorical")
    data.data_prepare(target_feature="survived", task_type="Classification")
    data.prepare_splits(test_ratio=0.2, random_state=0)
    exp = Experiment(data)
    exp.model_list = ["ebm"]
    exp.model_config_setting(ebm_interactions=0, ebm_outer_bags=1)
    entry = exp.model_prepare()["ebm"]
    names = list(data.feature_names)
    pairs = [(names.index("class"), names.index("age")), (names.index("class"), names.index("fare"))]
    entry["pipeline"].estimator.set_params(interactions=pairs, max_rounds=300)
    exp.custom_model_dict["ebm"] = entry
    exp.singlerun("ebm")
    exp.register_model(exp.custom_model_dict["ebm"]["pipeline"], name="ebm", _mlflow=False)
    exp.interpret_single("ebm")
    return exp


def _term_of(res, first, second):
    names = res.feature_names
    key = tuple(sorted((names.index(first), names.index(second))))
    return res.interaction_[key]


def _heat_map_grid(res, i, j, points=100):
    """The rows the interaction heat map evaluates: both features evenly
    over their training range, the second from its largest value down."""
    xs = np.linspace(res.min_value_[i], res.max_value_[i], points)
    ys = np.linspace(res.min_value_[j], res.max_value_[j], points)[::-1]
    gx, gy = np.meshgrid(xs, ys)
    grid = np.zeros((points * points, res.n_features_in_))
    grid[:, i], grid[:, j] = gx.ravel(), gy.ravel()
    return grid


@pytest.mark.parametrize("pair", [("class", "age"), ("class", "fare")], ids=["categorical x categorical",
                                                                          "categorical x numeric"])
def test_heat_map_of_a_categorical_interaction_shows_level_blocks(passengers, pair):
    res = passengers.res_inter["ebm"]
    record = _term_of(res, *pair)
    i, j = record["fidx"]
    grid = _heat_map_grid(res, i, j)
    values = np.asarray(record["predict_func"](grid))

    # every grid value of a categorical feature read at the nearest level code
    at_levels = grid.copy()
    for c in (i, j):
        name = res.feature_names[c]
        if passengers.data.meta_info[name]["type"] == "categorical":
            codes = np.unique(res._x_train[:, c])
            assert codes.tolist() == list(range(codes.size))
            at_levels[:, c] = np.clip(np.rint(grid[:, c]), codes[0], codes[-1])
    expected = np.asarray(res.model.eval_terms(at_levels))[:, record["term"]]
    np.testing.assert_allclose(values, expected)
    assert np.count_nonzero(values) >= 0.9 * values.size
    # and those are the model's own scores of the level pairs: each level's
    # block holds entries of that level's row of the term's table (not of
    # the missing or unknown levels), and every level has its block
    model = res.model
    table = np.asarray(model.term_scores_[record["term"]])
    axes = [int(f) for f in model.term_features_[record["term"]]]
    for c in (i, j):
        if passengers.data.meta_info[res.feature_names[c]]["type"] != "categorical":
            continue
        bins = model.bins_[c][0]
        codes = at_levels[:, c]
        assert sorted(np.unique(codes)) == sorted(float(k) for k in bins)
        for level, position in bins.items():
            # the level's row, without the other feature's missing and unknown entries
            scores = np.take(table, position, axis=axes.index(c))[1:-1]
            assert np.isin(values[codes == float(level)], scores).all(), level


def test_grid_values_outside_or_between_codes_take_the_nearest_level(passengers):
    res = passengers.res_inter["ebm"]
    record = _term_of(res, "class", "age")
    i, j = record["fidx"]
    ci = res.feature_names[i] == "class"
    cls, age = (i, j) if ci else (j, i)
    rows = np.zeros((7, res.n_features_in_))
    rows[:, age] = 1.0
    rows[:, cls] = [-4.0, 0.4, 0.6, 1.5, 2.49, 2.51, 9.0]
    nearest = [0.0, 0.0, 1.0, 2.0, 2.0, 3.0, 3.0]  # halfway takes the larger code
    at_levels = rows.copy()
    at_levels[:, cls] = nearest
    np.testing.assert_allclose(record["predict_func"](rows),
                               np.asarray(res.model.eval_terms(at_levels))[:, record["term"]])
    # a missing value is no level: it keeps the model's missing score
    rows[:, cls] = np.nan
    np.testing.assert_allclose(record["predict_func"](rows),
                               np.asarray(res.model.eval_terms(rows))[:, record["term"]])


def test_the_grid_handed_in_is_left_as_it_was(passengers):
    res = passengers.res_inter["ebm"]
    record = _term_of(res, "class", "age")
    grid = _heat_map_grid(res, *record["fidx"], points=10)
    before = grid.copy()
    record["predict_func"](grid)
    np.testing.assert_array_equal(grid, before)


@pytest.mark.parametrize("feature, levels", [("class", CLASSES), ("age", AGES)])
def test_categorical_main_effect_names_its_levels(passengers, feature, levels):
    res = passengers.res_inter["ebm"]
    item = res.main_effect_[feature]
    j = item["fidx"][0]
    assert item["type"] == "categorical"
    assert sorted(item["input_labels"]) == levels
    assert len(item["input_ticks"]) == len(item["values"]) == len(levels)
    # each bar's label is the level of the rows coded by its tick ...
    raw = passengers.data.raw[feature].to_numpy()
    coded = passengers.data.x[:, j]
    for tick, label in zip(item["input_ticks"], item["input_labels"]):
        assert set(raw[coded == tick]) == {label}
    # ... and its height the model's score of that level
    probe = np.zeros((len(levels), res.n_features_in_))
    probe[:, j] = item["input_ticks"]
    np.testing.assert_allclose(item["values"], item["predict_func"](probe))


def test_continuous_main_effect_has_no_level_labels(passengers):
    item = passengers.res_inter["ebm"].main_effect_["fare"]
    assert item["type"] == "continuous"
    assert item["input_ticks"] == [] and item["input_labels"] == []
