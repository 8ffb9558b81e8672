"""Local explanations of a registered model on tables as they come: SHAP
measured against the training rows as a whole (not the first rows of a
sorted table), and LIME reading a categorical feature as its levels."""

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import GradientBoostingClassifier, GradientBoostingRegressor

from vantrel._charts import chart_text
from vantrel.workflow import DataSet, Experiment, ModelPipeline

LEVELS = ("Adelie", "Chinstrap", "Gentoo")


def sorted_frame(task, n=600):
    """Three numeric features and a target that depends on all of them, the
    rows sorted by the target (by class for classification): the first
    hundred training rows are the lowest targets, or all of one class."""
    rng = np.random.RandomState(0)
    frame = pd.DataFrame(rng.normal(size=(n, 3)), columns=["carat", "depth", "table"])
    score = 2 * frame["carat"] + frame["depth"] * frame["table"] + rng.normal(scale=0.3, size=n)
    if task == "Regression":
        frame["price"] = np.exp(1 + score / 2)
    else:
        frame["price"] = np.where(score > np.median(score), "high", "low")
    return frame.sort_values("price", kind="stable").reset_index(drop=True)


def penguin_frame(n=300, missing=False, level=LEVELS[0], kind="species"):
    """A text categorical feature ``kind`` (first level ``level``), two numeric
    features and a target of both kinds, rows sorted by the category."""
    rng = np.random.RandomState(1)
    codes = rng.randint(0, 3, size=n)
    levels = np.array([level, *LEVELS[1:]], dtype=object)
    frame = pd.DataFrame({kind: levels[codes],
                          "flipper": rng.normal(200, 10, size=n),
                          "bill": rng.normal(45, 5, size=n)})
    mass = 3000 + 800 * codes + 10 * (frame["flipper"] - 200) + rng.normal(scale=100, size=n)
    frame["mass"] = mass
    frame["heavy"] = np.where(mass > np.median(mass), "yes", "no")
    if missing:
        frame.loc[rng.choice(n, size=20, replace=False), kind] = np.nan
    return frame.sort_values(kind, kind="stable", na_position="last").reset_index(drop=True)


def experiment_on(frame, target, task, inactive=(), categorical=()):
    data = DataSet(frame)
    for name in categorical:
        data.set_meta_info(name, "categorical")
    data.data_prepare(inactive_feature=list(inactive), target_feature=target, task_type=task)
    data.preprocessing(normalize_strategy="minmax")
    data.prepare_splits(test_ratio=0.2, cv_fold=3, random_state=0)
    experiment = Experiment(data)
    estimator = (GradientBoostingRegressor if task == "Regression" else GradientBoostingClassifier)(
        n_estimators=40, max_depth=3, random_state=0)
    experiment.register_model(ModelPipeline(estimator), name="gb")
    return experiment


def drawn_figure(experiment, method, sample_index):
    # SHAP draws on the current figure: each chart starts from none
    plt.close("all")
    experiment.local_explain(reg_model_name="gb", method=method, sample_index=sample_index)
    assert len(plt.get_fignums()) == 1
    return plt.gcf()


def waterfall_base_value(figure):
    """The E[f(X)] the waterfall chart writes beside its baseline."""
    for ax in figure.axes:
        labels = [t.get_text() for t in ax.get_xticklabels()]
        for k, text in enumerate(labels[:-1]):
            if "E[f(X)]" in text:
                value = labels[k + 1].strip().strip("$").replace("=", "").replace("\u2212", "-")
                return float(value.replace(",", ""))
    raise AssertionError("the chart writes no E[f(X)]")


@pytest.mark.parametrize("task", ["Regression", "Classification"])
def test_shap_base_value_is_the_mean_prediction_of_the_training_rows(task):
    experiment = experiment_on(sorted_frame(task), "price", task)
    pipeline = experiment.get_pipeline("gb")
    train_x, train_y = pipeline.train_data(experiment.data)
    if task == "Regression":
        predictions = pipeline.predict(train_x)
        assert np.all(np.diff(train_y) >= 0)
    else:
        predictions = pipeline.predict_proba(train_x)[:, 1]
        assert set(train_y[:100]) == {0}
    base = waterfall_base_value(drawn_figure(experiment, "SHAP", 0))
    assert abs(base - predictions.mean()) <= 0.2 * predictions.std()
    # drawn again, the row is measured against the same background
    assert waterfall_base_value(drawn_figure(experiment, "SHAP", 0)) == base


