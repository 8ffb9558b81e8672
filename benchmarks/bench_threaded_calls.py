"""What the analyses cost models that pay for each call (a forest with
``n_jobs`` starts its threads on every call, histogram boosting its own):
their calls counted, their time and memory, for three builds of the
stacking and explanation code in one run, beside scikit-learn's own
functions.

    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_threaded_calls.py [rounds]
    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_threaded_calls.py --fresh N

Builds (the module sources of ``vantrel/workflow/stacking.py`` and
``explanation.py`` at each commit, loaded beside the current ones; the
robustness test runs with each build's ``stacked_predictions``):
- ``2f9d7ce``: stacked calls that doubled while a copy cost no more, decided
  on timings;
- ``b7da24d``: the same bounded by what the first stacked call allocated,
  that call timed while memory was traced (the build before this change);
- ``now``: calls sized by what the model is (the models here are all
  stacked by the block).

Tables: scikit-learn's diabetes (442 rows, 10 features, min-max scaled), a
generated table of 1,461 daily weather rows (12 features, whether it rains,
min-max scaled), and 6,000 generated rows of 20 features. A fifth of the
rows for testing. Models: ``RandomForestRegressor``/``Classifier`` of 100
trees with ``n_jobs=2`` and ``n_jobs=4``, and histogram boosting (default).

For each: the explanation build (``explain_single``), the model's first
one-feature curve (its rows decided anew), a later curve of another
feature, a pair heat map, the robustness test of three features (50 noisy
copies of the test rows) and permutation importance of the test rows (5
repeats). Each is given as model calls and rows predicted (in predictions
of all the table's rows), untraced and, in a separate pass with
``tracemalloc`` on, the calls made there (never timed) and the traced peak
in MB; and its seconds, the best of ``rounds`` rounds (default 2) that run
the builds in turn. Beside them: scikit-learn's brute partial dependence on
the same rows and grid, and its ``permutation_importance``.

Then, with ``--fresh N``: the current build's calls in N fresh registrations
of each model (N / 4 on the 6,000 rows; the model registered and fitted
anew, and what its calls allocate measured anew), on a quiet machine and with two cores held busy by other
processes, untraced and traced; the most calls of a pair heat map, a later
curve and the robustness test, and how many registrations kept within the
goals. Only calls are counted there, nothing is timed.

Goals, for ``now``: on every table, a pair heat map and a later curve in at
most 6 calls and the robustness test in at most 8, untraced and traced;
their time and permutation importance's at most that of ``2f9d7ce``
(``GOALS["against_before"]`` for the noise of a shared machine); a curve and
permutation importance within ``GOALS["against_library"]`` times
scikit-learn's; the 4-thread forest on the weather table's explanation
build within 60 predictions of all rows, its pair heat map within 20. The
load average is printed before and after: the machine is shared.
"""

import os
import sys
import time
import tracemalloc
import warnings

import numpy as np
import pandas as pd

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)
from goals import report  # noqa: E402

BUILDS = ("2f9d7ce", "b7da24d", "now")
GOALS = {"pair_calls": 6, "curve_calls": 6, "robust_calls": 8, "against_before": 1.1,
         "against_library": 1.1, "weather_build_rows": 60, "weather_pair_rows": 20}
ANALYSES = ("build", "first curve", "later curve", "pair", "robustness", "importance")
MB = 1 << 20


def load_line():
    return "load average: %.1f %.1f %.1f on %d cores" % (os.getloadavg() + (os.cpu_count(),))


def build_modules(commit):
    """The stacking and explanation modules of ``commit``, the explanation
    code calling that stacking code; None for the current build."""
    if commit == "now":
        return None
    from other_build import explanation_build

    return explanation_build(commit, cwd=ROOT)


