"""How many rows a one-feature partial dependence averages, and what the
curve costs, for models whose calls cost by the row and models whose calls
cost mostly a fixed time.

    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_effect_rows.py

"before" is ``ExplanationSteps.meaneffect_explain`` as the commit
``EARLIER_COMMIT`` has it (its module source loaded beside the current one):
every row of a table of up to 10,000 rows. "after" is the current one: all
rows where the model's curve of them is cheap, fewer (never fewer than
1,000) where the model's calls cost by the row, sized from the calls of the
model's first curve. Both run here, in one process, on the same data and
models; "after" runs second, on a model whose curves no call of "before"
has sized, so that it pays for its first curve's timing.

Models: ``Ridge``, ``SVR``, ``KNeighborsRegressor`` and a
``RandomForestRegressor(n_estimators=100, n_jobs=4)`` on 6,000 generated
rows of 20 features, and the SVR and the nearest neighbours on 10,000;
then the four on 6,000 rows whose two timed features are a float32 column
and a text column of 20 levels.
Figures per curve: seconds, the same in predictions of all rows (seconds
over those of one call predicting all rows of the table, the better of
three), the rows predicted over the table's rows, and the rows averaged.
The first curve of a model is timed (the one a user waits for on the
dashboard), then a second one.

Then the forest of ``bench_explanation_tables.py`` (``RandomForestClassifier
(n_estimators=100, min_samples_leaf=3)``, here with ``n_jobs=4``) on its
survey-like table of 6,366 rows: the largest distance of each one-feature
curve from the curve averaged over all rows on the same grid, as a share of
that curve's span, before and after.

Goals, after: the SVR's curve on 6,000 x 20 within 6 predictions of all rows
(in seconds and in rows predicted); the forest's curves on the survey table
as close to the all-rows curves as before (averaged over all rows). The
machine's load average is printed: seconds measured on a busy machine are
longer and vary more.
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

# the last commit before one-feature curves were sized by the model's calls
EARLIER_COMMIT = "0011d04"
GOALS = {"svr": 6.0}


def before_module():
    from other_build import load_source

    return load_source(EARLIER_COMMIT, "vantrel/workflow/explanation.py",
                       "vantrel.workflow._explanation_before", cwd=ROOT)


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
    for when, explain in (("before", old.ExplanationSteps.meaneffect_explain),
                          ("after", type(experiment).meaneffect_explain)):
        # "before" decides nothing: the first curve "after" is the model's
        # first, which sizes its curves
        assert experiment.feature_rows("m") is None
        for k, name in enumerate(("x1", "x2")):
            result, seconds, predicted = curve(explain, experiment, name)
            averaged = result.get("averaged_rows", experiment.effect_rows(FEATURE_SAMPLE).shape[0])
            figures[when, k] = (seconds, seconds / unit, predicted / rows, averaged)
    for k, which in enumerate(("first curve", "second curve")):
        b, a = figures["before", k], figures["after", k]
        print(f"{label:<30} {which:<13} {b[0]:>7.2f} {b[1]:>6.1f} {b[2]:>6.1f} {b[3]:>7,}   "
              f"{a[0]:>7.2f} {a[1]:>6.1f} {a[2]:>6.1f} {a[3]:>7,}")
    return figures


def survey_accuracy(old):
    from bench_explanation_tables import deviation, survey
    from sklearn.ensemble import RandomForestClassifier

    from vantrel.workflow.explanation import partial_dependence

    data = prepared(survey(6_366), "answer", "Classification")
    forest = RandomForestClassifier(n_estimators=100, min_samples_leaf=3, n_jobs=4, random_state=0)
    worst = {"before": 0.0, "after": 0.0}
    averaged = {}
    experiment = registered(data, forest)
    for when, explain in (("before", old.ExplanationSteps.meaneffect_explain),
                          ("after", type(experiment).meaneffect_explain)):
        estimator = experiment.get_pipeline("m").estimator
        for name in data.feature_names:
            column = data.feature_names.index(name)
            result, _, predicted = curve(explain, experiment, name)
            exact = partial_dependence(estimator, data.x, [column], result["values"])
            worst[when] = max(worst[when], deviation(np.asarray(result["average"][0]),
                                                     np.asarray(exact["average"][0])))
        averaged[when] = experiment.feature_rows("m") if when == "after" else data.x.shape[0]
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
            (10_000, SVR()), (10_000, KNeighborsRegressor())]:
        label = f"{type(estimator).__name__}, {rows:,} x 20"
        results[type(estimator).__name__, rows] = timings(label, tables[rows], estimator, old)
    # x1 a float32 column, x2 a text column of 20 levels
    mixed = prepared(generated(6_000, mixed=True), "target", "Regression")
    for estimator in [Ridge(), SVR(), KNeighborsRegressor(),
                      RandomForestRegressor(n_estimators=100, n_jobs=4, random_state=0)]:
        label = f"{type(estimator).__name__}, f32+text"
        timings(label, mixed, estimator, old)
    worst, averaged = survey_accuracy(old)

    svr = results["SVR", 6_000]["after", 0]
    checks = [
        (f"SVR, 6,000 x 20: first curve within {GOALS['svr']:g} predictions of all rows "
         f"({svr[1]:.1f} in seconds, {svr[2]:.1f} in rows)", svr[1] <= GOALS["svr"] and svr[2] <= GOALS["svr"]),
        ("forest on the survey table: every row averaged, the curves as close to the all-rows curves as before "
         f"({worst['after']:.1%} vs {worst['before']:.1%})",
         averaged["after"] == averaged["before"] and worst["after"] <= worst["before"] + 1e-12),
    ]
    print()
    return report(checks)


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
