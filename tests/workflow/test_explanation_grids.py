"""Partial dependence in the experiment: a categorical feature is evaluated at
its levels, and the grid points are predicted many at a time where the
model's memory by the row is known, with the averages of one model call per
grid point;
permutation importance predicts its permuted copies many at a time where
that pays, with scikit-learn's numbers."""

import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import GradientBoostingRegressor, RandomForestClassifier
from sklearn.inspection import permutation_importance as sklearn_permutation_importance
from sklearn.linear_model import LogisticRegression, Ridge
from sklearn.metrics import get_scorer
from sklearn.neural_network import MLPRegressor

from vantrel._testing.counting import CountedCalls, FedClock, PacedCalls, TickingClock
from vantrel.workflow import DataSet, Experiment, ModelPipeline, stacking
from vantrel.workflow.explanation import (EFFECT_LEVELS, EFFECT_SAMPLE, partial_dependence,
                                          permutation_importance)


# The models are the library's own, their calls counted on their classes
# (CountedCalls): a subclass that counted its own calls would be a model of
# its own, called on no more rows than it was handed whole.
CITIES = 30


def table(rows, seed=0):
    """Two numeric features, a city of 30 levels (the last ones rare: a
    sample of rows misses some) and a target of both kinds."""
    rng = np.random.default_rng(seed)
    weights = 1.0 / np.arange(1, CITIES + 1) ** 2
    city = rng.choice(CITIES, rows, p=weights / weights.sum())
    a, b = rng.normal(size=rows), rng.uniform(0, 10, rows)
    value = a + 0.2 * b + np.sin(city)
    return pd.DataFrame({
        "a": a, "b": b,
        "city": np.array(["c%02d" % k for k in range(CITIES)])[city],
        "value": value + rng.normal(0, 0.1, rows),
        "high": np.where(value > np.median(value), "yes", "no"),
    })


def experiment_on(frame, target, estimator):
    frame = frame.drop(columns=[c for c in ("value", "high") if c != target and c in frame])
    data = DataSet(frame, name="cities")
    data.data_prepare(target_feature=target,
                      task_type="Regression" if target == "value" else "Classification")
    data.prepare_splits(random_state=0)
    experiment = Experiment(data)
    experiment.register_model(ModelPipeline(estimator), name="m")
    experiment.explain_single("m")
    return experiment


@pytest.fixture(scope="module")
def regression():
    return experiment_on(table(3 * EFFECT_SAMPLE), "value",
                         GradientBoostingRegressor(n_estimators=20, max_depth=3, random_state=0))


@pytest.fixture(scope="module")
def classification():
    return experiment_on(table(3 * EFFECT_SAMPLE), "high",
                         RandomForestClassifier(n_estimators=20, max_depth=5, n_jobs=2, random_state=0))


@pytest.fixture
def ticking(monkeypatch):
    """Every model call lasts the same time: stacking pays, and the stacked
    calls double in copies up to a block."""
    monkeypatch.setattr(stacking, "clock", TickingClock())


@pytest.fixture
def fed(monkeypatch):
    """The models' calls take the time they are fed (:class:`PacedCalls`),
    on a clock that nothing else moves."""
    monkeypatch.setattr(stacking, "clock", FedClock())


def city_column(experiment):
    return experiment.data.feature_names.index("city")


