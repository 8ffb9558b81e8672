"""What a model's first one-feature curve, its robustness test and its
permutation importance cost, for kernel models (whose call builds a matrix
of its rows by the training rows) and for cheap models, before and after
the stacked calls were sized by what a call of one copy allocates rather
than by timings (the build before bounded by memory the calls that its
timings grew).

    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_kernel_curves.py

"before" is the stacking and explanation code of ``EARLIER_COMMIT`` (their
module sources loaded beside the current ones; the earlier explanation code
calls the earlier stacking code, and the robustness test is run with the
earlier ``stacked_predictions``); "after" is the current code. Both run
here, in one process, on the same data and fitted models.

Table: 6,000 generated rows of 20 features (4,800 training rows, 1,200 test
rows). Models: ``KernelRidge(kernel="rbf")``, ``GaussianProcessRegressor``
(its default kernel, ``optimizer=None``: fitting its hyperparameters takes
a minute and changes nothing of what a prediction costs), ``SVR()``,
``RandomForestRegressor(n_estimators=100, n_jobs=4)``,
``KNeighborsRegressor()`` and ``Ridge()``; then the default nearest
neighbours on 10,000 x 40 and 58,788 x 20 (the cost per row of calls of all
the rows a curve would average, and the rows it averages).

Figures, each beside scikit-learn's own function on the same model:
- the first curve of x1 (the rows decided anew each time): seconds (the
  best of two rounds for the kernel models and the SVR, of three for the
  others, each round calling scikit-learn's function, the earlier code and
  the current one in turn), in predictions of all rows, and the memory it traces at its
  peak (tracemalloc, numpy's arrays among it), against
  ``sklearn.inspection.partial_dependence(method="brute")`` over all rows
  on the same grid; and the rows averaged in each run;
- the robustness test of three features: seconds and traced peak, against
  one prediction of the test rows;
- permutation importance of the cheap models and kernel ridge regression:
  seconds and traced peak, against ``sklearn.inspection.permutation_importance``.

Goals, after: kernel ridge and the Gaussian process within 1.5 times the
time and twice the memory of scikit-learn's partial dependence, their
robustness test within six times the memory of one prediction of the test
rows (a call holds at most the data set's rows, five copies), the same rows averaged in every run; the SVR's first curve within 6
predictions of all rows; the forest, KNN and Ridge keep all rows, and their
curves, robustness tests and permutation importance cost no more than
scikit-learn's. The machine's load average is printed before and after:
it is shared, and its timings are noisy (best of a few rounds).
"""

import os
import resource
import sys
import time
import warnings

import numpy as np
import pandas as pd

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)
from bench_effect_rows import explainer  # noqa: E402
from goals import best_of as best, report, traced_peak  # noqa: E402

EARLIER_COMMIT = "b7da24d"
KERNEL = ("KernelRidge rbf", "GaussianProcess", "SVR")
# robust_memory: times one prediction of the test rows; a model off the list
# of known memory by the row stacks the noisy copies up to the data set's
# 6,000 rows, five copies of the 1,200 test rows, and a little more is held
# beside them
GOALS = {"kernel_time": 1.5, "kernel_memory": 2.0, "robust_memory": 6.0, "svr": 6.0}


def before_modules():
    """The earlier stacking and explanation modules, the explanation code
    calling the earlier stacking code."""
    from other_build import explanation_build

    return explanation_build(EARLIER_COMMIT, cwd=ROOT)


def load_line():
    return "load average: %.1f %.1f %.1f on %d cores" % (os.getloadavg() + (os.cpu_count(),))


def generated(rows, width=20, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, width))
    frame = pd.DataFrame(x, columns=["x%d" % k for k in range(width)])
    frame["target"] = x[:, 0] + np.sin(x[:, 1]) + 0.5 * x[:, 2] * x[:, 3] + 0.1 * rng.normal(size=rows)
    return frame


def prepared(frame):
    from vantrel.workflow import DataSet

    data = DataSet(frame, name="table")
    data.data_prepare(target_feature="target", task_type="Regression")
    data.prepare_splits(test_ratio=0.2, random_state=0)
    return data


def registered(data, estimator):
    from vantrel.workflow import Experiment, ModelPipeline

    experiment = Experiment(data)
    experiment.register_model(ModelPipeline(estimator), name="m")
    return experiment


def interleaved(runs, rounds):
    """The fewest seconds of each of ``runs`` (name -> function) over
    ``rounds`` rounds that call each once in turn: a machine whose load
    moves slows them alike."""
    seconds = {name: float("inf") for name in runs}
    for _ in range(rounds):
        for name, fn in runs.items():
            start = time.perf_counter()
            fn()
            seconds[name] = min(seconds[name], time.perf_counter() - start)
    return seconds


