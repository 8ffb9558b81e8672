"""The registration sign (a model that scores its training rows clearly
better as they were before scaling than as prepared) on a battery of sound
models and of models fitted on the unscaled columns, before and after, in
one run; and what the sign costs.

    PYTHONPATH=. .venv/bin/python benchmarks/bench_registration_sign_battery.py [--before REV] [--jobs N]

Before: ``vantrel/workflow/fit_signs.py`` at git revision ``BEFORE`` (or
``--before``), loaded next to the current one; both signs are called on the
same fitted model, so each row of the battery is one fit read twice.

The battery (about 20,000 fits, some minutes on four processes):

- tables: generated ones that stand for the cases met (four years of daily
  weather, 1,461 rows; 300 negative-binomial counts of a heavy tail; 397
  professors' salaries three ways: a categorical rank, a teaching rating of
  spread 1, a spread growing with the years; 1,460 house sales in dollars
  and square feet; 500 skewed counts of doctor's visits; 4,856 women's
  yearly earnings, zero for a third of them; 2,000 companies' profits in
  dollars, their sizes spread over orders of magnitude), statsmodels'
  bundled star98 (303 school districts, the heavy-tailed count NABOVE) and
  fair (6,366 answers, years in affairs, weak and zero for most rows),
  scikit-learn's diabetes (raw units), breast cancer, wines (the first
  cultivar) and digits (zero against the rest); each min-max and standard
  scaled, on 3 splits (6 for the salaries, 1 for the 6,366 rows);
- sound models, fitted on the prepared rows: Ridge and Huber over alphas
  1e-2 (1e-4) to 1e7 by quarter decades, Lasso and ElasticNet over the
  target's spread times 1e-4 to 10**0.5, QuantileRegressor (highs) at the
  quantiles 0.02 to 0.98 and four penalties, HistGradientBoosting and
  LightGBM at those quantiles, LogisticRegression over C 1e-6 to 1e3 by
  half decades with and without balanced class weights, and default-size
  forests, extra trees, boosting, xgboost, LightGBM, nearest neighbours,
  SVR/SVC, neural networks and linear models (split 0);
- the same default-size models fitted on the unscaled columns
  (``active_all_data``'s training rows), which the sign is for;
- every quantile setting above, and scikit-learn's gradient boosting and
  xgboost at the same quantiles, fitted on the unscaled columns (split 0),
  each also read for whether it learnt something: its pinball losses on
  the sign's rows in their unscaled form against the constant quantile's,
  paired as the sign pairs them; and that quantile boosting fitted on the
  prepared rows (split 0);
- xgboost's linear booster (``booster="gblinear"``) and LightGBM's linear
  trees (``linear_tree=True``), for squared error (the classifiers: their
  log loss) and at the quantiles above, with no penalty given, and L2 or
  L1 ones, fitted on the prepared rows and on the unscaled columns (split
  0).

The counts of decisions that changed (warned or not) are printed, and of
the warnings before and after whose other cause named changed, each such
model listed.

Printed: warnings per group of the battery before and after, per model
kind and group, the other cause the warnings name after, every sound model
warned, and every model fitted on the unscaled columns whose warning
changed; then the cost of the comparison on 1,000 rows beside scikit-learn's
``r2_score``/``roc_auc_score`` of both forms, and of registering a model of
6,000 x 20 (SVR, Ridge) with each sign (the best of five calls; the machine
is shared, and its load average is printed).
"""

import argparse
import os
import sys
import time
import warnings
from multiprocessing import Pool

os.environ.setdefault("OMP_NUM_THREADS", "1")

import lightgbm  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import statsmodels.api as sm  # noqa: E402
import xgboost  # noqa: E402
from sklearn.datasets import load_breast_cancer, load_diabetes, load_digits, load_wine  # noqa: E402
from sklearn.ensemble import (ExtraTreesClassifier, ExtraTreesRegressor, GradientBoostingClassifier,  # noqa: E402
                              GradientBoostingRegressor, HistGradientBoostingClassifier,
                              HistGradientBoostingRegressor, RandomForestClassifier, RandomForestRegressor)
