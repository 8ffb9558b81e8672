"""Building the search space from a ConfigSpace and decoding sampled points."""

import inspect

import numpy as np
import pandas as pd
import pytest

parzentune = pytest.importorskip("vantrel.automl.parzentune")
Parzentune = parzentune.Parzentune


def identity(x):
    return x


@pytest.fixture
def config():
    return {
        "learning_rate": {"Type": "continuous", "Range": [0.01, 0.3], "Wrapper": identity},
        "max_depth": {"Type": "integer", "Mapping": [2, 4, 6, 8]},
        "criterion": {"Type": "categorical", "Mapping": ["gini", "entropy", "log_loss"]},
    }


def recording(score=0.8, time_cost=12.5):
    """A deterministic objective that keeps every record it is handed."""
    seen = []

    def objective(record):
        seen.append(record)
        return score, time_cost

    objective.seen = seen
    return objective


def test_class_shape_and_signatures():
    assert type(Parzentune) is type
    assert Parzentune.__doc__ == "Parzentune for Sklearn Hyperparameter optimization."
    assert list(vars(Parzentune))[:6] == ["__module__", "__doc__", "__init__", "fmax", "_run", "obj_func"]
    assert str(inspect.signature(Parzentune)) == (
        "(config, max_runs=100, verbose=False, progress_bar=None, random_state=0)")
    assert Parzentune.__init__.__doc__ is None and Parzentune.obj_func.__doc__ is None
    assert Parzentune.fmax.__doc__.split("\n") == [
        "Search the optimal value of a function.", "", "Parameters", "----------",
        ":type func: callable function", ":param func: the function to be optimized."]
    assert Parzentune._run.__doc__ == "Main loop for searching the best hyperparameters."
    assert [n for n in ("time", "np", "pd", "tqdm_notebook", "fmin", "hp", "Trials", "tpe")
            if not hasattr(parzentune, n)] == []


def test_construction_keeps_settings_and_builds_one_dimension_per_entry(config):
    tuner = Parzentune(config, 7, True, "bar", 3)
    assert tuner.config is config
    assert (tuner.max_runs, tuner.verbose, tuner.progress_bar, tuner.random_state) == (7, True, "bar", 3)
    assert tuner.iteration == 0 and tuner.factor_number == 3
    assert tuner.para_names == ["learning_rate", "max_depth", "criterion"]
    assert isinstance(tuner.logs, pd.DataFrame) and tuner.logs.shape == (0, 0)
    assert isinstance(tuner.space, list) and len(tuner.space) == 3
    for name in ("trials", "wrapper_func", "pbar", "search_time_consumed_"):
        assert not hasattr(tuner, name)


def test_constructor_takes_keywords_and_defaults(config):
    tuner = Parzentune(config=config)
    assert (tuner.max_runs, tuner.verbose, tuner.progress_bar, tuner.random_state) == (100, False, None, 0)


@pytest.mark.parametrize(
    "entry, point, expected",
    [
        ({"Type": "continuous", "Range": [0, 1], "Wrapper": identity}, 0.25, 0.25),
        ({"Type": "continuous", "Range": [-3, 0], "Wrapper": lambda x: 10 ** x}, -2.0, 0.01),
        ({"Type": "continuous", "Range": [0, 1], "Wrapper": lambda x: type(x).__name__}, np.float32(0.5), "float"),
        # integers are drawn as positions into the Mapping: every value is one of its numbers
        ({"Type": "integer", "Mapping": [2, 4, 6, 8]}, 1.0, 4),
        ({"Type": "integer", "Mapping": [1, 3, 5]}, 2.0, 5),
        ({"Type": "integer", "Mapping": [1, 3, 5]}, 0.0, 1),
        ({"Type": "integer", "Mapping": np.array([10.0, 20.0])}, 1.0, 20),
        ({"Type": "categorical", "Mapping": ["a", "b", "c"]}, 1, "b"),
        ({"Type": "categorical", "Mapping": [None, (10, 10), {"k": 1}]}, 1, (10, 10)),
        ({"Type": "categorical", "Mapping": ["only"]}, 0, "only"),
    ],
)
def test_obj_func_decodes_each_type(entry, point, expected):
    tuner = Parzentune({"p": entry})
    tuner.wrapper_func = objective = recording()
    tuner.obj_func((point,))
    value = objective.seen[0]["p"]
    assert value == pytest.approx(expected) if isinstance(expected, float) else value == expected
    assert type(value) is type(expected)


def test_obj_func_record_log_and_trial_result(config):
    tuner = Parzentune(config)
    tuner.wrapper_func = objective = recording(0.8, 12.5)
    result = tuner.obj_func((0.1, 3.0, 2))
    record = objective.seen[0]
    assert list(result) == ["loss", "para", "status"]
    assert result["loss"] == -0.8 and result["status"] == "ok"
    # the same mapping is handed out, then gets the score and time added in place
    assert result["para"] is record
    assert record == {"learning_rate": 0.1, "max_depth": 8, "criterion": "log_loss",
                      "Score": 0.8, "Time": 12.5}
    assert list(record) == ["learning_rate", "max_depth", "criterion", "Score", "Time"]
    expected = pd.DataFrame([record])
    pd.testing.assert_frame_equal(tuner.logs, expected)
    tuner.obj_func((0.2, 0.0, 0))
    assert list(tuner.logs.index) == [0, 1]
    assert list(tuner.logs["max_depth"]) == [8, 2]
    assert tuner.iteration == 0


