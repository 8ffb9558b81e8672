"""Warnings at registration: a model that scores its own training rows
clearly better as they were before scaling than as prepared (fitted on the
unscaled columns), and an EBM that reads categorical features of more than
two levels as continuous. Sound models, however weak or however far their
loss lies from the squared error, register without a word; the few that a
penalty makes score so are warned naming that cause too."""

import re
import warnings
from pathlib import Path

import lightgbm
import numpy as np
import pandas as pd
import pytest
import statsmodels.api as sm
import xgboost
from interpret.glassbox import ExplainableBoostingClassifier, ExplainableBoostingRegressor
from sklearn.datasets import load_wine
from sklearn.dummy import DummyClassifier, DummyRegressor
from sklearn.ensemble import (ExtraTreesClassifier, ExtraTreesRegressor, GradientBoostingClassifier,
                              GradientBoostingRegressor, HistGradientBoostingClassifier,
                              HistGradientBoostingRegressor, RandomForestClassifier, RandomForestRegressor,
                              VotingClassifier)
from sklearn.cross_decomposition import PLSRegression
from sklearn.linear_model import (HuberRegressor, Lars, Lasso, LinearRegression, LogisticRegression,
                                  LogisticRegressionCV, QuantileRegressor, Ridge, RidgeClassifier, SGDClassifier,
                                  TheilSenRegressor)
from sklearn.neighbors import KNeighborsClassifier, KNeighborsRegressor
from sklearn.neural_network import MLPClassifier, MLPRegressor
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.svm import SVC, SVR, LinearSVC
from threadpoolctl import threadpool_limits

from vantrel._testing.counting import Calls
from vantrel._testing.tables import companies, earnings, passes, salaries, shells, spread_salaries, weather
from vantrel.workflow import DataSet, Experiment, ModelPipeline, fit_signs
from vantrel.workflow.models.ebm import ebm_feature_types

ROOT = Path(__file__).resolve().parents[2]


@pytest.fixture(autouse=True)
def one_thread():
    # the boosting libraries' threads only slow small tables down, the more
    # so on a busy machine
    with threadpool_limits(1):
        yield


def cars(n=300):
    rng = np.random.default_rng(0)
    cylinders = rng.choice([4, 6, 8], n)
    displacement = cylinders * 40 + rng.normal(0, 20, n)
    horsepower = displacement * 0.6 + rng.normal(0, 15, n)
    weight = 1500 + displacement * 8 + rng.normal(0, 300, n)
    mpg = 45 - 0.006 * weight - 0.04 * horsepower + rng.normal(0, 2, n)
    return pd.DataFrame({"Cylinders": cylinders, "Displacement": displacement, "Horsepower": horsepower,
                         "Weight": weight, "Miles_per_Gallon": mpg})


def loans(n=400, share=0.1):
    """Incomes in the thousands and a rare class of defaults among the low
    ones: the share ``share`` of rows."""
    rng = np.random.default_rng(1)
    income = rng.normal(3000, 800, n)
    debt = rng.normal(500, 150, n)
    tendency = -income / 800 + debt / 300 + rng.normal(0, 1, n)
    return pd.DataFrame({"income": income, "debt": debt, "default": tendency > np.quantile(tendency, 1 - share)})


def visits(n=500, sign=1):
    """A count target, skewed and weakly predictable: doctor's visits a year
    (``sign=-1``: their negation, a long lower tail)."""
    rng = np.random.default_rng(3)
    age = rng.normal(50, 10, n)
    income = rng.uniform(0, 1000, n)
    rate = np.exp(0.3 + 0.02 * (age - 50) + 0.0003 * (income - 500)) * rng.gamma(0.5, 2, n)
    return pd.DataFrame({"age": age, "income": income, "visits": sign * rng.poisson(rate).astype(float)})


def survey(n=600):
    """Answers in their own units and a categorical feature of text levels:
    who is satisfied with their job."""
    rng = np.random.default_rng(4)
    age = rng.integers(18, 70, n).astype(float)
    hours = rng.normal(38, 8, n)
    income = rng.lognormal(8, 0.5, n)
    sector = rng.choice(["private", "public", "self-employed", "unemployed"], n)
    tendency = 0.04 * (age - 44) - 0.08 * (hours - 38) + 0.0004 * (income - 3000) + 0.8 * (sector == "public")
    return pd.DataFrame({"age": age, "hours": hours, "income": income, "sector": sector,
                         "satisfied": np.where(tendency + rng.logistic(0, 0.5, n) > 0, "yes", "no")})


def wine():
    """scikit-learn's wines, the first cultivar against the others."""
    frame = load_wine(as_frame=True).frame
    return frame.drop(columns="target").assign(**{"first cultivar": frame["target"] == 0})


def school_results():
    """statsmodels' 303 California school districts: the pupils above the
    national median in maths, a heavy-tailed count (4 to 9,324, mean 358),
    beside the pupils below it and the districts' shares."""
    return sm.datasets.star98.load_pandas().data


def affairs():
    """statsmodels' 6,366 answers on marriage and years spent in affairs: a
    weak target, zero for two thirds of the rows."""
    return sm.datasets.fair.load_pandas().data


def prepared(frame, target, task, scaling="minmax", split=0):
    data = DataSet(frame)
    data.data_prepare(target_feature=target, task_type=task)
    if scaling is not None:
        data.preprocessing(scaling)
    data.prepare_splits(0.2, 5, split)
    return data


def bundled(name, target="target", task="Regression", scaling="minmax"):
    data = DataSet.load(name)
    data.data_prepare(target_feature=target, task_type=task)
    data.preprocessing(scaling)
    data.prepare_splits(0.2, 5, 0)
    return data


@pytest.fixture(scope="module")
def regression():
    return prepared(cars(), "Miles_per_Gallon", "Regression")


@pytest.fixture(scope="module", params=[0.5, 0.1], ids=["even classes", "rare class"])
def classification(request):
    return prepared(loans(share=request.param), "default", "Classification")


REGRESSION_TABLES = {
    "cars": lambda: prepared(cars(), "Miles_per_Gallon", "Regression"),
    "diabetes": lambda: bundled("diabetes"),
    "visits": lambda: prepared(visits(), "visits", "Regression"),
    "visits short": lambda: prepared(visits(sign=-1), "visits", "Regression"),
    "cars, standardised": lambda: prepared(cars(), "Miles_per_Gallon", "Regression", "standard"),
    "diabetes, standardised": lambda: bundled("diabetes", scaling="standard"),
    "salaries": lambda: prepared(salaries(), "salary", "Regression"),
    "salaries, standardised": lambda: prepared(salaries(), "salary", "Regression", "standard"),
    "rated salaries": lambda: prepared(salaries(rated=True), "salary", "Regression"),
    "rated salaries, standardised": lambda: prepared(salaries(rated=True), "salary", "Regression", "standard"),
    "weather": lambda: prepared(weather(), "temp_max", "Regression"),
    "weather, standardised": lambda: prepared(weather(), "temp_max", "Regression", "standard"),
    "school results": lambda: prepared(school_results(), "NABOVE", "Regression"),
    "school results, standardised": lambda: prepared(school_results(), "NABOVE", "Regression", "standard"),
    "passes": lambda: prepared(passes(), "passed", "Regression"),
    "affairs": lambda: prepared(affairs(), "affairs", "Regression"),
    "affairs, standardised": lambda: prepared(affairs(), "affairs", "Regression", "standard"),
    "spread salaries, standardised, split 1": lambda: prepared(spread_salaries(), "salary", "Regression",
                                                               "standard", split=1),
    "earnings, split 1": lambda: prepared(earnings(), "earnings", "Regression", split=1),
    "earnings, standardised, split 2": lambda: prepared(earnings(), "earnings", "Regression", "standard", split=2),
    "companies, standardised": lambda: prepared(companies(), "profit", "Regression", "standard"),
}

