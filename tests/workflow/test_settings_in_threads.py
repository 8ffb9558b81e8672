"""Analyses run in threads leave the process's settings as they found
them: the warning filters, the PyALE logger's level and filters, the
native thread pools' sizes and the core count joblib reports; and their
results are those of the same analyses run alone.

A race is forced, not waited for: each of two threads stops at its first
call of a function that runs while the analysis holds its settings (a trace
function of that thread's own), so that the first thread is in, the second
comes in, the first leaves, and only then does the second go on and leave,
the order in which saving and restoring pairs leave the process changed.
Each case runs in an interpreter of its own, OpenBLAS on 3 threads, as a
user's process would be."""

import contextlib
import json
import logging
import os
import subprocess
import sys
import threading
import warnings

import numpy as np
import pandas as pd
import pytest

# ---- what runs in each case's interpreter ---------------------------------

PYALE_LOGGER = "PyALE._ALE_generic"
WAIT = 300


def settings():
    """What the process holds of each setting the analyses change."""
    from threadpoolctl import threadpool_info

    logger = logging.getLogger(PYALE_LOGGER)
    return {"filters": [repr(f) for f in warnings.filters], "logger level": logger.level,
            "logger filters": [repr(f) for f in logger.filters],
            "thread pools": sorted((i["filepath"], i["num_threads"]) for i in threadpool_info()),
            "LOKY_MAX_CPU_COUNT": os.environ.get("LOKY_MAX_CPU_COUNT")}


def messages(shown):
    """The messages of the warnings recorded, but for those of objects an
    earlier test left to the collector (an event loop never closed), which
    warn whenever the collector runs."""
    return [str(w.message) for w in shown if not issubclass(w.category, ResourceWarning)]


def stopping_at(code, stop):
    """A trace function that calls ``stop`` at the first call of ``code``
    in the thread it is set in, and then traces no more."""
    def trace(frame, event, arg):
        if event == "call" and frame.f_code is code:
            sys.settrace(None)
            stop()
        return None
    return trace


def overlapping(work, stops, during=None):
    """``work(0)`` and ``work(1)`` in two threads, held settings overlapping
    in the order: the first in, the second in, the first out, the second
    out; each thread stops at its first call of its code in ``stops``.
    ``during`` is called where both are in. Returns both results and what
    ``during`` read."""
    first_in, second_in, first_out = threading.Event(), threading.Event(), threading.Event()
    results, errors, seen = [None, None], [], {}

    def first_stop():
        first_in.set()
        assert second_in.wait(WAIT), "the second thread never came in"

    def second_stop():
        if during is not None:
            seen["during"] = during()
        second_in.set()
        assert first_out.wait(WAIT), "the first thread never left"

    def run(position, stop):
        sys.settrace(stopping_at(stops[position], stop))
        try:
            results[position] = work(position)
        except BaseException as error:
            errors.append(error)
        finally:
            sys.settrace(None)
            if position == 0:
                # a first thread that failed before it stopped lets the test go on
                first_in.set()
                first_out.set()

    first = threading.Thread(target=run, args=(0, first_stop))
    first.start()
    assert first_in.wait(WAIT)
    second = threading.Thread(target=run, args=(1, second_stop))
    second.start()
    first.join()
    second.join()
    if errors:
        raise errors[0]
    assert second_in.is_set(), "the second thread never reached %s" % stops[1].co_name
    return results, seen.get("during")


def classification_data(seed=0, rows=300):
    """A table of four features of unlike ranges, standardised, and a
    class of their weighted sum."""
    from vantrel.workflow import DataSet

    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, 4))
    frame = pd.DataFrame(x * [1, 10, 100, 0.1] + [0, 5, -50, 1], columns=["x0", "x1", "x2", "x3"])
    frame["y"] = (x @ [1.0, -0.5, 0.8, 0.3] + rng.normal(0, 0.5, rows) > 0).astype(int)
    data = DataSet(frame)
    data.data_prepare(target_feature="y", task_type="Classification")
    data.preprocessing(normalize_strategy="standard")
    data.prepare_splits(test_ratio=0.25, random_state=seed)
    return data


def fitted_logistic(data, rows=None):
    from sklearn.linear_model import LogisticRegression

    return LogisticRegression(max_iter=1000).fit(data.train_x if rows is None else rows, data.train_y)