def rare_class_frame(n=2381, seed=12):
    """A loan table of a dozen features where 12% of the applications are
    denied; a hundred rows drawn anywhere from its training split hold 7
    denials."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"debt": rng.beta(2, 6, n) * 1.5, "housing": rng.beta(2, 8, n),
                          "loan_value": rng.beta(5, 2, n), "credit": rng.integers(1, 7, n).astype(float),
                          "mortgage_credit": rng.integers(1, 5, n).astype(float),
                          "public_record": rng.random(n) < 0.07, "insurance_denied": rng.random(n) < 0.02,
                          "self_employed": rng.random(n) < 0.12, "single": rng.random(n) < 0.4,
                          "unemployment": rng.gamma(2, 1.8, n), "condominium": rng.random(n) < 0.29,
                          "minority": rng.random(n) < 0.14})
    score = (4 * frame["debt"] + 2 * frame["loan_value"] + 0.35 * frame["credit"] + 0.3 * frame["mortgage_credit"]
             + 1.5 * frame["public_record"] + 3 * frame["insurance_denied"] + 0.4 * frame["self_employed"]
             + 0.3 * frame["single"] + 0.05 * frame["unemployment"] + 0.6 * frame["minority"]
             + rng.logistic(size=n))
    frame["deny"] = np.where(score.rank(method="first", ascending=False) <= round(0.12 * n), "yes", "no")
    return frame


def test_shap_base_value_of_a_rare_class_is_the_mean_probability():
    frame = rare_class_frame()
    data = DataSet(frame)
    data.set_meta_info("deny", "categorical")
    data.data_prepare(target_feature="deny", task_type="Classification")
    data.prepare_splits(test_ratio=0.2, cv_fold=3, random_state=0)
    experiment = Experiment(data)
    experiment.register_model(ModelPipeline(GradientBoostingClassifier(n_estimators=40, max_depth=3,
                                                                       random_state=0)), name="gb")
    pipeline = experiment.get_pipeline("gb")
    train_x, train_y = pipeline.train_data(experiment.data)
    assert np.mean(train_y) == pytest.approx(0.12, abs=0.005)
    probability = pipeline.predict_proba(train_x)[:, 1].mean()
    base = waterfall_base_value(drawn_figure(experiment, "SHAP", 0))
    assert abs(base / probability - 1) <= 0.05, (base, probability)
    # the reference rows hold the classes in proportion
    background = experiment.explanations["gb"].shap.masker.data
    denied = [np.flatnonzero((train_x == row).all(axis=1)) for row in background]
    assert sum(int(train_y[rows[0]]) for rows in denied) == 12


def penguin_rows_of_each_level(task, target, missing):
    """The experiment on the penguin table, its raw species column and one
    row of each level (the missing values are a level of their own)."""
    frame = penguin_frame(missing=missing)
    other = "heavy" if target == "mass" else "mass"
    experiment = experiment_on(frame, target, task, inactive=[other])
    raw = experiment.data.raw["species"]
    rows = [int(np.flatnonzero((raw == level).to_numpy())[0]) for level in LEVELS]
    if missing:
        rows.append(int(np.flatnonzero(raw.isna().to_numpy())[0]))
    return experiment, raw, rows


def lime_labels(figure):
    return [t.get_text() for ax in figure.axes for t in ax.get_yticklabels()]


@pytest.mark.parametrize("task, target", [("Regression", "mass"), ("Classification", "heavy")])
@pytest.mark.parametrize("missing", [False, True], ids=["complete", "with-missing"])
def test_lime_reads_a_categorical_feature_as_its_level(task, target, missing):
    experiment, raw, rows = penguin_rows_of_each_level(task, target, missing)
    for row in rows:
        labels = lime_labels(drawn_figure(experiment, "LIME", row))
        species = [text for text in labels if "species" in text]
        assert species == ["species=%s" % raw.iloc[row]]
        # the numeric features are still read as ranges
        assert any("flipper" in text and "<" in text for text in labels)


def waterfall_labels(figure):
    """The waterfall's row labels, "<value> = <feature>"."""
    return [t.get_text() for t in figure.axes[0].get_yticklabels() if " = " in t.get_text()]


@pytest.mark.parametrize("task, target", [("Regression", "mass"), ("Classification", "heavy")])
@pytest.mark.parametrize("missing", [False, True], ids=["complete", "with-missing"])
def test_shap_names_a_categorical_feature_by_its_level(task, target, missing):
    experiment, raw, rows = penguin_rows_of_each_level(task, target, missing)
    for row in rows:
        labels = waterfall_labels(drawn_figure(experiment, "SHAP", row))
        assert "%s = species" % raw.iloc[row] in labels
        # a numeric feature still shows its number
        flipper = [text for text in labels if text.endswith(" = flipper")]
        assert len(flipper) == 1
        float(flipper[0].split(" = ")[0].replace("\u2212", "-"))


@pytest.mark.parametrize("method", ["LIME", "SHAP"])
def test_level_names_are_drawn_as_written(method):
    frame = penguin_frame(level="$one", kind="kind $")
    experiment = experiment_on(frame, "mass", "Regression", inactive=["heavy"])
    row = int(np.flatnonzero((experiment.data.raw["kind $"] == "$one").to_numpy())[0])
    figure = drawn_figure(experiment, method, row)
    if method == "LIME":
        assert chart_text("kind $") + "=" + chart_text("$one") in lime_labels(figure)
    else:
        assert chart_text("$one") + " = " + chart_text("kind $") in waterfall_labels(figure)


def test_a_feature_typed_categorical_after_preparation_is_read_as_a_number():
    # its prepared values are scaled numbers, not codes of its levels
    frame = penguin_frame()
    experiment = experiment_on(frame, "mass", "Regression", inactive=["heavy"])
    experiment.data.set_meta_info("flipper", "categorical")
    labels = lime_labels(drawn_figure(experiment, "LIME", 0))
    flipper = [text for text in labels if "flipper" in text]
    assert len(flipper) == 1 and "<" in flipper[0] and "=" not in flipper[0].replace("<=", "")
    assert "species=%s" % experiment.data.raw["species"].iloc[0] in labels


@pytest.mark.parametrize("missing, dtype", [(None, object), (pd.NA, "string")], ids=["None", "NA"])
def test_lime_names_the_missing_values_level_nan(missing, dtype):
    # whichever missing value the column holds: a column of text objects
    # keeps None under pandas 2, a column of strings holds NA
    frame = penguin_frame()
    rows = np.random.RandomState(2).choice(len(frame), 20, replace=False)
    species = frame["species"].astype(object)
    species.iloc[rows] = missing
    frame["species"] = species.astype(dtype)
    assert frame["species"].iloc[rows[0]] is missing
    experiment = experiment_on(frame, "mass", "Regression", inactive=["heavy"])
    labels = lime_labels(drawn_figure(experiment, "LIME", int(rows[0])))
    assert [text for text in labels if "species" in text] == ["species=nan"]
