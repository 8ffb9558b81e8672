"""What analyses run in threads leave of the process's settings, and what
one analysis alone costs, before and after the settings were held by count.

    PYTHONPATH=. .venv/bin/python benchmarks/bench_settings_in_threads.py races [--runs 20] [--before-commit C]
        [--only a,b] [--now-only]
    PYTHONPATH=. .venv/bin/python benchmarks/bench_settings_in_threads.py times [--before-commit C] [--repeats 5]
    .venv/bin/python benchmarks/bench_settings_in_threads.py held --builds DIR,DIR,... [--runs 4] [--only a,b]

``held``: what is held for the user (a quieting behind the user's error
filter, the user's lower thread-pool cap, a core count the user sets
meanwhile), what it was not aimed at (worker processes, pickling the
filters, settings the user changes meanwhile, one analysis and three in
threads) and what cannot be helped (pandas' recording ``catch_warnings``,
the warning registries, a forked pool), each build given run in a fresh
interpreter of its own with that build first on the path; see the
section of that name below.

``races``: each reproduction runs ``--runs`` times, each time in a fresh
interpreter (OpenBLAS on 3 threads, ``LOKY_MAX_CPU_COUNT`` unset), against
the source tree and against a copy of it whose Python files that hold the
settings are those of ``--before-commit`` (781c007 by default; the built
modules are the source tree's):

* a: three threads, each with an experiment of its own that registers a
  forest, histogram boosting and LightGBM (a standardised table of 400
  rows) and draws the mean effect, the ALE and the permutation importance
  of each;
* a+resilience: the same, and the resilience test of each model;
* b: three threads, each registering a forest and LightGBM and running
  their resilience and reliability tests;
* scikit-learn alone (``--runs`` times, either tree): three threads that
  predict a forest and run scikit-learn's permutation importance, no
  vantrel call at all.

Per reproduction and tree: the runs after which each setting differs from
what it was before the threads: the warning filters (any change;
"ignoring": an entry that ignores warnings in every thread, not there
before; "inert": a copy of the entry that quiets warnings in the quieting
threads alone, which ignores nothing once none is quieting), the PyALE
logger's level and filters,
the native thread pools' sizes, ``LOKY_MAX_CPU_COUNT``; the runs that
showed a warning (one thread alone shows none of these reproductions'),
and the distinct filter entries found added or gone and warnings shown.  scikit-learn's parallel calls copy the
filters into each call, and its input checks turn ComplexWarning into an
error, each inside a ``warnings.catch_warnings`` of the calling thread: in
threads those interleave too, and the list they leave holds the module
names of the filters as regular expressions, or that error entry.

``times``: one analysis alone in one thread, both builds loaded side by side
(the earlier one's Python files loaded from git beside the current ones),
timed in rounds that alternate which build goes first, best of
``--repeats``: a two-feature and a one-feature ALE of a forest, the stacked
permutation importance of a forest, the registration sign of a logistic
regression, the resilience test (``engine_threads`` of each build), a
ReLU-DNN and a GAMI-Net fit; and whether the results are identical.
"""

import argparse
import json
import logging
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BEFORE_COMMIT = "781c007"
# the files that held the process's settings before they were held by count
HOLDING_FILES = ("vantrel/explainer/PyALE.py", "vantrel/workflow/diagnostics.py",
                 "vantrel/workflow/explanation.py", "vantrel/workflow/fit_signs.py",
                 "vantrel/workflow/models/gaminet.py", "vantrel/workflow/models/reludnn.py")
PYALE_LOGGER = "PyALE._ALE_generic"


def load():
    return "load average %.1f %.1f %.1f on %d cores" % (os.getloadavg() + (os.cpu_count(),))


# ---- the reproductions, each run in an interpreter of its own -------------

def settings():
    from threadpoolctl import threadpool_info

    logger = logging.getLogger(PYALE_LOGGER)
    return {"filters": list(warnings.filters), "logger level": logger.level,
            "logger filters": list(logger.filters),
            "thread pools": sorted((i["filepath"], i["num_threads"]) for i in threadpool_info()),
            "LOKY_MAX_CPU_COUNT": os.environ.get("LOKY_MAX_CPU_COUNT")}


