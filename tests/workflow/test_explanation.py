"""The experiment's explanation steps: real engines on the data set's rows,
permutation importance, SHAP and LIME drawings, and errors at the door."""

import matplotlib.pyplot as plt
import numpy as np
import pytest
from sklearn.ensemble import GradientBoostingClassifier, GradientBoostingRegressor
from sklearn.inspection import permutation_importance
from sklearn.svm import LinearSVC

from vantrel.explainer.ale import ALE
from vantrel.explainer.meaneffect import Meaneffect
from vantrel.workflow import DataSet, Experiment, ModelPipeline


def experiment_on(name, task, estimator):
    data = DataSet.load(name)
    data.data_prepare(target_feature="target", task_type=task)
    data.prepare_splits(random_state=0)
    experiment = Experiment(data)
    experiment.register_model(ModelPipeline(estimator), name="gb")
    return experiment


@pytest.fixture(scope="module")
def regression():
    experiment = experiment_on("diabetes", "Regression",
                               GradientBoostingRegressor(n_estimators=30, max_depth=2, random_state=0))
    experiment.explain_single("gb")
    return experiment


@pytest.fixture(scope="module")
def classification():
    experiment = experiment_on("breast_cancer", "Classification",
                               GradientBoostingClassifier(n_estimators=20, max_depth=2, random_state=0))
    experiment.explain_single("gb")
    return experiment


def test_explain_single_ranks_features_by_permutation_importance(regression):
    data = regression.data
    pipeline = regression.get_pipeline("gb")
    direct = permutation_importance(pipeline.estimator, data.x[pipeline.te_idx], data.y[pipeline.te_idx],
                                    scoring=next(iter(data.scoring.values())), n_repeats=5, random_state=0)
    names, values = regression.permutation_vi("gb")
    assert sorted(names) == sorted(data.feature_names)
    assert np.allclose(values, [direct.importances_mean[data.feature_names.index(n)] for n in names])
    assert list(values) == sorted(values, reverse=True)
    # least important first: the dashboard shows the reversed list
    assert regression.per_vi_rank == names[::-1]


def test_engines_are_fitted_on_the_data_sets_own_rows(regression):
    entry = regression.explanations["gb"]
    assert entry.meaneffect.X is regression.data.x
    assert entry.ale.X is regression.data.x


@pytest.mark.parametrize("features", [("bmi", None), ("bmi", "s5")])
def test_effects_are_what_the_engines_return(regression, features):
    estimator = regression.get_pipeline("gb").estimator
    names = regression.data.feature_names
    engine = Meaneffect(estimator, feature_names=names)
    engine.fit(regression.data.x)
    expected = engine.explain(*features)
    got = regression.meaneffect_explain("gb", *features)
    for a, b in zip(got["values"], expected["values"]):
        assert np.allclose(a, b)
    assert np.allclose(got["average"], expected["average"])

    ale = ALE(estimator, feature_names=names)
    ale.fit(regression.data.x)
    expected = ale.explain(*features)
    got = regression.ale_explain("gb", *features)
    assert len(got) == len(expected) == (2 if features[1] is None else 3)
    for a, b in zip(got, expected):
        assert np.allclose(np.asarray(a, dtype=float), np.asarray(b, dtype=float))


def test_classifier_effects_are_class_probabilities(classification):
    a, b = classification.per_vi_rank[-1], classification.per_vi_rank[-2]
    grid, effect = classification.ale_explain("gb", a)
    assert len(grid) == len(effect)
    # accumulated effects of a probability stay within one unit of each other
    assert 0 < np.ptp(effect) <= 1
    pd_pair = classification.meaneffect_explain("gb", a, b)
    assert np.shape(pd_pair["average"][0]) == (len(pd_pair["values"][0]), len(pd_pair["values"][1]))


@pytest.mark.parametrize("which", ["regression", "classification"])
@pytest.mark.parametrize("method", ["SHAP", "LIME"])
def test_local_explain_draws_one_figure_of_the_row(request, which, method):
    experiment = request.getfixturevalue(which)
    before = set(plt.get_fignums())
    experiment.local_explain(reg_model_name="gb", method=method, sample_index=3)
    new = set(plt.get_fignums()) - before
    assert len(new) == 1
    figure = plt.figure(new.pop())
    labels = " ".join(t.get_text() for ax in figure.axes for t in ax.get_yticklabels())
    # both packages label their bars with the features of the row
    assert any(name in labels for name in experiment.per_vi_rank[-3:])


def test_a_model_registered_again_is_explained_again(regression):
    old = regression.explanations["gb"]
    regression.register_model(ModelPipeline(GradientBoostingRegressor(n_estimators=5, random_state=1)),
                              name="gb2")
    regression.meaneffect_explain("gb2", "bmi")
    assert regression.explanations["gb2"].pipeline is regression.get_pipeline("gb2")
    assert regression.explanations["gb"] is old


@pytest.mark.parametrize("call, error, words", [
    (lambda e: e.explain_single("nope"), KeyError, "'nope' is not registered"),
    (lambda e: e.meaneffect_explain("nope", "bmi"), KeyError, "'nope' is not registered"),
    (lambda e: e.ale_explain("nope", "bmi", "s5"), KeyError, "'nope' is not registered"),
    (lambda e: e.permutation_vi("nope"), KeyError, "'nope' is not registered"),
    (lambda e: e.local_explain(reg_model_name="nope"), KeyError, "'nope' is not registered"),
    (lambda e: e.model_explain("nope"), KeyError, "'nope' is not registered"),
    (lambda e: e.meaneffect_explain("gb", "bmi", "bmi"), ValueError, "two different features"),
    (lambda e: e.ale_explain("gb", "bmi", "bmi"), ValueError, "two different features"),
    (lambda e: e.ale_explain("gb", "height"), ValueError, "feature0 'height' is not a feature"),
    (lambda e: e.meaneffect_explain("gb", "bmi", "height"), ValueError, "feature1 'height'"),
    (lambda e: e.local_explain(reg_model_name="gb", sample_index=442), IndexError, "442 is out of range"),
    (lambda e: e.local_explain(reg_model_name="gb", sample_index=-1), IndexError, "0 to 441"),
    (lambda e: e.local_explain(reg_model_name="gb", sample_index=1.0), TypeError, "sample_index"),
    (lambda e: e.local_explain(reg_model_name="gb", method="shap"), ValueError, "method must be"),
])
def test_bad_input_is_named(regression, call, error, words):
    with pytest.raises(error, match=words.replace("(", r"\(")):
        call(regression)


def test_classifier_without_probabilities_is_refused():
    experiment = experiment_on("breast_cancer", "Classification", LinearSVC(dual=False))
    with pytest.raises(TypeError, match="'gb' is a classifier without predict_proba"):
        experiment.explain_single("gb")
    with pytest.raises(TypeError, match="without predict_proba"):
        experiment.local_explain(reg_model_name="gb", method="LIME", sample_index=0)