def test_empty_config_hands_empty_records():
    tuner = Parzentune({}, max_runs=3)
    assert (tuner.space, tuner.para_names, tuner.factor_number) == ([], [], 0)
    objective = recording(1.5, 0)
    tuner.fmax(objective)
    assert [dict(r) for r in objective.seen] == [{"Score": 1.5, "Time": 0}] * 3
    assert list(tuner.logs.columns) == ["Score", "Time"] and len(tuner.logs) == 3
    assert len(tuner.trials.trials) == 3


@pytest.mark.parametrize(
    "entry, error, match",
    [
        ({"Type": "Continuous", "Range": [0, 1]}, ValueError, r"Parameter 'p' has an unknown \"Type\" 'Continuous'"),
        ({"Type": "ordinal", "Mapping": [1, 2]}, ValueError, r"Parameter 'p' has an unknown \"Type\""),
        ({"Type": "integer", "Mapping": [4]}, ValueError, r"Parameter 'p': an integer \"Mapping\" needs at least two values, got 1"),
        ({"Type": "integer", "Mapping": []}, ValueError, r"Parameter 'p': an integer \"Mapping\" needs at least two values, got 0"),
        ({"Type": "categorical", "Mapping": []}, ValueError, r"Parameter 'p': a categorical \"Mapping\" needs at least one value"),
        ({"Type": "continuous", "Range": [1.0, 0.1], "Wrapper": identity}, ValueError, r"Parameter 'p': \"Range\" needs a low bound below its high bound, got 1.0 and 0.1"),
        ({"Type": "continuous", "Range": [0.5, 0.5], "Wrapper": identity}, ValueError, r"Parameter 'p': \"Range\""),
        ({"Range": [0, 1]}, KeyError, "Type"),
        ({"Type": "continuous"}, KeyError, "Range"),
        ({"Type": "integer"}, KeyError, "Mapping"),
        ({"Type": "categorical"}, KeyError, "Mapping"),
    ],
)
def test_bad_entries_are_refused_at_construction(entry, error, match):
    config = {"fine": {"Type": "categorical", "Mapping": [1, 2]}, "p": entry}
    with pytest.raises(error, match=match):
        Parzentune(config)


@pytest.mark.parametrize("name", ["Score", "Time"])
def test_parameter_names_of_the_log_columns_are_refused(name):
    with pytest.raises(ValueError, match=f"Parameter '{name}': the name \"{name}\" is reserved"):
        Parzentune({name: {"Type": "categorical", "Mapping": [1, 2]}})


@pytest.mark.parametrize("max_runs", [0, -5])
def test_max_runs_below_one_is_refused(max_runs):
    with pytest.raises(ValueError, match=f"max_runs must be at least 1, got {max_runs}"):
        Parzentune({}, max_runs=max_runs)


def test_missing_wrapper_fails_at_the_first_evaluation():
    tuner = Parzentune({"p": {"Type": "continuous", "Range": [0, 1]}}, max_runs=3)
    objective = recording()
    with pytest.raises(KeyError, match="Wrapper"):
        tuner.fmax(objective)
    assert objective.seen == [] and tuner.logs.shape == (0, 0)
    assert not hasattr(tuner, "search_time_consumed_")


@pytest.mark.parametrize(
    "returned, error, match",
    [
        (0.5, TypeError, "cannot unpack non-iterable float object"),
        ((0.5,), ValueError, r"not enough values to unpack \(expected 2, got 1\)"),
        ((0.5, 1, 2), ValueError, r"too many values to unpack \(expected 2\)"),
    ],
)
def test_objective_must_return_score_and_time(returned, error, match):
    tuner = Parzentune({"p": {"Type": "categorical", "Mapping": [1, 2]}}, max_runs=2)
    with pytest.raises(error, match=match):
        tuner.fmax(lambda record: returned)
    assert tuner.logs.shape == (0, 0)


def test_score_and_time_accept_any_iterable_pair():
    tuner = Parzentune({"p": {"Type": "categorical", "Mapping": [1, 2]}}, max_runs=2)
    tuner.fmax(lambda record: iter([0.25, "fast"]))
    assert list(tuner.logs["Score"]) == [0.25, 0.25]
    assert list(tuner.logs["Time"]) == ["fast", "fast"]


def test_wrapper_is_read_at_every_evaluation():
    config = {"p": {"Type": "continuous", "Range": [0, 1], "Wrapper": identity}}
    tuner = Parzentune(config, max_runs=2)
    config["p"]["Wrapper"] = lambda x: round(x * 100)
    objective = recording()
    tuner.fmax(objective)
    assert all(type(r["p"]) is int and 0 <= r["p"] <= 100 for r in objective.seen)
