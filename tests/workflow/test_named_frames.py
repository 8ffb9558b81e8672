"""Models fitted on a frame named by the prepared features read frames of
those names wherever the experiment calls them: no analysis warns that an
array has no feature names, a pipeline whose column transformer chooses
its columns by name is registered, and every score is scikit-learn's on
the same rows."""

import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn import metrics
from sklearn.base import BaseEstimator, RegressorMixin, is_classifier, is_regressor
from sklearn.compose import make_column_transformer
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor
from sklearn.inspection import permutation_importance as sklearn_permutation_importance
from sklearn.linear_model import LogisticRegression, Ridge
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder
from sklearn.utils import check_array

from vantrel.workflow import DataSet, Experiment

pytestmark = pytest.mark.filterwarnings("error:X does not have valid feature names:UserWarning")


def cars(rows=300, seed=0):
    """Cars of three origins, named by text, and their fuel economy."""
    rng = np.random.default_rng(seed)
    origin = rng.choice(["USA", "Europe", "Japan"], rows)
    horsepower = rng.normal(100, 30, rows)
    weight = horsepower * 25 + rng.normal(0, 300, rows)
    year = rng.integers(70, 83, rows)
    mpg = (50 - 0.1 * horsepower - 0.004 * weight + 0.5 * (year - 70) + np.where(origin == "USA", -3, 1)
           + rng.normal(0, 2, rows))
    return pd.DataFrame({"Horsepower": horsepower, "Weight": weight, "Year": year, "Origin": origin,
                         "mpg": mpg, "thrifty": np.where(mpg > np.median(mpg), "yes", "no")})


def prepared(task):
    target, other = ("mpg", "thrifty") if task == "Regression" else ("thrifty", "mpg")
    data = DataSet(cars().drop(columns=[other]), name="cars")
    data.data_prepare(target_feature=target, task_type=task)
    data.preprocessing("minmax")
    data.prepare_splits(0.2, 5, 0)
    return data


def by_name(final):
    # the way scikit-learn's examples build them: the levels one-hot by
    # the column's name, the rest passed through
    return make_pipeline(make_column_transformer((OneHotEncoder(handle_unknown="ignore"), ["Origin"]),
                                                 remainder="passthrough"), final)


MODELS = {
    "named-frame forest": ("Regression", lambda: RandomForestRegressor(30, random_state=0)),
    "by-name pipeline": ("Regression", lambda: by_name(Ridge())),
    "named-frame forest classifier": ("Classification", lambda: RandomForestClassifier(30, random_state=0)),
    "by-name pipeline classifier": ("Classification", lambda: by_name(LogisticRegression(max_iter=1000))),
}


def frame(data, x):
    return pd.DataFrame(x, columns=data.feature_names)


@pytest.fixture(scope="module", params=list(MODELS))
def named(request):
    task, make = MODELS[request.param]
    data = prepared(task)
    model = make().fit(frame(data, data.train_x), data.train_y)
    experiment = Experiment(data)
    pipeline = experiment.register_model(model, name="m")
    assert pipeline.estimator is model
    return experiment, model


def test_accuracy_and_the_board_are_the_librarys_on_frames(named):
    experiment, model = named
    data = experiment.data
    test = frame(data, data.test_x)
    scores = dict(zip(["Split"] + experiment.get_accuracy("m").get_metric(),
                      experiment.get_accuracy("m").get_scoring()[1]))
    if is_regressor(model):
        assert scores["MSE"] == pytest.approx(metrics.mean_squared_error(data.test_y, model.predict(test)), abs=1e-6)
    else:
        assert scores["AUC"] == pytest.approx(metrics.roc_auc_score(data.test_y, model.predict_proba(test)[:, 1]),
                                              abs=1e-6)
    metric = next(iter(data.scoring))
    board = experiment.get_Regboard(metric)
    assert board.shape[0] == 1 and "Note" not in board