CLASSIFICATION_TABLES = {
    "loans": lambda: prepared(loans(share=0.5), "default", "Classification"),
    "loans, rare class": lambda: prepared(loans(share=0.1), "default", "Classification"),
    "loans, very rare class": lambda: prepared(loans(n=1000, share=0.02), "default", "Classification"),
    "breast cancer": lambda: bundled("breast_cancer", task="Classification"),
    "breast cancer, standardised": lambda: bundled("breast_cancer", task="Classification", scaling="standard"),
    "wine": lambda: prepared(wine(), "first cultivar", "Classification"),
    "wine, standardised": lambda: prepared(wine(), "first cultivar", "Classification", "standard"),
    "survey": lambda: prepared(survey(), "satisfied", "Classification"),
    "shells": lambda: prepared(shells(), "blue", "Classification"),
    "shells, split 1": lambda: prepared(shells(), "blue", "Classification", split=1),
}


@pytest.fixture(scope="module")
def tables():
    made = {}

    def table(name):
        if name not in made:
            made[name] = {**REGRESSION_TABLES, **CLASSIFICATION_TABLES}[name]()
        return made[name]
    return table


def unscaled_training_rows(data):
    """The training rows as they were before scaling: numbers in their own
    units, levels as their codes (none of these tables misses a value)."""
    return data.active_all_data[data.train_idx, :-1]


def registered(data, model, name="m", fit="prepared"):
    """Register ``model`` fitted on the prepared training rows, on a frame of
    them, or on the unscaled columns of the same rows; the warnings it gives."""
    if fit == "raw":
        model.fit(unscaled_training_rows(data), data.train_y)
    elif fit == "frame":
        model.fit(pd.DataFrame(data.train_x, columns=data.feature_names), data.train_y)
    elif fit == "prepared":
        model.fit(data.train_x, data.train_y)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        Experiment(data).register_model(model, name=name)
    return [str(w.message) for w in caught if str(w.message).startswith("model %r" % name)]


def registered_silently(data, model):
    """Register ``model`` fitted on the prepared training rows, any warning
    raised as an error."""
    with warnings.catch_warnings():
        # the models' own complaints while fitting are not registration's
        warnings.simplefilter("ignore")
        model.fit(data.train_x, data.train_y)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        Experiment(data).register_model(model, name="m")


SOUND_REGRESSORS = {
    "ridge, large penalty": lambda: Ridge(alpha=1e4),
    "ridge, huge penalty": lambda: Ridge(alpha=1e9),
    "dummy (mean)": DummyRegressor,
    "dummy (median)": lambda: DummyRegressor(strategy="median"),
    "dummy (upper quartile)": lambda: DummyRegressor(strategy="quantile", quantile=0.75),
    "median regression, strong penalty": lambda: QuantileRegressor(alpha=100, solver="highs"),
    "Huber, strong penalty": lambda: HuberRegressor(alpha=1e6),
    "SVR, strong penalty": lambda: SVR(C=1e-4),
    "forest": lambda: RandomForestRegressor(30, random_state=0),
    "EBM": lambda: ExplainableBoostingRegressor(interactions=0, outer_bags=2, random_state=0),
}

SOUND_CLASSIFIERS = {
    "balanced logistic regression, strong penalty": lambda: LogisticRegression(C=1e-4, class_weight="balanced"),
    "balanced logistic regression, huge penalty": lambda: LogisticRegression(C=1e-8, class_weight="balanced"),
    "logistic regression, huge penalty": lambda: LogisticRegression(C=1e-8),
    "dummy (prior)": DummyClassifier,
    "dummy (majority class)": lambda: DummyClassifier(strategy="most_frequent"),
    "dummy (even odds)": lambda: DummyClassifier(strategy="uniform", random_state=0),
    "dummy (random guesses in the classes' shares)": lambda: DummyClassifier(strategy="stratified",
                                                                             random_state=0),
    "forest": lambda: RandomForestClassifier(30, random_state=0),
    "EBM": lambda: ExplainableBoostingClassifier(interactions=0, outer_bags=2, random_state=0),
}


@pytest.mark.parametrize("fit", ["prepared", "frame"])
@pytest.mark.parametrize("model", list(SOUND_REGRESSORS))
def test_a_sound_regressor_registers_without_a_word(regression, model, fit):
    assert registered(regression, SOUND_REGRESSORS[model](), fit=fit) == []


@pytest.mark.parametrize("model", list(SOUND_CLASSIFIERS))
def test_a_sound_classifier_registers_without_a_word(classification, model):
    assert registered(classification, SOUND_CLASSIFIERS[model]()) == []


