"""Warnings at registration: a model that predicts its own training rows
worse than a constant would (fitted on the raw columns instead of the
prepared ones, say), and an EBM that reads categorical features as
continuous. Sound models, however weak, register without a word."""

import re
import warnings
from pathlib import Path

import numpy as np
import pandas as pd
import pytest
from interpret.glassbox import ExplainableBoostingClassifier, ExplainableBoostingRegressor
from sklearn.dummy import DummyClassifier, DummyRegressor
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor
from sklearn.linear_model import HuberRegressor, LinearRegression, LogisticRegression, QuantileRegressor, Ridge
from sklearn.neighbors import KNeighborsRegressor
from sklearn.svm import SVR, LinearSVC

from vantrel.workflow import DataSet, Experiment, ModelPipeline
from vantrel.workflow.models.ebm import ebm_feature_types

ROOT = Path(__file__).resolve().parents[2]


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


def prepared(frame, target, task):
    data = DataSet(frame)
    data.data_prepare(target_feature=target, task_type=task)
    data.preprocessing("minmax")
    data.prepare_splits(0.2, 5, 0)
    return data


@pytest.fixture(scope="module")
def regression():
    return prepared(cars(), "Miles_per_Gallon", "Regression")


@pytest.fixture(scope="module", params=[0.5, 0.1], ids=["even classes", "rare class"])
def classification(request):
    return prepared(loans(share=request.param), "default", "Classification")


def registered(data, model, name="m", fit="prepared"):
    """Register ``model`` fitted on the prepared training rows, on a frame of
    them, or on the raw columns of the same rows; the warnings it gives."""
    if fit == "raw":
        raw = data.raw.iloc[data.train_idx]
        model.fit(raw[data.feature_names].to_numpy(), data.train_y)
    elif fit == "frame":
        model.fit(pd.DataFrame(data.train_x, columns=data.feature_names), data.train_y)
    elif fit == "prepared":
        model.fit(data.train_x, data.train_y)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        Experiment(data).register_model(model, name=name)
    return [str(w.message) for w in caught if str(w.message).startswith("model %r" % name)]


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
    # its random guesses score 2p(1 - p) on average: the majority's bound on
    # even classes, beyond it half the time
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


@pytest.mark.parametrize("model, figure", [
    (lambda: RandomForestRegressor(30, random_state=0), r"R2 -\d"),
    (LinearRegression, r"R2 -\d"),
    (lambda: KNeighborsRegressor(5), r"R2 -\d"),
], ids=["forest", "linear regression", "nearest neighbours"])
def test_a_regressor_fitted_on_the_raw_columns_is_warned_about(regression, model, figure):
    found = registered(regression, model(), name="rf_raw", fit="raw")
    assert len(found) == 1
    assert re.match(r"model 'rf_raw' \(\w+\) predicts its own training rows \(data.train_x\) worse than a "
                    r"constant would: %s[\d.]* there, against -0\.\d+ for predicting the training target's "
                    r"(lower|upper) quartile \([\d.]+\) for every row" % figure, found[0]), found[0]
    assert found[0].endswith("fit it on data.train_x and data.train_y")


def test_a_classifier_fitted_on_the_raw_columns_is_warned_about_when_it_is_confidently_wrong():
    # low incomes default: on scaled incomes (all of them "low") the forest
    # is sure every row defaults
    data = prepared(loans(share=0.3), "default", "Classification")
    found = registered(data, RandomForestClassifier(30, random_state=0), fit="raw")
    assert len(found) == 1
    # the loosest bound is that of random guesses in the shares: 2 x 0.3 x 0.7
    assert re.search(r"worse than a constant would: Brier score 0\.[4-9]\d* there, against 0\.42 for guessing "
                     r"each row's class at random in the training rows' shares", found[0]), found[0]


def test_the_sign_is_read_on_models_brought_fitted_only(regression):
    # a model fitted here learnt on the prepared rows: a poor one is the user's choice
    far = DummyRegressor(strategy="constant", constant=1000.0)
    assert registered(regression, ModelPipeline(far), fit=None) == []
    assert len(registered(regression, ModelPipeline(far).fit(regression), fit=None)) == 0
    assert len(registered(regression, DummyRegressor(strategy="constant", constant=1000.0))) == 1


@pytest.mark.parametrize("share", [0.3, 0.2])
def test_random_guesses_in_the_classes_shares_are_no_sign(share):
    # 2p(1 - p) is beyond both the minority's share and 1/4 here
    data = prepared(loans(share=share), "default", "Classification")
    assert registered(data, DummyClassifier(strategy="stratified", random_state=0)) == []


def test_a_classifier_without_probabilities_is_not_read(classification):
    assert registered(classification, LinearSVC(), fit="raw") == []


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