def test_partial_dependence_and_permutation_importance_are_the_librarys_on_frames(named, brute_partial_dependence):
    experiment, model = named
    data = experiment.data
    sample = experiment.effect_rows()
    for features in (["Horsepower"], ["Origin", "Weight"]):
        got = experiment.meaneffect_explain("m", *features)
        expected = brute_partial_dependence(model, frame(data, sample), features, got["values"])
        np.testing.assert_allclose(got["average"], expected, rtol=1e-10, atol=1e-12)
    names, values = experiment.permutation_vi("m")
    pipeline = experiment.get_pipeline("m")
    test_x, test_y = pipeline.test_data(data)
    expected = sklearn_permutation_importance(model, frame(data, test_x), test_y,
                                              scoring=next(iter(data.scoring.values())), n_repeats=5,
                                              random_state=0)
    order = [data.feature_names.index(n) for n in names]
    np.testing.assert_allclose(values, expected.importances_mean[order], rtol=1e-12, atol=1e-12)
    assert len(experiment.ale_explain("m", "Horsepower")[0]) > 2


def test_weak_spots_and_the_diagnostics_read_frames(named):
    experiment, model = named
    data = experiment.data
    test = frame(data, data.test_x)
    weak = experiment.frailscan("m", fidx1="Horsepower", method="histogram", min_support=5)
    assert weak is not None
    experiment.overfitting_detection("m", fidx1="Weight", method="tree", min_support=5)
    residual = experiment.get_residual("Weight", "m")
    if is_regressor(model):
        np.testing.assert_allclose(residual["residual"], data.test_y - model.predict(test))
    else:
        np.testing.assert_allclose(residual["residual"],
                                   (data.test_y == model.classes_[1]) - model.predict_proba(test)[:, 1])
    robust = experiment.get_robust("m", ["Horsepower", "Weight"], 0.1)
    noisy = frame(data, robust.noisy_test_x(0.3, 2))
    expected = (metrics.mean_squared_error(data.test_y, model.predict(noisy)) if is_regressor(model)
                else metrics.roc_auc_score(data.test_y, model.predict_proba(noisy)[:, 1]))
    assert robust.scores[3, 2] == pytest.approx(expected, rel=1e-12)
    experiment.get_resilience("m")
    experiment.get_reliability("m")


def test_a_frame_model_that_cannot_read_the_prepared_features_is_refused():
    data = prepared("Regression")
    # fitted on the table as it was read: the origins as text, not codes
    raw = cars().iloc[data.train_idx]
    model = make_pipeline(make_column_transformer((OneHotEncoder(), ["Origin"]), remainder="passthrough"),
                          Ridge()).fit(raw[data.feature_names], raw["mpg"])
    experiment = Experiment(data)
    with pytest.raises(ValueError, match=r"model 'raw' \(Pipeline\) cannot be registered: it cannot predict the "
                                         r"prepared features.*fit it on data.train_x"):
        experiment.register_model(model, name="raw")


def test_a_model_fitted_on_category_columns_is_told_what_the_analyses_give_it():
    # LightGBM reads a frame's category columns as levels; the analyses give
    # every model the prepared numbers, the levels as their codes
    from lightgbm import LGBMRegressor

    data = prepared("Regression")
    x = frame(data, data.train_x).astype({"Origin": "category"})
    model = LGBMRegressor(n_estimators=20, verbose=-1).fit(x, data.train_y)
    with pytest.raises(ValueError, match=r"cannot predict the prepared features.*named by data.feature_names and "
                                         r"hold its numbers as they are \(categorical features as their level "
                                         r"codes, not as category columns\)"):
        Experiment(data).register_model(model, name="lgbm")


@pytest.mark.parametrize("name", list(MODELS))
def test_the_model_the_analyses_call_is_of_the_estimators_kind(name):
    task, make = MODELS[name]
    data = prepared(task)
    model = make().fit(frame(data, data.train_x), data.train_y)
    pipeline = Experiment(data).register_model(model, name="m")
    called = pipeline.array_estimator
    assert called is not model
    assert (is_regressor(called), is_classifier(called)) == (is_regressor(model), is_classifier(model))
    assert hasattr(called, "predict_proba") == hasattr(model, "predict_proba")
    if is_classifier(model):
        np.testing.assert_array_equal(called.classes_, model.classes_)
    np.testing.assert_array_equal(called.predict(data.test_x), model.predict(frame(data, data.test_x)))
    # a model fitted on arrays is called as it is
    plain = (RandomForestRegressor if task == "Regression" else RandomForestClassifier)(5, random_state=0)
    plain.fit(data.train_x, data.train_y)
    assert Experiment(data).register_model(plain, name="m").array_estimator is plain