@pytest.mark.parametrize("which", ["regression", "classification"])
@pytest.mark.parametrize("features", [("city", None), ("a", "city"), ("city", "b"), ("a", "b")])
def test_a_categorical_feature_is_evaluated_at_every_level(request, ticking, which, features,
                                                           brute_partial_dependence):
    experiment = request.getfixturevalue(which)
    sample = experiment.explanations["m"].meaneffect.X
    city = city_column(experiment)
    # a pair's sample misses rare cities; the grid holds them all the same
    assert np.unique(sample[:, city]).shape[0] < CITIES
    if features[1] is None:
        # one feature averages all rows: every call takes as long,
        # whatever its rows
        sample = experiment.data.x
    result = experiment.meaneffect_explain("m", *features)
    names = experiment.data.feature_names
    for name, grid in zip([f for f in features if f is not None], result["values"]):
        if name == "city":
            np.testing.assert_array_equal(grid, np.arange(CITIES))
        else:
            assert len(grid) == 20
    # the averages are those of the library at the same grid, one call per point
    columns = [names.index(f) for f in features if f is not None]
    expected = brute_partial_dependence(experiment.get_pipeline("m").estimator, sample, columns, result["values"])
    assert result["average"].shape == expected.shape
    np.testing.assert_allclose(result["average"], expected, rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("which", ["regression", "classification"])
def test_a_pair_takes_few_model_calls(request, ticking, which):
    experiment = request.getfixturevalue(which)
    model = type(experiment.get_pipeline("m").estimator)
    # the model's rows decided again, on this clock
    experiment.explanations["m"].feature_rows = None
    experiment.meaneffect_explain("m", "b")
    width = experiment.data.x.shape[1]
    for features, points in [(("a", None), 20), (("a", "b"), 400), (("a", "city"), 20 * CITIES)]:
        with CountedCalls(model) as counted:
            result = experiment.meaneffect_explain("m", *features)
        assert np.prod(result["average"].shape[1:]) == points
        # the first two grid points alone, then calls of as many points as
        # a block holds (the first holding those two again, to check that
        # stacked rows are predicted as they are alone): the library's
        # trees, whose memory by the row is known, are bound by the block
        # alone, which holds every point here (a curve's 20 copies of 3,000
        # rows of 3 features, a pair's 400 or 600 of 1,000)
        most = stacking.copies_per_call((result["averaged_rows"], width))
        assert counted.calls == stacking.stacked_calls(points, most) == 3, features


@pytest.mark.parametrize("estimator", [
    GradientBoostingRegressor(n_estimators=10, max_depth=3, random_state=0),
    LogisticRegression(max_iter=500),
    RandomForestClassifier(n_estimators=10, max_depth=4, random_state=0),
])
@pytest.mark.parametrize("columns", [[0], [1, 2]])
def test_blocks_of_grid_points_give_the_per_point_averages(ticking, estimator, columns, brute_partial_dependence):
    rng = np.random.default_rng(3)
    x = rng.normal(size=(150, 3))
    x[:, 2] = rng.integers(0, 4, 150)
    y = x[:, 0] + x[:, 1] * x[:, 2] + rng.normal(0, 0.1, 150)
    if not hasattr(estimator, "predict_proba"):
        estimator.fit(x, y)
    elif isinstance(estimator, LogisticRegression):
        # three classes: one curve per class
        estimator.fit(x, np.digitize(y, np.quantile(y, [1 / 3, 2 / 3])))
    else:
        estimator.fit(x, y > np.median(y))
    grids = [np.linspace(x[:, c].min(), x[:, c].max(), 7) for c in columns]
    expected = brute_partial_dependence(estimator, x, columns, grids)
    points = int(np.prod([len(g) for g in grids]))
    # one grid point per call; two in the first call (each alone too),
    # three in each call after it; the first two, then calls of twice as
    # many; and as the first call's timing decides
    for per_call, stack, calls in [(1, True, points), (3, True, 3 + -(-(points - 2) // 3)), (3, False, points),
                                   (points, True, stacking.stacked_calls(points, points)), (3, None, None)]:
        with CountedCalls(type(estimator)) as counted:
            got = partial_dependence(estimator, x, columns, grids, block_cells=per_call * x.size, stack=stack)
        if calls is not None:
            assert counted.calls == calls
        np.testing.assert_allclose(got["average"], expected, rtol=1e-12, atol=1e-12)
        for a, b in zip(got["values"], grids):
            np.testing.assert_array_equal(a, b)


@pytest.fixture(scope="module")
def identifiers():
    """A shop of 3,000 levels, most of them rare (an identifier a user set
    categorical), a brand of 60 levels and a number, on 8,000 rows."""
    rng = np.random.default_rng(0)
    rows, shops, brands = 8_000, 3_000, EFFECT_LEVELS + 20
    weights = 1.0 / np.arange(1, shops + 1)
    frame = pd.DataFrame({
        "shop": rng.choice(shops, rows, p=weights / weights.sum()).astype(str),
        "brand": rng.choice(brands, rows).astype(str),
        "a": rng.normal(size=rows),
    })
    frame["value"] = frame["a"] + rng.normal(size=rows)
    experiment = experiment_on(frame, "value", GradientBoostingRegressor(n_estimators=5, random_state=0))
    return experiment, {"shop": np.unique(frame["shop"]).shape[0], "brand": brands}


@pytest.mark.parametrize("features", [("shop", None), ("brand", None), ("shop", "brand"), ("a", "shop")])
def test_many_levels_keep_the_most_frequent(capsys, ticking, identifiers, features):
    experiment, levels = identifiers
    data = experiment.data
    # the model's first curve decides over how many rows its curves are
    # averaged: all of them, for a model whose calls take as long whatever
    # their rows
    experiment.meaneffect_explain("m", "a")
    assert experiment.feature_rows("m") == data.x.shape[0]
    capsys.readouterr()
    with CountedCalls(GradientBoostingRegressor) as counted:
        result = experiment.meaneffect_explain("m", *features)
    out = capsys.readouterr().out
    named = [f for f in features if f is not None]
    for name, grid in zip(named, result["values"]):
        if name == "a":
            assert len(grid) == 20
            continue
        assert len(grid) == EFFECT_LEVELS
        assert list(grid) == sorted(grid)
        counts = np.bincount(data.x[:, data.feature_names.index(name)].astype(int), minlength=levels[name])
        # no level left out is held by more rows than a level kept
        assert counts[np.setdiff1d(np.arange(levels[name]), grid).astype(int)].max() <= counts[grid.astype(int)].min()
        if features[1] is None:
            assert out == ("The partial dependence of %r is shown at the %d most frequent of its %d levels.\n"
                           % (name, EFFECT_LEVELS, levels[name]))
        else:
            assert "%d most frequent of the %d levels of %r" % (EFFECT_LEVELS, levels[name], name) in out
    if features[1] is None:
        # all 8,000 rows once per kept level, not once per level, and the
        # first two levels once more alone (whether the model reads each row
        # on its own): gradient boosting's copies are stacked
        assert sum(counted.rows) == (EFFECT_LEVELS + 2) * data.x.shape[0]


# Calls of permutation importance on 80 rows of 4 features: (a block of
# that many copies, or BLOCK_CELLS where None; stack; the calls made, or
# None where not counted). Of the 21 copies (the rows as they are and 20
# permuted), the first two alone, then one call of all; the first two, then
# blocks of three copies (seven calls); the library's own calls; and as the
# timing of the model's calls decides.
STACKED_CALLS = [(None, True, 3), (3, True, 9), (None, False, 21), (None, None, None)]
# A network's memory by the row is not known: told to stack, it takes no
# more than the 80 rows it is given a call, whatever the block; left to
# decide, it gets the library's own calls, with none to time it.
UNLISTED_CALLS = [(None, True, 21), (3, True, 21), (None, False, 21), (None, None, 21)]


@pytest.mark.parametrize("estimator, scoring, classes, calls", [
    (RandomForestClassifier(n_estimators=10, max_depth=4, random_state=0), "accuracy", 2, STACKED_CALLS),
    (RandomForestClassifier(n_estimators=10, max_depth=4, random_state=0), "roc_auc", 2, STACKED_CALLS),
    (LogisticRegression(max_iter=500), "neg_log_loss", 3, STACKED_CALLS),
    (GradientBoostingRegressor(n_estimators=10, random_state=0), "neg_mean_squared_error", 0, STACKED_CALLS),
    (Ridge(), "r2", 0, STACKED_CALLS),
    (MLPRegressor(hidden_layer_sizes=(8,), max_iter=200, random_state=0), "neg_mean_absolute_error", 0,
     UNLISTED_CALLS),
], ids=["forest accuracy", "forest roc_auc", "logistic", "boosting", "ridge", "network"])
def test_permutation_importance_is_the_librarys_stacked_or_not(ticking, estimator, scoring, classes, calls):
    rng = np.random.default_rng(4)
    x = rng.normal(size=(200, 4))
    y = x[:, 0] + x[:, 1] ** 2 + rng.normal(0, 0.3, 200)
    if classes:
        y = np.digitize(y, np.quantile(y, np.arange(1, classes) / classes))
    with warnings.catch_warnings():
        # a network that has not converged serves as well
        warnings.simplefilter("ignore")
        estimator.fit(x[:120], y[:120])
    scorer = get_scorer(scoring)
    with CountedCalls(type(estimator)) as counted:
        expected = sklearn_permutation_importance(estimator, x[120:], y[120:], scoring=scorer, n_repeats=5,
                                                  random_state=0)
    # the baseline and five permutations of each feature, one call each
    assert counted.calls == 1 + 4 * 5
    for copies, stack, made in calls:
        block_cells = None if copies is None else copies * x[120:].size
        with CountedCalls(type(estimator)) as counted:
            got = permutation_importance(estimator, x[120:], y[120:], scoring=scorer, n_repeats=5, random_state=0,
                                         block_cells=block_cells, stack=stack)
        if made is not None:
            assert counted.calls == made
        if calls is UNLISTED_CALLS:
            assert counted.largest == 80
        np.testing.assert_array_equal(got.importances, expected.importances)
        np.testing.assert_array_equal(got.importances_mean, expected.importances_mean)


@pytest.mark.parametrize("costs, stacked", [(dict(fixed=0.02), True), (dict(per_row=1e-4), False)],
                         ids=["a fixed time a call, as a forest with n_jobs", "a time a row, far above its own"])
def test_permutation_importance_stacks_only_a_model_that_pays_per_call(fed, costs, stacked):
    rng = np.random.default_rng(6)
    x = rng.normal(size=(700, 4))
    y = x[:, 0] + x[:, 1] ** 2 + rng.normal(0, 0.3, 700) > 1
    estimator = RandomForestClassifier(n_estimators=5, max_depth=4, random_state=0).fit(x[:200], y[:200])
    scorer = get_scorer("roc_auc")
    with PacedCalls(RandomForestClassifier, **costs) as paced:
        got = permutation_importance(estimator, x[200:], y[200:], scoring=scorer, n_repeats=5, random_state=0)
    # one call of the rows as they are (the library's first, which scores
    # them), four (two of one copy, two of two) to time the model; then the
    # second copy alone and one call of all, or the library's 21 calls
    assert paced.calls == 5 + (2 if stacked else 21)
    expected = sklearn_permutation_importance(estimator, x[200:], y[200:], scoring=scorer, n_repeats=5,
                                              random_state=0)
    np.testing.assert_array_equal(got.importances, expected.importances)


def test_the_experiments_permutation_importance_takes_few_calls(fed):
    classification = experiment_on(table(600), "high",
                                   RandomForestClassifier(n_estimators=10, max_depth=4, random_state=0))
    pipeline = classification.get_pipeline("m")
    estimator = pipeline.estimator
    test_x, test_y = pipeline.test_data(classification.data)
    # a fixed time a call, as a forest with n_jobs pays
    with PacedCalls(RandomForestClassifier, fixed=0.02) as paced:
        names, values = classification._permutation_importance(pipeline)
    # one call of class probabilities, four to time the model, then the
    # accuracy's calls of predict: the first two copies alone and one call
    # of all
    assert paced.calls == 8
    expected = sklearn_permutation_importance(
        estimator, test_x, test_y, scoring=next(iter(classification.data.scoring.values())), n_repeats=5,
        random_state=0)
    order = [classification.data.feature_names.index(n) for n in names]
    np.testing.assert_array_equal(values, expected.importances_mean[order])


@pytest.mark.parametrize("which", ["regression", "classification"])
def test_the_accumulated_local_effects_of_a_categorical_feature_run_over_every_level(request, which):
    experiment = request.getfixturevalue(which)
    model = type(experiment.get_pipeline("m").estimator)
    grid, effect = experiment.ale_explain("m", "city")
    np.testing.assert_array_equal(grid, np.arange(CITIES))
    assert len(effect) == CITIES and np.all(np.isfinite(effect))
    # a numerical feature keeps its grid of 20 intervals
    assert len(experiment.ale_explain("m", "a")[0]) == 21
    with CountedCalls(model) as counted:
        experiment.ale_explain("m", "city")
    # one row to try the model, then the two ends of every row's interval
    assert counted.calls <= 3


@pytest.mark.parametrize("estimator, target", [
    (Ridge(), lambda y: y),
    (LogisticRegression(max_iter=500), lambda y: np.digitize(y, [-0.5, 0.5])),
    (RandomForestClassifier(n_estimators=10, random_state=0), lambda y: y > 0),
], ids=["regressor", "three classes", "two classes"])
@pytest.mark.parametrize("frame", [False, True], ids=["array", "frame"])
def test_the_reference_averages_are_scikit_learns(estimator, target, frame, brute_partial_dependence):
    # the tests compare partial dependence with the reference, which every
    # supported scikit-learn runs; from 1.6 on scikit-learn takes the grids
    import inspect

    from sklearn.inspection import partial_dependence as sklearn_partial_dependence

    if "custom_values" not in inspect.signature(sklearn_partial_dependence).parameters:
        pytest.skip("this scikit-learn computes partial dependence on its own grids only")
    rng = np.random.default_rng(4)
    x = rng.normal(size=(120, 3))
    rows = pd.DataFrame(x, columns=["a", "b", "c"]) if frame else x
    estimator.fit(rows, target(x[:, 0] + x[:, 1] * x[:, 2]))
    features = ["a", "c"] if frame else [0, 2]
    grids = [np.linspace(-1, 1, 5), np.linspace(0, 2, 4)]
    expected = sklearn_partial_dependence(estimator, rows, features, method="brute", kind="average",
                                          custom_values=dict(zip(features, grids)))["average"]
    np.testing.assert_array_equal(brute_partial_dependence(estimator, rows, features, grids), expected)


@pytest.mark.parametrize("library", ["xgboost", "lightgbm", "interpret"])
def test_boosters_give_the_per_point_averages_and_importances(library, brute_partial_dependence):
    rng = np.random.default_rng(5)
    x = rng.normal(size=(160, 3))
    x[:, 2] = rng.integers(0, 5, 160)
    y = (x[:, 0] + x[:, 2] + rng.normal(0, 0.5, 160)) > 2
    if library == "xgboost":
        from xgboost import XGBClassifier
        estimator = XGBClassifier(n_estimators=20, max_depth=3, n_jobs=1)
    elif library == "lightgbm":
        from lightgbm import LGBMClassifier
        estimator = LGBMClassifier(n_estimators=20, verbose=-1, n_jobs=1)
    else:
        from interpret.glassbox import ExplainableBoostingClassifier
        estimator = ExplainableBoostingClassifier(outer_bags=2, max_rounds=200)
    estimator.fit(x[:100], y[:100])
    grids = [np.linspace(x[:, 0].min(), x[:, 0].max(), 9), np.arange(5.0)]
    expected = brute_partial_dependence(estimator, x, [0, 2], grids)
    got = partial_dependence(estimator, x, [0, 2], grids)
    np.testing.assert_allclose(got["average"], expected, rtol=1e-12, atol=1e-12)
    scorer = get_scorer("accuracy")
    expected = sklearn_permutation_importance(estimator, x[100:], y[100:], scoring=scorer, n_repeats=5,
                                              random_state=0)
    got = permutation_importance(estimator, x[100:], y[100:], scoring=scorer, n_repeats=5, random_state=0)
    np.testing.assert_array_equal(got.importances, expected.importances)