def first_curve(experiment, old):
    """A first curve of x1, the model's rows decided anew: its result."""
    from IPython.utils.capture import capture_output

    entry = experiment.explanations["m"]
    entry.feature_rows = None
    entry.feature_stack = None
    with capture_output():
        return explainer(old, experiment)(experiment, "m", "x1")


def curves(label, data, estimator, old, rounds):
    """The first curve before and after, beside scikit-learn's brute
    partial dependence over all rows on the same grid."""
    from sklearn.inspection import partial_dependence as library

    from vantrel.workflow.explanation import numeric_grid

    experiment = registered(data, estimator)
    experiment.explain_single("m")
    model = experiment.get_pipeline("m").estimator
    unit = best(lambda: model.predict(data.x))[0]
    grid = numeric_grid(data.x[:, 1])

    def sklearn_curve():
        return library(model, data.x, [1], method="brute", grid_resolution=len(grid),
                       percentiles=(0.0, 1.0))

    counts = {"before": [], "after": []}

    def ours(when, module):
        def run():
            counts[when].append(first_curve(experiment, module)["averaged_rows"])
        return run

    runs = {"sklearn": sklearn_curve, "before": ours("before", old), "after": ours("after", None)}
    seconds = interleaved(runs, rounds)
    figures = {name: (seconds[name], traced_peak(fn), counts.get(name)) for name, fn in runs.items()}
    s = figures["sklearn"]
    line = f"{label:<24} sklearn {s[0]:>6.2f} s {s[0] / unit:>5.1f} all {s[1]:>7.0f} MB"
    for when in ("before", "after"):
        seconds, memory, counts = figures[when]
        line += (f" | {when} {seconds:>6.2f} s {seconds / unit:>5.1f} all {memory:>7.0f} MB "
                 f"rows {'/'.join(format(n, ',') for n in counts)}")
    print(line, flush=True)
    return experiment, figures, unit


def robustness(label, experiment, before_stacking):
    """The robustness test of three features, before and after, beside one
    prediction of the test rows."""
    from vantrel.workflow import diagnostics

    data = experiment.data
    model = experiment.get_pipeline("m").estimator

    def one():
        return model.predict(data.test_x)

    def robust():
        return experiment.get_robust("m", ["x0", "x1", "x2"], 0.1)

    current = diagnostics.stacked_predictions

    def with_stacking(function):
        def run():
            diagnostics.stacked_predictions = function
            try:
                return robust()
            finally:
                diagnostics.stacked_predictions = current
        return run

    def earlier(predict, x, copies, fill, *args, most_rows=None, **kwargs):
        # the earlier code sized its calls by itself
        return before_stacking.stacked_predictions(predict, x, copies, fill, *args, **kwargs)

    runs = {"one": one, "before": with_stacking(earlier),
            "after": with_stacking(current)}
    seconds = interleaved(runs, 2)
    figures = {name: (seconds[name], traced_peak(fn)) for name, fn in runs.items()}
    o = figures["one"]
    print(f"{label:<24} one prediction {o[0]:>6.3f} s {o[1]:>6.0f} MB | "
          + " | ".join(f"{w} {figures[w][0]:>6.2f} s {figures[w][1]:>7.0f} MB = {figures[w][1] / o[1]:>5.1f} x"
                       for w in ("before", "after")), flush=True)
    return figures


def importance(label, experiment, old):
    """Permutation importance on the test rows, before and after, beside
    scikit-learn's."""
    from sklearn.inspection import permutation_importance as library
    from sklearn.metrics import get_scorer

    from vantrel.workflow import explanation

    data = experiment.data
    model = experiment.get_pipeline("m").estimator
    scorer = get_scorer("neg_mean_squared_error")
    def of(function):
        def run():
            return function(model, data.test_x, data.test_y, scoring=scorer, n_repeats=5, random_state=0)
        return run

    runs = {"sklearn": of(library), "before": of(old.permutation_importance),
            "after": of(explanation.permutation_importance)}
    seconds = interleaved(runs, 3)
    figures = {name: (seconds[name], traced_peak(fn), fn().importances_mean) for name, fn in runs.items()}
    same = all(np.allclose(figures[w][2], figures["sklearn"][2], rtol=1e-9, atol=1e-12) for w in ("before", "after"))
    print(f"{label:<24} " + " | ".join(f"{w} {figures[w][0]:>6.2f} s {figures[w][1]:>6.0f} MB"
                                       for w in ("sklearn", "before", "after"))
          + ("" if same else "  NUMBERS DIFFER"), flush=True)
    return figures, same


