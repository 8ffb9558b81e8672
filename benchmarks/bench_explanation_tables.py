"""Partial dependence of one feature on tables of a few thousand rows: how far
each curve lies from the one averaged over all rows, and what a feature of
thousands of levels costs.

    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_explanation_tables.py

Tables, generated like the public ones they stand for:

* a survey of 6,366 rows: ten answers coded 1 to 5, an age and a region of
  eight levels, a yes/no target that some answers drive, explained by a
  ``RandomForestClassifier(n_estimators=100, min_samples_leaf=3)``;
* the same survey cut to 2,000 rows (the common, cheap case);
* 8,000 rows with a shop identifier of 3,000 levels set categorical, a
  brand of 12 levels and two numbers, explained by a
  ``GradientBoostingRegressor(n_estimators=50)``.

"before" is the earlier rule, kept here: one feature averaged over the same
1,000-row sample as a pair (``effect_sample`` of ``EFFECT_SAMPLE`` rows) and
evaluated at every level. "after" is ``Experiment.meaneffect_explain``. Both
run here, in one process, on the same data and model.

Figures per one-feature curve: the largest distance from the curve averaged
over all rows on the same grid, as a share of that curve's span (the range of
its values), and predictions of all rows (rows predicted over the table's
rows). Goals, after: every one-feature curve of a table of up to 10,000 rows
within 5% of its span; a feature of thousands of levels at most 60
predictions of all rows.
"""

import os
import sys
import time
import warnings

import numpy as np
import pandas as pd
from sklearn.ensemble import GradientBoostingRegressor, RandomForestClassifier

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from goals import report  # noqa: E402

GOALS = {"deviation": 0.05, "levels": 60}


class CountingForest(RandomForestClassifier):
    rows_predicted = 0

    def predict_proba(self, X):
        self.rows_predicted += len(X)
        return super().predict_proba(X)


class CountingBoosting(GradientBoostingRegressor):
    rows_predicted = 0

    def predict(self, X):
        self.rows_predicted += len(X)
        return super().predict(X)


def survey(rows, seed=0):
    rng = np.random.default_rng(seed)
    answers = rng.integers(1, 6, size=(rows, 10)).astype(float)
    frame = pd.DataFrame(answers, columns=["q%d" % k for k in range(10)])
    frame["age"] = rng.integers(18, 90, rows)
    region = rng.choice(8, rows, p=[0.3, 0.2, 0.15, 0.1, 0.1, 0.07, 0.05, 0.03])
    frame["region"] = np.array(["north", "south", "east", "west", "centre", "coast", "hills", "islands"])[region]
    score = (answers[:, 0] - answers[:, 1] * answers[:, 2] / 4 + 0.6 * (answers[:, 3] > 3)
             + 0.04 * (frame["age"] - 50) + 0.5 * (region == 2) + rng.normal(0, 1.2, rows))
    frame["answer"] = np.where(score > np.quantile(score, 0.6), "yes", "no")
    return frame


def identifiers(rows=8_000, shops=3_000, seed=0):
    rng = np.random.default_rng(seed)
    weights = 1.0 / np.arange(1, shops + 1)
    shop = rng.choice(shops, rows, p=weights / weights.sum())
    brand = rng.choice(12, rows)
    a, b = rng.normal(size=rows), rng.uniform(0, 10, rows)
    return pd.DataFrame({
        "shop": np.char.add("s", shop.astype(str)), "brand": np.char.add("b", brand.astype(str)),
        "a": a, "b": b,
        "value": a + 0.3 * b + np.sin(shop) + 0.5 * (brand % 3) + rng.normal(0, 0.3, rows),
    })


def experiment_on(frame, target, task, estimator):
    from vantrel.workflow import DataSet, Experiment, ModelPipeline

    data = DataSet(frame, name="table")
    data.data_prepare(target_feature=target, task_type=task)
    data.prepare_splits(test_ratio=0.2, random_state=0)
    experiment = Experiment(data)
    experiment.register_model(ModelPipeline(estimator), name="m")
    experiment.explain_single("m")
    return experiment