class Build:
    """Runs an experiment's explanation steps and robustness test with one
    build's code: its ``ExplanationSteps`` methods ahead of the current
    ones, its ``stacked_predictions`` in the robustness test."""

    def __init__(self, commit):
        self.commit = commit
        self.modules = build_modules(commit)

    def __enter__(self):
        from vantrel.workflow import diagnostics

        self._robust = diagnostics.stacked_predictions
        if self.modules is not None:
            diagnostics.stacked_predictions = self.modules[0].stacked_predictions
        return self

    def __exit__(self, *exc):
        from vantrel.workflow import diagnostics

        diagnostics.stacked_predictions = self._robust

    def run(self, experiment, method, *args):
        if self.modules is None:
            return getattr(experiment, method)(*args)
        current = experiment.__class__
        experiment.__class__ = type("Build", (self.modules[1].ExplanationSteps, current), {})
        try:
            return getattr(experiment, method)(*args)
        finally:
            experiment.__class__ = current

    def importance(self, *args, **kwargs):
        from vantrel.workflow import explanation

        module = explanation if self.modules is None else self.modules[1]
        return module.permutation_importance(*args, **kwargs)


def counted(estimator):
    """``estimator`` as an instance of a subclass that counts its calls of
    ``predict`` and ``predict_proba`` and the rows they predict (a forest's
    ``predict`` calling its own ``predict_proba`` counts once)."""
    base = type(estimator)

    def wrap(method):
        def call(self, X):
            if self._inside:
                return getattr(base, method)(self, X)
            self.calls += 1
            self.rows += len(X)
            self._inside = True
            try:
                return getattr(base, method)(self, X)
            finally:
                self._inside = False
        # scorers call the method by its name
        call.__name__ = method
        return call

    methods = {name: wrap(name) for name in ("predict", "predict_proba") if hasattr(base, name)}
    estimator.__class__ = type("Counted" + base.__name__, (base,),
                               dict(methods, calls=0, rows=0, _inside=False))
    return estimator


def diabetes():
    from sklearn.datasets import load_diabetes

    frame = load_diabetes(as_frame=True).frame
    return frame, "Regression"


def weather(rows=1_461, seed=3):
    """Four years of generated daily weather: whether it rains, from the
    season, yesterday's weather and today's."""
    rng = np.random.default_rng(seed)
    day = np.arange(rows) % 365
    season = np.cos(2 * np.pi * day / 365)
    frame = pd.DataFrame({
        "day": day.astype(float),
        "temp_max": 15 - 10 * season + rng.normal(0, 4, rows),
        "temp_min": 6 - 8 * season + rng.normal(0, 3, rows),
        "humidity_9am": np.clip(70 + 10 * season + rng.normal(0, 12, rows), 5, 100),
        "humidity_3pm": np.clip(50 + 12 * season + rng.normal(0, 15, rows), 5, 100),
        "pressure_9am": 1015 + rng.normal(0, 7, rows),
        "pressure_3pm": 1013 + rng.normal(0, 7, rows),
        "wind_speed": rng.gamma(2.0, 7.0, rows),
        "cloud_9am": rng.integers(0, 9, rows).astype(float),
        "cloud_3pm": rng.integers(0, 9, rows).astype(float),
        "sunshine": np.clip(8 - 3 * season + rng.normal(0, 3, rows), 0, 14),
        "rainfall": rng.exponential(2.0, rows) * (rng.random(rows) < 0.3),
    })
    score = (0.05 * (frame["humidity_3pm"] - 50) - 0.15 * (frame["pressure_3pm"] - 1013)
             + 0.3 * (frame["cloud_3pm"] - 4) - 0.2 * (frame["sunshine"] - 7) + rng.normal(0, 1.5, rows))
    frame["target"] = np.where(score > 1.0, "yes", "no")
    return frame, "Classification"


def generated(rows=6_000, width=20, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, width))
    frame = pd.DataFrame(x, columns=["x%d" % k for k in range(width)])
    frame["target"] = x[:, 0] + np.sin(x[:, 1]) + 0.5 * x[:, 2] * x[:, 3] + 0.1 * rng.normal(size=rows)
    return frame, "Regression"


def prepared(frame, task):
    from vantrel.workflow import DataSet

    data = DataSet(frame, name="table")
    if task == "Classification":
        data.set_meta_info("target", "categorical")
    data.data_prepare(target_feature="target", task_type=task)
    data.preprocessing("minmax")
    data.prepare_splits(test_ratio=0.2, random_state=0)
    return data


