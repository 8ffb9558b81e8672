"""What analyses run in threads leave of the process's settings, and what
one analysis alone costs, before and after the settings were held by count.

    PYTHONPATH=. .venv/bin/python benchmarks/bench_settings_in_threads.py races [--runs 20] [--before-commit C]
        [--only a,b] [--now-only]
    PYTHONPATH=. .venv/bin/python benchmarks/bench_settings_in_threads.py times [--before-commit C] [--repeats 5]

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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("what", choices=("races", "times", "child"))
    parser.add_argument("name", nargs="?")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--before-commit", default=BEFORE_COMMIT)
    parser.add_argument("--only", help="the reproductions to run, separated by commas")
    parser.add_argument("--now-only", action="store_true", help="run the source tree only")
    options = parser.parse_args()
    if options.what == "child":
        child(options.name)
    elif options.what == "races":
        races(options.runs, options.before_commit, options.only and options.only.split(","), options.now_only)
    else:
        times(options.before_commit, options.repeats)


if __name__ == "__main__":
    main()
