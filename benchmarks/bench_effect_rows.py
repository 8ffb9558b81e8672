"""How many rows a one-feature partial dependence averages, and what the
curve costs, for models whose calls cost by the row and models whose calls
cost mostly a fixed time.

    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_effect_rows.py

"before" is ``ExplanationSteps`` as the commit ``EARLIER_COMMIT`` has it
(its module source loaded beside the current one, its methods ahead of the
current ones): the per-row cost read from one stacked call, all rows kept
where their curve costs at most 1.5 s or 1.25 times the 1,000-row curve.
"after" is the current one: the per-row cost read again from two calls
before a curve loses rows, from calls of all the rows it would average, all
rows kept where such a call costs at most ``CHEAP_ROW_SECONDS`` a row beyond
its fixed part. Both run here, in one
process, on the same data and models, each deciding the model's rows at its
first curve.

Models: ``Ridge``, ``SVR``, ``KNeighborsRegressor`` and a
``RandomForestRegressor(n_estimators=100, n_jobs=4)`` on 6,000 generated
rows of 20 features, and the SVR, the nearest neighbours and the forest on
10,000; then the four on 6,000 rows whose two timed features are a float32
column and a text column of 20 levels.
Figures per curve: seconds, the same in predictions of all rows (seconds
over those of one call predicting all rows of the table, the better of
three), the rows predicted over the table's rows, and the rows averaged.
The first curve of a model is timed (the one a user waits for on the
dashboard), then a second one.

Then, from the calls of each model's first curve (and the calls that read
its cost again), the rows each rule gives on a machine 15% faster, as fast,
15% slower and three times slower; and a Ridge whose first large call
pauses 0.3 s, or whose first call of each row count costs 0.5 s more.

Then the accuracy of a sampled curve: the SVR's curves of x0 and x1 on 6,000
x 20 (1,000 rows averaged) against those averaged over all rows on the same
grid, the largest distance as a share of the all-rows curve's span; and the
forest of ``bench_explanation_tables.py`` on its survey-like table of 6,366
rows, which averages every row, before and after.

Goals, after: the SVR's curve on 6,000 x 20 within 6 predictions of all rows
(in seconds and in rows predicted); the forest with ``n_jobs=4`` on 10,000 x
20 and the nearest neighbours on 6,000 x 20 keep all rows at three times
their measured costs, and every model keeps its count at 15% faster or
slower; the paused Ridge keeps all rows; the SVR's sampled curves within
``GOALS["svr_distance"]`` of the all-rows curves; the forest's curves on the
survey table as close to the all-rows curves as before. The machine's load
average is printed: seconds measured on a busy machine are longer and vary
more.
"""

import os
import sys
import time
import warnings

import numpy as np
import pandas as pd

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)
from goals import report  # noqa: E402

# the last commit before a curve's per-row cost was read from repeated calls
EARLIER_COMMIT = "f73ef82"
GOALS = {"svr": 6.0, "svr_distance": 0.02}


def before_module():
    from other_build import load_source

    return load_source(EARLIER_COMMIT, "vantrel/workflow/explanation.py",
                       "vantrel.workflow._explanation_before", cwd=ROOT)


def explainer(old, experiment):
    """``meaneffect_explain`` of the earlier module (``old``) or, for None,
    the current one; the earlier one with its own methods ahead of the
    current ones."""
    if old is None:
        return type(experiment).meaneffect_explain
    before = type("Before", (old.ExplanationSteps, type(experiment)), {})

    def explain(experiment, *args):
        current = experiment.__class__
        experiment.__class__ = before
        try:
            return before.meaneffect_explain(experiment, *args)
        finally:
            experiment.__class__ = current

    return explain


def undecided(experiment):
    """Forget the rows the model's first curve decided."""
    experiment.explanations["m"].feature_rows = None


def counting(estimator):
    """``estimator`` as an instance of a subclass that counts the rows it is
    asked to predict."""
    base = type(estimator)

    def predict(self, X):
        self.rows_predicted += len(X)
        return base.predict(self, X)

    def predict_proba(self, X):
        self.rows_predicted += len(X)
        return base.predict_proba(self, X)

    methods = {"rows_predicted": 0, "predict": predict}
    if hasattr(base, "predict_proba"):
        methods["predict_proba"] = predict_proba
    return type(base.__name__, (base,), methods)(**estimator.get_params())