from sklearn.linear_model import (ElasticNet, HuberRegressor, Lasso, LinearRegression,  # noqa: E402
                                  LogisticRegression, QuantileRegressor, Ridge)
from sklearn.metrics import d2_pinball_score, r2_score, roc_auc_score  # noqa: E402
from sklearn.neighbors import KNeighborsClassifier, KNeighborsRegressor  # noqa: E402
from sklearn.neural_network import MLPClassifier, MLPRegressor  # noqa: E402
from sklearn.svm import SVC, SVR  # noqa: E402

from vantrel._testing.tables import companies, earnings, passes, salaries, spread_salaries, weather  # noqa: E402
from vantrel.workflow import DataSet, fit_signs  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from other_build import load_source  # noqa: E402

BEFORE = "e6e3347"


# ---- tables -----------------------------------------------------------------------------
def houses(n=1460):
    rng = np.random.default_rng(0)
    lot = rng.lognormal(9.1, 0.5, n)
    year = rng.integers(1880, 2011, n)
    quality = np.clip(np.round(5 + (year - 1970) / 30 + rng.normal(0, 1.2, n)), 1, 10)
    living = np.clip(rng.normal(1500, 450, n) + 120 * (quality - 5), 400, None)
    garage = np.clip(np.round((year - 1900) / 40 + rng.normal(0, 0.7, n)), 0, 4)
    price = np.exp(11.0 + 0.12 * (quality - 5) + 0.0003 * (living - 1500) + 0.08 * np.log(lot / 9000)
                   + 0.04 * garage + rng.normal(0, 0.15, n))
    return pd.DataFrame({"lot_area": lot.round(), "year_built": year, "quality": quality,
                         "living_area": living.round(), "garage_cars": garage, "price": price.round(-2)})


def visits(n=500):
    rng = np.random.default_rng(3)
    age = rng.normal(50, 10, n)
    income = rng.uniform(0, 1000, n)
    rate = np.exp(0.3 + 0.02 * (age - 50) + 0.0003 * (income - 500)) * rng.gamma(0.5, 2, n)
    return pd.DataFrame({"age": age, "income": income, "visits": rng.poisson(rate).astype(float)})


def wine():
    frame = load_wine(as_frame=True).frame
    return frame.drop(columns="target").assign(first=frame["target"] == 0)


def digits():
    frame = load_digits(as_frame=True).frame
    return frame.assign(target=frame["target"] == 0)


REGRESSION = {  # name: (frame, target, splits)
    "weather (1,461)": (weather, "temp_max", 3),
    "star98 (303)": (lambda: sm.datasets.star98.load_pandas().data, "NABOVE", 3),
    "negative-binomial counts (300)": (passes, "passed", 3),
    "fair (6,366)": (lambda: sm.datasets.fair.load_pandas().data, "affairs", 1),
    "diabetes (442)": (lambda: load_diabetes(as_frame=True, scaled=False).frame, "target", 3),
    "salaries (397)": (salaries, "salary", 6),
    "salaries, spread growing (397)": (spread_salaries, "salary", 6),
    "salaries, rated (397)": (lambda: salaries(rated=True), "salary", 6),
    "houses (1,460)": (houses, "price", 3),
    "visits (500)": (visits, "visits", 3),
    "earnings, zero-heavy (4,856)": (earnings, "earnings", 3),
    "companies (2,000)": (companies, "profit", 3),
}
CLASSIFICATION = {
    "breast cancer (569)": (lambda: load_breast_cancer(as_frame=True).frame, "target", 3),
    "wine (178)": (wine, "first", 3),
    "fair, any affair (6,366)": (lambda: sm.datasets.fair.load_pandas().data.assign(
        affairs=lambda f: f["affairs"] > 0), "affairs", 1),
    "digits, zero (1,797)": (digits, "target", 3),
}
SCALINGS = ("minmax", "standard")
_tables = {}


def table(name, scaling, split):
    key = (name, scaling, split)
    if key not in _tables:
        make, target, _ = {**REGRESSION, **CLASSIFICATION}[name]
        data = DataSet(make())
        data.data_prepare(target_feature=target,
                          task_type="Classification" if name in CLASSIFICATION else "Regression")
        data.preprocessing(scaling)
        data.prepare_splits(0.2, 5, split)
        _tables[key] = data
    return _tables[key]


