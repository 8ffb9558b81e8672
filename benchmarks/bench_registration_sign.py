"""What the sign read when a fitted model is registered costs, before and
after it compared the two forms of the training rows paired, row by row.

    PYTHONPATH=. .venv/bin/python benchmarks/bench_registration_sign.py [--before REVISION]

Before: the sign of the module ``vantrel/workflow/fit_signs.py`` at git
revision ``BEFORE`` (or ``--before``), loaded next to the current one: it
read about 1,000 training rows by index, in both forms in one call (and
in a call per form only where that call showed a sign), and compared the
two forms' figures against a fixed bar. After: the current sign, which
reads the same rows and compares them paired (squared errors and the signed
ranks of absolute errors row by row, DeLong's placements of a ROC AUC), and
for a regressor each form after its best affine recalibration as well
(``bench_registration_sign_battery.py`` reads it on a battery of sound and
unscaled-fitted models). ``--before 0011d04``: the sign that compared the
model with a constant, predicting up to 10,000 training rows after copying
the whole training split.

For a Ridge, an SVR, a KNeighborsRegressor and a RandomForestRegressor
(100 trees, n_jobs=4) fitted on the prepared rows of a generated table of
6,000 x 20 (and the SVR on 10,000 x 20), min-max scaled, 20 % test rows,
and again on the same table with a float32 column and a text column of 20
levels:

- the seconds of ``Experiment.register_model`` (the best of five) with the
  sign before, after, and without any sign (the other checks alone);
- those seconds in predictions of all rows: the registration's seconds
  over the seconds of one ``predict`` of all rows (the best of five).
  Goal after: the registration within 0.4 predictions of all rows. The
  last column is the sign alone (after, less the registration without a
  sign): a model's fixed cost per call (the forest's threads; the nearest
  neighbours' search, which scikit-learn runs over the training rows in
  parallel for a few query rows and over the queries for many, the former
  slow on a loaded machine) is paid by the registration's trial
  prediction of two rows and once more by the sign. The neighbours are
  measured again under one OpenMP thread. A Ridge predicts all rows in a
  fraction of a millisecond: its ratio is that of two negligible times.

Then the memory the sign allocates on a table of 100,000 x 50 (a Ridge;
tracemalloc peak, numpy's allocations traced), before and after.

    PYTHONPATH=. .venv/bin/python benchmarks/bench_registration_sign.py --quantile [--before REVISION]

``--quantile`` instead: xgboost's 0.05-quantile booster
(``reg:quantileerror``) and the same booster fitted for squared error, both
fitted on the unscaled columns of a generated table of 15,000 doctor's
visits (age, income, chronic conditions, insurance, days of reduced
activity; min-max scaled): the seconds of registering each (the best of
five) with the sign before, after and without any sign, and the loss
evaluations of the quantile model's pinball recalibration. The prepared form
of such a quantile model ranks the rows the wrong way, its best slope 0.
Goal after: the quantile model's registration within 3 times the squared
error one's.

    PYTHONPATH=. .venv/bin/python benchmarks/bench_registration_sign.py --booster [--before REVISION]

``--booster`` instead: xgboost's linear booster (``booster="gblinear"``)
with no penalty given, ``reg_lambda=1`` and ``reg_alpha=1``, for squared
error and for the 0.75-quantile, fitted on the unscaled columns of the
generated 6,000 x 20 table (min-max scaled), so that each is warned and its
warning names what its penalties admit: the seconds of registering each
(the best of five) with the sign before, after and without any sign, the
other cause each sign's warning names, and the microseconds of reading
what the warning adds (the before and after ``_other_cause``, the best of
200 calls) beside those of the booster's saved configuration, the reading
that was measured and not taken: boosters fitted on the prepared rows with
no penalty given, 0, or L2 or L1 penalties (under both names), the lambda
and alpha their saved configurations report and the norm of their
weights.
"""

import argparse
import os
import sys
import time
import warnings

import numpy as np
import pandas as pd
from sklearn.ensemble import RandomForestRegressor
from sklearn.linear_model import Ridge
from sklearn.neighbors import KNeighborsRegressor
from sklearn.svm import SVR
from threadpoolctl import threadpool_limits

from vantrel.workflow import DataSet, Experiment
from vantrel.workflow import experiment as experiment_module
from vantrel.workflow import fit_signs

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from goals import traced_peak  # noqa: E402

# the last revision whose sign compared the two forms' figures unpaired
BEFORE = "f73ef82"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MB = 2.0 ** 20
GOAL = 0.4