def test_an_ebm_fitted_on_a_named_frame_keeps_its_family():
    from vantrel.workflow.models import ExplainableBoostingRegressor

    data = prepared("Regression")
    ebm = ExplainableBoostingRegressor(outer_bags=1, interactions=0, max_rounds=50, random_state=0)
    ebm.fit(frame(data, data.train_x), data.train_y)
    experiment = Experiment(data)
    pipeline = experiment.register_model(ebm, name="ebm")
    # the interpretation reads the model itself, the analyses give it frames
    assert experiment._get_model_name(pipeline) == "ebm"
    names, _ = experiment.interpret_vi("ebm")
    assert sorted(names) == sorted(data.feature_names)
    test_row = experiment.get_accuracy("ebm").get_scoring()[1]
    expected = metrics.mean_squared_error(data.test_y, ebm.predict(frame(data, data.test_x)))
    assert test_row[1] == pytest.approx(expected, abs=1e-6)


def numbered_frame_model(library, data):
    from interpret.glassbox import ExplainableBoostingRegressor
    from lightgbm import LGBMRegressor
    from xgboost import XGBRegressor

    from vantrel.workflow.models.ebm import ebm_feature_types

    if library == "lightgbm":
        return LGBMRegressor(n_estimators=30, n_jobs=1, verbose=-1)
    if library == "xgboost":
        return XGBRegressor(n_estimators=30, n_jobs=1)
    return ExplainableBoostingRegressor(feature_types=ebm_feature_types(data.feature_types), outer_bags=1,
                                        interactions=0, max_rounds=50, random_state=0)


@pytest.mark.parametrize("library, columns", [
    ("lightgbm", "numbers"), ("lightgbm", "Column_N"), ("xgboost", "numbers"), ("ebm", "numbers")])
def test_a_model_fitted_on_a_numbered_frame_reads_frames_and_warns_nowhere(library, columns, brute_partial_dependence):
    # pd.DataFrame(data.train_x): the libraries keep the column numbers as
    # names ("0", "1", ...), which stand for the prepared features, as do
    # the names LightGBM 4.6 gives an array's columns
    data = prepared("Regression")

    def numbered(x):
        return pd.DataFrame(x) if columns == "numbers" else \
            pd.DataFrame(x, columns=["Column_%d" % i for i in range(x.shape[1])])

    model = numbered_frame_model(library, data).fit(numbered(data.train_x), data.train_y)
    experiment = Experiment(data)
    experiment.register_model(model, name="m")
    test = numbered(data.test_x)
    scores = dict(zip(["Split"] + experiment.get_accuracy("m").get_metric(),
                      experiment.get_accuracy("m").get_scoring()[1]))
    assert scores["MSE"] == pytest.approx(metrics.mean_squared_error(data.test_y, model.predict(test)), abs=1e-6)
    got = experiment.meaneffect_explain("m", "Horsepower")
    column = data.feature_names.index("Horsepower")
    expected = brute_partial_dependence(model, numbered(experiment.effect_rows(10_000)), [column], got["values"])
    np.testing.assert_allclose(got["average"], expected, rtol=1e-10, atol=1e-12)
    names, values = experiment.permutation_vi("m")
    expected = sklearn_permutation_importance(model, test, data.test_y, scoring=next(iter(data.scoring.values())),
                                              n_repeats=5, random_state=0)
    order = [data.feature_names.index(n) for n in names]
    np.testing.assert_allclose(values, expected.importances_mean[order], rtol=1e-12, atol=1e-12)
    robust = experiment.get_robust("m", ["Horsepower", "Weight"], 0.1)
    noisy = numbered(robust.noisy_test_x(0.3, 2))
    assert robust.scores[3, 2] == pytest.approx(metrics.mean_squared_error(data.test_y, model.predict(noisy)),
                                                rel=1e-12)
    experiment.get_resilience("m", feature="Weight")


