"""A model whose memory by the row is not known is never called on more
rows at once than the experiment hands it whole (its data set's rows): a
curve over all of them is one copy a call, one over a sample stacks up to
that many rows. A model whose memory by the row is known stacks by the
block, whatever runs beside it. Either way each copy's numbers are those of
a call of its own."""

import sys
import threading

import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import RandomForestRegressor
from sklearn.linear_model import Ridge

from vantrel._testing.counting import Calls, CountedCalls
from vantrel.workflow import DataSet, Experiment
from vantrel.workflow.explanation import partial_dependence

ROWS = 3000


class UserRidge(Calls, Ridge):
    """A ridge regression of the user's own, whatever it computes."""


@pytest.fixture(scope="module")
def table():
    rng = np.random.default_rng(0)
    x = rng.normal(size=(ROWS, 5))
    frame = pd.DataFrame(x, columns=["x%d" % k for k in range(5)])
    frame["target"] = x[:, 0] - 2 * x[:, 1] + x[:, 2] * x[:, 3] + 0.1 * rng.normal(size=ROWS)
    data = DataSet(frame, name="generated")
    data.data_prepare(target_feature="target")
    data.prepare_splits(random_state=0)
    return data


def experiment_of(data, model):
    model.rows = []
    experiment = Experiment(data)
    experiment.register_model(model.fit(data.train_x, data.train_y), name="m")
    return experiment


def test_a_users_model_takes_no_more_rows_at_once_than_its_data_set(table):
    model = UserRidge()
    experiment = experiment_of(table, model)
    test_rows = table.test_x.shape[0]

    experiment.explain_single("m")
    assert model.largest <= ROWS

    # the pair's 400 copies of a sample of 1,000 rows: three a call
    model.rows = []
    pair = experiment.meaneffect_explain("m", "x0", "x3")
    assert pair["averaged_rows"] == 1000
    assert model.largest == ROWS
    assert model.calls == 2 + -(-400 // 3)
    sample = experiment.effect_rows()
    alone = partial_dependence(model, sample, [0, 3], pair["values"], stack=False)
    np.testing.assert_allclose(pair["average"], alone["average"], rtol=1e-12)

    # a curve over all the rows: one copy a call, as scikit-learn's
    model.rows = []
    curve = experiment.meaneffect_explain("m", "x2")
    assert curve["averaged_rows"] == ROWS
    assert model.largest == ROWS
    alone = partial_dependence(model, table.x, [2], curve["values"], stack=False)
    np.testing.assert_allclose(curve["average"], alone["average"], rtol=1e-12)

    # the noisy copies of the test rows: as many a call as hold no more
    # rows than the data set
    model.rows = []
    robust = experiment.get_robust("m", ["x0", "x1"], 0.1)
    assert model.largest == (ROWS // test_rows) * test_rows
    noisy = robust.noisy_test_x(robust.noise_levels[-1], 2)
    expected = np.mean((Ridge.predict(model, noisy) - table.test_y) ** 2)
    np.testing.assert_allclose(robust.scores[-1, 2], expected, rtol=1e-12)


def test_a_model_of_known_memory_stacks_by_the_block(table):
    experiment = experiment_of(table, Ridge())
    experiment.explain_single("m")
    with CountedCalls(Ridge) as counted:
        pair = experiment.meaneffect_explain("m", "x0", "x3")
    # the first two copies alone, then all 400 of them in one call
    assert counted.rows == [1000, 1000, 400_000]
    alone = partial_dependence(experiment.get_pipeline("m").estimator, experiment.effect_rows(), [0, 3],
                               pair["values"], stack=False)
    np.testing.assert_allclose(pair["average"], alone["average"], rtol=1e-12)


class Beside:
    """A user's thread that makes and drops arrays and starts short-lived
    threads that make arrays too, as fast as it can, until stopped."""

    def __init__(self):
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self.stop.is_set():
            np.ones(1 << 20).sum()
            worker = threading.Thread(target=lambda: np.ones(1 << 18).sum())
            worker.start()
            worker.join()

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


def test_the_calls_are_the_same_beside_a_busy_thread_and_three_analyses_at_once(table):
    forest = experiment_of(table, RandomForestRegressor(n_estimators=10, n_jobs=2, random_state=0))
    users = experiment_of(table, UserRidge())
    user_model = users.get_pipeline("m").estimator
    forest.explain_single("m")
    users.explain_single("m")

    def pairs():
        forest.meaneffect_explain("m", "x0", "x3")
        users.meaneffect_explain("m", "x1", "x2")

    with CountedCalls(RandomForestRegressor) as alone:
        user_model.rows = []
        pairs()
    largest_alone = user_model.largest

    with Beside(), CountedCalls(RandomForestRegressor) as beside:
        user_model.rows = []
        threads = [threading.Thread(target=pairs) for _ in range(3)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert alone.rows == [1000, 1000, 400_000]
    assert sorted(beside.rows) == sorted(alone.rows * 3)
    assert largest_alone == user_model.largest == ROWS


class Watching(UserRidge):
    """Notes, at each call, the profile hooks and numpy's memory handler as
    the call finds them."""

    def predict(self, X):
        self.found.append((sys.getprofile(), threading.getprofile(), np._core.multiarray.get_handler_name()))
        return super().predict(X)


def test_an_analysis_leaves_the_hooks_and_numpy_s_memory_handler_as_it_finds_them(table):
    model = Watching()
    model.found = []
    experiment = experiment_of(table, model)
    before = (sys.getprofile(), threading.getprofile(), np._core.multiarray.get_handler_name())
    experiment.meaneffect_explain("m", "x0", "x3")
    experiment.get_robust("m", ["x0"], 0.1)
    assert model.found and set(model.found) == {before}