def case_permutation_importance():
    from vantrel.workflow.explanation import _Replay, permutation_importance

    data = classification_data()
    model = fitted_logistic(data)

    def work(position):
        found = permutation_importance(model, data.test_x, data.test_y, scoring="accuracy", stack=True)
        return found.importances.tolist()
    return work, (_Replay._changes.__code__,) * 2


def case_registration_sign():
    from vantrel.workflow import Experiment, fit_signs

    data = classification_data()
    # fitted on the columns as they were before scaling: the sign warns
    model = fitted_logistic(data, data.active_all_data[data.train_idx, :-1])

    def work(position):
        Experiment(data).register_model(model, name="logistic %d" % position)
    return work, (fit_signs._outputs.__code__,) * 2


def ale_case(feature, grid_size, stop_at):
    from PyALE._ALE_generic import ale as pyale_ale
    from PyALE._src.ALE_2D import aleplot_2D_continuous
    from sklearn.linear_model import LinearRegression

    from vantrel.explainer.PyALE import ale

    data = classification_data()
    # fitted on arrays and handed frames, of which scikit-learn warns
    model = LinearRegression().fit(data.train_x, data.train_x[:, 0] * data.train_x[:, 1])
    frame = pd.DataFrame(data.train_x, columns=data.feature_names)

    def work(position):
        return ale(frame, model, feature, grid_size=grid_size, include_CI=False, plot=False).to_json()
    return work, ({"one": pyale_ale, "pair": aleplot_2D_continuous}[stop_at].__code__,) * 2


def engine_case(analysis):
    from sklearn.linear_model import LogisticRegression

    from vantrel.workflow import Experiment

    data = classification_data()
    model = fitted_logistic(data)
    experiments = [Experiment(data) for _ in range(2)]
    for experiment in experiments:
        experiment.register_model(model, name="logistic")

    def work(position):
        if analysis == "resilience":
            return list(experiments[position].get_resilience("logistic").res_list)
        found = experiments[position].get_reliability("logistic").reliability
        return {k: np.asarray(v).tolist() for k, v in sorted(vars(found).items())}
    return work, (LogisticRegression.predict_proba.__code__,) * 2


def model_case(family):
    from vantrel.workflow.models.gaminet import GAMINetClassifier, _GAMINet
    from vantrel.workflow.models.reludnn import ReluDNNClassifier, _ReluDNN

    data = classification_data()
    if family == "GAMI-Net":
        make, code = lambda: GAMINetClassifier(interact_num=1, max_epochs=(5, 5, 5)), _GAMINet._fit_additive
    else:
        make, code = lambda: ReluDNNClassifier(hidden_layer_sizes=(8,), max_epochs=5), _ReluDNN._run_training

    def work(position):
        return make().fit(data.train_x, data.train_y).predict_proba(data.test_x).tolist()
    return work, (code.__code__,) * 2


def case_fit_beside_engine():
    """An engine's cap of 2 on every pool, then a ReLU-DNN's cap of 1 on
    BLAS: while both hold, BLAS runs on 1 thread."""
    from threadpoolctl import threadpool_info

    engine, (engine_code, _) = engine_case("resilience")
    fit, (fit_code, _) = model_case("ReLU-DNN")

    def work(position):
        return engine(position) if position == 0 else fit(position)

    def during():
        return sorted({i["num_threads"] for i in threadpool_info() if i["user_api"] == "blas"})
    return work, (engine_code, fit_code), during


CASES = {
    "stacked permutation importance": case_permutation_importance,
    "registration sign": case_registration_sign,
    "ALE of one feature": lambda: ale_case(["x1"], 20, "one"),
    "ALE of a pair, grid of 6": lambda: ale_case(["x0", "x1"], 6, "pair"),
    "ALE of a pair, grid of 49": lambda: ale_case(["x1", "x0"], 49, "pair"),
    "resilience": lambda: engine_case("resilience"),
    "reliability": lambda: engine_case("reliability"),
    "GAMI-Net fits": lambda: model_case("GAMI-Net"),
    "ReLU-DNN fits": lambda: model_case("ReLU-DNN"),
    "a fit beside an engine": case_fit_beside_engine,
}