def _table(seed):
    import numpy as np
    import pandas as pd

    from vantrel.workflow import DataSet

    rng = np.random.default_rng(seed)
    x = rng.normal(size=(400, 5))
    frame = pd.DataFrame(x * [1, 10, 100, 0.1, 5], columns=["x%d" % k for k in range(5)])
    frame["y"] = (x @ rng.normal(size=5) + rng.normal(0, 0.5, 400) > 0).astype(int)
    data = DataSet(frame)
    data.data_prepare(target_feature="y", task_type="Classification")
    data.preprocessing(normalize_strategy="standard")
    data.prepare_splits(test_ratio=0.25, random_state=seed)
    return data


def _models():
    from lightgbm import LGBMClassifier
    from sklearn.ensemble import HistGradientBoostingClassifier, RandomForestClassifier

    return {"forest": lambda: RandomForestClassifier(30, random_state=0),
            "boosting": lambda: HistGradientBoostingClassifier(max_iter=30, random_state=0),
            "lightgbm": lambda: LGBMClassifier(n_estimators=30, verbose=-1, random_state=0)}


def _explained(seed, resilience=False):
    from vantrel.workflow import Experiment

    data = _table(seed)
    experiment = Experiment(data)
    for name, make in _models().items():
        experiment.register_model(make().fit(data.train_x, data.train_y), name=name)
        experiment.meaneffect_explain(name, "x0")
        experiment.ale_explain(name, "x1")
        experiment.permutation_vi(name)
        if resilience:
            experiment.get_resilience(name)


def _diagnosed(seed):
    from vantrel.workflow import Experiment

    data = _table(seed)
    experiment = Experiment(data)
    models = _models()
    for name in ("forest", "lightgbm"):
        experiment.register_model(models[name]().fit(data.train_x, data.train_y), name=name)
    for name in ("forest", "lightgbm"):
        experiment.get_resilience(name)
        experiment.get_reliability(name)


def _library_alone(seed):
    import numpy as np
    from sklearn.ensemble import RandomForestClassifier
    from sklearn.inspection import permutation_importance

    rng = np.random.default_rng(seed)
    x = rng.normal(size=(400, 5))
    y = (x[:, 0] + rng.normal(0, 0.5, 400) > 0).astype(int)
    model = RandomForestClassifier(30, random_state=0).fit(x, y)
    for _ in range(3):
        model.predict_proba(x)
        permutation_importance(model, x, y, n_repeats=3, random_state=0)


REPRODUCTIONS = {"a": _explained, "a+resilience": lambda seed: _explained(seed, resilience=True),
                 "b": _diagnosed, "scikit-learn alone": _library_alone}


def _entry(f):
    """A filter entry as what it decides on: a regular expression read as
    its pattern, a category as its name."""
    action, message, category, module, line = f
    return (action, getattr(message, "pattern", message), "%s.%s" % (category.__module__, category.__qualname__),
            getattr(module, "pattern", module), line)