def generated(rows, width=20, seed=0, mixed=False):
    """A generated table; ``mixed``: x1 as float32 and x2 as text of 20
    levels (the two features whose curves are timed)."""
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, width))
    frame = pd.DataFrame(x, columns=["x%d" % k for k in range(width)])
    frame["target"] = x[:, 0] + np.sin(x[:, 1]) + 0.5 * x[:, 2] * x[:, 3] + 0.1 * rng.normal(size=rows)
    if mixed:
        frame["x1"] = frame["x1"].astype(np.float32)
        levels = np.digitize(x[:, 2], np.quantile(x[:, 2], np.linspace(0, 1, 21)[1:-1]))
        frame["x2"] = np.array(["level %02d" % k for k in range(20)])[levels]
    return frame


def prepared(frame, target, task):
    from vantrel.workflow import DataSet

    data = DataSet(frame, name="table")
    data.data_prepare(target_feature=target, task_type=task)
    data.prepare_splits(test_ratio=0.2, random_state=0)
    return data


def registered(data, estimator):
    from vantrel.workflow import Experiment, ModelPipeline

    experiment = Experiment(data)
    experiment.register_model(ModelPipeline(counting(estimator)), name="m")
    experiment.explain_single("m")
    return experiment


def all_rows_seconds(estimator, x):
    method = estimator.predict_proba if hasattr(estimator, "predict_proba") else estimator.predict
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        method(x)
        best = min(best, time.perf_counter() - start)
    return best


def curve(explain, experiment, name):
    """The curve of ``name`` as ``explain`` computes it, its seconds and the
    rows it predicted."""
    from IPython.utils.capture import capture_output

    estimator = experiment.get_pipeline("m").estimator
    before = estimator.rows_predicted
    start = time.perf_counter()
    with capture_output():
        result = explain(experiment, "m", name)
    return result, time.perf_counter() - start, estimator.rows_predicted - before


def timings(label, data, estimator, old):
    from vantrel.workflow.explanation import FEATURE_SAMPLE

    rows = data.x.shape[0]
    experiment = registered(data, estimator)
    unit = all_rows_seconds(experiment.get_pipeline("m").estimator, data.x)
    figures = {}
    for when, module in (("before", old), ("after", None)):
        undecided(experiment)
        explain = explainer(module, experiment)
        for k, name in enumerate(("x1", "x2")):
            result, seconds, predicted = curve(explain, experiment, name)
            averaged = result.get("averaged_rows", experiment.effect_rows(FEATURE_SAMPLE).shape[0])
            figures[when, k] = (seconds, seconds / unit, predicted / rows, averaged)
    for k, which in enumerate(("first curve", "second curve")):
        b, a = figures["before", k], figures["after", k]
        print(f"{label:<30} {which:<13} {b[0]:>7.2f} {b[1]:>6.1f} {b[2]:>6.1f} {b[3]:>7,}   "
              f"{a[0]:>7.2f} {a[1]:>6.1f} {a[2]:>6.1f} {a[3]:>7,}")
    figures["experiment"] = experiment
    return figures


FACTORS = (1 / 1.15, 1.0, 1.15, 3.0)
SHORT = {"Ridge": "Ridge", "SVR": "SVR", "KNeighborsRegressor": "KNN",
         "RandomForestRegressor": "forest, n_jobs=4"}


def measured_calls(experiment):
    """The (rows, seconds) of the calls of a first curve of x1 over the
    1,000-row sample, and of the two calls of all the rows a curve would
    average that read its cost per row."""
    from vantrel.workflow import stacking
    from vantrel.workflow.explanation import (CONFIRM_CALLS, EFFECT_SAMPLE, FEATURE_SAMPLE, numeric_grid,
                                              partial_dependence)

    estimator = experiment.get_pipeline("m").estimator
    sample = experiment.effect_rows(EFFECT_SAMPLE)
    timed = []
    partial_dependence(estimator, sample, [1], [numeric_grid(sample[:, 1])], timed=timed)
    again = experiment.effect_rows(FEATURE_SAMPLE)
    return timed, timed + [(again.shape[0], stacking.timed_call(estimator.predict, again)[1])
                           for _ in range(CONFIRM_CALLS)]


def decisions(label, experiment, old):
    """The rows each rule gives at the costs of the model's calls times each
    of FACTORS."""
    from vantrel.workflow import explanation

    data = experiment.data
    first, confirmed = measured_calls(experiment)
    rows, width = data.x.shape
    got = {}
    for when, module, calls in (("before", old, first), ("after", explanation, confirmed)):
        fixed, per_row = module.call_costs(calls)
        if module is explanation:
            # the part per row of the quicker call of all rows
            most = max(n for n, _ in calls)
            per_row = max(0.0, (min(s for n, s in calls if n == most) - fixed) / most)
        got[when] = [module.feature_sample_size(rows, width, fixed * f, per_row * f) for f in FACTORS]
        got[when + " costs"] = (fixed, per_row)
    fixed, per_row = got["after costs"]
    print(f"{label:<30} {fixed * 1e3:>8.1f} ms {per_row * 1e6:>8.2f} us   "
          + " ".join(f"{n:>6,}" for n in got["before"]) + "   " + " ".join(f"{n:>6,}" for n in got["after"]))
    return got


