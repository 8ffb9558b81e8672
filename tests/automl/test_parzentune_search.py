"""Real searches: a decision tree tuned by cross-validation, seeding, the
progress bar and failures part-way through."""

import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_breast_cancer
from sklearn.model_selection import cross_val_score
from sklearn.tree import DecisionTreeClassifier

parzentune = pytest.importorskip("vantrel.automl.parzentune")
Parzentune = parzentune.Parzentune


@pytest.fixture(scope="module")
def cancer():
    return load_breast_cancer(return_X_y=True)


@pytest.fixture
def tree_config():
    return {
        "max_depth": {"Type": "integer", "Mapping": [1, 3, 5, 7]},
        "criterion": {"Type": "categorical", "Mapping": ["gini", "entropy"]},
        "min_impurity_decrease": {"Type": "continuous", "Range": [0.0, 0.02], "Wrapper": float},
    }


def tree_objective(x, y):
    def objective(params):
        model = DecisionTreeClassifier(random_state=0, **params)
        return cross_val_score(model, x, y, cv=3).mean(), 0.0
    return objective


def toy_score(params):
    """Cheap and deterministic: best at x = 0.3, k = 5, c = 'b'."""
    score = -(params["x"] - 0.3) ** 2 - abs(params["k"] - 5) / 10 + (params["c"] == "b")
    return score, 0.0


TOY = {
    "x": {"Type": "continuous", "Range": [0, 1], "Wrapper": float},
    "k": {"Type": "integer", "Mapping": [1, 3, 5, 7, 9]},
    "c": {"Type": "categorical", "Mapping": ["a", "b", "c"]},
}


def test_tree_search_logs_every_evaluation(cancer, tree_config):
    x, y = cancer
    tuner = Parzentune(tree_config, max_runs=10, random_state=1)
    assert tuner.fmax(tree_objective(x, y)) is None
    logs = tuner.logs
    assert list(logs.columns) == ["max_depth", "criterion", "min_impurity_decrease", "Score", "Time"]
    assert list(logs.index) == list(range(10))
    assert set(logs["max_depth"]) <= {1, 3, 5, 7}
    assert all(type(v) is int for v in logs["max_depth"].tolist())
    assert set(logs["criterion"]) <= {"gini", "entropy"}
    assert logs["min_impurity_decrease"].between(0.0, 0.02).all()
    assert logs["Score"].between(0.8, 1.0).all()

    assert len(tuner.trials.trials) == 10
    assert sorted(tuner.trials.trials[0]["misc"]["vals"]) == sorted(tuner.para_names)
    best = tuner.trials.best_trial["result"]
    assert -best["loss"] == logs["Score"].max() == best["para"]["Score"]
    for row, trial in zip(logs.to_dict("records"), tuner.trials.trials):
        assert trial["result"]["para"] == row
    assert isinstance(tuner.search_time_consumed_, float) and tuner.search_time_consumed_ > 0
    assert tuner.iteration == 0 and not hasattr(tuner, "pbar")


def test_same_seed_proposes_the_same_points():
    first = Parzentune(TOY, max_runs=25, random_state=7)
    second = Parzentune(TOY, max_runs=25, random_state=7)
    first.fmax(toy_score)
    second.fmax(toy_score)
    pd.testing.assert_frame_equal(first.logs, second.logs)
    kept = first.logs.copy()
    first.fmax(toy_score)  # the same object starts again from the same seeds
    pd.testing.assert_frame_equal(first.logs, kept)
    other = Parzentune(TOY, max_runs=25, random_state=8)
    other.fmax(toy_score)
    assert not other.logs.equals(first.logs)


def test_search_reseeds_numpys_global_generator():
    Parzentune(TOY, max_runs=2, random_state=11).fmax(toy_score)
    after = np.random.random()
    np.random.seed(11)
    Parzentune(TOY, max_runs=2, random_state=11).fmax(toy_score)
    assert np.random.random() == after


def test_parzen_search_improves_on_its_start():
    tuner = Parzentune(TOY, max_runs=60, random_state=0)
    tuner.fmax(toy_score)
    scores = tuner.logs["Score"]
    assert scores.iloc[20:].mean() > scores.iloc[:20].mean()
    assert scores.max() > 0.9