def models(task):
    from sklearn.ensemble import (HistGradientBoostingClassifier, HistGradientBoostingRegressor,
                                  RandomForestClassifier, RandomForestRegressor)

    forest = RandomForestClassifier if task == "Classification" else RandomForestRegressor
    boosting = HistGradientBoostingClassifier if task == "Classification" else HistGradientBoostingRegressor
    return {"forest, n_jobs=2": lambda: forest(n_estimators=100, n_jobs=2, random_state=0),
            "forest, n_jobs=4": lambda: forest(n_estimators=100, n_jobs=4, random_state=0),
            "histogram boosting": lambda: boosting(random_state=0)}


def analyses(build, experiment, features):
    """Each analysis as a function of no arguments, run with ``build``."""
    from sklearn.metrics import get_scorer

    data = experiment.data
    model = experiment.get_pipeline("m").estimator
    scorer = get_scorer("neg_mean_squared_error" if data.task_type == "Regression" else "roc_auc")

    def first_curve():
        experiment.explanations["m"].feature_rows = None
        return build.run(experiment, "meaneffect_explain", "m", features[0])

    return {
        "build": lambda: build.run(experiment, "explain_single", "m"),
        "first curve": first_curve,
        "later curve": lambda: build.run(experiment, "meaneffect_explain", "m", features[1]),
        "pair": lambda: build.run(experiment, "meaneffect_explain", "m", features[0], features[1]),
        "robustness": lambda: experiment.get_robust("m", features[:3], 0.1),
        "importance": lambda: build.importance(model, data.test_x, data.test_y, scoring=scorer, n_repeats=5,
                                               random_state=0),
    }


def library(experiment, features):
    """scikit-learn's own functions for what the curves, the pair and the
    importance compute, on the same rows and grids."""
    from sklearn.inspection import partial_dependence, permutation_importance
    from sklearn.metrics import get_scorer

    from vantrel.workflow.explanation import FEATURE_SAMPLE

    data = experiment.data
    model = experiment.get_pipeline("m").estimator
    names = list(data.feature_names)
    columns = [names.index(f) for f in features[:2]]
    curve_rows = experiment.effect_rows(min(data.x.shape[0], FEATURE_SAMPLE))
    pair_rows = experiment.explanations["m"].meaneffect.X
    scorer = get_scorer("neg_mean_squared_error" if data.task_type == "Regression" else "roc_auc")
    return {
        "curve": lambda: partial_dependence(model, curve_rows, [columns[1]], method="brute", grid_resolution=20,
                                            percentiles=(0.0, 1.0)),
        "pair": lambda: partial_dependence(model, pair_rows, [tuple(columns)], method="brute",
                                           grid_resolution=20, percentiles=(0.0, 1.0)),
        "importance": lambda: permutation_importance(model, data.test_x, data.test_y, scoring=scorer,
                                                     n_repeats=5, random_state=0),
    }


def quiet(fn):
    from IPython.utils.capture import capture_output

    with capture_output():
        return fn()


