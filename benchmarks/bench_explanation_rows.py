"""Explanations of a model on a table of 53,940 rows: what they cost in
predictions of all rows, what they take in seconds, and how far the partial
dependence averaged over a sample of rows lies from the average over all.

    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_explanation_rows.py [--before CHECKOUT]

The table is generated like the diamond prices it stands for: 9 features
(carat, depth, table, the three sizes x, y, z and the text grades cut, colour
and clarity), the price as target, an 80/20 split. The models are a
``GradientBoostingRegressor()`` and an ``LGBMRegressor()``, both with their
default settings (LightGBM's log silenced), made to count the rows they
predict.

"predictions of all rows" is the number of rows a step had the model
predict, divided by the row count of the table. Goals:

* partial dependence of a pair at most 20 (400 grid points over a
  1,000-row sample), of one feature at most 4 (20 grid points over a
  10,000-row sample);
* the partial-dependence curve of one feature and the surfaces of the
  costliest pair and of the dashboard's first pair within 3% of their range
  of those averaged over all rows (the other features' curves are printed
  too: a curve whose range is small beside the spread of the predictions
  moves by a larger share of it, mostly as a whole);
* building ``model_explain`` at most 60 (shap compiles its explainers once
  per process; a small build pays for that first);
* every control change of the explanation dashboard at most 3 s.

``--before CHECKOUT`` first runs the same steps in a child process on
another checkout of the package (main, say, with its built modules copied
in) and prints its figures beside the ones of this checkout.
"""

import argparse
import json
import os
import subprocess
import sys
import time
import warnings

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from lightgbm import LGBMRegressor  # noqa: E402
from sklearn.ensemble import GradientBoostingRegressor  # noqa: E402

ROWS = 53_940
# two features of 20 grid points each: the pair that costs the most
ONE, PAIR = "carat", ("carat", "depth")
SIZES = ("x", "y", "z")
GOALS = {"pair": 20, "one": 4, "build": 60, "deviation": 0.03, "control": 3.0}

CUTS = ["Fair", "Good", "Very Good", "Premium", "Ideal"]
COLOURS = ["J", "I", "H", "G", "F", "E", "D"]
CLARITIES = ["I1", "SI2", "SI1", "VS2", "VS1", "VVS2", "VVS1", "IF"]


def diamonds_like(rows, seed=0):
    """A table with the shape and the skew of the public diamond prices."""
    rng = np.random.default_rng(seed)
    carat = np.round(np.clip(rng.lognormal(-0.45, 0.58, rows), 0.2, 5.01), 2)
    cut = rng.choice(5, rows, p=[0.03, 0.09, 0.22, 0.26, 0.40])
    colour = rng.choice(7, rows, p=[0.05, 0.10, 0.15, 0.21, 0.18, 0.18, 0.13])
    clarity = rng.choice(8, rows, p=[0.014, 0.17, 0.24, 0.23, 0.15, 0.09, 0.07, 0.036])
    depth = np.round(rng.normal(61.75, 1.43, rows) - 0.3 * (cut - 3), 1)
    table = np.round(rng.normal(57.46, 2.23, rows) - 0.5 * (cut - 3), 0)
    size = 6.45 * carat ** (1 / 3)
    x = np.round(size + rng.normal(0, 0.05, rows), 2)
    y = np.round(size + rng.normal(0, 0.05, rows), 2)
    z = np.round(size * depth / 100 + rng.normal(0, 0.03, rows), 2)
    log_price = (8.45 + 1.7 * np.log(carat) + 0.04 * cut + 0.07 * colour + 0.11 * clarity
                 - 0.01 * np.abs(depth - 61.8) + rng.normal(0, 0.13, rows))
    return pd.DataFrame({
        "carat": carat,
        "cut": np.array(CUTS)[cut],
        "color": np.array(COLOURS)[colour],
        "clarity": np.array(CLARITIES)[clarity],
        "depth": depth,
        "table": table,
        "price": np.round(np.exp(log_price)).astype(int),
        "x": x,
        "y": y,
        "z": z,
    })


class Counting:
    """Counts the rows the model is asked to predict."""

    rows_predicted = 0

    def predict(self, X, *args, **kwargs):
        self.rows_predicted += len(X)
        return super().predict(X, *args, **kwargs)


class CountingGradientBoosting(Counting, GradientBoostingRegressor):
    pass


class CountingLightGBM(Counting, LGBMRegressor):
    pass