# sound models of every family, some far from the squared error by their
# loss (far quantiles of a weakly predictable target lie farther from the
# rows than any central constant), on tables of several kinds
SOUND_MODELS = [
    ("diabetes", "dummy, 0.9-quantile", lambda: DummyRegressor(strategy="quantile", quantile=0.9)),
    ("visits", "dummy, 0.9-quantile", lambda: DummyRegressor(strategy="quantile", quantile=0.9)),
    ("visits short", "gradient boosting, 0.1-quantile",
     lambda: GradientBoostingRegressor(loss="quantile", alpha=0.1, n_estimators=30, random_state=0)),
    ("visits", "histogram boosting, 0.9-quantile",
     lambda: HistGradientBoostingRegressor(loss="quantile", quantile=0.9, max_iter=30, random_state=0)),
    ("diabetes", "quantile regression, 0.9", lambda: QuantileRegressor(quantile=0.9, solver="highs")),
    ("visits", "quantile regression, 0.9", lambda: QuantileRegressor(quantile=0.9, solver="highs")),
    ("visits", "LightGBM, 0.9-quantile",
     lambda: lightgbm.LGBMRegressor(objective="quantile", alpha=0.9, n_estimators=30, n_jobs=1, verbose=-1)),
    ("cars", "neural network", lambda: MLPRegressor(max_iter=300, random_state=0)),
    ("cars", "linear regression", LinearRegression),
    ("cars, standardised", "ridge", Ridge),
    ("cars", "SVR", SVR),
    ("diabetes", "nearest neighbours", KNeighborsRegressor),
    ("diabetes", "xgboost", lambda: xgboost.XGBRegressor(n_estimators=30)),
    ("visits", "LightGBM", lambda: lightgbm.LGBMRegressor(n_estimators=30, n_jobs=1, verbose=-1)),
    ("diabetes", "pipeline", lambda: make_pipeline(StandardScaler(), Ridge())),
    ("diabetes", "dummy (mean)", DummyRegressor),
    ("loans", "logistic regression", LogisticRegression),
    ("loans, rare class", "balanced logistic regression", lambda: LogisticRegression(class_weight="balanced")),
    ("loans, very rare class", "forest", lambda: RandomForestClassifier(30, random_state=0)),
    ("loans, very rare class", "gradient boosting", lambda: GradientBoostingClassifier(n_estimators=30)),
    ("loans, rare class", "nearest neighbours", KNeighborsClassifier),
    ("loans, rare class", "xgboost", lambda: xgboost.XGBClassifier(n_estimators=30)),
    ("breast cancer", "LightGBM", lambda: lightgbm.LGBMClassifier(n_estimators=30, n_jobs=1, verbose=-1)),
    ("breast cancer", "SVC", lambda: SVC(random_state=0)),
    ("breast cancer", "linear SVC", LinearSVC),
    ("breast cancer", "neural network", lambda: MLPClassifier(max_iter=300, random_state=0)),
    ("breast cancer", "pipeline", lambda: make_pipeline(StandardScaler(), LogisticRegression())),
    ("survey", "forest", lambda: RandomForestClassifier(30, random_state=0)),
    ("survey", "dummy (random guesses in the classes' shares)",
     lambda: DummyClassifier(strategy="stratified", random_state=0)),
    ("survey", "hard vote", lambda: VotingClassifier([("rf", RandomForestClassifier(10, random_state=0)),
                                                      ("knn", KNeighborsClassifier())], voting="hard")),
    # default-size models on tables whose unscaled columns lie near the
    # prepared ones or share their codes: the sign is read paired there
    ("breast cancer, standardised", "forest", lambda: RandomForestClassifier(random_state=0)),
    ("breast cancer, standardised", "extra trees", lambda: ExtraTreesClassifier(random_state=0)),
    ("breast cancer, standardised", "gradient boosting", lambda: GradientBoostingClassifier(random_state=0)),
    ("breast cancer, standardised", "histogram boosting", lambda: HistGradientBoostingClassifier(random_state=0)),
    ("breast cancer, standardised", "xgboost", lambda: xgboost.XGBClassifier(n_jobs=1)),
    ("breast cancer, standardised", "LightGBM", lambda: lightgbm.LGBMClassifier(n_jobs=1, verbose=-1)),
    ("breast cancer, standardised", "EBM",
     lambda: ExplainableBoostingClassifier(interactions=0, outer_bags=2, random_state=0)),
    ("breast cancer, standardised", "logistic regression", lambda: LogisticRegression(max_iter=5000)),
    ("breast cancer, standardised", "strongly penalised logistic regression", lambda: LogisticRegression(C=1e-4)),
    ("breast cancer, standardised", "linear SVC", LinearSVC),
    ("breast cancer, standardised", "nearest neighbours", KNeighborsClassifier),
    ("breast cancer, standardised", "neural network", lambda: MLPClassifier(max_iter=500, random_state=0)),
    ("breast cancer", "strongly penalised balanced logistic regression",
     lambda: LogisticRegression(C=1e-4, class_weight="balanced")),
    ("wine", "forest", lambda: RandomForestClassifier(random_state=0)),
    ("wine, standardised", "linear SVC", LinearSVC),
    ("wine, standardised", "strongly penalised logistic regression", lambda: LogisticRegression(C=1e-4)),
    ("salaries", "ridge", Ridge),
    ("salaries", "ridge, large penalty", lambda: Ridge(alpha=1e4)),
    ("salaries, standardised", "ridge, large penalty", lambda: Ridge(alpha=1e4)),
    ("salaries, standardised", "linear regression", LinearRegression),
    ("salaries, standardised", "forest", lambda: RandomForestRegressor(random_state=0)),
    ("salaries, standardised", "histogram boosting", lambda: HistGradientBoostingRegressor(random_state=0)),
    ("salaries, standardised", "LightGBM", lambda: lightgbm.LGBMRegressor(n_jobs=1, verbose=-1)),
    ("salaries, standardised", "xgboost", lambda: xgboost.XGBRegressor(n_jobs=1)),
    ("diabetes, standardised", "EBM",
     lambda: ExplainableBoostingRegressor(interactions=0, outer_bags=2, random_state=0)),
    ("salaries, standardised", "nearest neighbours", KNeighborsRegressor),
    ("salaries, standardised", "SVR", SVR),
    ("salaries, standardised", "neural network", lambda: MLPRegressor(max_iter=500, random_state=0)),
    ("rated salaries, standardised", "ridge", Ridge),
    ("rated salaries, standardised", "Huber", HuberRegressor),
    ("diabetes, standardised", "forest", lambda: RandomForestRegressor(random_state=0)),
    # strong penalties: the unscaled form multiplies each shrunk weight by
    # its feature's range or spread and scores far better by squared error,
    # but ranks the rows no better once each form's slope and intercept are
    # fitted
    ("weather", "ridge, alpha 3,000", lambda: Ridge(alpha=3000)),
    ("weather", "ridge, alpha 10,000", lambda: Ridge(alpha=1e4)),
    ("weather", "Huber, alpha 1,000", lambda: HuberRegressor(alpha=1000)),
    ("weather, standardised", "ridge, alpha 20,000", lambda: Ridge(alpha=2e4)),
    ("weather, standardised", "ridge, alpha 50,000", lambda: Ridge(alpha=5e4)),
    # far quantiles: boosted trees put every unscaled row in one extreme
    # leaf, a constant that ranks nothing
    ("affairs", "LightGBM, 0.9-quantile",
     lambda: lightgbm.LGBMRegressor(objective="quantile", alpha=0.9, n_jobs=1, verbose=-1)),
    ("affairs, standardised", "LightGBM, 0.9-quantile",
     lambda: lightgbm.LGBMRegressor(objective="quantile", alpha=0.9, n_jobs=1, verbose=-1)),
    ("affairs, standardised", "histogram boosting, 0.9-quantile",
     lambda: HistGradientBoostingRegressor(loss="quantile", quantile=0.9, random_state=0)),
]


@pytest.mark.parametrize("table, label, model", SOUND_MODELS,
                         ids=["%s: %s" % (table, label) for table, label, _ in SOUND_MODELS])
def test_a_sound_model_of_any_family_registers_without_a_word(tables, table, label, model):
    registered_silently(tables(table), model())


# quantile models from the 0.02 to the 0.98 quantile: their intended offset
# may be cancelled by the shift that the unscaled columns add to a linear
# model (on the rated salaries, the rating's weight times its mean of 4)
QUANTILES = [0.02, 0.05, 0.1, 0.15, 0.25, 0.5, 0.75, 0.9, 0.95, 0.98]
QUANTILE_TABLES = ["rated salaries, standardised", "rated salaries", "salaries, standardised", "diabetes",
                   "cars, standardised", "visits"]
