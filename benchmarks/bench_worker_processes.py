"""Models on worker processes beside analyses that quiet warnings in their
own thread: this tree against a copy of it whose warning quieting
(``vantrel/_process_settings.py``) is that of ``--before-commit``
(8e24144 by default; the built modules are this tree's), each run in a
fresh interpreter.

    PYTHONPATH=. .venv/bin/python benchmarks/bench_worker_processes.py [--runs 10] [--before-commit C] [--only a,b]

Reproductions (a table of 400 rows and 5 features, standardised):

* bagging: in one thread, the ALE of one feature and of a pair of a
  ``BaggingRegressor(n_jobs=2)``, and the registration sign of a
  ``BaggingClassifier(n_jobs=2)`` of logistic regressions fitted on the
  columns before scaling (the sign warns of it); "failed": runs where
  either ALE raised, "signed": runs where the sign warned;
* cv beside: two threads draw ALEs of a forest over and over while the main
  thread runs ``cross_val_score(n_jobs=2)`` six times and pickles
  ``warnings.filters`` thirty times; "failed": failed calls and pickles;
* left behind: two threads draw ALEs of a forest while a third predicts a
  forest with ``n_jobs=2`` (scikit-learn's parallel calls copy the filters
  and put back the list they found); then, with no thread left: the copies
  of a quieting entry left in the filters, whether the filters pickle
  (``pickle`` and ``cloudpickle``), whether a warning then shows in this
  thread, and a ``cross_val_score(n_jobs=2)`` after them;
* scikit-learn alone: three threads predicting a forest (``n_jobs=2``)
  a hundred times each, and no vantrel call, after five filters by message
  and module are added: the filter entries before and after, and how many of Python's default ignores (DeprecationWarning,
  ImportWarning, ...) are gone.
"""

import argparse
import json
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
SETTINGS_FILE = "vantrel/_process_settings.py"


def load():
    return "load average %.1f %.1f %.1f on %d cores" % (os.getloadavg() + (os.cpu_count(),))


def _table():
    import numpy as np
    import pandas as pd

    from vantrel.workflow import DataSet

    rng = np.random.default_rng(0)
    x = rng.normal(size=(400, 5))
    frame = pd.DataFrame(x * [1, 10, 100, 0.1, 5], columns=["x%d" % k for k in range(5)])
    frame["y"] = (x @ [1.0, -0.5, 0.8, 0.3, 0.2] + rng.normal(0, 0.5, 400) > 0).astype(int)
    data = DataSet(frame)
    data.data_prepare(target_feature="y", task_type="Classification")
    data.preprocessing(normalize_strategy="standard")
    data.prepare_splits(test_ratio=0.25, random_state=0)
    return data


def _forest_ales(data, stop, errors):
    import pandas as pd
    from sklearn.ensemble import RandomForestRegressor

    from vantrel.explainer.PyALE import ale

    frame = pd.DataFrame(data.train_x, columns=data.feature_names)
    model = RandomForestRegressor(20, random_state=0).fit(data.train_x, data.train_x[:, 0] * data.train_x[:, 1])
    while not stop.is_set():
        try:
            ale(frame, model, ["x1"], grid_size=10, include_CI=False, plot=False)
        except BaseException as error:
            errors.append(repr(error)[:200])
            return


def bagging():
    import pandas as pd
    from sklearn.ensemble import BaggingClassifier, BaggingRegressor
    from sklearn.linear_model import LogisticRegression
    from sklearn.tree import DecisionTreeRegressor

    from vantrel.explainer.PyALE import ale
    from vantrel.workflow import Experiment

    data = _table()
    frame = pd.DataFrame(data.train_x, columns=data.feature_names)
    model = BaggingRegressor(DecisionTreeRegressor(max_depth=4), n_estimators=4, n_jobs=2, random_state=0)
    model.fit(frame, data.train_x[:, 0] * data.train_x[:, 1])
    errors = []
    for features in (["x1"], ["x0", "x1"]):
        try:
            ale(frame, model, features, grid_size=6, include_CI=False, plot=False)
        except BaseException as error:
            errors.append(repr(error)[:200])
    signed = BaggingClassifier(LogisticRegression(max_iter=1000), n_estimators=4, n_jobs=2, random_state=0)
    signed.fit(data.active_all_data[data.train_idx, :-1], data.train_y)
    with warnings.catch_warnings(record=True) as shown:
        warnings.simplefilter("always")
        Experiment(data).register_model(signed, name="bagged")
    return {"failed": len(errors), "errors": errors,
            "signed": any("better as they were before scaling" in str(w.message) for w in shown)}


def cv_beside():
    import pickle

    from sklearn.linear_model import LogisticRegression
    from sklearn.model_selection import cross_val_score

    data = _table()
    stop, errors, failed = threading.Event(), [], []
    threads = [threading.Thread(target=_forest_ales, args=(data, stop, errors)) for _ in range(2)]
    for thread in threads:
        thread.start()
    time.sleep(1.0)
    for _ in range(6):
        try:
            cross_val_score(LogisticRegression(max_iter=1000), data.train_x, data.train_y, cv=3, n_jobs=2)
        except BaseException as error:
            failed.append("cross_val_score: " + repr(error)[:150])
    for _ in range(30):
        try:
            pickle.dumps(list(warnings.filters))
        except BaseException as error:
            failed.append("pickle: " + repr(error)[:150])
        time.sleep(0.01)
    stop.set()
    for thread in threads:
        thread.join()
    return {"failed": len(failed), "errors": sorted(set(failed)) + errors}