MODELS = {"GradientBoosting": CountingGradientBoosting, "LightGBM": CountingLightGBM}


def experiment_on(frame, model):
    from vantrel.workflow import DataSet, Experiment, ModelPipeline

    data = DataSet(frame, name="diamonds")
    data.data_prepare(target_feature="price")
    data.prepare_splits(test_ratio=0.2, random_state=0)
    estimator = MODELS[model]()
    if model == "LightGBM":
        estimator.set_params(verbose=-1)
    estimator.fit(data.train_x, data.train_y)
    pipeline = ModelPipeline(estimator, name=model, prefitted=True).fit(data)
    experiment = Experiment(data)
    experiment.register_model(pipeline, name=model)
    return experiment


class Meter:
    """Seconds and predictions of all rows of the steps it measures."""

    def __init__(self, estimator, rows):
        self.estimator, self.rows = estimator, rows
        self.figures = {}

    def __call__(self, label, step):
        before = self.estimator.rows_predicted
        start = time.perf_counter()
        result = step()
        seconds = time.perf_counter() - start
        self.figures[label] = {"seconds": seconds,
                               "all_rows": (self.estimator.rows_predicted - before) / self.rows}
        plt.close("all")
        return result


def new_widgets(before):
    from ipywidgets.widgets.widget import _instances

    return [w for key, w in list(_instances.items()) if key not in before]


def controls_of(created):
    """The dashboard's controls among the widgets one build created, in the
    order the panels create them."""
    import ipywidgets as widgets

    dropdowns = [w for w in created if isinstance(w, widgets.Dropdown)]
    (index,) = [w for w in created if isinstance(w, widgets.BoundedIntText)]
    (toggle,) = [w for w in created if isinstance(w, widgets.ToggleButtons)]
    uni, bi0, bi1 = dropdowns
    return uni, bi0, bi1, index, toggle


def measure(model, rows):
    """Every figure of one model, as a dict (printed as JSON by the child)."""
    from IPython.core.interactiveshell import InteractiveShell
    from IPython.utils.capture import capture_output
    from ipywidgets.widgets.widget import _instances

    InteractiveShell.instance()
    frame = diamonds_like(rows)
    # shap compiles its explainers once per process: a small build first
    with capture_output():
        experiment_on(frame.iloc[:2_000], model).model_explain(model)
    plt.close("all")

    experiment = experiment_on(frame, model)
    estimator = experiment.get_pipeline(model).estimator
    meter = Meter(estimator, rows)
    x = experiment.data.x
    meter("one prediction of all rows", lambda: estimator.predict(x))
    meter("preparing (explain_single)", lambda: experiment.explain_single(model))
    meter("partial dependence, one feature", lambda: experiment.meaneffect_explain(model, ONE))
    meter("partial dependence, a pair", lambda: experiment.meaneffect_explain(model, *PAIR))
    meter("ALE, one feature", lambda: experiment.ale_explain(model, ONE))
    meter("ALE, a pair", lambda: experiment.ale_explain(model, *PAIR))

    before = set(_instances)
    with capture_output():
        meter("model_explain build", lambda: experiment.model_explain(model))
    uni, bi0, bi1, index, toggle = controls_of(new_widgets(before))
    options = list(uni.options)
    changes = [
        ("choosing 'Feature 1' (one feature)", uni, options[1]),
        # ending on a costliest pair: two features of 20 grid points
        ("choosing 'Feature 1' (pair)", bi0, PAIR[1]),
        ("choosing 'Feature 2'", bi1, next(name for name in (PAIR[0],) + SIZES
                                           if name not in (PAIR[1], bi1.value))),
        ("choosing a 'Sample Index'", index, 1),
        ("choosing 'Local-Explainability'", toggle, "Local-Explainability"),
        ("choosing 'Global-Explainability'", toggle, "Global-Explainability"),
    ]
    with capture_output():
        for label, control, value in changes:
            if control.value == value:
                raise RuntimeError("%s would change nothing: the control already shows %r" % (label, value))
            meter(label, lambda: setattr(control, "value", value))
    import vantrel

    return {"figures": meter.figures, "options": options, "package": os.path.dirname(vantrel.__file__),
            "load": os.getloadavg()[0]}