QUANTILE_MODELS = {
    "quantile regression": lambda q: QuantileRegressor(quantile=q, alpha=0.01, solver="highs"),
    "histogram boosting": lambda q: HistGradientBoostingRegressor(loss="quantile", quantile=q, max_iter=50,
                                                                  random_state=0),
    "LightGBM": lambda q: lightgbm.LGBMRegressor(objective="quantile", alpha=q, n_estimators=50, n_jobs=1,
                                                 verbose=-1),
}


@pytest.mark.parametrize("quantile", QUANTILES)
@pytest.mark.parametrize("table", QUANTILE_TABLES)
@pytest.mark.parametrize("model", list(QUANTILE_MODELS))
def test_a_quantile_model_registers_without_a_word(tables, model, table, quantile):
    registered_silently(tables(table), QUANTILE_MODELS[model](quantile))


@pytest.mark.parametrize("seed", range(6))
def test_quantile_regressions_on_other_splits_register_without_a_word(seed):
    data = DataSet(salaries(rated=True))
    data.data_prepare(target_feature="salary", task_type="Regression")
    data.preprocessing("standard")
    data.prepare_splits(0.2, 5, seed)
    for quantile in (0.05, 0.1, 0.15):
        for alpha in (0.003, 0.01, 0.03):
            registered_silently(data, QuantileRegressor(quantile=quantile, alpha=alpha, solver="highs"))


@pytest.fixture(scope="module")
def earnings_panel():
    made = {}

    def panel(scaling, split):
        if (scaling, split) not in made:
            made[scaling, split] = prepared(earnings(), "earnings", "Regression", scaling, split)
        return made[scaling, split]
    return panel


@pytest.mark.parametrize("quantile", [0.1, 0.05])
@pytest.mark.parametrize("split", range(3))
@pytest.mark.parametrize("scaling", ["minmax", "standard"])
def test_a_low_quantile_of_a_zero_heavy_target_registers_without_a_word(earnings_panel, scaling, split, quantile):
    # as prepared the 0.1-quantile sits far below the mean (R2 -0.6); the
    # unscaled rows land in the trees' top bins, a higher R2 and a worse
    # quantile: read by its pinball loss, the model is sound
    registered_silently(earnings_panel(scaling, split),
                        HistGradientBoostingRegressor(loss="quantile", quantile=quantile, random_state=0))


@pytest.mark.parametrize("model", [
    lambda: lightgbm.LGBMRegressor(objective="quantile", alpha=0.1, n_jobs=1, verbose=-1),
    lambda: xgboost.XGBRegressor(objective="reg:quantileerror", quantile_alpha=0.05, n_jobs=1),
    lambda: GradientBoostingRegressor(loss="quantile", alpha=0.05, random_state=0),
    lambda: QuantileRegressor(quantile=0.1, alpha=0.01, solver="highs"),
], ids=["LightGBM", "xgboost", "gradient boosting", "quantile regression"])
def test_other_low_quantile_models_of_a_zero_heavy_target_register_without_a_word(earnings_panel, model):
    registered_silently(earnings_panel("minmax", 1), model())


def test_an_ebm_built_without_feature_types_on_a_table_of_a_two_level_feature_registers_without_a_word(tables):
    # the diabetes table's sex holds two values: read as a number or as
    # levels, the EBM splits once between them
    data = tables("diabetes")
    assert data.feature_types[data.feature_names.index("sex")] == "categorical"
    ebm = ExplainableBoostingRegressor(interactions=0, outer_bags=2, random_state=0)
    registered_silently(data, ebm)
    assert ebm.feature_types_in_[data.feature_names.index("sex")] == "continuous"


WARNING = re.compile(r"model 'raw' \((\w+)\) scores its training rows better as they were before scaling "
                     r"\((R2|ROC AUC|balanced accuracy|[\d.]+-quantile pinball D2) (-?[\d.e+-]+)\) than as "
                     r"prepared \(data\.train_x: \2 (-?[\d.e+-]+)\): it was most likely fitted on the unscaled columns, and every analysis "
                     r"gives it the prepared ones: fit it on data\.train_x and data\.train_y(?:; (.*))?$")

# what a warning adds of the other cause a model's scores may have
PENALTY_TOO = "a linear model fitted with a strong penalty can score so too"
FAR_QUANTILE_TOO = "a model fitted for a far quantile can score so too"
LINEAR_TOO = "a linear model fitted with a strong penalty or for a far quantile can score so too"
PENALISED_TOO = ("a linear classifier fitted with a strong penalty (its default one can be, on few rows or narrow "
                 "features) can score so too")
# where the classifier's default penalty is 0, its penalty was given
PENALISED_GIVEN_TOO = "a linear classifier fitted with a strong penalty can score so too"

