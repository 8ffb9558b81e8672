"""Training, ranking, registration and tuning of the three model families
on small bundled data sets."""

from collections import OrderedDict

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone

from vantrel.workflow import DataSet, Experiment, ModelPipeline
from vantrel.workflow.training import TrainingError

FAST = dict(gami_interactions=2, ebm_interactions=1, ebm_outer_bags=1, relu_layer=[16, 16], relu_epochs=150)


def _experiment(name, task, rows=300, features=6):
    full = DataSet.load(name)
    ds = DataSet(full.raw.iloc[:rows], name=name)
    inactive = [c for c in ds.columns if c != "target"][features:]
    ds.data_prepare(target_feature="target", task_type=task, inactive_feature=inactive)
    ds.prepare_splits(test_ratio=0.25, cv_fold=5, random_state=0)
    return Experiment(ds)


def _train_all(exp, names=None):
    """The training page's road: configure, prepare, file, train."""
    exp.model_config_setting(**FAST)
    prepared = exp.model_prepare()
    names = names or {k: k.upper() for k in prepared}
    for key, entry in prepared.items():
        exp.custom_model_dict[names[key]] = entry
    for name in names.values():
        exp.singlerun(name)
    return list(names.values())


@pytest.fixture(scope="module")
def trained():
    out = {}
    for name, task in (("diabetes", "Regression"), ("breast_cancer", "Classification")):
        exp = _experiment(name, task)
        _train_all(exp)
        out[task] = exp
    return out


@pytest.mark.parametrize("task, metric, best_first", [
    ("Regression", "MSE", "ascending"),
    ("Regression", "R2", "descending"),
    ("Classification", "AUC", "descending"),
    ("Classification", "LogLoss", "ascending"),
])
def test_leaderboard_ranks_real_test_scores(trained, task, metric, best_first):
    exp = trained[task]
    board = exp.get_leaderboard(metric)
    assert list(board.columns) == ["Model", "Family", metric, "Train " + metric]
    assert sorted(board["Model"]) == ["EBM", "GAMINET", "RELUDNN"]
    assert list(board.index) == [0, 1, 2]
    values = board[metric].to_numpy()
    assert np.all(np.diff(values) >= 0) if best_first == "ascending" else np.all(np.diff(values) <= 0)
    scorer = exp.data.scoring[metric]
    for _, row in board.iterrows():
        pipe = exp.custom_model_dict[row["Model"]]["pipeline"]
        assert row["Family"] == row["Model"].lower()
        direct = scorer(pipe.estimator, exp.data.test_x, exp.data.test_y) * scorer._sign
        assert row[metric] == pytest.approx(direct)
    for entry in exp.custom_model_dict.values():
        assert entry["trained"] and entry["train_time"] > 0
        assert entry["pipeline"].te_idx is not None


def test_trained_models_learn_something(trained):
    reg = trained["Regression"].get_leaderboard("R2")
    assert reg["R2"].max() > 0.2
    clf = trained["Classification"].get_leaderboard("ACC")
    assert clf["ACC"].min() > 0.8


def test_registration_and_regboard(trained):
    exp = trained["Regression"]
    pipe = exp.custom_model_dict["EBM"]["pipeline"]
    exp.register_model(pipe, name="ebm-reg", _mlflow=False)
    board = exp.get_Regboard("MAE")
    assert list(board["Model"]) == ["ebm-reg"]
    assert board.loc[0, "MAE"] == pytest.approx(
        np.mean(np.abs(pipe.predict(exp.data.test_x) - exp.data.test_y)))
    # the very same pipeline again is harmless; another pipeline under the name is refused
    exp.register_model(pipe, name="ebm-reg", _mlflow=False)
    other = exp.custom_model_dict["GAMINET"]["pipeline"]
    with pytest.raises(ValueError, match="already registered as 'ebm-reg'"):
        exp.register_model(other, name="ebm-reg", _mlflow=False)
    assert exp.registered_pipeline["ebm-reg"] is pipe
    exp.register_model(other, name="ebm-reg", replace=True)
    assert exp.registered_pipeline["ebm-reg"] is other
    with pytest.raises(ValueError, match="MLflow"):
        exp.register_model(pipe, name="x", _mlflow=True)


def test_model_dict_gives_feature_names_before_any_training():
    exp = _experiment("diabetes", "Regression")
    assert exp.model_dict["gaminet"]["pipeline"].get_feature_names() == exp.data.feature_names
    assert list(exp.model_dict) == ["ebm", "gaminet", "reludnn"]
    entry = exp.model_dict["ebm"]
    assert type(entry["pipeline"].estimator).__name__ == "ExplainableBoostingRegressor"
    assert entry["trained"] is False