def before_module(revision):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from other_build import load_source

    return load_source(revision, "vantrel/workflow/fit_signs.py", "vantrel.workflow._fit_signs_before", cwd=ROOT)


def make_data(rows, cols, seed=0, mixed=False):
    """A generated table; ``mixed``: its first column as float32 and its
    last as text of 20 levels."""
    rng = np.random.default_rng(seed)
    # features in their own units, far from [0, 1]: scaling changes them
    x = rng.normal(size=(rows, cols)) * rng.uniform(1, 1000, cols) + rng.uniform(-500, 500, cols)
    z = (x - x.mean(axis=0)) / x.std(axis=0)
    y = np.sin(z[:, 0]) + z[:, 1] * z[:, 2] + 0.5 * z[:, 3] + rng.normal(scale=0.3, size=rows)
    frame = pd.DataFrame(x, columns=["f%d" % j for j in range(cols)])
    if mixed:
        frame["f0"] = frame["f0"].astype(np.float32)
        levels = np.digitize(z[:, cols - 1], np.quantile(z[:, cols - 1], np.linspace(0, 1, 21)[1:-1]))
        frame["f%d" % (cols - 1)] = np.array(["city %02d" % k for k in range(20)])[levels]
    frame["target"] = y
    data = DataSet(frame)
    data.data_prepare(target_feature="target", task_type="Regression")
    data.preprocessing("minmax")
    data.prepare_splits(0.2, 5, 0)
    return data


def best(fn, repeats=5):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def registration_seconds(data, model, sign):
    """Best seconds of registering ``model`` with ``sign`` in place of the
    registration's sign (None: no sign)."""
    kept = experiment_module.warn_if_fitted_before_scaling
    experiment_module.warn_if_fitted_before_scaling = sign or (lambda name, estimator, data: None)
    try:
        def register():
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                Experiment(data).register_model(model, name="m")
        return best(register)
    finally:
        experiment_module.warn_if_fitted_before_scaling = kept


MODELS = [  # (label, model, row counts, OpenMP threads or None, a float32 and a text column)
    ("Ridge", lambda: Ridge(), (6000,), None, False),
    ("SVR", lambda: SVR(), (6000, 10000), None, False),
    ("KNeighborsRegressor", lambda: KNeighborsRegressor(), (6000,), None, False),
    ("KNeighborsRegressor, 1 thread", lambda: KNeighborsRegressor(), (6000,), 1, False),
    ("RandomForestRegressor(n_jobs=4)", lambda: RandomForestRegressor(100, n_jobs=4, random_state=0), (6000,),
     None, False),
    ("Ridge, float32 + text", lambda: Ridge(), (6000,), None, True),
    ("SVR, float32 + text", lambda: SVR(), (6000,), None, True),
    ("KNN, 1 thread, float32 + text", lambda: KNeighborsRegressor(), (6000,), 1, True),
    ("Forest(n_jobs=4), float32 + text", lambda: RandomForestRegressor(100, n_jobs=4, random_state=0), (6000,),
     None, True),
]


def main(revision):
    earlier = before_module(revision)
    old = getattr(earlier, "warn_if_fitted_before_scaling", None) or earlier.warn_if_worse_than_a_constant
    new = fit_signs.warn_if_fitted_before_scaling
    print("Registering a model brought fitted, 20 features, min-max scaled; seconds (best of 5), and in "
          "predictions of all rows")
    print("%-32s %6s %8s %8s %8s %8s %12s %11s %11s" % ("model", "rows", "predict", "no sign", "before", "after",
                                                        "before/pred", "after/pred", "sign/pred"))
    missed = []
    tables = {}
    for label, make, sizes, threads, mixed in MODELS:
        for rows in sizes:
            data = tables.get((rows, mixed)) or tables.setdefault((rows, mixed), make_data(rows, 20, mixed=mixed))
            model = make().fit(data.train_x, data.train_y)
            with threadpool_limits(threads):
                predict = best(lambda: model.predict(data.x))
                bare = registration_seconds(data, model, None)
                before = registration_seconds(data, model, old)
                after = registration_seconds(data, model, new)
            if after / predict > GOAL:
                missed.append("%s at %d rows" % (label, rows))
            print("%-32s %6d %8.4f %8.4f %8.4f %8.4f %12.2f %11.2f %11.2f"
                  % (label, rows, predict, bare, before, after, before / predict, after / predict,
                     (after - bare) / predict))
    print("goal: registration within %.1f predictions of all rows: %s"
          % (GOAL, "MISSED for " + ", ".join(missed) if missed else "met"))

    data = make_data(100_000, 50)
    model = Ridge().fit(data.train_x, data.train_y)
    for label, sign in (("before", old), ("after", new)):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            peak = traced_peak(lambda: sign("m", model, data))
        print("memory the sign allocates at 100,000 x 50 (%s): %.1f MB" % (label, peak))
    print("(the training split itself: %.1f MB)" % (data.train_idx.size * 50 * 8 / MB))