RAW_FITTED = [
    ("cars", lambda: RandomForestRegressor(30, random_state=0), "R2"),
    ("cars", LinearRegression, "R2"),
    ("cars", lambda: KNeighborsRegressor(5), "R2"),
    ("cars, standardised", LinearRegression, "R2"),
    ("visits", lambda: RandomForestRegressor(30, random_state=0), "R2"),
    ("diabetes", lambda: GradientBoostingRegressor(n_estimators=30, random_state=0), "R2"),
    ("breast cancer", lambda: RandomForestClassifier(30, random_state=0), "ROC AUC"),
    # default-size models, their training rows scored nearly as well in the
    # prepared form (ROC AUC 0.9-0.97 against 1)
    ("breast cancer", lambda: RandomForestClassifier(100, random_state=0), "ROC AUC"),
    ("breast cancer", lambda: LogisticRegression(max_iter=5000), "ROC AUC"),
    ("breast cancer, standardised", lambda: RandomForestClassifier(100, random_state=0), "ROC AUC"),
    ("breast cancer, standardised", lambda: LogisticRegression(max_iter=5000), "ROC AUC"),
    ("breast cancer, standardised", lambda: ExtraTreesClassifier(random_state=0), "ROC AUC"),
    ("breast cancer, standardised", lambda: GradientBoostingClassifier(random_state=0), "ROC AUC"),
    ("breast cancer, standardised", lambda: HistGradientBoostingClassifier(random_state=0), "ROC AUC"),
    ("breast cancer, standardised", lambda: xgboost.XGBClassifier(n_jobs=1), "ROC AUC"),
    ("breast cancer, standardised", lambda: lightgbm.LGBMClassifier(n_jobs=1, verbose=-1), "ROC AUC"),
    ("breast cancer, standardised",
     lambda: ExplainableBoostingClassifier(interactions=0, outer_bags=2, random_state=0), "ROC AUC"),
    # a weak target whose signal lies in codes that scaling leaves alone
    ("salaries", Ridge, "R2"),
    ("salaries", lambda: HistGradientBoostingRegressor(random_state=0), "R2"),
    ("salaries", lambda: lightgbm.LGBMRegressor(n_jobs=1, verbose=-1), "R2"),
    ("salaries, standardised", Ridge, "R2"),
    ("salaries, standardised", lambda: HistGradientBoostingRegressor(random_state=0), "R2"),
    ("salaries, standardised", lambda: lightgbm.LGBMRegressor(n_jobs=1, verbose=-1), "R2"),
    ("breast cancer", LogisticRegression, "ROC AUC"),
    ("breast cancer", lambda: GradientBoostingClassifier(n_estimators=30, random_state=0), "ROC AUC"),
    ("breast cancer", KNeighborsClassifier, "ROC AUC"),
    ("breast cancer", LinearSVC, "ROC AUC"),
    ("breast cancer", lambda: SVC(random_state=0), "ROC AUC"),
    ("breast cancer, standardised", lambda: SVC(random_state=0), "ROC AUC"),
    ("breast cancer", lambda: MLPClassifier(max_iter=300, random_state=0), "ROC AUC"),
    ("breast cancer, standardised", lambda: MLPClassifier(max_iter=300, random_state=0), "ROC AUC"),
    ("cars", SVR, "R2"),
    ("loans, rare class", lambda: RandomForestClassifier(30, random_state=0), "ROC AUC"),
    ("loans, very rare class", lambda: RandomForestClassifier(30, random_state=0), "ROC AUC"),
    ("survey", lambda: RandomForestClassifier(30, random_state=0), "ROC AUC"),
    ("survey", lambda: VotingClassifier([("rf", RandomForestClassifier(10, random_state=0)),
                                         ("knn", KNeighborsClassifier())], voting="hard"), "balanced accuracy"),
    # heavy-tailed counts: a few rows' huge squared errors swamp the mean
    # difference, and the signed ranks of the rows' gains show it
    ("school results", lambda: RandomForestRegressor(random_state=0), "R2"),
    ("school results", lambda: ExtraTreesRegressor(random_state=0), "R2"),
    ("school results", lambda: GradientBoostingRegressor(random_state=0), "R2"),
    ("school results", lambda: HistGradientBoostingRegressor(random_state=0), "R2"),
    ("school results", lambda: xgboost.XGBRegressor(n_jobs=1), "R2"),
    ("school results", lambda: lightgbm.LGBMRegressor(n_jobs=1, verbose=-1), "R2"),
    ("school results", lambda: ExplainableBoostingRegressor(interactions=0, outer_bags=2, random_state=0), "R2"),
    ("school results", Ridge, "R2"),
    ("school results, standardised", lambda: RandomForestRegressor(random_state=0), "R2"),
    ("school results, standardised", lambda: HistGradientBoostingRegressor(random_state=0), "R2"),
    ("school results, standardised", lambda: lightgbm.LGBMRegressor(n_jobs=1, verbose=-1), "R2"),
    ("passes", lambda: RandomForestRegressor(random_state=0), "R2"),
    ("passes", LinearRegression, "R2"),
]


@pytest.mark.parametrize("table, model, figure", RAW_FITTED,
                         ids=["%s: %s" % (table, type(model()).__name__) for table, model, _ in RAW_FITTED])
def test_a_model_fitted_on_the_unscaled_columns_is_warned_about(tables, table, model, figure):
    data = tables(table)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        found = registered(data, model(), name="raw", fit="raw")
    assert len(found) == 1, found
    match = WARNING.match(found[0])
    assert match, found[0]
    assert match.group(1) == type(model()).__name__ and match.group(2) == figure
    unscaled, prepared_ = float(match.group(3)), float(match.group(4))
    assert unscaled > prepared_
    # a penalised linear model's warning names the other cause its scores
    # may have; a least-squares fit's is sure
    other = {Ridge: PENALTY_TOO, LogisticRegression: PENALISED_TOO, LinearSVC: PENALISED_TOO}
    assert match.group(5) == other.get(type(model()))


# models fitted for a quantile, read by their pinball loss at it
RAW_FITTED_QUANTILES = [
    ("cars", lambda: HistGradientBoostingRegressor(loss="quantile", quantile=0.1, random_state=0), "0.1"),
    ("cars, standardised", lambda: HistGradientBoostingRegressor(loss="quantile", quantile=0.9, random_state=0),
     "0.9"),
    ("cars", lambda: GradientBoostingRegressor(loss="quantile", alpha=0.9, n_estimators=30, random_state=0), "0.9"),
    ("cars", lambda: QuantileRegressor(quantile=0.1, alpha=0, solver="highs"), "0.1"),
    ("cars", lambda: QuantileRegressor(quantile=0.5, alpha=0.01, solver="highs"), "0.5"),
    ("cars", lambda: lightgbm.LGBMRegressor(objective="quantile", alpha=0.25, n_jobs=1, verbose=-1), "0.25"),
    # LightGBM's own quantile where none is given
    ("cars", lambda: lightgbm.LGBMRegressor(objective="quantile", n_jobs=1, verbose=-1), "0.9"),
    ("cars", lambda: xgboost.XGBRegressor(objective="reg:quantileerror", quantile_alpha=0.2, n_jobs=1), "0.2"),
    ("cars", lambda: xgboost.XGBRegressor(objective="reg:quantileerror", quantile_alpha=[0.75], n_jobs=1), "0.75"),
    ("cars", lambda: make_pipeline(StandardScaler(), HistGradientBoostingRegressor(loss="quantile", quantile=0.05,
                                                                                    random_state=0)), "0.05"),
    ("school results", lambda: HistGradientBoostingRegressor(loss="quantile", quantile=0.9, random_state=0), "0.9"),
    # low quantiles of a zero-heavy target that learnt something (a pinball
    # loss 0.83 of the constant quantile's), whose R2 tells nothing
    ("earnings, split 1", lambda: HistGradientBoostingRegressor(loss="quantile", quantile=0.1, random_state=0),
     "0.1"),
    ("earnings, standardised, split 2",
     lambda: HistGradientBoostingRegressor(loss="quantile", quantile=0.05, random_state=0), "0.05"),
]


@pytest.mark.parametrize("table, model, quantile", RAW_FITTED_QUANTILES,
                         ids=["%s: %s at %s" % (table, type(model()).__name__, q) for table, model, q in
                              RAW_FITTED_QUANTILES])
def test_a_quantile_model_fitted_on_the_unscaled_columns_is_warned_about_by_its_pinball_loss(tables, table, model,
                                                                                           quantile):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        found = registered(tables(table), model(), name="raw", fit="raw")
    assert len(found) == 1, found
    match = WARNING.match(found[0])
    assert match, found[0]
    assert match.group(2) == "%s-quantile pinball D2" % quantile
    unscaled, prepared_ = float(match.group(3)), float(match.group(4))
    assert unscaled > 0.1 and unscaled > prepared_