def test_model_prepare_follows_model_list_and_task():
    exp = _experiment("breast_cancer", "Classification")
    exp.model_list = ["reludnn", "ebm"]
    prepared = exp.model_prepare()
    assert list(prepared) == ["reludnn", "ebm"]
    assert type(prepared["reludnn"]["pipeline"].estimator).__name__ == "ReluDNNClassifier"
    assert isinstance(prepared["ebm"]["pipeline"], ModelPipeline)
    exp.model_list = ["ebm", "xgb"]
    with pytest.raises(ValueError, match=r"unknown model families: \['xgb'\]"):
        exp.model_prepare()


def test_failed_run_keeps_nothing_half_trained():
    ds = DataSet.load("breast_cancer")
    ds.data_prepare(target_feature="target", task_type="Classification")
    ds.prepare_splits(test_ratio=0.3, cv_fold=5, random_state=0)
    # A data set fills missing values itself, so the prepared features are
    # swapped for a copy holding one: EBM trains on it, GAMI-Net refuses it.
    x = ds.x.copy()
    x[ds.train_idx[0], 0] = np.nan
    x.setflags(write=False)
    ds._x = x
    exp = Experiment(ds)
    exp.model_config_setting(**dict(FAST, ebm_interactions=0))
    prepared = exp.model_prepare()
    for key, entry in prepared.items():
        exp.custom_model_dict[key] = entry
    exp.singlerun("ebm")
    with pytest.raises(TrainingError, match="training model 'gaminet' failed: ValueError: .*NaN"):
        exp.singlerun("gaminet")
    assert "gaminet" not in exp.custom_model_dict
    assert "gaminet" not in exp.registered_pipeline
    assert list(exp.get_leaderboard("ACC")["Model"]) == ["ebm"]
    with pytest.raises(KeyError, match="'gaminet' is not among the trained models"):
        exp.singlerun("gaminet")


def test_leaderboard_skips_filed_untrained_models_and_refuses_unknown_metric(trained):
    exp = _experiment("diabetes", "Regression")
    exp.custom_model_dict["later"] = exp.model_prepare()["ebm"]
    assert exp.get_leaderboard("MSE").empty
    with pytest.raises(ValueError, match="unknown metric 'Select Metrics'"):
        trained["Regression"].get_leaderboard("Select Metrics")


def test_a_model_that_cannot_be_scored_keeps_its_row_with_the_reason(trained):
    exp = trained["Regression"]
    exp.register_model(exp.custom_model_dict["GAMINET"]["pipeline"], name="healthy", replace=True)
    pipe = ModelPipeline(clone(exp.custom_model_dict["RELUDNN"]["pipeline"].estimator), name="broken")
    pipe.fit(exp.data)
    pipe.estimator.coefs_[0] = pipe.estimator.coefs_[0][:2]
    exp.registered_pipeline["broken"] = pipe
    try:
        board = exp.get_Regboard("MSE")
        with pytest.raises(TrainingError, match="scoring model 'broken' by MSE failed"):
            exp._score("broken", pipe, "MSE", pipe.te_idx)
    finally:
        del exp.registered_pipeline["broken"]
        del exp.registered_pipeline["healthy"]
    assert board["Model"].iloc[-1] == "broken"
    assert np.isnan(board["MSE"].iloc[-1]) and np.isnan(board["Train MSE"].iloc[-1])
    assert board["Note"].iloc[-1].startswith("not scored: ValueError: ")
    scored = board.iloc[:-1]
    assert "healthy" in list(scored["Model"]) and (scored["Note"] == "").all()
    assert np.isfinite(scored["MSE"]).all() and np.all(np.diff(scored["MSE"]) >= 0)


SPACES = {
    "EBM": OrderedDict([("interactions", {"Type": "integer", "Mapping": [0, 1, 2]})]),
    "GAMINET": OrderedDict([("interact_num", {"Type": "integer", "Mapping": [0, 1, 2, 3]}),
                            ("subnet_size_main_effect", {"Type": "categorical", "Mapping": [[5], [10, 10]]}),
                            ("subnet_size_interaction", {"Type": "categorical", "Mapping": [[4], [9]]})]),
    "RELUDNN": OrderedDict([("l1_reg", {"Type": "continuous", "Range": [1e-5, 1e-2], "Wrapper": lambda v: v}),
                            ("hidden_layer_sizes", {"Type": "categorical", "Mapping": [[8], [16, 16]]})]),
}