@pytest.mark.parametrize("mapping", [[1, 3, 5], [2, 5, 8, 11], [-4, -2, 0, 2]])
def test_integer_proposals_stay_on_the_mapping(mapping):
    tuner = Parzentune({"k": {"Type": "integer", "Mapping": mapping}}, max_runs=40, random_state=2)
    tuner.fmax(lambda p: (-abs(p["k"] - mapping[1]), 0))
    proposed = tuner.logs["k"].tolist()
    assert set(proposed) == set(mapping)
    assert all(type(v) is int for v in proposed)


def test_fmin_gets_the_bound_objective_and_the_specified_keywords(monkeypatch):
    calls = []
    real_fmin = parzentune.fmin

    def spying_fmin(fn, **kwargs):
        calls.append((fn, kwargs))
        return real_fmin(fn, **kwargs)

    monkeypatch.setattr(parzentune, "fmin", spying_fmin)
    tuner = Parzentune(TOY, max_runs=3, random_state=5)
    tuner.fmax(toy_score)
    (fn, kwargs), = calls
    assert fn == tuner.obj_func
    assert list(kwargs) == ["space", "algo", "max_evals", "trials", "show_progressbar", "rstate"]
    assert kwargs["space"] is tuner.space
    assert kwargs["algo"] is parzentune.tpe.suggest
    assert kwargs["max_evals"] == 3 and kwargs["trials"] is tuner.trials
    assert kwargs["show_progressbar"] is False
    assert isinstance(kwargs["rstate"], np.random.Generator)
    assert tuner.wrapper_func is toy_score


def test_subclass_objective_is_used():
    class Counting(Parzentune):
        def obj_func(self, cfg):
            self.count = getattr(self, "count", 0) + 1
            return super().obj_func(cfg)

    tuner = Counting(TOY, max_runs=4)
    tuner.fmax(toy_score)
    assert tuner.count == 4 and len(tuner.logs) == 4


def test_verbose_search_drives_the_notebook_bar():
    tuner = Parzentune(TOY, max_runs=1, verbose=True)
    tuner.fmax(lambda p: (0.123456, 1.0))
    bar = tuner.pbar
    assert isinstance(bar, parzentune.tqdm_notebook)
    assert (bar.total, bar.n) == (1, 1)
    assert bar.desc.startswith("Iteration 1:")
    assert bar.postfix == "Current Best Score = 0.12346"
    assert tuner.iteration == 1 and bar.disable is True  # closed

    tuner.max_runs = 4
    scores = iter([0.5, 0.9, 0.2, 0.4])
    tuner.fmax(lambda p: (next(scores), 0))
    assert tuner.pbar is not bar and tuner.pbar.total == 4
    assert tuner.iteration == 4 and tuner.pbar.desc.startswith("Iteration 4:")
    assert tuner.pbar.postfix == "Current Best Score = 0.90000"

    kept = tuner.pbar
    tuner.verbose = False
    tuner.fmax(toy_score)
    assert tuner.pbar is kept and tuner.iteration == 0


def test_failing_objective_keeps_the_completed_rows():
    calls = []

    def objective(params):
        calls.append(params)
        if len(calls) == 4:
            raise RuntimeError("model failed to fit")
        return 0.5, 0.1

    tuner = Parzentune(TOY, max_runs=10, verbose=True)
    tuner.fmax(toy_score)
    earlier_time = tuner.search_time_consumed_
    with pytest.raises(RuntimeError, match="model failed to fit"):
        tuner.fmax(objective)
    assert len(tuner.logs) == 3 and list(tuner.logs.index) == [0, 1, 2]
    assert tuner.logs["Score"].tolist() == [0.5] * 3
    assert tuner.search_time_consumed_ == earlier_time
    assert tuner.wrapper_func is objective
    assert tuner.iteration == 3 and tuner.pbar.n == 3
    assert [t["result"]["status"] for t in tuner.trials.trials] == ["ok"] * 3