def cross_validated_logistic(**settings):
    """A ``LogisticRegressionCV`` of an L2 penalty, in the settings the
    installed scikit-learn names it by (from 1.8 on by ``l1_ratios`` and
    without the legacy attributes)."""
    import inspect

    if "use_legacy_attributes" in inspect.signature(LogisticRegressionCV).parameters:
        settings.update(l1_ratios=(0,), use_legacy_attributes=False)
    return LogisticRegressionCV(scoring="neg_log_loss", **settings)


def linear_booster(kind=xgboost.XGBRegressor, **settings):
    """xgboost's linear booster, on one thread (its default updater is
    then deterministic)."""
    return kind(booster="gblinear", n_jobs=1, **settings)


def linear_trees(**settings):
    return lightgbm.LGBMRegressor(linear_tree=True, n_jobs=1, verbose=-1, **settings)


# (table, how the model is fitted, label, model, what its warning adds)
OTHER_CAUSES = [
    # a sound logistic regression at its default penalty (C=1) on 160 rows
    # of min-max scaled measures that grow together: shrunk along their
    # contrast, it ranks the rows better unscaled (ROC AUC 0.941 against
    # 0.832), a false warning that says why it may be one
    ("shells, split 1", "prepared", "logistic regression", LogisticRegression, PENALISED_TOO),
    ("loans", "raw", "logistic regression", LogisticRegression, PENALISED_TOO),
    ("loans", "raw", "logistic regression, C=0.1", lambda: LogisticRegression(C=0.1), PENALISED_TOO),
    ("loans", "raw", "cross-validated logistic regression",
     cross_validated_logistic, PENALISED_TOO),
    ("loans", "raw", "linear SVC", LinearSVC, PENALISED_TOO),
    ("loans", "raw", "ridge classifier", RidgeClassifier, PENALISED_TOO),
    ("loans", "raw", "SGD classifier", lambda: SGDClassifier(random_state=0), PENALISED_TOO),
    # unpenalised classifiers, and a forest
    ("loans", "raw", "logistic regression, C=inf", lambda: LogisticRegression(C=np.inf), None),
    ("loans", "raw", "logistic regression, penalty None", lambda: LogisticRegression(penalty=None), None),
    ("survey", "raw", "logistic regression, C=inf", lambda: LogisticRegression(C=np.inf), None),
    ("loans", "raw", "cross-validated logistic regression, C=inf",
     lambda: cross_validated_logistic(Cs=[np.inf]), None),
    ("survey", "raw", "SGD classifier, penalty None", lambda: SGDClassifier(penalty=None, random_state=0), None),
    ("loans", "raw", "forest", lambda: RandomForestClassifier(30, random_state=0), None),
    # regressors: a linear fit without a penalty is the best linear model
    # of the prepared rows by its own loss, whatever its quantile, and its
    # warning is sure; a penalty names the penalty, a quantile other than
    # the median the quantile in any other model
    ("cars", "raw", "ridge", Ridge, PENALTY_TOO),
    ("cars", "raw", "lasso", Lasso, PENALTY_TOO),
    ("cars", "raw", "Huber", lambda: HuberRegressor(max_iter=1000), PENALTY_TOO),
    ("cars", "raw", "median regression", lambda: QuantileRegressor(solver="highs"), PENALTY_TOO),
    ("cars", "raw", "linear regression", LinearRegression, None),
    ("cars", "raw", "ridge, alpha 0", lambda: Ridge(alpha=0), None),
    ("cars", "raw", "least angle regression", Lars, None),
    ("cars", "raw", "Huber, alpha 0", lambda: HuberRegressor(alpha=0, max_iter=1000), None),
    ("cars", "raw", "median regression, alpha 0", lambda: QuantileRegressor(quantile=0.5, alpha=0, solver="highs"),
     None),
    ("cars", "raw", "Theil-Sen", lambda: TheilSenRegressor(random_state=0), None),
    ("cars", "raw", "partial least squares", PLSRegression, None),
    ("cars", "raw", "pipeline", lambda: make_pipeline(StandardScaler(), LinearRegression()), None),
    ("cars", "raw", "forest", lambda: RandomForestRegressor(30, random_state=0), None),
    ("cars", "raw", "histogram boosting, median",
     lambda: HistGradientBoostingRegressor(loss="quantile", quantile=0.5, random_state=0), None),
    ("cars", "raw", "0.1-quantile regression, alpha 0",
     lambda: QuantileRegressor(quantile=0.1, alpha=0, solver="highs"), None),
    ("cars", "raw", "0.9-quantile regression, alpha 0",
     lambda: QuantileRegressor(quantile=0.9, alpha=0, solver="highs"), None),
    ("cars, standardised", "raw", "0.1-quantile regression, alpha 0",
     lambda: QuantileRegressor(quantile=0.1, alpha=0, solver="highs"), None),
    ("cars", "raw", "0.1-quantile regression, alpha 0.01",
     lambda: QuantileRegressor(quantile=0.1, alpha=0.01, solver="highs"), LINEAR_TOO),
    ("cars", "raw", "0.9-quantile regression, alpha 0.01",
     lambda: QuantileRegressor(quantile=0.9, alpha=0.01, solver="highs"), LINEAR_TOO),
    ("cars", "raw", "pipeline, 0.1-quantile regression",
     lambda: make_pipeline(StandardScaler(), QuantileRegressor(quantile=0.1, alpha=0, solver="highs")), None),
    ("cars", "raw", "histogram boosting, 0.1-quantile",
     lambda: HistGradientBoostingRegressor(loss="quantile", quantile=0.1, random_state=0), FAR_QUANTILE_TOO),
    ("cars", "raw", "gradient boosting, 0.1-quantile",
     lambda: GradientBoostingRegressor(loss="quantile", alpha=0.1, n_estimators=30, random_state=0),
     FAR_QUANTILE_TOO),
    ("cars", "raw", "gradient boosting, 0.9-quantile",
     lambda: GradientBoostingRegressor(loss="quantile", alpha=0.9, n_estimators=30, random_state=0),
     FAR_QUANTILE_TOO),
    ("cars", "raw", "LightGBM, 0.9-quantile",
     lambda: lightgbm.LGBMRegressor(objective="quantile", alpha=0.9, n_jobs=1, verbose=-1), FAR_QUANTILE_TOO),
    ("cars", "raw", "xgboost, 0.2-quantile",
     lambda: xgboost.XGBRegressor(objective="reg:quantileerror", quantile_alpha=0.2, n_jobs=1), FAR_QUANTILE_TOO),
    # xgboost's linear booster is read by its own L2 and L1 penalties, under
    # either of their names, a penalty not given being its default of 0; a
    # sound 0.75-quantile booster of a strong penalty on a company table is
    # warned
    ("companies, standardised", "prepared", "xgboost linear, 0.75-quantile, reg_lambda 10",
     lambda: linear_booster(reg_lambda=10, objective="reg:quantileerror", quantile_alpha=0.75), LINEAR_TOO),
    ("weather, standardised", "raw", "xgboost linear, 0.75-quantile, reg_lambda 1",
     lambda: linear_booster(reg_lambda=1, objective="reg:quantileerror", quantile_alpha=0.75), LINEAR_TOO),
    ("weather", "raw", "xgboost linear, reg_lambda 1", lambda: linear_booster(reg_lambda=1), PENALTY_TOO),
    ("weather", "raw", "xgboost linear, lambda 1", lambda: linear_booster(**{"lambda": 1}), PENALTY_TOO),
    ("weather", "raw", "xgboost linear, reg_alpha 1", lambda: linear_booster(reg_alpha=1), PENALTY_TOO),
    ("weather", "raw", "xgboost linear, alpha 1", lambda: linear_booster(alpha=1), PENALTY_TOO),
    ("shells", "prepared", "xgboost linear classifier, reg_lambda 1",
     lambda: linear_booster(xgboost.XGBClassifier, reg_lambda=1), PENALISED_GIVEN_TOO),
    ("loans", "raw", "xgboost linear classifier, reg_lambda 1",
     lambda: linear_booster(xgboost.XGBClassifier, reg_lambda=1), PENALISED_GIVEN_TOO),
    ("weather", "raw", "xgboost linear", linear_booster, None),
    ("weather", "raw", "xgboost linear, reg_lambda 0 and reg_alpha 0",
     lambda: linear_booster(reg_lambda=0, reg_alpha=0), None),
    ("weather, standardised", "raw", "xgboost linear, 0.75-quantile",
     lambda: linear_booster(objective="reg:quantileerror", quantile_alpha=0.75), None),
    ("loans", "raw", "xgboost linear classifier", lambda: linear_booster(xgboost.XGBClassifier), None),
    # LightGBM's linear trees are trees: their penalties name nothing, a far
    # quantile names itself
    ("cars", "raw", "LightGBM linear trees, 0.25-quantile, lambda_l2 10",
     lambda: linear_trees(objective="quantile", alpha=0.25, lambda_l2=10.0), FAR_QUANTILE_TOO),
    ("cars", "raw", "LightGBM linear trees, 0.25-quantile, reg_alpha 10",
     lambda: linear_trees(objective="quantile", alpha=0.25, reg_alpha=10.0), FAR_QUANTILE_TOO),
    ("cars", "raw", "LightGBM linear trees, 0.75-quantile",
     lambda: linear_trees(objective="quantile", alpha=0.75), FAR_QUANTILE_TOO),
    ("cars", "raw", "LightGBM linear trees, lambda_l2 10", lambda: linear_trees(lambda_l2=10.0), None),
    ("cars", "raw", "LightGBM linear trees, reg_alpha 10", lambda: linear_trees(reg_alpha=10.0), None),
    ("cars", "raw", "LightGBM linear trees", linear_trees, None),
]


