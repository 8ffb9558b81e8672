"""Models that pay for each call (a forest with n_jobs starts its threads on
every call, histogram boosting its own) predict the copies of an analysis in
few calls, counted on the real models.

Where an analysis decides on its timed calls (whether permutation importance
stacks, how many rows a curve averages), the calls are timed on a clock of
the test's own: a busy machine slows a threaded model's calls most, and the
decisions themselves are checked on fed timings elsewhere."""

import numpy as np
import pytest
from sklearn import metrics
from sklearn.ensemble import HistGradientBoostingRegressor, RandomForestRegressor

from vantrel._testing.counting import CountedCalls, TickingClock
from vantrel.workflow import Experiment, ModelPipeline, stacking
from vantrel.workflow.diagnostics import ROBUST_LEVELS, ROBUST_REPEATS
from vantrel.workflow.explanation import partial_dependence


MODELS = {
    "forest, 2 threads": lambda: RandomForestRegressor(n_estimators=50, n_jobs=2, random_state=0),
    "forest, 4 threads": lambda: RandomForestRegressor(n_estimators=50, n_jobs=4, random_state=0),
    "histogram boosting": lambda: HistGradientBoostingRegressor(max_iter=50, random_state=0),
}


@pytest.fixture(autouse=True)
def two_openmp_threads():
    """Histogram boosting's OpenMP threads on two cores: on a machine whose
    cores other processes hold, threads that wait for each other at every
    step of a fit on all cores take minutes."""
    from threadpoolctl import threadpool_limits

    with threadpool_limits(limits=2, user_api="openmp"):
        yield


@pytest.fixture(autouse=True)
def ticking(monkeypatch):
    """Every timed call lasts 50 ms, whatever its rows, as an idle machine
    times these forests' calls (most of a call starts the threads)."""
    clock = TickingClock(0.05)
    monkeypatch.setattr(stacking, "clock", clock)
    return clock


def counted(estimator, run):
    with CountedCalls(type(estimator)) as calls:
        result = run()
    return calls.calls, result


@pytest.mark.parametrize("model", list(MODELS), ids=list(MODELS))
def test_a_model_that_pays_per_call_gets_few_calls(diabetes, model, capsys):
    experiment = Experiment(diabetes)
    experiment.register_model(ModelPipeline(MODELS[model]()), name="m")
    estimator = experiment.get_pipeline("m").estimator
    calls, _ = counted(estimator, lambda: experiment.explain_single("m"))
    if model.startswith("forest"):
        # permutation importance of the 89 test rows: the rows as they are
        # (scored first), four calls time the model (a forest's threads cost
        # more than its rows), then the second copy alone and one call of
        # all 51; the library makes 51
        assert calls == 7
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


@pytest.mark.parametrize("seconds, expected", [
    # a call of all rows at the first grid point (the curve's first
    # point), the second point alone, then one call of all 20 points
    (0.05, 3),
    # a call of all rows that costs more than 20 microseconds a row: two
    # calls of the 1,000-row sample, which take as long, tell that it is
    # the threads' fixed cost, not the rows'
    (0.5, 5),
], ids=["idle", "busy"])
def test_a_threaded_forests_curves_average_all_rows_of_a_larger_table(ticking, seconds, expected):
    """On 6,000 rows a call of all of them is timed: a forest with n_jobs
    pays mostly to start its threads, and its curves average every row in a
    few calls, on a quick machine or on a busy one whose calls all take
    longer."""
    import pandas as pd

    from vantrel.workflow import DataSet

    ticking.tick = seconds
    rng = np.random.default_rng(0)
    x = rng.normal(size=(6_000, 20))
    frame = pd.DataFrame(x, columns=["x%d" % k for k in range(20)])
    frame["target"] = x[:, 0] + np.sin(x[:, 1]) + 0.1 * rng.normal(size=6_000)
    data = DataSet(frame, name="generated")
    data.data_prepare(target_feature="target")
    data.prepare_splits(random_state=0)
    experiment = Experiment(data)
    experiment.register_model(ModelPipeline(RandomForestRegressor(n_estimators=30, n_jobs=4, random_state=0)),
                              name="m")
    experiment.explain_single("m")
    estimator = experiment.get_pipeline("m").estimator
    calls, curve = counted(estimator, lambda: experiment.meaneffect_explain("m", "x1"))
    assert calls == expected
    assert curve["averaged_rows"] == experiment.feature_rows("m") == 6_000
    # the rows are decided: the next curve makes the idle machine's calls
    calls, curve = counted(estimator, lambda: experiment.meaneffect_explain("m", "x2"))
    assert calls == 3
    assert curve["averaged_rows"] == 6_000
