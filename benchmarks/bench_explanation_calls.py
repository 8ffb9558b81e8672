"""Explanations of a model that pays a fixed cost per call: a 4-thread random
forest on a daily weather table of 1,461 rows.

    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_explanation_calls.py

A ``RandomForestClassifier(n_jobs=4)`` starts its threads on every call,
however few rows it predicts. Partial dependence predicts the averaged rows
once per grid point, permutation importance the test rows once per permuted
copy, robustness once per noisy copy: one call per copy ("before": the
experiment with ``vantrel.workflow.stacking.BLOCK_CELLS`` set to one copy
per call, and scikit-learn's ``permutation_importance`` called as it is)
or many copies stacked into one call ("after", the defaults). Both run here,
in one process, on the same data and model. (Robustness "before" scores its
noise level 0 once; the earlier code predicted it once per repeat, 55 calls
in all.)

Figures: model calls, seconds, and seconds in "predictions of all rows" (the
seconds over those of one call predicting all rows of the table). Goals,
after: the partial dependence of a pair at most 20 predictions of all rows,
the explanation dashboard's build (``model_explain``) at most 60. The
machine's load average is printed beside the figures: seconds measured on a
busy machine are longer and vary more.
"""

import os
import sys
import time
import warnings

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from sklearn.ensemble import RandomForestClassifier  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from goals import report  # noqa: E402

ROWS = 1_461
GOALS = {"pair": 20, "build": 60}
PAIR = ("temp_max", "wind")


def weather_like(rows=ROWS, seed=0):
    """Four years of days: temperatures with the seasons, wind, the month as
    a category, and whether it rained (about a quarter of the days)."""
    rng = np.random.default_rng(seed)
    day = np.arange(rows)
    season = np.cos(2 * np.pi * (day - 200) / 365.25)
    temp_max = np.round(16 + 9 * season + rng.normal(0, 4, rows), 1)
    temp_min = np.round(temp_max - 8 + rng.normal(0, 2.5, rows), 1)
    wind = np.round(rng.gamma(4, 0.8, rows), 1)
    month = pd.Timestamp("2012-01-01") + pd.to_timedelta(day, unit="D")
    chance = 1 / (1 + np.exp(-(-2.2 - 1.2 * season + 0.35 * (wind - 3.2)
                               - 0.08 * (temp_max - temp_min - 8))))
    return pd.DataFrame({
        "temp_max": temp_max, "temp_min": temp_min, "wind": wind,
        "month": month.month_name().to_numpy(),
        "wet": rng.random(rows) < chance,
    })


class CountingForest(RandomForestClassifier):
    """A forest that counts its calls and the rows it predicts."""

    calls = 0
    rows_predicted = 0

    def predict_proba(self, X):
        self.calls += 1
        self.rows_predicted += len(X)
        return super().predict_proba(X)


def experiment():
    from vantrel.workflow import DataSet, Experiment, ModelPipeline

    data = DataSet(weather_like(), name="weather")
    data.data_prepare(target_feature="wet", task_type="Classification")
    data.prepare_splits(test_ratio=0.2, random_state=0)
    estimator = CountingForest(n_estimators=100, n_jobs=4, random_state=0)
    estimator.fit(data.train_x, data.train_y)
    exp = Experiment(data)
    exp.register_model(ModelPipeline(estimator, name="rf", prefitted=True).fit(data), name="rf")
    return exp, estimator


def measure(step, estimator, unit):
    calls, rows = estimator.calls, estimator.rows_predicted
    start = time.perf_counter()
    step()
    seconds = time.perf_counter() - start
    plt.close("all")
    return {"calls": estimator.calls - calls, "rows": (estimator.rows_predicted - rows) / ROWS,
            "seconds": seconds, "units": seconds / unit}


def run(per_point):
    """Figures of one path: partial dependence of one feature, of a pair, and
    the dashboard's build."""
    from IPython.core.interactiveshell import InteractiveShell
    from IPython.utils.capture import capture_output

    from sklearn.inspection import permutation_importance

    from vantrel.workflow import explanation, stacking

    InteractiveShell.instance()
    exp, estimator = experiment()
    x = exp.data.x
    estimator.predict_proba(x)
    start = time.perf_counter()
    for _ in range(5):
        estimator.predict_proba(x)
    unit = (time.perf_counter() - start) / 5
    exp.explain_single("rf")
    default = stacking.BLOCK_CELLS, explanation.permutation_importance
    if per_point:
        # one copy per call: a block of one feature value holds a single copy
        stacking.BLOCK_CELLS = 1
        explanation.permutation_importance = permutation_importance
    pipeline = exp.get_pipeline("rf")
    try:
        figures = {
            "one prediction of all rows": {"calls": 1, "rows": 1.0, "seconds": unit, "units": 1.0},
            "partial dependence, one feature": measure(
                lambda: exp.meaneffect_explain("rf", PAIR[0]), estimator, unit),
            "partial dependence, a pair": measure(
                lambda: exp.meaneffect_explain("rf", *PAIR), estimator, unit),
            "partial dependence, 'month' x 'wind'": measure(
                lambda: exp.meaneffect_explain("rf", "month", "wind"), estimator, unit),
            "permutation importance": measure(
                lambda: exp._permutation_importance(pipeline), estimator, unit),
            "robustness, 11 levels x 5 repeats": measure(
                lambda: exp.get_robust("rf", ["temp_max", "wind"], 0.5), estimator, unit),
        }
        with capture_output():
            figures["model_explain build"] = measure(lambda: exp.model_explain("rf"), estimator, unit)
    finally:
        stacking.BLOCK_CELLS, explanation.permutation_importance = default
    return figures


def main():
    warnings.simplefilter("ignore")
    # the first build compiles shap's explainers: not charged to either path
    from IPython.utils.capture import capture_output

    with capture_output():
        exp, _ = experiment()
        exp.model_explain("rf")
    plt.close("all")
    load = os.getloadavg()[0]
    before, after = run(per_point=True), run(per_point=False)
    print(f"{ROWS:,} rows, RandomForestClassifier(n_estimators=100, n_jobs=4); load average "
          f"{load:.1f} before, {os.getloadavg()[0]:.1f} after, on {os.cpu_count()} cores")
    print("before: one model call per grid point; after: grid points stacked into few calls")
    header = (f"{'step':<38} {'calls':>6} {'seconds':>8} {'all rows':>9}   "
              f"{'calls':>6} {'seconds':>8} {'all rows':>9} {'ratio':>6}")
    print(f"{'':<38} {'before':^25}   {'after':^34}")
    print(header)
    print("-" * len(header))
    for label, now in after.items():
        then = before[label]
        print(f"{label:<38} {then['calls']:>6} {then['seconds']:>8.2f} {then['units']:>9.1f}   "
              f"{now['calls']:>6} {now['seconds']:>8.2f} {now['units']:>9.1f} "
              f"{then['seconds'] / now['seconds']:>6.1f}")
    print("('all rows': seconds in predictions of all rows, the seconds of one call on all rows)")
    checks = [
        ("partial dependence of a pair <= %d predictions of all rows" % GOALS["pair"],
         after["partial dependence, a pair"]["units"] <= GOALS["pair"]),
        ("model_explain build <= %d predictions of all rows" % GOALS["build"],
         after["model_explain build"]["units"] <= GOALS["build"]),
    ]
    return report(checks)


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