@pytest.mark.parametrize("table, fit, model, other", [(t, f, m, o) for t, f, _, m, o in OTHER_CAUSES],
                         ids=["%s, %s: %s" % (t, f, label) for t, f, label, _, _ in OTHER_CAUSES])
def test_a_warning_names_the_other_cause_its_models_own_penalty_or_quantile_allows(tables, table, fit, model,
                                                                                     other):
    with warnings.catch_warnings():
        # a deprecated way of asking for no penalty is still read as one
        warnings.simplefilter("ignore")
        found = registered(tables(table), model(), name="raw", fit=fit)
    assert len(found) == 1, found
    ending = "fit it on data.train_x and data.train_y"
    assert found[0].endswith(ending if other is None else ending + "; " + other), found[0]


def test_the_readme_quotes_what_a_warning_adds_of_the_other_cause():
    readme = " ".join((ROOT / "README.md").read_text(encoding="utf-8").split())
    for words in (PENALTY_TOO, FAR_QUANTILE_TOO, LINEAR_TOO, PENALISED_TOO):
        assert '"%s"' % words in readme, words


def test_a_linear_model_for_a_far_quantile_is_read_by_its_pinball_loss(tables):
    # the 0.05-quantile's weights of the years, multiplied by their spread
    # in the unscaled form, rank the rows better by squared correlation
    # than the quantile's own (0.33 against 0.21), and score a higher R2;
    # by its pinball loss at 0.05 the unscaled form is the worse quantile
    registered_silently(tables("spread salaries, standardised, split 1"),
                        QuantileRegressor(quantile=0.05, alpha=0.01, solver="highs"))


def pinball_case(kind, rows=1000, seed=0):
    """(predictions, targets): a skewed count and predictions of it that
    rank the rows well (an offset far from the targets), on a tiny scale
    (rounded), not at all, or the wrong way."""
    rng = np.random.default_rng(seed)
    y = rng.poisson(3 * rng.gamma(2, 0.5, rows)).astype(float)
    if kind == "ranking":
        return 0.4 * y + rng.normal(0, 1.5, rows) + 1e4, y
    if kind == "tiny scale":
        return np.round(y + rng.normal(0, 2, rows)) * 1e-3, y
    if kind == "noise":
        return rng.normal(size=rows), y
    return -y + rng.normal(0, 2, rows), y


def least_affine_pinball(predicted, y, quantile):
    """The least mean pinball loss of ``y`` less an increasing affine map of
    ``predicted``, by scikit-learn's linear programme."""
    constant = fit_signs._least_pinball(y, quantile)
    fit = QuantileRegressor(quantile=quantile, alpha=0, solver="highs").fit(predicted[:, None], y)
    if fit.coef_[0] <= 0:
        return constant
    return min(constant, float(np.mean(fit_signs._pinball_losses(y - fit.predict(predicted[:, None]), quantile))))


@pytest.mark.parametrize("quantile", [0.05, 0.5, 0.9])
@pytest.mark.parametrize("kind", ["ranking", "tiny scale", "noise", "wrong way"])
def test_the_pinball_recalibration_is_the_least_loss_of_an_increasing_affine_map(kind, quantile):
    predicted, y = pinball_case(kind)
    # searched to a ten-millionth of the best slope
    assert fit_signs._recalibrated_pinball(predicted, y, quantile) == pytest.approx(
        least_affine_pinball(predicted, y, quantile), rel=1e-7)


@pytest.mark.parametrize("quantile", [0.05, 0.5, 0.9])
@pytest.mark.parametrize("seed", range(3))
def test_the_pinball_recalibration_of_a_form_ranking_the_rows_the_wrong_way_stops_at_slope_0(monkeypatch, seed,
                                                                                            quantile):
    # the prepared form of a model fitted on the unscaled columns, often:
    # the best increasing slope is 0, at the end of every bracket
    predicted, y = pinball_case("wrong way", seed=seed)
    kept, calls = fit_signs._least_pinball, []

    def counting(values, at):
        calls.append(at)
        return kept(values, at)
    monkeypatch.setattr(fit_signs, "_least_pinball", counting)
    assert fit_signs._recalibrated_pinball(predicted, y, quantile) == pytest.approx(kept(y, quantile), rel=1e-12)
    assert len(calls) <= 100