# ---- models -----------------------------------------------------------------------------
QUANTILES = (0.02, 0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95, 0.98)


def swept_regressors(spread):
    """(group, setting, model maker) of the penalties and quantiles swept;
    ``spread``: the target's, whose units Lasso's and the quantile loss's
    penalties are in."""
    out = []
    for k in np.arange(-2, 7.01, 0.25):
        out.append(("ridge", "alpha 1e%.2f" % k, lambda k=k: Ridge(alpha=10 ** k)))
    for k in np.arange(-4, 7.01, 0.25):
        out.append(("Huber", "alpha 1e%.2f" % k, lambda k=k: HuberRegressor(alpha=10 ** k, max_iter=500)))
    for k in np.arange(-4, 0.51, 0.25):
        out.append(("lasso", "alpha sd*1e%.2f" % k, lambda k=k: Lasso(alpha=spread * 10 ** k, max_iter=5000)))
        out.append(("elastic net", "alpha sd*1e%.2f" % k,
                    lambda k=k: ElasticNet(alpha=spread * 10 ** k, max_iter=5000)))
    for q in QUANTILES:
        for label, alpha in (("0.003", 0.003), ("0.01", 0.01), ("sd/100", spread / 100), ("sd/10", spread / 10)):
            out.append(("quantile regression", "q %g alpha %s" % (q, label),
                        lambda q=q, alpha=alpha: QuantileRegressor(quantile=q, alpha=alpha, solver="highs")))
        out.append(("histogram boosting, quantile", "q %g" % q,
                    lambda q=q: HistGradientBoostingRegressor(loss="quantile", quantile=q, random_state=0)))
        out.append(("LightGBM, quantile", "q %g" % q,
                    lambda q=q: lightgbm.LGBMRegressor(objective="quantile", alpha=q, n_jobs=1, verbose=-1)))
    return out


def quantile_regressors(spread):
    """(group, setting, model maker) of every model fitted for a quantile
    in the battery: the swept ones, and scikit-learn's gradient boosting and
    xgboost at the same quantiles."""
    out = [job for job in swept_regressors(spread) if "quantile" in job[0]]
    for q in QUANTILES:
        out.append(("gradient boosting, quantile", "q %g" % q,
                    lambda q=q: GradientBoostingRegressor(loss="quantile", alpha=q, random_state=0)))
        out.append(("xgboost, quantile", "q %g" % q,
                    lambda q=q: xgboost.XGBRegressor(objective="reg:quantileerror", quantile_alpha=q, n_jobs=1)))
    return out


# the penalties the linear boosters are fitted with: none given (xgboost's
# default, 0 on a linear booster's weights), and L2 or L1 penalties
BOOSTER_PENALTIES = {"xgboost linear": (("default", {}), ("reg_lambda 1", {"reg_lambda": 1.0}),
                                        ("reg_lambda 10", {"reg_lambda": 10.0}), ("reg_alpha 1", {"reg_alpha": 1.0})),
                     "LightGBM linear trees": (("default", {}), ("lambda_l2 10", {"lambda_l2": 10.0}),
                                               ("reg_alpha 10", {"reg_alpha": 10.0}))}


def booster_regressors():
    """(group, setting, model maker) of xgboost's linear booster and
    LightGBM's linear trees, for squared error and at the quantiles, under
    each of ``BOOSTER_PENALTIES``."""
    out = []
    for family, penalties in BOOSTER_PENALTIES.items():
        for q in (None,) + QUANTILES:
            for label, penalty in penalties:
                if family == "xgboost linear":
                    objective = {} if q is None else dict(objective="reg:quantileerror", quantile_alpha=q)
                    make = (lambda objective=objective, penalty=penalty:
                            xgboost.XGBRegressor(booster="gblinear", n_jobs=1, **objective, **penalty))
                else:
                    objective = {} if q is None else dict(objective="quantile", alpha=q)
                    make = (lambda objective=objective, penalty=penalty:
                            lightgbm.LGBMRegressor(linear_tree=True, n_jobs=1, verbose=-1, **objective, **penalty))
                out.append((family if q is None else family + ", quantile",
                            label if q is None else "q %g %s" % (q, label), make))
    return out