def _quieting_copies():
    return [f for f in warnings.filters if "QuietedInItsThreads" in getattr(f[2], "__name__", "")]


def left_behind():
    import pickle

    import cloudpickle
    from sklearn.ensemble import RandomForestClassifier
    from sklearn.linear_model import LogisticRegression
    from sklearn.model_selection import cross_val_score

    data = _table()
    forest = RandomForestClassifier(30, n_jobs=2, random_state=0).fit(data.train_x, data.train_y)
    stop, errors = threading.Event(), []

    def predicting():
        while not stop.is_set():
            forest.predict_proba(data.test_x)

    threads = [threading.Thread(target=_forest_ales, args=(data, stop, errors)) for _ in range(2)]
    threads.append(threading.Thread(target=predicting))
    for thread in threads:
        thread.start()
    time.sleep(4.0)
    stop.set()
    for thread in threads:
        thread.join()
    found = {"left": len(_quieting_copies()), "errors": errors}
    for name, dumps in (("pickle", pickle.dumps), ("cloudpickle", cloudpickle.dumps)):
        try:
            dumps(warnings.filters)
            found[name] = True
        except BaseException:
            found[name] = False
    with warnings.catch_warnings(record=True) as shown:
        warnings.warn("shown?", UserWarning)
    found["shown"] = len(shown) == 1
    try:
        cross_val_score(LogisticRegression(max_iter=1000), data.train_x, data.train_y, cv=3, n_jobs=2)
        found["cv after"] = True
    except BaseException as error:
        found["cv after"] = False
        found["errors"].append(repr(error)[:150])
    found["failed"] = int(not (found["pickle"] and found["cloudpickle"] and found["cv after"]))
    return found


def library_alone():
    import numpy as np
    from sklearn.ensemble import RandomForestClassifier

    rng = np.random.default_rng(0)
    x = rng.normal(size=(400, 5))
    y = (x[:, 0] + rng.normal(0, 0.5, 400) > 0).astype(int)
    model = RandomForestClassifier(30, n_jobs=2, random_state=0).fit(x, y)
    # filters by message and module, as a test runner or a notebook's
    # libraries add them: each is a regular expression compiled again in
    # every copy scikit-learn makes
    for k in range(5):
        warnings.filterwarnings("ignore", message="an unseen message %d" % k, module="unseen_module_%d" % k)
    before = list(warnings.filters)

    def predicting():
        for _ in range(100):
            model.predict_proba(x)

    threads = [threading.Thread(target=predicting) for _ in range(3)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    gone = [f for f in before if f not in warnings.filters]
    return {"entries before": len(before), "entries after": len(warnings.filters), "failed": 0,
            "default ignores gone": sum(f[0] == "ignore" and f[1] is None and f[3] is None for f in gone)}


REPRODUCTIONS = {"bagging": bagging, "cv beside": cv_beside, "left behind": left_behind,
                 "scikit-learn alone": library_alone}


def child(name):
    import matplotlib

    matplotlib.use("Agg")
    print(json.dumps(REPRODUCTIONS[name]()))


def before_tree(commit):
    """A copy of this tree's package, built modules included, whose warning
    quieting is that of ``commit``."""
    top = tempfile.mkdtemp(prefix="vantrel-before-")
    shutil.copytree(os.path.join(ROOT, "vantrel"), os.path.join(top, "vantrel"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    source = subprocess.run(["git", "show", "%s:%s" % (commit, SETTINGS_FILE)], cwd=ROOT, check=True,
                            capture_output=True, text=True).stdout
    with open(os.path.join(top, SETTINGS_FILE), "w") as out:
        out.write(source)
    return top


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("what", nargs="?", default="all")
    parser.add_argument("name", nargs="?")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--before-commit", default="8e24144")
    parser.add_argument("--only", help="the reproductions to run, separated by commas")
    options = parser.parse_args()
    if options.what == "child":
        child(options.name)
        return
    print(load())
    trees = {"before (%s)" % options.before_commit: before_tree(options.before_commit), "now": ROOT}
    env = dict(os.environ, MPLBACKEND="Agg", OPENBLAS_NUM_THREADS="3")
    env.pop("LOKY_MAX_CPU_COUNT", None)
    for name in (options.only.split(",") if options.only else REPRODUCTIONS):
        for label, tree in trees.items():
            if name == "scikit-learn alone" and tree != ROOT:
                continue
            started, results = time.time(), []
            for _ in range(options.runs):
                done = subprocess.run([sys.executable, os.path.abspath(__file__), "child", name],
                                      env=dict(env, PYTHONPATH=tree), capture_output=True, text=True, cwd=HERE)
                if done.returncode:
                    results.append({"failed": 1, "errors": [done.stderr.strip().splitlines()[-1]]})
                else:
                    results.append(json.loads(done.stdout.strip().splitlines()[-1]))
            summary = {"runs": len(results), "runs that failed": sum(bool(r["failed"]) for r in results)}
            for key in results[0]:
                if key not in ("failed", "errors"):
                    summary[key] = [r.get(key) for r in results]
            print("%-14s %-20s %s  (%.0f s)" % (label, name, json.dumps(summary), time.time() - started))
            for error in sorted({e for r in results for e in r.get("errors", [])}):
                print("    error:", error)
    print(load())


if __name__ == "__main__":
    main()