def before_curve(experiment, name):
    """The earlier rule: the pair's 1,000-row sample, every level."""
    from vantrel.workflow.explanation import EFFECT_GRID, numeric_grid, partial_dependence

    column = experiment.data.feature_names.index(name)
    sample = experiment.effect_rows()
    levels = experiment._effect_levels(name, column)
    grid = numeric_grid(sample[:, column], EFFECT_GRID) if levels is None else levels
    return partial_dependence(experiment.get_pipeline("m").estimator, sample, [column], [grid])


def measured(estimator, rows, step):
    before = estimator.rows_predicted
    start = time.perf_counter()
    result = step()
    return result, time.perf_counter() - start, (estimator.rows_predicted - before) / rows


def deviation(curve, exact):
    spread = float(np.ptp(exact))
    return float(np.abs(curve - exact).max()) / spread if spread else 0.0


def one_table(label, experiment, names):
    from IPython.utils.capture import capture_output

    from vantrel.workflow.explanation import partial_dependence

    estimator = experiment.get_pipeline("m").estimator
    x = experiment.data.x
    rows = x.shape[0]
    print(f"\n{label}: {rows:,} rows, {type(estimator).__name__}")
    header = (f"{'feature':<10} {'grid':>5} {'before: dev':>12} {'all rows':>9} {'s':>6}   "
              f"{'after: dev':>11} {'all rows':>9} {'s':>6}")
    print(header)
    print("-" * len(header))
    worst = {"before": 0.0, "after": 0.0}
    cost = {"before": 0.0, "after": 0.0}
    for name in names:
        column = experiment.data.feature_names.index(name)
        old, old_s, old_rows = measured(estimator, rows, lambda: before_curve(experiment, name))
        with capture_output():
            new, new_s, new_rows = measured(estimator, rows, lambda: experiment.meaneffect_explain("m", name))
        figures = []
        for result in (old, new):
            exact = partial_dependence(estimator, x, [column], result["values"])
            figures.append(deviation(np.asarray(result["average"][0]), np.asarray(exact["average"][0])))
        worst["before"] = max(worst["before"], figures[0])
        worst["after"] = max(worst["after"], figures[1])
        cost["before"] = max(cost["before"], old_rows)
        cost["after"] = max(cost["after"], new_rows)
        print(f"{name:<10} {len(new['values'][0]):>5} {figures[0]:>12.1%} {old_rows:>9.1f} {old_s:>6.2f}   "
              f"{figures[1]:>11.1%} {new_rows:>9.1f} {new_s:>6.2f}"
              + (f"   (before: {len(old['values'][0])} points)" if len(old["values"][0]) != len(new["values"][0])
                 else ""))
    print(f"largest distance / span: before {worst['before']:.1%}, after {worst['after']:.1%}; "
          f"most predictions of all rows per curve: before {cost['before']:.1f}, after {cost['after']:.1f}")
    return worst, cost


def main():
    warnings.simplefilter("ignore")
    from IPython.core.interactiveshell import InteractiveShell

    InteractiveShell.instance()
    checks = []
    for rows in (6_366, 2_000):
        experiment = experiment_on(survey(rows), "answer", "Classification",
                                   CountingForest(n_estimators=100, min_samples_leaf=3, n_jobs=2,
                                                  random_state=0))
        worst, _ = one_table("survey table (random forest)", experiment, experiment.data.feature_names)
        checks.append((f"{rows:,} rows: every one-feature curve within {GOALS['deviation']:.0%} of its span",
                       worst["after"] <= GOALS["deviation"]))
    experiment = experiment_on(identifiers(), "value", "Regression", CountingBoosting(n_estimators=50))
    _, cost = one_table("identifier table (gradient boosting)", experiment, ["shop", "brand", "a"])
    checks.append((f"a feature of 3,000 levels at most {GOALS['levels']} predictions of all rows",
                   cost["after"] <= GOALS["levels"]))
    print()
    return report(checks)


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