def booster_classifiers():
    return [(family, label, (lambda penalty=penalty: xgboost.XGBClassifier(booster="gblinear", n_jobs=1, **penalty))
             if family == "xgboost linear" else
             (lambda penalty=penalty: lightgbm.LGBMClassifier(linear_tree=True, n_jobs=1, verbose=-1, **penalty)))
            for family, penalties in BOOSTER_PENALTIES.items() for label, penalty in penalties]


def default_regressors():
    return [("forest", "", lambda: RandomForestRegressor(random_state=0, n_jobs=1)),
            ("extra trees", "", lambda: ExtraTreesRegressor(random_state=0, n_jobs=1)),
            ("gradient boosting", "", lambda: GradientBoostingRegressor(random_state=0)),
            ("histogram boosting", "", lambda: HistGradientBoostingRegressor(random_state=0)),
            ("xgboost", "", lambda: xgboost.XGBRegressor(n_jobs=1)),
            ("LightGBM", "", lambda: lightgbm.LGBMRegressor(n_jobs=1, verbose=-1)),
            ("nearest neighbours", "", KNeighborsRegressor), ("SVR", "", SVR),
            ("neural network", "", lambda: MLPRegressor(max_iter=500, random_state=0)),
            ("linear regression", "", LinearRegression), ("ridge", "default", Ridge),
            ("Huber", "default", lambda: HuberRegressor(max_iter=500))]


def swept_classifiers():
    return [("logistic regression", "C 1e%.1f%s" % (k, ", balanced" if weight else ""),
             lambda k=k, weight=weight: LogisticRegression(C=10 ** k, class_weight=weight, max_iter=5000))
            for k in np.arange(-6, 3.01, 0.5) for weight in (None, "balanced")]


def default_classifiers():
    return [("forest", "", lambda: RandomForestClassifier(random_state=0, n_jobs=1)),
            ("extra trees", "", lambda: ExtraTreesClassifier(random_state=0, n_jobs=1)),
            ("gradient boosting", "", lambda: GradientBoostingClassifier(random_state=0)),
            ("histogram boosting", "", lambda: HistGradientBoostingClassifier(random_state=0)),
            ("xgboost", "", lambda: xgboost.XGBClassifier(n_jobs=1)),
            ("LightGBM", "", lambda: lightgbm.LGBMClassifier(n_jobs=1, verbose=-1)),
            ("nearest neighbours", "", KNeighborsClassifier), ("SVC", "", SVC),
            ("neural network", "", lambda: MLPClassifier(max_iter=500, random_state=0)),
            ("logistic regression", "default", lambda: LogisticRegression(max_iter=5000))]


def jobs():
    out = []
    for name, (_, _, splits) in {**REGRESSION, **CLASSIFICATION}.items():
        classifier = name in CLASSIFICATION
        for scaling in SCALINGS:
            for split in range(splits):
                if classifier:
                    swept = swept_classifiers()
                else:
                    swept = swept_regressors(float(np.std(table(name, scaling, split).train_y)))
                out += [(name, scaling, split, "sound, swept", group, setting) for group, setting, _ in swept]
            for group, setting, _ in (default_classifiers() if classifier else default_regressors()):
                out.append((name, scaling, 0, "sound, default size", group, setting))
                out.append((name, scaling, 0, "fitted on the unscaled columns", group, setting))
            for group, setting, _ in (booster_classifiers() if classifier else booster_regressors()):
                out.append((name, scaling, 0, "sound, linear boosters", group, setting))
                out.append((name, scaling, 0, "linear boosters, fitted on the unscaled columns", group, setting))
            if not classifier:
                # every quantile setting fitted on the unscaled columns, and
                # the quantile boosting the sweep lacks fitted soundly
                for group, setting, _ in quantile_regressors(float(np.std(table(name, scaling, 0).train_y))):
                    out.append((name, scaling, 0, "quantile, fitted on the unscaled columns", group, setting))
                    if group.startswith(("gradient boosting", "xgboost")):
                        out.append((name, scaling, 0, "sound, quantile boosting", group, setting))
    return out