def run_case(name):
    """Runs a case's two analyses alone, then in overlapping threads;
    prints the settings before and after the threads, whether their results
    and the warnings shown are those of the analyses alone, and what was
    read where both threads were in."""
    made = CASES[name]()
    work, stops = made[:2]
    with warnings.catch_warnings(record=True) as shown:
        warnings.simplefilter("always")
        # read before any analysis ran: what one left behind would be in a
        # reading taken after it
        first = settings()
        alone = [work(0), work(1)]
        shown_alone = sorted(str(w.message) for w in shown)
        shown.clear()
        before = settings()
        found, during = overlapping(work, stops, made[2] if len(made) > 2 else None)
        after = settings()
        shown_threaded = sorted(str(w.message) for w in shown)
    print(json.dumps({"first": first, "before": before, "after": after, "same results": found == alone,
                      "same warnings": shown_threaded == shown_alone, "warnings": shown_alone,
                      "during": during}))


# ---- the tests ------------------------------------------------------------

def run_in_own_interpreter(case, tmp_path):
    # away from the checkout, on this interpreter's own path: "-c" would put
    # the working directory first, where the source tree may hold no build
    env = dict(os.environ, MPLBACKEND="Agg", PYTHONFAULTHANDLER="1", OPENBLAS_NUM_THREADS="3",
               PYTHONPATH=os.pathsep.join(sys.path))
    env.pop("LOKY_MAX_CPU_COUNT", None)
    done = subprocess.run([sys.executable, __file__, case], capture_output=True, text=True, env=env,
                          cwd=tmp_path, timeout=900)
    assert done.returncode == 0, done.stderr[-4000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("case", list(CASES), ids=list(CASES))
def test_analyses_in_overlapping_threads_leave_the_settings_and_give_the_results_alone(case, tmp_path):
    found = run_in_own_interpreter(case, tmp_path)
    for setting, value in found["before"].items():
        assert found["after"][setting] == value, setting
    # the analyses alone left nothing either; the thread pools are those the
    # first reading saw (libraries loaded by the first run come later)
    for setting in ("filters", "logger level", "logger filters", "LOKY_MAX_CPU_COUNT"):
        assert found["before"][setting] == found["first"][setting], setting
    assert set(map(tuple, found["first"]["thread pools"])) <= set(map(tuple, found["after"]["thread pools"]))
    assert found["same results"]
    assert found["same warnings"]
    if found["during"] is not None:
        # overlapping caps of 2 and 1 on BLAS: the lower one holds
        assert found["during"] == [1]


def quieting_analyses():
    """Analyses that keep warnings quiet in their own thread, each with the
    code it stops at inside, and a message it quiets."""
    from PyALE._ALE_generic import ale as pyale_ale

    from vantrel.workflow.explanation import _Replay

    ale_work, _ = ale_case(["x1"], 20, "one")
    importance_work, _ = case_permutation_importance()
    return {"ALE": (ale_work, pyale_ale.__code__, "X has feature names, but %s"),
            "stacked permutation importance": (importance_work, _Replay._changes.__code__, "%s")}


@pytest.mark.parametrize("analysis", ["ALE", "stacked permutation importance"])
def test_warnings_and_records_of_other_threads_show_while_a_thread_quiets_its_own(analysis):
    from sklearn.utils.parallel import Parallel, delayed

    work, code, message = quieting_analyses()[analysis]
    logger = logging.getLogger(PYALE_LOGGER)
    records = []
    handler = logging.Handler()
    handler.emit = lambda record: records.append(record.getMessage())
    inside, told = threading.Event(), threading.Event()

    def say(who):
        warnings.warn(message % who, UserWarning)
        # scikit-learn's parallel calls copy the filters into each call
        Parallel(n_jobs=1)(delayed(warnings.warn)(message % (who + " in a parallel call"), UserWarning)
                           for _ in range(1))
        logger.info(who)

    def stop():
        say("the quieting thread")
        inside.set()
        assert told.wait(WAIT)

    def run():
        sys.settrace(stopping_at(code, stop))
        try:
            work(0)
        finally:
            sys.settrace(None)
            inside.set()

    logger.addHandler(handler)
    try:
        with warnings.catch_warnings(record=True) as shown:
            warnings.simplefilter("always")
            quieting = threading.Thread(target=run)
            quieting.start()
            assert inside.wait(WAIT)
            say("another thread")
            told.set()
            quieting.join()
            say("after")
    finally:
        logger.removeHandler(handler)
    assert messages(shown) == [message % who for who in (
        "another thread", "another thread in a parallel call", "after", "after in a parallel call")]
    if analysis == "ALE":
        assert records == ["another thread", "after"]


def test_an_ale_stays_quiet_where_a_parallel_call_of_another_thread_puts_back_older_filters():
    """scikit-learn's parallel calls hold a ``warnings.catch_warnings``
    each: one that began before the ALE came in puts back, while the ALE
    runs, the filters it found then."""
    from PyALE._ALE_generic import ale as pyale_ale
    from sklearn.utils.parallel import Parallel, delayed

    work, _, _ = quieting_analyses()["ALE"]
    calling, ale_in, called = threading.Event(), threading.Event(), threading.Event()

    def call():
        calling.set()
        assert ale_in.wait(WAIT)

    def parallel():
        Parallel(n_jobs=1)(delayed(call)() for _ in range(1))
        called.set()

    def stop():
        ale_in.set()
        assert called.wait(WAIT)

    def run():
        sys.settrace(stopping_at(pyale_ale.__code__, stop))
        try:
            work(0)
        finally:
            sys.settrace(None)
            ale_in.set()

    with warnings.catch_warnings(record=True) as shown:
        warnings.simplefilter("always")
        alone = work(0)
        before = list(warnings.filters)
        other = threading.Thread(target=parallel)
        other.start()
        assert calling.wait(WAIT)
        quiet = threading.Thread(target=run)
        quiet.start()
        quiet.join()
        other.join()
        assert warnings.filters == before
    assert messages(shown) == []
    assert alone == work(0)


def test_one_thread_shows_the_registration_sign_and_its_own_warnings_after_the_analyses():
    from vantrel.workflow import Experiment

    data = classification_data()
    before = settings()
    ale_work, _ = ale_case(["x1"], 20, "one")
    importance_work, _ = case_permutation_importance()
    with warnings.catch_warnings(record=True) as shown:
        warnings.simplefilter("always")
        Experiment(data).register_model(fitted_logistic(data, data.active_all_data[data.train_idx, :-1]),
                                        name="unscaled")
        ale_work(0)
        importance_work(0)
        warnings.warn("the user's own", UserWarning)
    said = messages(shown)
    assert len(said) == 2 and said[0].startswith("model 'unscaled' (LogisticRegression) scores its "
                                                 "training rows better as they were before scaling")
    assert said[1] == "the user's own"
    assert settings() == before


def ale_of(model):
    from vantrel.explainer.PyALE import ale

    frame = pd.DataFrame(classification_data().train_x, columns=["x0", "x1", "x2", "x3"])
    return ale(frame, model, ["x1"], grid_size=6, include_CI=False, plot=False)


@pytest.mark.parametrize("when", ["a copy put back before", "added while the ALE runs"])
def test_an_ale_stays_quiet_behind_a_users_error_filter_and_leaves_no_entry(when):
    """A user's ``simplefilter("error", UserWarning)`` goes before whatever
    the filters hold: before a copy of the ALE's entry that the user's own
    ``catch_warnings``, begun while an ALE ran in another thread, put back,
    or before the entry of an ALE running now. The ALE's feature-name
    warning stays quiet, the user's own warnings are errors as they asked,
    and no entry of the ALE's is left."""
    from sklearn.linear_model import LinearRegression

    from vantrel import _process_settings

    data = classification_data()
    model = LinearRegression().fit(data.train_x, data.train_x[:, 0])
    inside, go = threading.Event(), threading.Event()

    class Waiting:
        """The model, whose first call waits for the user's thread (and
        warns of nothing: what comes between putting the entry first and
        the call is the user's); the later calls warn."""

        def predict(self, rows):
            if not go.is_set():
                inside.set()
                assert go.wait(WAIT)
                return model.predict(rows.to_numpy())
            return model.predict(rows)

    failed = []

    def run():
        try:
            ale_of(Waiting())
        except BaseException as error:
            failed.append(error)
        finally:
            inside.set()

    def ours():
        return [f for f in warnings.filters if f[2].__name__.startswith(_process_settings._CATEGORY_PREFIX)]

    with warnings.catch_warnings():
        thread = threading.Thread(target=run)
        thread.start()
        assert inside.wait(WAIT)
        if when == "a copy put back before":
            users = warnings.catch_warnings()
            users.__enter__()
            go.set()
            thread.join()
            users.__exit__(None, None, None)
            assert ours(), "the user's catch_warnings put back no copy"
            warnings.simplefilter("error", UserWarning)
            # the copy is inert where no thread quiets
            with pytest.raises(UserWarning, match="X has feature names"):
                warnings.warn("X has feature names, but the user's own", UserWarning)
            ale_of(model)
        else:
            warnings.simplefilter("error", UserWarning)
            go.set()
            thread.join()
        assert failed == []
        with pytest.raises(UserWarning, match="the user's own"):
            warnings.warn("the user's own", UserWarning)
        assert ours() == []


@pytest.mark.parametrize("user_api", [None, "blas", "openmp"])
def test_an_engine_never_raises_a_cap_the_user_holds_lower_around_it(user_api):
    """A user's ``threadpool_limits(1)`` in the thread that runs an engine:
    the model's calls see the user's 1 where the user capped, the engine's
    2 elsewhere; the user's limits are theirs to put back."""
    # scikit-learn's ensembles load its OpenMP
    import sklearn.ensemble  # noqa: F401
    from sklearn.linear_model import LogisticRegression
    from threadpoolctl import threadpool_info, threadpool_limits

    from vantrel.workflow import Experiment

    def pools():
        return {(i["user_api"], i["filepath"]): i["num_threads"] for i in threadpool_info()}

    seen = []

    class Seeing(LogisticRegression):
        def predict_proba(self, rows):
            seen.append(pools())
            return super().predict_proba(rows)

    data = classification_data()
    experiment = Experiment(data)
    experiment.register_model(Seeing(max_iter=1000).fit(data.train_x, data.train_y), name="seeing")
    # pools of more than one thread, whatever an earlier test left (xgboost
    # leaves the OpenMP it shares with scikit-learn at its nthread)
    with threadpool_limits(limits=4):
        found = pools()
        assert found and min(found.values()) > 1, "needs thread pools of more than one thread"
        with threadpool_limits(limits=1, user_api=user_api):
            seen.clear()
            experiment.get_resilience("seeing")
            assert seen
            for (api, path), count in found.items():
                expected = 1 if user_api in (None, api) else min(2, count)
                assert {calls[api, path] for calls in seen} == {expected}, (api, path)
            assert pools() == {key: 1 if user_api in (None, key[0]) else count for key, count in found.items()}
        assert pools() == found


def test_a_core_count_held_lower_or_set_by_the_user_meanwhile_stays_theirs():
    from vantrel._process_settings import capped_cpu_count

    name = "LOKY_MAX_CPU_COUNT"
    before = os.environ.get(name)
    try:
        # the user sets 5 while one holder is in; another comes and goes
        os.environ.pop(name, None)
        with capped_cpu_count(2):
            assert os.environ[name] == "2"
            os.environ[name] = "5"
            with capped_cpu_count(3):
                assert os.environ[name] == "5"
            assert os.environ[name] == "5"
        assert os.environ[name] == "5"
        # held lower by the user before: not raised, and left
        os.environ[name] = "1"
        with capped_cpu_count(2):
            assert os.environ[name] == "1"
        assert os.environ[name] == "1"
        # a lower count asked for while one holder is in, then given up
        os.environ.pop(name, None)
        with capped_cpu_count(3):
            with capped_cpu_count(2):
                assert os.environ[name] == "2"
            assert os.environ[name] == "3"
        assert name not in os.environ
    finally:
        if before is None:
            os.environ.pop(name, None)
        else:
            os.environ[name] = before


@pytest.mark.parametrize("user_api", ["blas", "openmp"])
def test_a_pool_the_user_changes_while_an_analysis_holds_it_is_left_as_they_set_it(user_api):
    """The user caps a pool for good while the analysis holds its own cap:
    OpenBLAS's shared pool from another thread, OpenMP's (each thread's
    own) from the analysis's thread. The analysis does not put back what
    it found when it ends."""
    # scikit-learn's ensembles load its OpenMP
    import sklearn.ensemble  # noqa: F401
    from threadpoolctl import ThreadpoolController, threadpool_info, threadpool_limits

    from vantrel._process_settings import native_threads

    def pools():
        return {i["filepath"]: i["num_threads"] for i in threadpool_info() if i["user_api"] == user_api}

    def set_for_good(count):
        ThreadpoolController().select(user_api=user_api).limit(limits=count)

    def users_change(count):
        if user_api == "openmp":
            set_for_good(count)
        else:
            # a thread of the user's, which gives OpenBLAS up when it ends
            thread = threading.Thread(target=set_for_good, args=(count,))
            thread.start()
            thread.join()

    # OpenMP of more than one thread, whatever an earlier test left in this
    # thread (xgboost leaves the OpenMP it shares with scikit-learn at its
    # nthread); OpenBLAS's shared pool is left free for the user's thread
    held = threadpool_limits(limits=4, user_api=user_api) if user_api == "openmp" else contextlib.nullcontext()
    with held:
        found = pools()
        assert found and min(found.values()) > 1, "needs thread pools of more than one thread"
        # the user's count is neither the analysis's nor the one it found
        users = max(found.values()) + 1
        try:
            with native_threads(1):
                assert set(pools().values()) == {1}
                users_change(users)
            assert set(pools().values()) == {users}
        finally:
            for count in set(found.values()):
                users_change(count)
        assert pools() == found


# ---- calls on worker processes --------------------------------------------

def test_the_filters_pickle_while_warnings_are_quieted_and_quiet_nothing_in_a_worker_process():
    """scikit-learn's parallel calls send the filters with each task: an
    entry of a quieting thread must pickle, and in a process of its own
    that quiets nothing it must let every warning through."""
    import pickle

    import cloudpickle
    from sklearn.utils.parallel import Parallel, delayed

    from vantrel._process_settings import EVERY_WARNING, quiet_warnings
    from vantrel._testing.workers import shown_warnings

    with warnings.catch_warnings():
        warnings.simplefilter("always")
        with quiet_warnings(EVERY_WARNING, ("X has feature names", UserWarning)):
            for dumps in (pickle.dumps, cloudpickle.dumps):
                assert pickle.loads(dumps(warnings.filters)) == warnings.filters
            # quieted here, shown there
            assert shown_warnings("here") == []
            there = Parallel(n_jobs=2, backend="loky")(
                delayed(shown_warnings)("there %d" % k) for k in range(4))
            kept = list(warnings.filters)
        assert there == [["there %d" % k] for k in range(4)]
        # a copy another thread's catch_warnings puts back after the quieting
        # ended: inert, here and there, and it still pickles
        warnings.filters[:] = kept
        assert shown_warnings("left") == ["left"]
        for dumps in (pickle.dumps, cloudpickle.dumps):
            assert pickle.loads(dumps(warnings.filters)) == warnings.filters
        assert Parallel(n_jobs=2, backend="loky")(delayed(shown_warnings)("after") for _ in range(2)) == [
            ["after"], ["after"]]


def test_a_process_that_unpickled_an_entry_quiets_the_same_rule_itself():
    """A worker process that was sent a quieting entry and then runs an
    analysis quieting the same rule: its own thread is quieted, by that
    entry, and other warnings show."""
    import pickle

    from vantrel import _process_settings

    rule = ("a rule a worker was sent first", UserWarning)
    sent = pickle.loads(pickle.dumps(getattr(_process_settings, _process_settings._category_name(rule[0]))))
    with warnings.catch_warnings(record=True) as shown:
        warnings.simplefilter("always")
        with _process_settings.quiet_warnings(rule):
            assert any(f[2] is sent for f in warnings.filters)
            warnings.warn(rule[0] + ", quieted", UserWarning)
            warnings.warn("another, shown", UserWarning)
        warnings.warn(rule[0] + ", after", UserWarning)
    assert messages(shown) == ["another, shown", rule[0] + ", after"]


def bagging_data():
    data = classification_data()
    frame = pd.DataFrame(data.train_x, columns=data.feature_names)
    return data, frame


@pytest.mark.parametrize("features", [["x1"], ["x0", "x1"]], ids=["one feature", "pair"])
def test_ale_of_a_bagging_ensemble_on_worker_processes(features):
    from sklearn.ensemble import BaggingRegressor
    from sklearn.tree import DecisionTreeRegressor

    from vantrel.explainer.PyALE import ale

    data, frame = bagging_data()
    target = data.train_x[:, 0] * data.train_x[:, 1]
    found = {}
    for jobs in (1, 2):
        model = BaggingRegressor(DecisionTreeRegressor(max_depth=4), n_estimators=4, n_jobs=jobs,
                                 random_state=0).fit(frame, target)
        found[jobs] = ale(frame, model, features, grid_size=6, include_CI=False, plot=False)
    pd.testing.assert_frame_equal(found[2], found[1])


def test_the_registration_sign_of_a_bagging_ensemble_on_worker_processes():
    from sklearn.ensemble import BaggingClassifier
    from sklearn.linear_model import LogisticRegression

    from vantrel.workflow import Experiment

    data = classification_data()
    # fitted on the columns as they were before scaling: the sign warns
    model = BaggingClassifier(LogisticRegression(max_iter=1000), n_estimators=4, n_jobs=2, random_state=0)
    model.fit(data.active_all_data[data.train_idx, :-1], data.train_y)
    with warnings.catch_warnings(record=True) as shown:
        warnings.simplefilter("always")
        Experiment(data).register_model(model, name="bagged")
    said = messages(shown)
    assert any(m.startswith("model 'bagged' (BaggingClassifier) scores its training rows better as they "
                            "were before scaling") for m in said), said


def test_a_users_cross_validation_on_worker_processes_beside_an_analysis_quieting_its_thread():
    from PyALE._ALE_generic import ale as pyale_ale
    from sklearn.linear_model import LogisticRegression
    from sklearn.model_selection import cross_val_score

    ale_work, _ = ale_case(["x1"], 20, "one")
    data = classification_data()
    inside, done = threading.Event(), threading.Event()

    def stop():
        inside.set()
        assert done.wait(WAIT)

    def run():
        sys.settrace(stopping_at(pyale_ale.__code__, stop))
        try:
            ale_work(0)
        finally:
            sys.settrace(None)
            inside.set()

    model = LogisticRegression(max_iter=1000)
    alone = cross_val_score(model, data.train_x, data.train_y, cv=3, n_jobs=1)
    quieting = threading.Thread(target=run)
    quieting.start()
    try:
        assert inside.wait(WAIT)
        beside = cross_val_score(model, data.train_x, data.train_y, cv=3, n_jobs=2)
    finally:
        done.set()
        quieting.join()
    np.testing.assert_array_equal(beside, alone)


def test_a_setting_someone_else_changed_meanwhile_is_left_as_they_set_it():
    """A user's thread-pool cap or core count set while an analysis holds
    its own, and put back by the user before the analysis ends: the
    analysis does not put back what it found, which was the user's
    temporary value."""
    from threadpoolctl import threadpool_info, threadpool_limits

    from vantrel._process_settings import capped_cpu_count, native_threads

    def blas():
        return {i["filepath"]: i["num_threads"] for i in threadpool_info() if i["user_api"] == "blas"}

    found = blas()
    # two cores are enough: the user's cap and the analysis's are one thread
    assert found and min(found.values()) > 1, "needs a BLAS of more than one thread"
    users = threadpool_limits(limits=1, user_api="blas")
    held = native_threads(1)
    held.__enter__()
    users.restore_original_limits()
    held.__exit__(None, None, None)
    assert blas() == found

    before = os.environ.get("LOKY_MAX_CPU_COUNT")
    try:
        os.environ["LOKY_MAX_CPU_COUNT"] = "1"
        held = capped_cpu_count(2)
        held.__enter__()
        os.environ["LOKY_MAX_CPU_COUNT"] = "5"
        held.__exit__(None, None, None)
        assert os.environ["LOKY_MAX_CPU_COUNT"] == "5"
    finally:
        if before is None:
            os.environ.pop("LOKY_MAX_CPU_COUNT", None)
        else:
            os.environ["LOKY_MAX_CPU_COUNT"] = before


if __name__ == "__main__":
    run_case(sys.argv[1])