def measure(label, data, make, builds, rounds):
    """Every analysis of one model under every build: calls, rows, seconds
    (untraced), calls and peak (traced); scikit-learn's seconds."""
    from vantrel.workflow import Experiment, ModelPipeline

    features = [f for f in data.feature_names][:4]
    # the curves' features: ones of many values (the first curve's, the
    # later one's, the pair of both, the robustness test of three)
    features = sorted(features, key=lambda f: -np.unique(data.x[:, data.feature_names.index(f)]).size)
    experiments = {}
    for commit, build in builds.items():
        experiment = Experiment(data)
        experiment.register_model(ModelPipeline(counted(make())), name="m")
        with build:
            quiet(lambda: build.run(experiment, "explain_single", "m"))
        experiments[commit] = experiment
    got = {commit: {a: {"seconds": float("inf")} for a in ANALYSES} for commit in builds}
    # the unit of "calls of all": one call of all the table's rows
    fitted = experiments["now"].get_pipeline("m").estimator
    method = fitted.predict_proba if data.task_type == "Classification" else fitted.predict
    unit = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        method(data.x)
        unit = min(unit, time.perf_counter() - start)
    for _ in range(rounds):
        for commit, build in builds.items():
            experiment = experiments[commit]
            model = experiment.get_pipeline("m").estimator
            with build:
                for name, fn in analyses(build, experiment, features).items():
                    calls, rows = model.calls, model.rows
                    start = time.perf_counter()
                    quiet(fn)
                    seconds = time.perf_counter() - start
                    entry = got[commit][name]
                    entry["seconds"] = min(entry["seconds"], seconds)
                    entry["calls"] = model.calls - calls
                    entry["rows"] = (model.rows - rows) / data.x.shape[0]
                    entry["of all"] = entry["seconds"] / unit
    # a pass with memory traced: its calls and its peak, not its time
    for commit, build in builds.items():
        experiment = experiments[commit]
        model = experiment.get_pipeline("m").estimator
        with build:
            for name, fn in analyses(build, experiment, features).items():
                calls = model.calls
                tracemalloc.start()
                base = tracemalloc.get_traced_memory()[0]
                quiet(fn)
                peak = tracemalloc.get_traced_memory()[1] - base
                tracemalloc.stop()
                got[commit][name]["traced calls"] = model.calls - calls
                got[commit][name]["peak"] = peak / MB
    lib = library(experiments["now"], features)
    ours = {name: float("inf") for name in lib}
    for _ in range(rounds):
        for name, fn in lib.items():
            start = time.perf_counter()
            fn()
            ours[name] = min(ours[name], time.perf_counter() - start)
    print(f"\n{label}   (scikit-learn: curve {ours['curve']:.3f} s, pair {ours['pair']:.3f} s, "
          f"importance {ours['importance']:.3f} s)")
    print(f"  {'analysis':<12} " + " | ".join(f"{c:^42}" for c in builds))
    print(f"  {'':<12} " + " | ".join(f"{'calls':>6} {'traced':>6} {'rows':>6} {'s':>7} {'of all':>7} {'MB':>6}"
                                      for _ in builds))
    for name in ANALYSES:
        cells = []
        for commit in builds:
            e = got[commit][name]
            cells.append(f"{e['calls']:>6} {e['traced calls']:>6} {e['rows']:>6.1f} {e['seconds']:>7.3f} "
                         f"{e['of all']:>7.1f} {e['peak']:>6.1f}")
        print(f"  {name:<12} " + " | ".join(cells), flush=True)
    return got, ours


def spin(_):
    while True:
        pass


def fresh_counts(label, data, make, registrations):
    """The current build's calls of a pair heat map, a later curve and the
    robustness test over ``registrations`` fresh registrations of one
    fitted model, untraced and traced, quiet and with two busy cores."""
    import multiprocessing

    from vantrel.workflow import Experiment, ModelPipeline, stacking

    features = sorted(data.feature_names[:4],
                      key=lambda f: -np.unique(data.x[:, data.feature_names.index(f)]).size)
    fitted = make().fit(data.train_x, data.train_y)
    checks = []
    for busy in (0, 2):
        spinners = [multiprocessing.Process(target=spin, args=(k,), daemon=True) for k in range(busy)]
        for p in spinners:
            p.start()
        try:
            for traced in (False, True):
                most = {"pair": 0, "later curve": 0, "robustness": 0}
                kept = 0
                for _ in range(registrations):
                    # a fresh registration: nothing of the model's calls known
                    # (builds that remembered a measure across analyses)
                    getattr(stacking, "_MEASURED", {}).clear()
                    experiment = Experiment(data)
                    experiment.register_model(ModelPipeline(fitted), name="m")
                    model = experiment.get_pipeline("m").estimator
                    if not hasattr(model, "calls"):
                        counted(model)
                    if traced:
                        tracemalloc.start()
                    try:
                        quiet(lambda: experiment.explain_single("m"))
                        quiet(lambda: experiment.meaneffect_explain("m", features[0]))
                        got = {}
                        for name, fn in (("later curve", lambda: experiment.meaneffect_explain("m", features[1])),
                                         ("pair", lambda: experiment.meaneffect_explain("m", features[0],
                                                                                       features[1])),
                                         ("robustness", lambda: experiment.get_robust("m", features[:3], 0.1))):
                            calls = model.calls
                            quiet(fn)
                            got[name] = model.calls - calls
                    finally:
                        if traced:
                            tracemalloc.stop()
                    for name in most:
                        most[name] = max(most[name], got[name])
                    kept += (got["pair"] <= GOALS["pair_calls"] and got["later curve"] <= GOALS["curve_calls"]
                             and got["robustness"] <= GOALS["robust_calls"])
                where = f"{'two busy cores' if busy else 'quiet'}, {'traced' if traced else 'untraced'}"
                print(f"  {label:<44} {where:<26} most calls: pair {most['pair']}, later curve "
                      f"{most['later curve']}, robustness {most['robustness']}; within the goals in "
                      f"{kept} of {registrations}", flush=True)
                checks.append((f"{label}, {where}: within the goals in {kept} of {registrations} fresh "
                               "registrations", kept == registrations))
        finally:
            for p in spinners:
                p.terminate()
    return checks