_signs = {}


def signs(revision):
    if "after" not in _signs:
        _signs["after"] = fit_signs.warn_if_fitted_before_scaling
        _signs["before"] = load_source(revision, "vantrel/workflow/fit_signs.py",
                                       "vantrel.workflow._fit_signs_before", cwd=ROOT).warn_if_fitted_before_scaling
    return _signs


def warning_of(sign, model, data):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        sign("m", model, data)
    found = [str(w.message) for w in caught if str(w.message).startswith("model 'm'")]
    return found[0] if found else None


def run(job, revision=BEFORE):
    name, scaling, split, kind, group, setting = job
    data = table(name, scaling, split)
    classifier = name in CLASSIFICATION
    if classifier:
        makers = swept_classifiers() + default_classifiers() + booster_classifiers()
    else:
        spread = float(np.std(table(name, scaling, split).train_y))
        makers = swept_regressors(spread) + default_regressors() + quantile_regressors(spread) + booster_regressors()
    make = next(m for g, s, m in makers if g == group and s == setting)
    rows = data.active_all_data[data.train_idx, :-1] if "fitted on the unscaled" in kind else data.train_x
    model = make()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            model.fit(rows, data.train_y)
        except Exception as error:
            return job, "fit failed: %s" % error, None
    found = signs(revision)
    learnt = learnt_something(model, data) if kind.startswith("quantile") else None
    return job, warning_of(found["before"], model, data), warning_of(found["after"], model, data), learnt


def learnt_something(model, data):
    """Whether a model fitted for a quantile on the unscaled columns beats
    the constant quantile on the sign's rows in their unscaled form, by the
    sign's paired reading of the rows' pinball losses (a D2 above 0, the
    mean or the signed ranks of the per-row gains at three standard
    errors)."""
    quantile = fit_signs._quantile_of(model)
    positions = fit_signs._sign_positions(data, False)
    _, unscaled, y = data._training_sample(positions)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        predicted = np.asarray(model.predict(unscaled), dtype=float)
    losses = fit_signs._pinball_losses(y - predicted, quantile)
    at = min(y.size - 1, max(0, int(np.ceil(y.size * quantile)) - 1))
    constant = fit_signs._pinball_losses(y - np.partition(y, at)[at], quantile)
    gains = constant - losses
    return bool(np.mean(gains) > 0 and (fit_signs._paired_z(gains) >= fit_signs.PAIRED_ERRORS
                                        or fit_signs._signed_rank_z(gains) >= fit_signs.PAIRED_ERRORS))


def _run_before(job):
    return run(job, _run_before.revision)


def figures_of(message):
    if message is None or message.startswith("fit failed"):
        return ""
    start = message.index("before scaling (") + len("before scaling (")
    unscaled = message[start:message.index(")", start)]
    start = message.index("data.train_x: ") + len("data.train_x: ")
    return "%s against %s" % (unscaled, message[start:message.index(")", start)])