def test_the_figures_are_those_of_the_training_rows_in_each_form():
    # low incomes default: on scaled incomes (all of them "low") the forest
    # is sure every row defaults, and ranks none above another
    data = prepared(loans(share=0.3), "default", "Classification")
    found = registered(data, RandomForestClassifier(30, random_state=0), name="rf", fit="raw")
    assert found == [
        "model 'rf' (RandomForestClassifier) scores its training rows better as they were before scaling (ROC AUC 1) "
        "than as prepared (data.train_x: ROC AUC 0.5): it was most likely fitted on the unscaled columns, and every "
        "analysis gives it the prepared ones: fit it on data.train_x and data.train_y"]


def test_the_sign_is_read_on_models_brought_fitted_only(regression):
    # a model fitted here learnt on the prepared rows, whatever it learnt before
    forest = RandomForestRegressor(30, random_state=0).fit(unscaled_training_rows(regression), regression.train_y)
    assert registered(regression, ModelPipeline(forest), fit=None) == []
    assert registered(regression, ModelPipeline(forest).fit(regression), fit=None) == []
    assert len(registered(regression, forest, fit=None)) == 1


@pytest.mark.parametrize("share", [0.3, 0.2])
def test_random_guesses_in_the_classes_shares_are_no_sign(share):
    data = prepared(loans(share=share), "default", "Classification")
    assert registered(data, DummyClassifier(strategy="stratified", random_state=0)) == []


def test_without_scaling_the_unscaled_rows_are_the_prepared_ones():
    data = prepared(cars(), "Miles_per_Gallon", "Regression", scaling=None)
    assert registered(data, RandomForestRegressor(30, random_state=0), fit="raw") == []


class MinimumRelativeRegressor(Ridge):
    """A ridge regression on the features measured from their smallest
    value in each call: a sound model, fitted on the prepared rows, that
    reads a row by the other rows its call holds."""

    def fit(self, X, y):
        X = np.asarray(X, dtype=float)
        return super().fit(X - X.min(axis=0), y)

    def predict(self, X):
        X = np.asarray(X, dtype=float)
        return super().predict(X - X.min(axis=0))


def test_a_model_that_reads_each_calls_rows_together_registers_without_a_word():
    # every feature spans one unit below zero: min-max scaling only shifts
    # it, so that the unscaled rows measured from a call's smallest values
    # are the prepared ones; in a call that held both forms the prepared rows
    # would be measured from the unscaled minimum
    rng = np.random.default_rng(5)
    x = rng.random((400, 3)) - 3.0
    x[0], x[1] = -3.0, -2.0
    frame = pd.DataFrame(x, columns=["a", "b", "c"]).assign(y=2 * x[:, 0] - x[:, 1] + rng.normal(0, 0.1, 400))
    registered_silently(prepared(frame, "y", "Regression"), MinimumRelativeRegressor())


class CountedRidge(Calls, Ridge):
    """A ridge regression of the user's own, noting the rows of its calls."""


def test_a_model_off_the_list_is_called_on_one_form_of_the_rows_at_a_time(regression):
    # the 300 rows handed, 240 of them for training, the sign's sample: a
    # call of both forms at once would hold 480 rows
    model = CountedRidge().fit(regression.train_x, regression.train_y)
    model.rows = []
    Experiment(regression).register_model(model, name="m")
    assert model.rows and model.largest == len(regression.train_idx) == 240


def test_the_sign_reads_a_sample_of_the_training_rows_by_index(regression):
    positions = np.array([0, 7, 100])
    x, unscaled, y = regression._training_sample(positions)
    np.testing.assert_array_equal(x, regression.train_x[positions])
    np.testing.assert_array_equal(unscaled, unscaled_training_rows(regression)[positions])
    np.testing.assert_array_equal(y, regression.train_y[positions])


# ---- an EBM that reads levels as numbers ----------------------------------------------
def wages(n=300):
    rng = np.random.default_rng(2)
    frame = pd.DataFrame({
        "maritl": rng.choice(["1. Never Married", "2. Married", "3. Widowed", "4. Divorced", "5. Separated"], n),
        "race": rng.choice(["1. White", "2. Black", "3. Asian"], n),
        "age": rng.integers(18, 80, n).astype(float),
    })
    frame["wage"] = 80 + 20 * (frame["maritl"] == "2. Married") + 0.5 * frame["age"] + rng.normal(0, 10, n)
    return frame


@pytest.fixture(scope="module")
def wage_data():
    return prepared(wages(), "wage", "Regression")


def test_an_ebm_reading_categorical_features_as_continuous_is_warned_about(wage_data):
    ebm = ExplainableBoostingRegressor(feature_names=wage_data.feature_names, interactions=0, outer_bags=2,
                                       random_state=0)
    found = registered(wage_data, ebm, name="ebm")
    assert found == [
        "model 'ebm' (ExplainableBoostingRegressor) reads the categorical features 'maritl', 'race' as continuous "
        "(its feature_types_in_): the codes 0, 1, ... of their levels are no quantities, and its effects of them "
        "are curves over those codes. Pass the data set's types when building it: feature_types=ebm_feature_types("
        "data.feature_types), with ebm_feature_types from vantrel.workflow.models.ebm"]


def test_one_categorical_feature_read_as_continuous_is_named_in_the_singular(wage_data):
    ebm = ExplainableBoostingRegressor(feature_names=wage_data.feature_names,
                                       feature_types=["nominal", "continuous", "continuous"], interactions=0,
                                       outer_bags=2, random_state=0)
    found = registered(wage_data, ebm, name="ebm")
    assert len(found) == 1
    assert found[0].startswith(
        "model 'ebm' (ExplainableBoostingRegressor) reads the categorical feature 'race' as continuous (its "
        "feature_types_in_): the codes 0, 1, ... of its levels are no quantities, and its effects of it are curves "
        "over those codes. Pass"), found[0]


@pytest.mark.parametrize("types", [
    lambda data: ebm_feature_types(data.feature_types),
    lambda data: ["nominal", "ordinal", "continuous"],
    # numbers read as levels are no loss of this kind
    lambda data: ["nominal", "nominal", "nominal"],
], ids=["the data set's types", "ordinal levels", "every feature levels"])
def test_an_ebm_reading_the_levels_as_levels_registers_without_a_word(wage_data, types):
    ebm = ExplainableBoostingRegressor(feature_names=wage_data.feature_names, feature_types=types(wage_data),
                                       interactions=0, outer_bags=2, random_state=0)
    assert registered(wage_data, ebm, name="ebm") == []


def test_the_readmes_models_register_without_a_word_on_a_table_of_levels(wage_data):
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    block = next(b for b in re.findall(r"^```python\n(.*?)^```$", readme, flags=re.S | re.M)
                 if "ExplainableBoostingRegressor(" in b)
    exp = Experiment(wage_data)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        exec(block, {"data": wage_data, "exp": exp})
    assert list(exp.registered_pipeline) == ["gbm", "ebm"]
    assert [str(w.message) for w in caught if str(w.message).startswith("model ")] == []
    assert list(exp.registered_pipeline["ebm"].estimator.feature_types_in_) == ["nominal", "nominal", "continuous"]