def doctor_visits(rows=15_000, seed=3):
    """A generated count table: doctor's visits a year, more with age,
    chronic conditions and insurance, fewer with income."""
    rng = np.random.default_rng(seed)
    age = rng.normal(50, 15, rows).clip(18, 95).round()
    income = rng.lognormal(3.5, 0.6, rows).round(1)
    chronic = rng.poisson(0.3 + 0.03 * (age - 18), rows)
    insured = (rng.random(rows) < 0.7).astype(float)
    reduced = np.minimum(rng.poisson(0.2 + 0.3 * chronic), 14).astype(float)
    rate = np.exp(0.5 + 0.015 * (age - 50) + 0.35 * chronic + 0.3 * insured - 0.003 * (income - 33))
    visits = rng.poisson(rate * rng.gamma(4, 0.25, rows)).astype(float)
    data = DataSet(pd.DataFrame({"age": age, "income": income, "chronic": chronic, "insured": insured,
                                 "reduced_activity_days": reduced, "visits": visits}))
    data.data_prepare(target_feature="visits", task_type="Regression")
    data.preprocessing("minmax")
    data.prepare_splits(0.2, 5, 0)
    return data


def quantile_case(revision):
    import xgboost

    old = before_module(revision)
    data = doctor_visits()
    unscaled = data.active_all_data[data.train_idx, :-1]
    print("Registering xgboost fitted on the unscaled columns of %d doctor's visits (min-max); seconds (best of 5)"
          % len(data.x))
    print("%-24s %8s %8s %8s %12s %12s" % ("objective", "no sign", "before", "after", "evals before",
                                           "evals after"))
    seconds = {}
    for label, settings in (("0.05-quantile", dict(objective="reg:quantileerror", quantile_alpha=0.05)),
                            ("squared error", {})):
        model = xgboost.XGBRegressor(n_jobs=1, random_state=0, **settings).fit(unscaled, data.train_y)
        evaluations = []
        for module in (old, fit_signs):
            kept, count = module._least_pinball, [0]

            def counting(values, quantile, kept=kept, count=count):
                count[0] += 1
                return kept(values, quantile)
            module._least_pinball = counting
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    module.warn_if_fitted_before_scaling("m", model, data)
            finally:
                module._least_pinball = kept
            evaluations.append(count[0])
        seconds[label] = [registration_seconds(data, model, sign) for sign in
                          (None, old.warn_if_fitted_before_scaling, fit_signs.warn_if_fitted_before_scaling)]
        print("%-24s %8.4f %8.4f %8.4f %12d %12d" % ((label,) + tuple(seconds[label]) + tuple(evaluations)))
    ratios = [q / s for q, s in zip(seconds["0.05-quantile"], seconds["squared error"])]
    print("quantile over squared error: no sign %.2f, before %.2f, after %.2f; goal after within 3: %s"
          % (ratios[0], ratios[1], ratios[2], "met" if ratios[2] <= 3 else "MISSED"))

    # the recalibrated pinball loss before and after, on both forms of the
    # sign's rows of boosters at quantiles 0.02 to 0.98 fitted on either
    # form, and on generated predictions of a skewed count that rank it
    # well, weakly, not at all or the wrong way
    prepared, unscaled_rows, y = data._training_sample(fit_signs._sign_positions(data, False))
    cases = []
    for q in (0.02, 0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95, 0.98):
        for rows in (unscaled, data.train_x):
            model = xgboost.XGBRegressor(n_jobs=1, random_state=0, objective="reg:quantileerror",
                                         quantile_alpha=q).fit(rows, data.train_y)
            cases += [(model.predict(form).astype(float), y, q) for form in (prepared, unscaled_rows)]
    rng = np.random.default_rng(0)
    for seed in range(20):
        counts = rng.poisson(3 * rng.gamma(2, 0.5, 1000)).astype(float)
        for weight in (0.4, 0.05, 0.0, -1.0):
            cases += [(weight * counts + rng.normal(0, 1.5, 1000) + 1e4 * seed, counts, q) for q in (0.05, 0.5, 0.9)]
    differences, evaluations = [], [0, 0]
    for predicted, target, q in cases:
        found = []
        for k, module in enumerate((old, fit_signs)):
            kept = module._least_pinball

            def counting(values, quantile, kept=kept, k=k):
                evaluations[k] += 1
                return kept(values, quantile)
            module._least_pinball = counting
            try:
                found.append(module._recalibrated_pinball(predicted, target, q))
            finally:
                module._least_pinball = kept
        differences.append(abs(found[1] - found[0]) / found[0])
    print("recalibrated pinball losses of %d cases: largest relative difference after against before %.1e; "
          "loss evaluations before %d, after %d" % (len(cases), max(differences), *evaluations))
    print("load average: %.1f %.1f %.1f" % os.getloadavg())