def battery(revision, processes):
    todo = jobs()
    print("battery: %d fits, %d processes" % (len(todo), processes), flush=True)
    started = time.perf_counter()
    _run_before.revision = revision
    with Pool(processes, initializer=_set_revision, initargs=(revision,)) as pool:
        done = pool.map(_run_before, todo, chunksize=4)
    print("battery's fits and signs: %.0f s\n" % (time.perf_counter() - started))
    causes = (fit_signs.LINEAR_TOO, fit_signs.PENALTY_TOO, fit_signs.FAR_QUANTILE_TOO, fit_signs.PENALISED_TOO,
              getattr(fit_signs, "PENALISED_GIVEN_TOO", fit_signs.PENALISED_TOO))
    def named(message):
        return next((c for c in causes if message is not None and message.endswith(c)), "")

    rows = pd.DataFrame([dict(table=j[0], scaling=j[1], split=j[2], kind=j[3], group=j[4], setting=j[5],
                              failed=isinstance(b, str) and b.startswith("fit failed"),
                              before=b is not None and not b.startswith("fit failed"), after=a is not None,
                              other_cause_before=named(b), other_cause=named(a),
                              learnt=learnt, figures=figures_of(a or b)) for j, b, a, learnt in done])
    pd.set_option("display.width", 200)
    pd.set_option("display.max_rows", 1000)
    pd.set_option("display.max_colwidth", 60)
    for kind in ("sound, swept", "sound, default size", "sound, quantile boosting", "sound, linear boosters",
                 "fitted on the unscaled columns", "quantile, fitted on the unscaled columns",
                 "linear boosters, fitted on the unscaled columns"):
        part = rows[rows.kind == kind]
        print("%s: warned before %d, after %d, of %d settings" % (kind, part.before.sum(), part.after.sum(),
                                                                  len(part)))
        by = "table" if kind.startswith("fitted") else "group"
        summary = part.groupby(by)[["before", "after"]].sum()
        summary["settings"] = part.groupby(by).size()
        print(summary.to_string(), "\n")
    sound = rows[rows.kind.str.startswith("sound") & (rows.before | rows.after)]
    print("sound models warned (before or after), the figures those of the last warning:")
    print(sound[["table", "scaling", "split", "group", "setting", "before", "after", "other_cause_before",
                 "other_cause", "figures"]].to_string(index=False), "\n")
    print("warned before and after per model kind (every kind of the battery):")
    decisions = rows.groupby(["kind", "group"])[["before", "after"]].sum()
    decisions["settings"] = rows.groupby(["kind", "group"]).size()
    decisions["changed"] = rows.assign(changed=rows.before != rows.after).groupby(["kind", "group"]).changed.sum()
    print(decisions.to_string(), "\n")
    quantile = rows.group.str.contains("quantile")
    print("decisions changed of models not fitted for a quantile: %d of %d"
          % ((rows.before != rows.after)[~quantile].sum(), (~quantile).sum()))
    raw = rows[rows.kind.str.startswith("quantile, fitted")]
    learnt = raw[raw.learnt.astype(bool)]
    print("quantile models fitted on the unscaled columns: warned before %d, after %d, of %d; of the %d that "
          "learnt something (paired pinball losses against the constant quantile): before %d, after %d\n"
          % (raw.before.sum(), raw.after.sum(), len(raw), len(learnt), learnt.before.sum(), learnt.after.sum()))
    print(learnt.groupby("group")[["before", "after"]].sum().assign(settings=learnt.groupby("group").size())
          .to_string(), "\n")
    print("what the warnings after name of the other cause (model kind, group):")
    named = rows[rows.after]
    print(named.groupby(["kind", "group", "other_cause"]).size().to_string(), "\n")
    print("decisions changed, all models: %d of %d" % ((rows.before != rows.after).sum(), len(rows)))
    renamed = rows[rows.before & rows.after & (rows.other_cause_before != rows.other_cause)]
    print("warned before and after, the other cause named changed: %d of %d" % (len(renamed),
                                                                               (rows.before & rows.after).sum()))
    if len(renamed):
        print(renamed.groupby(["kind", "group", "other_cause_before", "other_cause"]).size().to_string())
        print(renamed[["table", "scaling", "kind", "group", "setting", "figures"]].to_string(index=False))
    print()
    changed = rows[rows.kind.str.contains("fitted on the unscaled") & (rows.before != rows.after)]
    print("models fitted on the unscaled columns whose warning changed:")
    print(changed[["table", "scaling", "group", "setting", "before", "after", "figures"]].to_string(index=False))
    silent = rows[(rows.kind == "fitted on the unscaled columns") & ~rows.after]
    print("\nmodels fitted on the unscaled columns not warned after:")
    print(silent[["table", "scaling", "group", "setting", "before"]].to_string(index=False))
    if rows.failed.any():
        print("\nfits that failed: %d" % rows.failed.sum())


def _set_revision(revision):
    _run_before.revision = revision