@pytest.mark.parametrize("method", ["Parzentune", "Random_Search"])
@pytest.mark.parametrize("task, model, metric", [
    ("Regression", "GAMINET", "MSE"),
    ("Regression", "RELUDNN", "R2"),
    ("Classification", "EBM", "AUC"),
])
def test_tuning_runs_refits_and_registers(trained, method, task, model, metric):
    exp = trained[task]
    board, params = exp.tune_all(model_name=model, tune_iteration=3, search_algorithm=method,
                                 config_space=SPACES[model], scoring_metric=metric)
    assert isinstance(board, pd.DataFrame) and len(board) == 3
    assert list(board.columns) == list(SPACES[model]) + [metric, "Time"]
    assert sorted(board.index) == [0, 1, 2]
    assert list(params) == list(board.index)
    sign = exp.data.scoring[metric]._sign
    scores = board[metric].to_numpy() * sign
    assert np.all(np.diff(scores) <= 0)
    for label in board.index:
        drawn = params[label]
        assert list(drawn) == list(SPACES[model])
        for name, entry in SPACES[model].items():
            if entry["Type"] == "continuous":
                assert entry["Range"][0] <= drawn[name] <= entry["Range"][1]
            else:
                assert drawn[name] in entry["Mapping"]
    best = params[board.index[0]]
    pipe = exp.refit_tuned(model, best)
    assert pipe.name == model + "_tuned"
    assert pipe.estimator.get_params()[next(iter(best))] == best[next(iter(best))]
    assert pipe.te_idx is not None
    name = "%s_%s_tuned" % (model, method)
    exp.register_model(pipe, name=name, _mlflow=False)
    assert name in list(exp.get_Regboard(metric)["Model"])


@pytest.mark.parametrize("method", ["Parzentune", "Random_Search"])
def test_searches_are_seeded(trained, method):
    exp = trained["Regression"]
    runs = [exp.tune_all(model_name="EBM", tune_iteration=2, search_algorithm=method,
                         config_space=SPACES["EBM"], scoring_metric="MSE") for _ in range(2)]
    pd.testing.assert_frame_equal(runs[0][0].drop(columns="Time"), runs[1][0].drop(columns="Time"))
    assert runs[0][1] == runs[1][1]


def test_one_value_range_is_searched(trained):
    exp = trained["Regression"]
    space = {"interactions": {"Type": "integer", "Mapping": [1]}}
    for method in ("Parzentune", "Random_Search"):
        board, params = exp.tune_all(model_name="EBM", tune_iteration=2, search_algorithm=method,
                                     config_space=space, scoring_metric="MSE")
        assert [p["interactions"] for p in params.values()] == [1, 1]


@pytest.mark.parametrize("kwargs, error, message", [
    ({"search_algorithm": "Select Method"}, ValueError, "search_algorithm must be one of .*'Select Method'"),
    ({"scoring_metric": "Select Metrics"}, ValueError, "unknown metric 'Select Metrics'"),
    ({"model_name": "nope"}, KeyError, "'nope' is not among the trained models"),
    ({"tune_iteration": 0}, ValueError, "tune_iteration"),
    ({"config_space": {}}, ValueError, "config_space must be a non-empty mapping"),
    ({"config_space": {"depth": {"Type": "integer", "Mapping": [1, 2]}}}, ValueError,
     r"does not have: \['depth'\]"),
    ({"config_space": {"interactions": {"Type": "integer", "Mapping": []}}}, ValueError, "Mapping holds no value"),
    ({"config_space": {"interactions": {"Type": "ordinal", "Mapping": [1, 2]}}}, ValueError, "Type must be"),
    ({"config_space": {"interactions": {"Type": "integer", "Mapping": [3, 1]}}}, ValueError, "increasing numbers"),
    ({"config_space": {"l1_reg": {"Type": "continuous", "Range": [0.1, 0.01], "Wrapper": float}},
      "model_name": "RELUDNN"}, ValueError, "low <= high"),
])
def test_tuning_refuses_bad_input(trained, kwargs, error, message):
    call = dict(model_name="EBM", tune_iteration=2, search_algorithm="Random_Search",
                config_space=SPACES["EBM"], scoring_metric="MSE")
    call.update(kwargs)
    with pytest.raises(error, match=message):
        trained["Regression"].tune_all(**call)


def test_refit_refuses_unknown_parameters(trained):
    with pytest.raises(ValueError, match=r"has no parameters \['depth'\]"):
        trained["Regression"].refit_tuned("EBM", {"depth": 3})


def test_registering_an_untrained_entry_trains_a_copy_and_a_failure_registers_nothing():
    exp = _experiment("diabetes", "Regression", rows=150)
    exp.model_config_setting(**FAST)
    entry = exp.model_prepare()["reludnn"]
    registered = exp.register_model(entry["pipeline"], name="r", _mlflow=False)
    assert registered.te_idx is not None and entry["pipeline"].te_idx is None
    bad = exp.model_prepare()["reludnn"]
    bad["pipeline"].estimator.set_params(hidden_layer_sizes=[0])
    with pytest.raises(ValueError, match="hidden_layer_sizes"):
        exp.register_model(bad["pipeline"], name="bad", _mlflow=False)
    assert "bad" not in exp.registered_pipeline and bad["pipeline"].te_idx is None