def main():
    warnings.simplefilter("ignore")
    from IPython.core.interactiveshell import InteractiveShell

    InteractiveShell.instance()
    if len(sys.argv) > 2 and sys.argv[1] == "--fresh":
        import sklearn.ensemble  # noqa: F401  (its OpenMP runtime loaded, for the limit to reach it)
        from threadpoolctl import threadpool_limits

        # histogram boosting's OpenMP threads on two cores: only calls are
        # counted here, and threads that wait for busy cores at every step
        # of a fit on all of them take minutes a registration
        threadpool_limits(limits=2, user_api="openmp")
        registrations = int(sys.argv[2])
        print(load_line())
        print("fresh registrations of each model: the most calls of each analysis (goals: pair %d, later curve "
              "%d, robustness %d)" % (GOALS["pair_calls"], GOALS["curve_calls"], GOALS["robust_calls"]))
        checks = []
        # a registration on 6,000 rows fits its model anew (seconds): a
        # quarter as many there
        for table, (frame, task), count in (("diabetes 442 x 10", diabetes(), registrations),
                                            ("weather 1,461 x 12", weather(), registrations),
                                            ("generated 6,000 x 20", generated(), max(1, registrations // 4))):
            data = prepared(frame, task)
            for model, make in models(task).items():
                checks += fresh_counts(f"{table}, {model}", data, make, count)
        print("\n" + load_line() + "\n")
        return report(checks)
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 2
    builds = {commit: Build(commit) for commit in BUILDS}
    print(load_line())
    print("calls: model calls; traced: the calls made with tracemalloc on; rows: rows predicted over the "
          "table's rows; s: best of %d rounds, untraced; of all: those seconds in calls of all the table's rows "
          "(the quickest of three); MB: traced peak" % rounds)
    checks = []
    for table, (frame, task) in (("diabetes 442 x 10", diabetes()), ("weather 1,461 x 12", weather()),
                                 ("generated 6,000 x 20", generated())):
        data = prepared(frame, task)
        for model, make in models(task).items():
            label = f"{table}, {model}"
            got, lib = measure(label, data, make, builds, rounds)
            now, before = got["now"], got["2f9d7ce"]
            for name, most in (("pair", GOALS["pair_calls"]), ("later curve", GOALS["curve_calls"]),
                               ("robustness", GOALS["robust_calls"])):
                calls = (now[name]["calls"], now[name]["traced calls"])
                checks.append((f"{label}: {name} in {calls[0]} calls untraced, {calls[1]} traced "
                               f"(at most {most})", max(calls) <= most))
            for name in ("later curve", "pair", "robustness", "importance"):
                ratio = now[name]["seconds"] / before[name]["seconds"]
                checks.append((f"{label}: {name} {now[name]['seconds']:.3f} s against 2f9d7ce's "
                               f"{before[name]['seconds']:.3f} s ({ratio:.2f} x, at most "
                               f"{GOALS['against_before']:g})", ratio <= GOALS["against_before"]))
            for name, ours in (("later curve", "curve"), ("pair", "pair"), ("importance", "importance")):
                ratio = now[name]["seconds"] / lib[ours]
                checks.append((f"{label}: {name} {ratio:.2f} x scikit-learn's own "
                               f"(at most {GOALS['against_library']:g})", ratio <= GOALS["against_library"]))
            if table.startswith("weather") and model.endswith("4"):
                checks.append((f"{label}: explanation build in {now['build']['of all']:.1f} calls of all rows "
                               f"(at most {GOALS['weather_build_rows']})",
                               now["build"]["of all"] <= GOALS["weather_build_rows"]))
                checks.append((f"{label}: pair heat map in {now['pair']['of all']:.1f} calls of all rows "
                               f"(at most {GOALS['weather_pair_rows']})",
                               now["pair"]["of all"] <= GOALS["weather_pair_rows"]))
    print("\n" + load_line() + "\n")
    return report(checks)


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