@pytest.mark.parametrize("fit", ["array", "frame"])
def test_the_accumulated_local_effects_of_an_ebm_say_nothing_of_feature_names(fit):
    # the training page fits its EBM on the array, whose columns the EBM
    # names feature_0000, ...: the effects are read by position all the same
    from vantrel.workflow.models import ExplainableBoostingRegressor

    data = prepared("Regression")
    ebm = ExplainableBoostingRegressor(outer_bags=1, interactions=0, max_rounds=50, random_state=0)
    ebm.fit(data.train_x if fit == "array" else frame(data, data.train_x), data.train_y)
    experiment = Experiment(data)
    experiment.register_model(ebm, name="ebm")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        grid, effects = experiment.ale_explain("ebm", "Horsepower")
        experiment.ale_explain("ebm", "Horsepower", "Origin")
    assert [str(w.message) for w in caught if "feature names" in str(w.message)] == []
    assert np.ptp(effects) > 0


class KeepingRidge(RegressorMixin, BaseEstimator):
    """A ridge regression fitted on a named frame that keeps the last frame
    it is asked to predict and hands it to scikit-learn's own ridge as it
    is, so that scikit-learn checks it as it checks every frame."""

    def fit(self, X, y):
        self.ridge_ = Ridge().fit(X, y)
        self.feature_names_in_ = self.ridge_.feature_names_in_
        self.n_features_in_ = self.ridge_.n_features_in_
        return self

    def predict(self, X):
        self.last_ = X
        self.handed_ = getattr(self, "handed_", []) + [X]
        return self.ridge_.predict(X)


def frames_over_read_only_rows_fail():
    # scikit-learn 1.5.0 sets the WRITEABLE flag of the array behind any
    # frame it is handed, which fails on a view of read-only memory
    rows = np.zeros((2, 2))
    rows.flags.writeable = False
    try:
        check_array(pd.DataFrame(rows, copy=False))
    except ValueError:
        return True
    return False


def test_a_model_fitted_on_a_named_frame_is_registered_and_explained_on_read_only_rows():
    data = prepared("Regression")
    model = KeepingRidge().fit(frame(data, data.train_x), data.train_y)
    experiment = Experiment(data)
    experiment.register_model(model, name="m")
    curve = experiment.meaneffect_explain("m", "Weight")
    grid, effects = experiment.ale_explain("m", "Weight")
    names, _ = experiment.permutation_vi("m")
    assert np.ptp(curve["average"]) > 0 and np.ptp(effects) > 0
    assert sorted(names) == sorted(data.feature_names)
    assert not data.x.flags.writeable


def test_the_frame_handed_to_the_model_reads_the_data_sets_rows_in_place():
    # a copy of the rows on every call costs the model's call its memory
    # and up to twice its time: it is made only where scikit-learn needs it
    data = prepared("Regression")
    model = KeepingRidge().fit(frame(data, data.train_x), data.train_y)
    pipeline = Experiment(data).register_model(model, name="m")
    expected = model.ridge_.predict(pd.DataFrame(np.array(data.x), columns=data.feature_names, copy=False))
    np.testing.assert_array_equal(pipeline.predict(data.x), expected)
    handed = model.last_.to_numpy()
    assert list(model.last_.columns) == data.feature_names
    assert np.shares_memory(handed, data.x) != frames_over_read_only_rows_fail()
    check_array(model.last_)


def test_the_accumulated_local_effects_read_the_data_sets_rows_in_place():
    # the ALE frame over all rows is copied only where scikit-learn needs it
    data = prepared("Regression")
    model = KeepingRidge().fit(frame(data, data.train_x), data.train_y)
    experiment = Experiment(data)
    experiment.register_model(model, name="m")
    expected = experiment.ale_explain("m", "Weight")
    model.handed_ = []
    assert experiment.ale_explain("m", "Weight") == expected
    first = model.handed_[0]  # one row of the ALE frame, predicted before the effects
    assert len(first) == 1 and list(first.columns) == data.feature_names
    assert np.shares_memory(first.to_numpy(), data.x) != frames_over_read_only_rows_fail()