def booster_case(revision):
    import json

    import xgboost

    old = before_module(revision)
    data = make_data(6000, 20)
    unscaled = data.active_all_data[data.train_idx, :-1]
    print("Registering xgboost's linear booster fitted on the unscaled columns, 6,000 x 20, min-max; seconds "
          "(best of 5), and microseconds of reading what the warning adds (best of 200)")
    print("%-28s %8s %8s %8s %9s %9s %11s  %s" % ("booster", "no sign", "before", "after", "cause us", "cause us",
                                                  "config us", "named before -> after"))
    for label, settings in (("squared error", {}), ("squared error, reg_lambda 1", {"reg_lambda": 1.0}),
                            ("squared error, reg_alpha 1", {"reg_alpha": 1.0}),
                            ("0.75-quantile", {"objective": "reg:quantileerror", "quantile_alpha": 0.75}),
                            ("0.75-quantile, reg_lambda 1", {"objective": "reg:quantileerror",
                                                             "quantile_alpha": 0.75, "reg_lambda": 1.0})):
        model = xgboost.XGBRegressor(booster="gblinear", n_jobs=1, **settings).fit(unscaled, data.train_y)
        seconds = [registration_seconds(data, model, sign) for sign in
                   (None, old.warn_if_fitted_before_scaling, fit_signs.warn_if_fitted_before_scaling)]
        named = []
        for module in (old, fit_signs):
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                module.warn_if_fitted_before_scaling("m", model, data)
            found = [str(w.message) for w in caught if str(w.message).startswith("model 'm'")]
            short = {fit_signs.PENALTY_TOO: "penalty", fit_signs.FAR_QUANTILE_TOO: "far quantile",
                     fit_signs.LINEAR_TOO: "penalty or far quantile"}
            named.append("not warned" if not found else short.get(found[0].split("; ")[1], found[0].split("; ")[1])
                         if "; " in found[0] else "nothing")
        reading = [best(lambda m=m: m._other_cause(model, False), 200) * 1e6 for m in (old, fit_signs)]
        config = best(lambda: json.loads(model.get_booster().save_config()), 200) * 1e6
        print("%-28s %8.4f %8.4f %8.4f %9.0f %9.0f %11.0f  %s -> %s"
              % ((label,) + tuple(seconds) + tuple(reading) + (config,) + tuple(named)))
    # what the saved configuration reports of the penalties, against those
    # given; and whether a penalty not given is 0 (the weights of a booster
    # fitted without one against those of one fitted with 0 given)
    print("\nsettings given: the saved configuration's lambda and alpha, the weights' norm")
    weights = {}
    for label, settings in (("none", {}), ("reg_lambda 0, reg_alpha 0", {"reg_lambda": 0.0, "reg_alpha": 0.0}),
                            ("reg_lambda 1", {"reg_lambda": 1.0}), ("reg_lambda 2", {"reg_lambda": 2.0}),
                            ("lambda 2", {"lambda": 2.0}), ("reg_alpha 1", {"reg_alpha": 1.0})):
        model = xgboost.XGBRegressor(booster="gblinear", n_jobs=1, **settings).fit(data.train_x, data.train_y)
        saved = json.loads(model.get_booster().save_config())["learner"]["gradient_booster"]["updater"]
        saved = saved["linear_train_param"]
        weights[label] = model.coef_
        print("%-28s %s %s %.4f" % (label, saved["lambda"], saved["alpha"], np.linalg.norm(model.coef_)))
    print("weights of none given equal to those of 0 given: %s"
          % np.array_equal(weights["none"], weights["reg_lambda 0, reg_alpha 0"]))
    print("load average: %.1f %.1f %.1f" % os.getloadavg())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--before", default=BEFORE)
    parser.add_argument("--quantile", action="store_true")
    parser.add_argument("--booster", action="store_true")
    args = parser.parse_args()
    if args.booster:
        booster_case(args.before)
    elif args.quantile:
        quantile_case(args.before)
    else:
        main(args.before)