class Paused:
    """Mixed in before Ridge: sleeps ``pause`` seconds on the first call of
    at least 2,000 rows after :meth:`rearm`, and ``first`` seconds on the
    first call of each row count."""

    pause = 0.0
    first = 0.0

    def rearm(self):
        self.seen_, self.paused_ = set(), False

    def predict(self, X):
        seen = getattr(self, "seen_", None)
        if seen is not None:
            if len(X) not in seen:
                seen.add(len(X))
                time.sleep(self.first)
            if not self.paused_ and len(X) >= 2_000 and self.pause:
                self.paused_ = True
                time.sleep(self.pause)
        return super().predict(X)


def paused_ridge(data, old):
    """The rows of a Ridge whose first large call pauses 0.3 s, and of one
    whose first call of each row count costs 0.5 s more, before and after."""
    from sklearn.linear_model import Ridge

    from vantrel.workflow import Experiment, ModelPipeline

    got = {}
    for label, pause, first in (("Ridge, one 0.3 s pause", 0.3, 0.0),
                                ("Ridge, 0.5 s a new row count", 0.0, 0.5)):
        kind = type("PausedRidge", (Paused, Ridge), {"pause": pause, "first": first})
        experiment = Experiment(data)
        experiment.register_model(ModelPipeline(counting(kind())), name="m")
        experiment.explain_single("m")
        estimator = experiment.get_pipeline("m").estimator
        for when, module in (("before", old), ("after", None)):
            undecided(experiment)
            estimator.rearm()
            curve(explainer(module, experiment), experiment, "x1")
            got[label, when] = experiment.feature_rows("m")
        estimator.seen_ = None
        print(f"{label:<30} rows averaged: before {got[label, 'before']:,}, after {got[label, 'after']:,} "
              f"of {data.x.shape[0]:,}")
    return got


def sampled_accuracy(experiment):
    """The largest distance of the SVR's curves of x0 and x1 (as the
    experiment averages them, over a sample) from the curves averaged over
    all rows on the same grid, as a share of the latter's span. (The target
    holds x2 and x3 only as their product: their curves are flat, a span of
    a few hundredths, and a share of it measures next to nothing.)"""
    from IPython.utils.capture import capture_output

    from bench_explanation_tables import deviation

    from vantrel.workflow.explanation import partial_dependence

    estimator = experiment.get_pipeline("m").estimator
    data = experiment.data
    worst = 0.0
    for name in ("x0", "x1"):
        with capture_output():
            result = experiment.meaneffect_explain("m", name)
        column = data.feature_names.index(name)
        exact = partial_dependence(estimator, data.x, [column], result["values"])
        worst = max(worst, deviation(np.asarray(result["average"][0]), np.asarray(exact["average"][0])))
    return worst, experiment.feature_rows("m")


def survey_accuracy(old):
    from bench_explanation_tables import deviation, survey
    from sklearn.ensemble import RandomForestClassifier

    from vantrel.workflow.explanation import partial_dependence

    data = prepared(survey(6_366), "answer", "Classification")
    forest = RandomForestClassifier(n_estimators=100, min_samples_leaf=3, n_jobs=4, random_state=0)
    worst = {"before": 0.0, "after": 0.0}
    averaged = {}
    experiment = registered(data, forest)
    for when, module in (("before", old), ("after", None)):
        undecided(experiment)
        explain = explainer(module, experiment)
        estimator = experiment.get_pipeline("m").estimator
        for name in data.feature_names:
            column = data.feature_names.index(name)
            result, _, predicted = curve(explain, experiment, name)
            exact = partial_dependence(estimator, data.x, [column], result["values"])
            worst[when] = max(worst[when], deviation(np.asarray(result["average"][0]),
                                                     np.asarray(exact["average"][0])))
        averaged[when] = experiment.feature_rows("m")
    print(f"\nsurvey table, {data.x.shape[0]:,} rows, RandomForestClassifier(n_jobs=4): largest distance "
          f"of a curve from the all-rows curve / its span: before {worst['before']:.1%} "
          f"({averaged['before']:,} rows), after {worst['after']:.1%} ({averaged['after']:,} rows)")
    return worst, averaged