def child(name):
    import matplotlib

    matplotlib.use("Agg")
    # every native library the reproductions load, loaded before the
    # settings are read; and the logger as PyALE sets it
    import lightgbm  # noqa: F401
    import sklearn.ensemble  # noqa: F401
    import vantrel.explainer.PyALE  # noqa: F401
    import vantrel.workflow  # noqa: F401

    before = settings()
    errors = []

    def run(seed):
        try:
            REPRODUCTIONS[name](seed)
        except BaseException as error:
            errors.append(repr(error))

    threads = [threading.Thread(target=run, args=(seed,)) for seed in range(3)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    after = settings()
    first, last = [_entry(f) for f in before["filters"]], [_entry(f) for f in after["filters"]]
    added = [f for f in last if f not in first]
    found = {"errors": errors,
             "filters": before["filters"] != after["filters"],
             # an entry that ignores warnings in every thread
             "ignoring": [f for f in added if f[0] == "ignore" and "QuietedInItsThreads" not in f[2]],
             # vantrel's own entry, which ignores nothing in a thread not quieting
             "inert": [f for f in added if "QuietedInItsThreads" in f[2]],
             "added": added, "gone": [f for f in first if f not in last]}
    for setting in ("logger level", "logger filters", "thread pools", "LOKY_MAX_CPU_COUNT"):
        found[setting] = before[setting] != after[setting]
        if found[setting]:
            found[setting + " after"] = repr(after[setting])
    print(json.dumps(found))


def before_tree(commit):
    """A copy of the source tree's package, built modules included, whose
    files that held the settings are those of ``commit``."""
    top = tempfile.mkdtemp(prefix="vantrel-before-")
    shutil.copytree(os.path.join(ROOT, "vantrel"), os.path.join(top, "vantrel"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    for path in HOLDING_FILES:
        source = subprocess.run(["git", "show", "%s:%s" % (commit, path)], cwd=ROOT, check=True,
                                capture_output=True, text=True).stdout
        with open(os.path.join(top, path), "w") as out:
            out.write(source)
    os.remove(os.path.join(top, "vantrel", "_process_settings.py"))
    return top


def races(runs, commit, only=None, now_only=False):
    print(load())
    trees = {"now": ROOT} if now_only else {"before (%s)" % commit: before_tree(commit), "now": ROOT}
    env = dict(os.environ, MPLBACKEND="Agg", OPENBLAS_NUM_THREADS="3")
    env.pop("LOKY_MAX_CPU_COUNT", None)
    columns = ("filters", "ignoring", "inert", "logger level", "logger filters", "thread pools",
               "LOKY_MAX_CPU_COUNT", "shown")
    print("%-14s %-18s %5s %s" % ("tree", "reproduction", "runs", "  ".join(columns)))
    for name in only or REPRODUCTIONS:
        for label, tree in trees.items():
            if name == "scikit-learn alone" and tree != ROOT:
                continue
            counts, added, gone, errors, shown = dict.fromkeys(columns, 0), set(), set(), [], []
            started = time.time()
            for _ in range(runs):
                done = subprocess.run([sys.executable, os.path.abspath(__file__), "child", name],
                                      env=dict(env, PYTHONPATH=tree), capture_output=True, text=True, cwd=HERE)
                if done.returncode:
                    errors.append(done.stderr.strip().splitlines()[-1])
                    continue
                found = json.loads(done.stdout.strip().splitlines()[-1])
                errors.extend(found["errors"])
                # the warnings shown, each on a line of its own in stderr
                found["shown"] = [line for line in done.stderr.splitlines() if "Warning: " in line]
                shown.extend(line.split("Warning: ", 1)[1][:60] for line in found["shown"])
                for column in columns:
                    counts[column] += bool(found[column])
                added.update(map(tuple, found["added"]))
                gone.update(map(tuple, found["gone"]))
            print("%-14s %-18s %5d %s   (%.0f s)" % (label, name, runs, "  ".join(
                "%*d" % (len(c), counts[c]) for c in columns), time.time() - started))
            for entry in sorted(added, key=repr):
                print("    added:", entry)
            for entry in sorted(gone, key=repr):
                print("    gone: ", entry)
            for text in sorted(set(shown)):
                print("    shown %d times: %s" % (shown.count(text), text))
            for error in errors:
                print("    error:", error)
    print(load())


# ---- one analysis alone, both builds in one process -----------------------

def _load_source(commit, path, name):
    sys.path.insert(0, HERE)
    from other_build import load_source

    return load_source(commit, path, name, cwd=ROOT)


def best_of(repeats, run):
    best = float("inf")
    for _ in range(repeats):
        started = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - started)
    return best


def times(commit, repeats):
    import matplotlib

    matplotlib.use("Agg")
    import numpy as np
    import pandas as pd
    from sklearn.ensemble import RandomForestClassifier
    from sklearn.linear_model import LogisticRegression

    import vantrel.explainer.PyALE as pyale_now
    import vantrel.workflow.diagnostics as diagnostics_now
    import vantrel.workflow.explanation as explanation_now
    import vantrel.workflow.fit_signs as fit_signs_now
    from vantrel.workflow import Experiment
    from vantrel.workflow.models import gaminet as gaminet_now
    from vantrel.workflow.models import reludnn as reludnn_now

    tag = commit.replace("-", "_").replace("^", "_parent")
    before = {
        "pyale": _load_source(commit, HOLDING_FILES[0], "vantrel.explainer._PyALE_%s" % tag),
        "diagnostics": _load_source(commit, HOLDING_FILES[1], "vantrel.workflow._diagnostics_%s" % tag),
        "explanation": _load_source(commit, HOLDING_FILES[2], "vantrel.workflow._explanation_%s" % tag),
        "fit_signs": _load_source(commit, HOLDING_FILES[3], "vantrel.workflow._fit_signs_%s" % tag),
        "gaminet": _load_source(commit, HOLDING_FILES[4], "vantrel.workflow.models._gaminet_%s" % tag),
        "reludnn": _load_source(commit, HOLDING_FILES[5], "vantrel.workflow.models._reludnn_%s" % tag),
    }
    now = {"pyale": pyale_now, "diagnostics": diagnostics_now, "explanation": explanation_now,
           "fit_signs": fit_signs_now, "gaminet": gaminet_now, "reludnn": reludnn_now}
    data = _table(0)
    frame = pd.DataFrame(data.train_x, columns=data.feature_names)
    forest = RandomForestClassifier(30, random_state=0).fit(data.train_x, data.train_y)
    unscaled = LogisticRegression(max_iter=1000).fit(data.active_all_data[data.train_idx, :-1], data.train_y)
    experiment = Experiment(data)
    experiment.register_model(LogisticRegression(max_iter=1000).fit(data.train_x, data.train_y), name="m")

    def resilience(build):
        diagnostics_now.engine_threads = build["diagnostics"].engine_threads
        try:
            return list(experiment.get_resilience("m").res_list)
        finally:
            diagnostics_now.engine_threads = now["diagnostics"].engine_threads

    def signed(build):
        with warnings.catch_warnings(record=True) as shown:
            warnings.simplefilter("always")
            build["fit_signs"].warn_if_fitted_before_scaling("m", unscaled, data)
        return [str(w.message) for w in shown]

    cases = {
        "ALE, a pair of features": lambda b: b["pyale"].ale(frame, forest, ["x0", "x1"], plot=False),
        "ALE, one feature": lambda b: b["pyale"].ale(frame, forest, ["x1"], plot=False),
        "stacked permutation importance": lambda b: b["explanation"].permutation_importance(
            forest, data.test_x, data.test_y, scoring="accuracy", stack=True).importances,
        "registration sign": signed,
        "resilience": resilience,
        "ReLU-DNN fit": lambda b: b["reludnn"].ReluDNNClassifier(hidden_layer_sizes=(20,), max_epochs=50).fit(
            data.train_x, data.train_y).predict_proba(data.test_x),
        "GAMI-Net fit": lambda b: b["gaminet"].GAMINetClassifier(interact_num=1, max_epochs=(20, 20, 20)).fit(
            data.train_x, data.train_y).predict_proba(data.test_x),
    }
    print(load())
    print("%-32s %12s %12s %8s %10s" % ("analysis", "before ms", "now ms", "ratio", "identical"))
    for name, case in cases.items():
        results = {label: case(build) for label, build in (("before", before), ("now", now))}
        identical = _same(results["before"], results["now"])
        best = {"before": float("inf"), "now": float("inf")}
        for round_ in range(repeats):
            order = ("before", "now") if round_ % 2 == 0 else ("now", "before")
            for label in order:
                build = before if label == "before" else now
                best[label] = min(best[label], best_of(1, lambda: case(build)))
        print("%-32s %12.1f %12.1f %8.2f %10s" % (name, 1e3 * best["before"], 1e3 * best["now"],
                                                  best["now"] / best["before"], identical))
    print(load())


def _same(a, b):
    import numpy as np
    import pandas as pd

    if isinstance(a, pd.DataFrame):
        return a.equals(b) and a.index.equals(b.index) and a.columns.equals(b.columns)
    if isinstance(a, np.ndarray):
        return np.array_equal(a, b)
    return a == b


# ---- settings held for the user: builds side by side ----------------------
#
#     .venv/bin/python benchmarks/bench_settings_in_threads.py held --builds A,B,C [--runs 10] [--repeats 5]
#
# Each reproduction runs in a fresh interpreter per build (PYTHONPATH the
# build's directory, OpenBLAS on 3 threads, LOKY_MAX_CPU_COUNT unset), the
# builds one after the other for every run, so that all see the same load.

def _ale_data(seed=0):
    import numpy as np
    import pandas as pd
    from sklearn.linear_model import LinearRegression

    rng = np.random.default_rng(seed)
    x = rng.normal(size=(300, 4))
    frame = pd.DataFrame(x, columns=["x0", "x1", "x2", "x3"])
    # fitted on the array and handed frames: scikit-learn warns of the names
    return frame, LinearRegression().fit(x, x[:, 0] * x[:, 1])


def _ale(frame, model, feature=("x1",), grid=10):
    from vantrel.explainer.PyALE import ale

    return ale(frame, model, list(feature), grid_size=grid, include_CI=False, plot=False)


def _held_copy_then_error():
    """An ALE in a thread, the user's catch_warnings begun meanwhile and
    ended after it; then the user's simplefilter("error", UserWarning) and
    an ALE: does it raise the model's feature-name warning?"""
    frame, model = _ale_data()
    inside, go = threading.Event(), threading.Event()

    class Waiting:
        def predict(self, rows):
            if not go.is_set():
                inside.set()
                go.wait()
                return model.predict(rows.to_numpy())
            return model.predict(rows)

    thread = threading.Thread(target=_ale, args=(frame, Waiting()))
    thread.start()
    inside.wait()
    users = warnings.catch_warnings()
    users.__enter__()
    go.set()
    thread.join()
    users.__exit__(None, None, None)
    warnings.simplefilter("error", UserWarning)
    try:
        _ale(frame, model)
        return {"raised": 0}
    except UserWarning:
        return {"raised": 1}


def _held_beside_importance():
    """An ALE in one thread beside scikit-learn's permutation importance
    of a forest in another (its parallel calls hold catch_warnings of
    their own); then the user's simplefilter("error", UserWarning) and an
    ALE."""
    import numpy as np
    from sklearn.ensemble import RandomForestRegressor
    from sklearn.inspection import permutation_importance

    frame, model = _ale_data()
    y = frame["x0"].to_numpy() * frame["x1"].to_numpy()
    forest = RandomForestRegressor(20, random_state=0).fit(frame.to_numpy(), y)

    def importance():
        for _ in range(3):
            permutation_importance(forest, frame.to_numpy(), y, n_repeats=3, random_state=0)

    def ales():
        for feature in ("x0", "x1", "x2"):
            _ale(frame, model, (feature,))

    threads = [threading.Thread(target=importance), threading.Thread(target=ales)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    copies = sum("QuietedInItsThreads" in getattr(f[2], "__name__", "") for f in warnings.filters)
    warnings.simplefilter("error", UserWarning)
    try:
        _ale(frame, model)
        raised = 0
    except UserWarning:
        raised = 1
    del np
    return {"copies left": copies, "raised": raised}


def _pools():
    from threadpoolctl import threadpool_info

    return {"%s:%s" % (i["internal_api"], os.path.basename(i["filepath"])[:14]): i["num_threads"]
            for i in threadpool_info()}


def _seeing_experiment():
    from sklearn.linear_model import LogisticRegression

    from vantrel.workflow import Experiment

    seen = []

    class Seeing(LogisticRegression):
        def predict_proba(self, rows):
            seen.append(_pools())
            return super().predict_proba(rows)

    data = _table(0)
    experiment = Experiment(data)
    experiment.register_model(Seeing(max_iter=1000).fit(data.train_x, data.train_y), name="seeing")
    return experiment, seen


def _held_user_cap():
    """The user's threadpool_limits(1) around a resilience test in the
    same thread: the pools the model's calls see."""
    from threadpoolctl import threadpool_limits

    experiment, seen = _seeing_experiment()
    before = _pools()
    with threadpool_limits(1):
        seen.clear()
        experiment.get_resilience("seeing")
    return {"seen in calls": sorted({(k, v) for calls in seen for k, v in calls.items()}),
            "after": _pools() == before}


def _held_core_count():
    """LOKY_MAX_CPU_COUNT: one holder in (2), the user sets 5, a second
    holder (3) comes and goes, the first goes."""
    from vantrel._process_settings import capped_cpu_count

    first = capped_cpu_count(2)
    first.__enter__()
    os.environ["LOKY_MAX_CPU_COUNT"] = "5"
    with capped_cpu_count(3):
        during = os.environ.get("LOKY_MAX_CPU_COUNT")
    first.__exit__(None, None, None)
    return {"with the second holder": during, "after": os.environ.get("LOKY_MAX_CPU_COUNT")}


def _held_user_changes():
    """Two threads of resilience tests; while they hold the pools, the
    user caps BLAS at 1 for good in a thread of theirs and sets
    LOKY_MAX_CPU_COUNT to 5: what the process holds after."""
    from threadpoolctl import ThreadpoolController

    experiments = [_seeing_experiment()[0] for _ in range(2)]
    inside, go = threading.Barrier(3), threading.Event()

    def run(experiment):
        experiment.get_resilience("seeing")

    from vantrel.workflow import diagnostics

    def held(experiment):
        with diagnostics.engine_threads():
            inside.wait()
            go.wait()
            run(experiment)

    threads = [threading.Thread(target=held, args=(e,)) for e in experiments]
    for thread in threads:
        thread.start()
    inside.wait()
    users = threading.Thread(target=lambda: ThreadpoolController().select(user_api="blas").limit(limits=1))
    users.start()
    users.join()
    os.environ["LOKY_MAX_CPU_COUNT"] = "5"
    go.set()
    for thread in threads:
        thread.join()
    blas = {k: v for k, v in _pools().items() if k.startswith("openblas")}
    return {"BLAS the user's 1": int(set(blas.values()) == {1}),
            "LOKY_MAX_CPU_COUNT the user's 5": int(os.environ.get("LOKY_MAX_CPU_COUNT") == "5")}


def _shown_in_worker(tag):
    import warnings as w

    # the filters as the worker has them: a message of its own, which
    # the default action shows once
    with w.catch_warnings(record=True) as shown:
        w.warn("worker %s %d" % (tag, os.getpid()), UserWarning)
    return [str(s.message) for s in shown]


def _predict_in_worker(model, rows):
    return model.predict(rows).tolist()


def _held_worker_processes():
    """Beside two threads drawing ALEs (quieting their own threads): a
    bagging ensemble's ALE on n_jobs=2, a loky Parallel, multiprocessing
    Pools by fork and spawn predicting a forest, and the filters pickled
    over and over: failures, and results unlike one process."""
    import multiprocessing
    import pickle

    import numpy as np
    from joblib import Parallel, delayed
    from sklearn.ensemble import BaggingRegressor, RandomForestRegressor
    from sklearn.tree import DecisionTreeRegressor

    frame, model = _ale_data()
    y = frame["x0"].to_numpy() * frame["x1"].to_numpy()
    forest = RandomForestRegressor(10, random_state=0).fit(frame.to_numpy(), y)
    alone = forest.predict(frame.to_numpy()).tolist()
    bagged = {jobs: BaggingRegressor(DecisionTreeRegressor(max_depth=4), n_estimators=4, n_jobs=jobs,
                                     random_state=0).fit(frame, y) for jobs in (1, 2)}
    bagging_alone = _ale(frame, bagged[1], ("x0", "x1"), 6)
    stop = threading.Event()

    def ales():
        while not stop.is_set():
            _ale(frame, model, ("x1",))

    threads = [threading.Thread(target=ales) for _ in range(2)]
    for thread in threads:
        thread.start()
    found = {"pickling failed": 0, "pickled": 0}
    failures = {}

    def attempt(name, call, expected):
        try:
            got = call()
            failures[name] = int(not expected(got))
        except Exception as error:
            failures[name] = repr(error)[:80]

    try:
        attempt("bagging n_jobs=2 ALE", lambda: _ale(frame, bagged[2], ("x0", "x1"), 6),
                # the trees' partial sums add up in another order on two workers
                lambda got: np.allclose(got.to_numpy(), bagging_alone.to_numpy(), rtol=1e-12, atol=0))
        attempt("loky", lambda: Parallel(n_jobs=2, backend="loky")(
            delayed(_predict_in_worker)(forest, frame.to_numpy()) for _ in range(2)),
            lambda got: got == [alone, alone])
        for method in ("fork", "spawn"):
            def pool(method=method):
                with multiprocessing.get_context(method).Pool(2) as workers:
                    return workers.starmap(_predict_in_worker, [(forest, frame.to_numpy())] * 2)
            attempt("Pool " + method, pool, lambda got: got == [alone, alone])
        for _ in range(300):
            try:
                pickle.dumps(warnings.filters)
                found["pickled"] += 1
            except Exception:
                found["pickling failed"] += 1
    finally:
        stop.set()
        for thread in threads:
            thread.join()
    found.update(failures)
    return found


def _held_times():
    """Best of --repeats: one analysis alone, and three in threads at once."""
    import time as clock

    from vantrel.workflow.explanation import permutation_importance

    frame, model = _ale_data()
    data = _table(0)
    from sklearn.ensemble import RandomForestClassifier

    from vantrel.workflow import Experiment

    forest = RandomForestClassifier(30, random_state=0).fit(data.train_x, data.train_y)
    experiment = Experiment(data)
    experiment.register_model(forest, name="forest")
    analyses = {"ALE of one feature": lambda: _ale(frame, model, ("x1",), 20),
                "stacked permutation importance": lambda: permutation_importance(
                    forest, data.test_x, data.test_y, scoring="accuracy", stack=True),
                "resilience": lambda: experiment.get_resilience("forest")}
    repeats = int(os.environ.get("HELD_REPEATS", "5"))
    found = {}
    for name, run in analyses.items():
        run()
        best_one = best_three = float("inf")
        for _ in range(repeats):
            start = clock.perf_counter()
            run()
            best_one = min(best_one, clock.perf_counter() - start)
            threads = [threading.Thread(target=run) for _ in range(3)]
            start = clock.perf_counter()
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            best_three = min(best_three, clock.perf_counter() - start)
        found[name] = "%.1f / %.1f ms" % (best_one * 1e3, best_three * 1e3)
    return found


def _lost_beside_a_warner(loop):
    """Run ``loop`` while another thread warns, under simplefilter("always"),
    user warnings that match the ALE's rule and others: of each, how many
    did not reach showwarning."""
    shown = {"matching": 0, "other": 0}
    lock = threading.Lock()

    def count(message, category, filename, lineno, file=None, line=None):
        with lock:
            key = "matching" if str(message).startswith("X has feature names") else "other"
            shown[key] += 1

    warnings.simplefilter("always")
    warnings.showwarning = count
    sent = {"matching": 0, "other": 0}
    stop = threading.Event()

    def warner():
        while not stop.is_set():
            warnings.warn("X has feature names, but the user's own", UserWarning)
            sent["matching"] += 1
            warnings.warn("the user's own", UserWarning)
            sent["other"] += 1

    thread = threading.Thread(target=warner)
    thread.start()
    loop()
    stop.set()
    thread.join()
    return {"%s lost" % k: "%d of %d" % (sent[k] - shown[k], sent[k]) for k in sent}


def _held_pandas_record():
    """ALEs of one feature and of pairs in a loop in one thread, beside a
    thread warning (the pairs call pandas' align, which records the
    warnings of every thread inside a catch_warnings(record=True) and warns
    them again in its own; from 1073c9b to bdc7317 they did not)."""
    frame, model = _ale_data()

    def ales():
        for feature in ("x0", "x1", "x2", "x3") * 2:
            _ale(frame, model, (feature,), 20)
            _ale(frame, model, (feature, "x0" if feature != "x0" else "x1"), 10)

    return _lost_beside_a_warner(ales)


def _held_pandas_record_alone():
    """The same, the loop aligning the ALE's frames with pandas alone, no
    vantrel call: what the recording loses of itself."""
    import numpy as np
    import pandas as pd

    left = pd.DataFrame(np.ones((10, 10)))
    right = pd.DataFrame(np.ones((10, 10)), index=range(5, 15))

    def aligns():
        for _ in range(20000):
            left.align(right)

    return _lost_beside_a_warner(aligns)


def _warn_here(text):
    warnings.warn(text, UserWarning)


def _held_registry():
    """One thread quiets a message and warns it; another thread warns the
    same text from the same line while the first still quiets, and after."""
    from vantrel._process_settings import quiet_warnings

    text = "a warning quieted in one thread"
    warned, done = threading.Event(), threading.Event()

    def quieting():
        with quiet_warnings((text, UserWarning)):
            _warn_here(text)
            warned.set()
            done.wait()

    shown = []
    warnings.simplefilter("default")
    warnings.showwarning = lambda message, *rest, **more: shown.append(str(message))
    thread = threading.Thread(target=quieting)
    thread.start()
    warned.wait()
    _warn_here(text)
    during = len(shown)
    done.set()
    thread.join()
    _warn_here(text)
    after = len(shown) - during
    # a warning the default action showed once, then a quieting that comes
    # and goes in another thread: shown again?
    other = "shown once where it is warned"
    _warn_here(other)
    _warn_here(other)
    once = len(shown)
    with quiet_warnings(("not this one", UserWarning)):
        pass
    _warn_here(other)
    return {"shown in the other thread while quieted": during, "shown after": after,
            "a default-once warning shown again after a quieting": len(shown) - once}


def _held_fork():
    """A Pool made in a quieting thread, by each start method: do its
    workers show their own warnings?"""
    import multiprocessing

    from joblib import Parallel, delayed

    from vantrel._process_settings import quiet_warnings

    found = {}
    with quiet_warnings((None, Warning)):
        for method in ("fork", "spawn", "forkserver"):
            with multiprocessing.get_context(method).Pool(1) as workers:
                found[method] = len(workers.map(_shown_in_worker, ["x"])[0])
        found["loky"] = len(Parallel(n_jobs=2, backend="loky")(delayed(_shown_in_worker)("x")
                                                                for _ in range(1))[0])
    return {"%s worker shows" % k: v for k, v in found.items()}


HELD = {"copy then error filter": _held_copy_then_error,
        "beside permutation importance": _held_beside_importance,
        "user's cap of 1 around": _held_user_cap,
        "core count set meanwhile": _held_core_count,
        "user changes settings meanwhile": _held_user_changes,
        "worker processes": _held_worker_processes,
        "pandas' record": _held_pandas_record,
        "pandas' record alone": _held_pandas_record_alone,
        "registry": _held_registry,
        "fork from a quieting thread": _held_fork,
        "times": _held_times}


def held_child(name):
    import matplotlib

    matplotlib.use("Agg")
    import sklearn.ensemble  # noqa: F401
    import vantrel.explainer.PyALE  # noqa: F401
    import vantrel.workflow  # noqa: F401

    print(json.dumps(HELD[name]()))


def held(builds, runs, only=None):
    print(load())
    env = dict(os.environ, MPLBACKEND="Agg", OPENBLAS_NUM_THREADS="3")
    env.pop("LOKY_MAX_CPU_COUNT", None)
    racy = ("beside permutation importance", "pandas' record", "pandas' record alone",
            "user changes settings meanwhile",
            "worker processes")
    for name in only or HELD:
        results = {build: [] for build in builds}
        for _ in range(runs if name in racy else 1):
            for build in builds:
                done = subprocess.run([sys.executable, os.path.abspath(__file__), "held-child", name],
                                      capture_output=True, text=True, cwd=tempfile.gettempdir(),
                                      env=dict(env, PYTHONPATH=build), timeout=1800)
                lines = done.stdout.strip().splitlines()
                results[build].append(json.loads(lines[-1]) if done.returncode == 0 and lines
                                      else {"failed": done.stderr.strip().splitlines()[-1:]})
        for build in builds:
            print(json.dumps({"reproduction": name, "build": build, "runs": results[build]}))
        sys.stdout.flush()
    print(load())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("what", choices=("races", "times", "child", "held", "held-child"))
    parser.add_argument("name", nargs="?")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--before-commit", default=BEFORE_COMMIT)
    parser.add_argument("--only", help="the reproductions to run, separated by commas")
    parser.add_argument("--now-only", action="store_true", help="run the source tree only")
    parser.add_argument("--builds", help="held: the builds' directories, separated by commas")
    options = parser.parse_args()
    if options.what == "child":
        child(options.name)
    elif options.what == "held-child":
        held_child(options.name)
    elif options.what == "held":
        held(options.builds.split(","), options.runs, options.only and options.only.split(","))
    elif options.what == "races":
        races(options.runs, options.before_commit, options.only and options.only.split(","), options.now_only)
    else:
        times(options.before_commit, options.repeats)


if __name__ == "__main__":
    main()