def neighbours_sizes():
    """The default nearest neighbours' cost per row in calls of all the rows
    a curve would average, and the rows its first curve averages, at the
    sizes users bring."""
    from sklearn.neighbors import KNeighborsRegressor

    from vantrel.workflow.explanation import FEATURE_SAMPLE

    got = {}
    for rows, width in ((6_000, 20), (10_000, 40), (58_788, 20)):
        data = prepared(generated(rows, width, seed=1))
        experiment = registered(data, KNeighborsRegressor())
        # (its permutation importance is not what is measured here)
        experiment._permutation_importance = lambda pipeline: [list(data.feature_names),
                                                               np.zeros(len(data.feature_names))]
        experiment.explain_single("m")
        model = experiment.get_pipeline("m").estimator
        averaged = experiment.effect_rows(FEATURE_SAMPLE)
        seconds = best(lambda: model.predict(averaged), 3)[0]
        counts = [first_curve(experiment, None)["averaged_rows"] for _ in range(3)]
        got[rows, width] = (seconds / averaged.shape[0], counts)
        print(f"KNN, {rows:,} x {width}: {seconds / averaged.shape[0] * 1e6:6.1f} us a row in calls of "
              f"{averaged.shape[0]:,} rows; rows averaged over three first curves: "
              f"{', '.join(format(n, ',') for n in counts)}", flush=True)
    return got


def main():
    warnings.simplefilter("ignore")
    from IPython.core.interactiveshell import InteractiveShell
    from sklearn.ensemble import RandomForestRegressor
    from sklearn.gaussian_process import GaussianProcessRegressor
    from sklearn.kernel_ridge import KernelRidge
    from sklearn.linear_model import Ridge
    from sklearn.neighbors import KNeighborsRegressor
    from sklearn.svm import SVR

    InteractiveShell.instance()
    before_stacking, old = before_modules()
    print(load_line())
    data = prepared(generated(6_000))
    rows = data.x.shape[0]
    models = [("KernelRidge rbf", KernelRidge(kernel="rbf")),
              ("GaussianProcess", GaussianProcessRegressor(optimizer=None)),
              ("SVR", SVR()),
              ("forest, n_jobs=4", RandomForestRegressor(n_estimators=100, n_jobs=4, random_state=0)),
              ("KNN", KNeighborsRegressor()),
              ("Ridge", Ridge())]
    print("\nfirst curve of x1 on 6,000 x 20 (s: best of two; all: in predictions of all 6,000 rows; "
          "MB: traced peak; rows: averaged in each run)")
    results = {}
    for label, estimator in models:
        results[label] = curves(label, data, estimator, old, 2 if label in KERNEL else 3)
    print("\nrobustness test of x0, x1, x2 (50 noisy copies of the 1,200 test rows)")
    robust = {label: robustness(label, results[label][0], before_stacking) for label, _ in models}
    print("\npermutation importance on the 1,200 test rows (5 repeats; numbers equal scikit-learn's unless said)")
    imp = {label: importance(label, results[label][0], old)
           for label, _ in models if label not in ("GaussianProcess", "SVR")}
    print()
    knn = neighbours_sizes()
    print("\n" + load_line())
    print("resident peak of the process: %.0f MB" % (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024))

    checks = []
    for label in ("KernelRidge rbf", "GaussianProcess"):
        figures = results[label][1]
        s, a = figures["sklearn"], figures["after"]
        checks.append((f"{label}: first curve {a[0] / s[0]:.2f} x the time and {a[1] / s[1]:.2f} x the memory "
                       f"of scikit-learn's partial dependence (within {GOALS['kernel_time']:g} and "
                       f"{GOALS['kernel_memory']:g})",
                       a[0] <= GOALS["kernel_time"] * s[0] and a[1] <= GOALS["kernel_memory"] * s[1]))
        r = robust[label]
        checks.append((f"{label}: robustness test {r['after'][1] / r['one'][1]:.1f} x the memory of one "
                       f"prediction of the test rows (within {GOALS['robust_memory']:g})",
                       r["after"][1] <= GOALS["robust_memory"] * r["one"][1]))
        checks.append((f"{label}: the same rows averaged in every run ({set(a[2])})", len(set(a[2])) == 1))
    svr_seconds, _, svr_counts = results["SVR"][1]["after"]
    svr_unit = results["SVR"][2]
    checks.append((f"SVR: first curve within {GOALS['svr']:g} predictions of all rows "
                   f"({svr_seconds / svr_unit:.1f})", svr_seconds <= GOALS["svr"] * svr_unit))
    for label in ("forest, n_jobs=4", "KNN", "Ridge"):
        figures = results[label][1]
        checks.append((f"{label}: all rows kept ({set(figures['after'][2])})",
                       set(figures["after"][2]) == {rows}))
        s, a = figures["sklearn"], figures["after"]
        checks.append((f"{label}: first curve {a[0]:.2f} s against scikit-learn's {s[0]:.2f} s",
                       a[0] <= s[0]))
        f, same = imp[label]
        checks.append((f"{label}: permutation importance {f['after'][0]:.2f} s against scikit-learn's "
                       f"{f['sklearn'][0]:.2f} s, the same numbers", f["after"][0] <= f["sklearn"][0] and same))
    print()
    return report(checks)


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