def main():
    warnings.simplefilter("ignore")
    from IPython.core.interactiveshell import InteractiveShell
    from sklearn.ensemble import RandomForestRegressor
    from sklearn.linear_model import Ridge
    from sklearn.neighbors import KNeighborsRegressor
    from sklearn.svm import SVR

    InteractiveShell.instance()
    old = before_module()
    print("load average: %.1f %.1f %.1f on %d cores" % (os.getloadavg() + (os.cpu_count(),)))
    header = (f"{'model, table':<30} {'':<13} {'before: s':>9} {'all':>6} {'rows':>6} {'avg':>7}   "
              f"{'after: s':>7} {'all':>6} {'rows':>6} {'avg':>7}")
    print("\none-feature curves (s: seconds; all: in predictions of all rows; rows: rows predicted over "
          "the table's rows; avg: rows averaged)")
    print(header)
    print("-" * len(header))
    tables = {rows: prepared(generated(rows), "target", "Regression") for rows in (6_000, 10_000)}
    results = {}
    for rows, estimator in [
            (6_000, Ridge()), (6_000, SVR()), (6_000, KNeighborsRegressor()),
            (6_000, RandomForestRegressor(n_estimators=100, n_jobs=4, random_state=0)),
            (10_000, SVR()), (10_000, KNeighborsRegressor()),
            (10_000, RandomForestRegressor(n_estimators=100, n_jobs=4, random_state=0))]:
        label = f"{SHORT[type(estimator).__name__]}, {rows:,} x 20"
        results[type(estimator).__name__, rows] = timings(label, tables[rows], estimator, old)
    # x1 a float32 column, x2 a text column of 20 levels
    mixed = prepared(generated(6_000, mixed=True), "target", "Regression")
    for estimator in [Ridge(), SVR(), KNeighborsRegressor(),
                      RandomForestRegressor(n_estimators=100, n_jobs=4, random_state=0)]:
        label = f"{SHORT[type(estimator).__name__]}, f32+text"
        timings(label, mixed, estimator, old)

    print(f"\nrows averaged at the costs measured at a first curve times {', '.join(f'{f:.2f}' for f in FACTORS)}")
    header = f"{'model, table':<30} {'fixed':>11} {'per row':>11}   {'before':<27}   {'after':<27}"
    print(header)
    print("-" * len(header))
    decided = {key: decisions(f"{SHORT[key[0]]}, {key[1]:,} x 20", value["experiment"], old)
               for key, value in results.items()}
    print()
    paused = paused_ridge(tables[6_000], old)

    svr_distance, svr_rows = sampled_accuracy(results["SVR", 6_000]["experiment"])
    print(f"\nSVR, 6,000 x 20, x0 and x1 averaged over {svr_rows:,} rows (before and after): largest "
          f"distance of a curve from the all-rows curve / its span: {svr_distance:.1%}")
    worst, averaged = survey_accuracy(old)

    svr = results["SVR", 6_000]["after", 0]
    forest = decided["RandomForestRegressor", 10_000]["after"]
    knn = decided["KNeighborsRegressor", 6_000]["after"]
    steady = [key for key, got in decided.items() if len(set(got["after"][:3])) > 1]
    checks = [
        (f"SVR, 6,000 x 20: first curve within {GOALS['svr']:g} predictions of all rows "
         f"({svr[1]:.1f} in seconds, {svr[2]:.1f} in rows)", svr[1] <= GOALS["svr"] and svr[2] <= GOALS["svr"]),
        (f"forest n_jobs=4 on 10,000 x 20 and KNN on 6,000 x 20 keep all rows at three times their costs "
         f"({forest[-1]:,} and {knn[-1]:,})", forest[-1] == 10_000 and knn[-1] == 6_000),
        ("every model keeps its rows at 15% faster or slower"
         + (" (not: %s)" % ", ".join("%s %d" % (SHORT[key[0]], key[1]) for key in steady) if steady else ""),
         not steady),
        ("a Ridge whose first large call pauses, or whose new row counts cost more, keeps all rows",
         all(paused[key] == 6_000 for key in paused if key[1] == "after")),
        (f"SVR, 6,000 x 20: its sampled curves within {GOALS['svr_distance']:.0%} of the all-rows curves "
         f"({svr_distance:.1%})", svr_distance <= GOALS["svr_distance"]),
        ("forest on the survey table: every row averaged, the curves as close to the all-rows curves as before "
         f"({worst['after']:.1%} vs {worst['before']:.1%})",
         averaged["after"] == averaged["before"] and worst["after"] <= worst["before"] + 1e-12),
    ]
    print()
    return report(checks)


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
