"""Models that pay for each call (a forest with n_jobs starts its threads on
every call, histogram boosting its own) predict the copies of an analysis in
few calls, counted on the real models, the same calls whether or not the
process traces its memory: tracing slows a threaded model's calls, and
which calls are made must not follow it."""

import numpy as np
import pytest
from sklearn import metrics
from sklearn.ensemble import HistGradientBoostingRegressor, RandomForestClassifier, RandomForestRegressor

from vantrel._testing.counting import Calls, ProbabilityCalls
from vantrel.workflow import Experiment, ModelPipeline
from vantrel.workflow.diagnostics import ROBUST_LEVELS, ROBUST_REPEATS
from vantrel.workflow.explanation import partial_dependence


class CountingForest(Calls, RandomForestRegressor):
    pass


class CountingBoosting(Calls, HistGradientBoostingRegressor):
    pass


class CountingForestClassifier(ProbabilityCalls, RandomForestClassifier):
    pass


MODELS = {
    "forest, 2 threads": lambda: CountingForest(n_estimators=50, n_jobs=2, random_state=0),
    "forest, 4 threads": lambda: CountingForest(n_estimators=50, n_jobs=4, random_state=0),
    "histogram boosting": lambda: CountingBoosting(max_iter=50, random_state=0),
}


@pytest.fixture(scope="module")
def diabetes():
    from vantrel.workflow import DataSet

    data = DataSet.load("diabetes")
    data.data_prepare(target_feature="target", task_type="Regression")
    data.preprocessing("minmax")
    data.prepare_splits(test_ratio=0.2, random_state=0)
    return data


def counted(estimator, run):
    before = estimator.calls
    result = run()
    return estimator.calls - before, result


@pytest.mark.parametrize("model", list(MODELS), ids=list(MODELS))
def test_a_model_that_pays_per_call_gets_few_calls(diabetes, traced, model, capsys):
    experiment = Experiment(diabetes)
    experiment.register_model(ModelPipeline(MODELS[model]()), name="m")
    experiment.explain_single("m")
    estimator = experiment.get_pipeline("m").estimator
    names = diabetes.feature_names

    # a pair of 20 by 20 grid points over the table's 353 training rows and
    # its 89 test rows, 400 copies: the first two alone, then one call
    calls, pair = counted(estimator, lambda: experiment.meaneffect_explain("m", names[0], names[2]))
    assert calls <= 4
    sample = experiment.effect_rows()
    expected = partial_dependence(estimator, sample, [0, 2], pair["values"], stack=False)
    np.testing.assert_allclose(pair["average"], expected["average"], rtol=1e-12)

    experiment.meaneffect_explain("m", names[2])
    calls, curve = counted(estimator, lambda: experiment.meaneffect_explain("m", names[3]))
    assert calls <= 3
    expected = partial_dependence(estimator, diabetes.x, [3], curve["values"], stack=False)
    np.testing.assert_allclose(curve["average"], expected["average"], rtol=1e-12)

    features = names[2:5]
    calls, robust = counted(estimator, lambda: experiment.get_robust("m", features, 0.1))
    # the rows as they are, two noisy copies alone, then the other 48
    assert calls <= 4
    assert robust.scores.shape == (ROBUST_LEVELS, ROBUST_REPEATS)
    expected = [[metrics.mean_squared_error(diabetes.test_y, estimator.predict(robust.noisy_test_x(level, seed)))
                 for seed in range(ROBUST_REPEATS)] for level in robust.noise_levels]
    np.testing.assert_allclose(robust.scores, expected, rtol=1e-12)