def deviations(model, rows):
    """Largest distance of each sampled curve, of the costliest pair's
    surface and of the dashboard's first pair's surface from the one
    averaged over all rows, over its range."""
    from vantrel.explainer.meaneffect import Meaneffect

    frame = diamonds_like(rows)
    experiment = experiment_on(frame, model)
    experiment.explain_single(model)
    estimator = experiment.get_pipeline(model).estimator
    names = experiment.data.feature_names
    exact = Meaneffect(estimator, feature_names=names)
    exact.fit(experiment.data.x)
    first, second = experiment.per_vi_rank[::-1][:2]
    out = {}
    for features in [(name,) for name in names] + [PAIR, (first, second)]:
        sampled = experiment.meaneffect_explain(model, *features)
        full = exact.explain(*features)
        for a, b in zip(sampled["values"], full["values"]):
            if not np.array_equal(a, b):
                raise AssertionError("the grids of %s differ" % (features,))
        a, b = np.asarray(sampled["average"][0]), np.asarray(full["average"][0])
        spread = float(b.max() - b.min())
        level = float(a.mean() - b.mean())
        out[" x ".join(features)] = {"range": spread, "level": level,
                                     "deviation": _share(np.abs(a - b).max(), spread),
                                     "shape": _share(np.abs(a - b - level).max(), spread)}
    return out


def _share(distance, spread):
    return float(distance) / spread if spread else 0.0


def child(model, rows):
    warnings.simplefilter("ignore")
    print(json.dumps(measure(model, rows)))


def run_before(checkout, model, rows):
    env = dict(os.environ, PYTHONPATH=checkout, MPLBACKEND="Agg")
    done = subprocess.run([sys.executable, __file__, "--child", model, "--rows", str(rows)],
                          env=env, capture_output=True, text=True, cwd=checkout, check=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


def report(model, rows, before, after, accuracy):
    print(f"\n{model}: {rows:,} rows; effects of {ONE!r} and of {PAIR}; the dashboard offers "
          f"{after['options']}, the first two for the pair")
    for label, run in (("before", before), ("after", after)):
        if run:
            print(f"{label}: package {run['package']}, "
                  f"load average {run['load']:.1f} on {os.cpu_count()} cores")
    header = f"{'step':<40} {'before s':>9} {'all rows':>9} {'after s':>9} {'all rows':>9}"
    print(header)
    print("-" * len(header))
    for label, now in after["figures"].items():
        then = before["figures"].get(label) if before else None
        old = f"{then['seconds']:>9.2f} {then['all_rows']:>9.1f}" if then else f"{'':>9} {'':>9}"
        print(f"{label:<40} {old} {now['seconds']:>9.2f} {now['all_rows']:>9.1f}")
    figures = after["figures"]
    checks = [
        ("partial dependence of a pair <= %d predictions of all rows" % GOALS["pair"],
         figures["partial dependence, a pair"]["all_rows"] <= GOALS["pair"]),
        ("partial dependence of one feature <= %d" % GOALS["one"],
         figures["partial dependence, one feature"]["all_rows"] <= GOALS["one"]),
        ("model_explain build <= %d" % GOALS["build"],
         figures["model_explain build"]["all_rows"] <= GOALS["build"]),
        ("every control change <= %.0f s" % GOALS["control"],
         all(v["seconds"] <= GOALS["control"] for k, v in figures.items() if k.startswith("choosing"))),
    ]
    print("sampled curve against all rows: largest distance / range of the curve, as it is and with "
          "the difference of the two means (the level) taken out")
    print(f"{'curve':<18} {'range':>10} {'level':>8} {'distance':>9} {'shape':>8}")
    for name, d in accuracy.items():
        print(f"{name:<18} {d['range']:>10.1f} {d['level']:>8.1f} {d['deviation']:>9.2%} {d['shape']:>8.2%}")
    shown = [ONE, " x ".join(PAIR), " x ".join(after["options"][:2])]
    checks.append(("curves of %s within %.0f%% of their range" % (", ".join(shown), GOALS["deviation"] * 100),
                   all(accuracy[name]["deviation"] <= GOALS["deviation"] for name in shown)))
    for text, met in checks:
        print(f"  {text}: {'met' if met else 'MISSED'}")
    return all(met for _, met in checks)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--before", help="a checkout of the package to measure first, in a child process")
    parser.add_argument("--rows", type=int, default=ROWS)
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.child, args.rows)
        return True
    warnings.simplefilter("ignore")
    met = True
    for model in MODELS:
        before = run_before(os.path.abspath(args.before), model, args.rows) if args.before else None
        after = measure(model, args.rows)
        met &= report(model, args.rows, before, after, deviations(model, args.rows))
    print("\nall goals met" if met else "\nsome goals MISSED")
    return met


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