# ---- cost -----------------------------------------------------------------------------------
def best(fn, repeats=5):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def cost(revision):
    earlier = load_source(revision, "vantrel/workflow/fit_signs.py", "vantrel.workflow._fit_signs_cost", cwd=ROOT)
    rng = np.random.default_rng(0)
    # a heavy-tailed target (Pareto, index 1.1); the unscaled form far
    # better, by the signed ranks only (every test read), or no better (the
    # first test decides)
    y = rng.pareto(1.1, 1000)
    prepared = np.median(y) + 0.05 * (y - np.median(y)) + rng.normal(0, 0.3, 1000)
    unscaled = y + rng.normal(0, 0.3, 1000)
    labels = (rng.random(1000) < 0.3).astype(float)
    scores_p, scores_u = labels + rng.normal(0, 1, 1000), labels + rng.normal(0, 0.8, 1000)
    print("\nThe comparison of the two forms on 1,000 rows, milliseconds (best of 50)")
    print("%-10s %10s %10s %26s" % ("figure", "before", "after", "scikit-learn, both forms"))
    # (scikit-learn's figures read no paired spread: the least a comparison costs)
    for figure, args, sklearn_fn in (
            ("R2, sign", (y, prepared, unscaled), lambda: (r2_score(y, prepared), r2_score(y, unscaled))),
            ("R2, none", (y, unscaled, prepared), lambda: (r2_score(y, unscaled), r2_score(y, prepared))),
            ("ROC AUC", (labels, scores_p, scores_u),
             lambda: (roc_auc_score(labels, scores_p), roc_auc_score(labels, scores_u)))):
        read = figure.split(",")[0]
        times = [best(lambda m=m: m._clearly_better(*args, read), 50) * 1e3 for m in (earlier, fit_signs)]
        print("%-10s %10.2f %10.2f %26.2f" % (figure, times[0], times[1], best(sklearn_fn, 50) * 1e3))
    # a 0.1-quantile model of a zero-heavy target: read by R2 before, by its
    # pinball loss after; the unscaled form far better (both recalibrations
    # read) or no better
    zero_heavy = np.where(rng.random(1000) < 0.3, 0.0, rng.lognormal(9, 0.8, 1000))
    weak = np.quantile(zero_heavy, 0.1) + 0.02 * zero_heavy
    close = 0.3 * zero_heavy * rng.uniform(0.5, 1.0, 1000)
    for figure, args in (("pinball, sign", (zero_heavy, weak, close)), ("pinball, none", (zero_heavy, close, weak))):
        times = [best(lambda: earlier._clearly_better(*args, "R2"), 50) * 1e3,
                 best(lambda: fit_signs._clearly_better(*args, "R2", 0.1), 50) * 1e3]
        sklearn_time = best(lambda: (d2_pinball_score(args[0], args[1], alpha=0.1),
                                     d2_pinball_score(args[0], args[2], alpha=0.1)), 50) * 1e3
        print("%-10s %10.2f %10.2f %26.2f" % (figure, times[0], times[1], sklearn_time))

    from bench_registration_sign import make_data, registration_seconds
    print("\nRegistering a model brought fitted, 6,000 x 20, min-max; seconds (best of 5)")
    print("%-8s %9s %9s %9s %9s" % ("model", "predict", "no sign", "before", "after"))
    data = make_data(6000, 20)
    for label, model in (("SVR", SVR()), ("Ridge", Ridge()),
                         ("HGB q0.1", HistGradientBoostingRegressor(loss="quantile", quantile=0.1, random_state=0))):
        model.fit(data.train_x, data.train_y)
        predict = best(lambda: model.predict(data.x))
        print("%-8s %9.4f %9.4f %9.4f %9.4f" % (
            label, predict, registration_seconds(data, model, None),
            registration_seconds(data, model, earlier.warn_if_fitted_before_scaling),
            registration_seconds(data, model, fit_signs.warn_if_fitted_before_scaling)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before", default=BEFORE)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--cost-only", action="store_true")
    args = parser.parse_args()
    print("load average: %.1f %.1f %.1f" % os.getloadavg())
    if not args.cost_only:
        battery(args.before, args.jobs)
    cost(args.before)
    print("\nload average: %.1f %.1f %.1f (timings are the best of a few calls on a shared machine)"
          % os.getloadavg())


if __name__ == "__main__":
    main()
