"""Memory and time of fitting GAMI-Net on many rows, and on wide tables.

    PYTHONPATH=. .venv/bin/python benchmarks/bench_gaminet_memory.py [rows ...]
    PYTHONPATH=. .venv/bin/python benchmarks/bench_gaminet_memory.py wide [--before REVISION]

Without arguments both parts run.

Many rows
---------

For each task (regression, two classes) and each row count (40000 and
160000 unless given) a fresh process generates 9 features (6 continuous,
3 categorical codes of 5, 7 and 8 levels) and a target with main effects
and interactions, then, with the training page's initial settings (10
interactions, subnets [20] and [20, 20], the categorical features
declared):

- fits the model and times the fit (untraced), with the number of passes
  of the classifier's iterative solver over the rows (which depends on
  the data) and the time per pass;
- the growth of the peak resident size (``ru_maxrss``) over that fit;
- fits it again under ``tracemalloc`` (numpy's allocations are traced):
  the peak of the memory allocated beyond the data;
- likewise the peak of predicting all rows.

Goals: at 160000 rows at most 300 MB beyond the data, and at most 1.5 times
the figure at 40000 rows; the fit time about proportional to the rows
(seconds per 10000 rows printed).

Wide tables
-----------
The model as it was before its wide-table mends (the module at git
revision ``BEFORE``, or ``--before``, loaded next to the current one) and
the current model fit, each in a fresh process, at the training page's
initial settings:

- 120 rows x 400 features (360 continuous, 40 categorical codes of 4
  levels), regression and two classes, before and after; goal after: at
  most 300 MB beyond the data, where before the normal equations, the
  penalty and the candidate pairs grew with the square of the features;
- 1000 rows x 10 features, the cheap common case, before and after (the
  best of seven fits): it must not get slower;
- 83 rows x 2308 continuous features (the shape of a gene table), after
  only (before it took more memory than the machine has): it must fit.

For the cases measured both ways the selected pairs and the largest
difference of the outputs are printed: the same pairs, and equal outputs
(to rounding where a wide stage is now solved in the space of the rows).
"""

import json
import os
import resource
import subprocess
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from goals import traced_peak  # noqa: E402

MB = 2.0 ** 20
TASKS = ("Regression", "Classification")
# the last revision of the model before its pair screening went by blocks
BEFORE = "38c27fef536c6e4485f11a00244f2eb3ada7fd69"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def make_data(task, rows, seed=0):
    rng = np.random.default_rng(seed)
    x = np.column_stack([rng.normal(size=(rows, 6)),
                         rng.integers(0, [5, 7, 8], size=(rows, 3)).astype(float)])
    eta = (np.sin(2 * x[:, 0]) + x[:, 1] ** 2 / 2 + x[:, 2] * x[:, 3] + 0.3 * x[:, 6]
           - 0.2 * (x[:, 7] == 3) + 0.5 * x[:, 4] * (x[:, 8] > 4))
    if task == "Regression":
        return x, eta + rng.normal(scale=0.5, size=rows)
    return x, (eta + rng.logistic(size=rows) > np.median(eta)).astype(int)


def measure(task, rows):
    """One task and row count, in this process; returns the figures."""
    from vantrel.workflow.models import GAMINetClassifier, GAMINetRegressor, gaminet
    passes = [0]
    solver = gaminet.minimize

    def counted(*args, **kwargs):
        result = solver(*args, **kwargs)
        passes[0] += result.nfev
        return result

    gaminet.minimize = counted
    cls = GAMINetRegressor if task == "Regression" else GAMINetClassifier
    settings = {"interact_num": 10, "subnet_size_main_effect": [20], "subnet_size_interaction": [20, 20],
                "categorical_features": [6, 7, 8]}
    x, y = make_data(task, rows)
    rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.perf_counter()
    model = cls(**settings).fit(x, y)
    seconds = time.perf_counter() - start
    gaminet.minimize = solver
    rss = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - rss) / 1024.0
    fit_peak = traced_peak(lambda: cls(**settings).fit(x, y))
    predict_peak = traced_peak(lambda: model.predict(x))
    return {"seconds": seconds, "passes": passes[0], "rss": rss, "fit_peak": fit_peak, "predict_peak": predict_peak}


def main(sizes):
    print("GAMI-Net, 9 features; memory beyond the data in MB")
    print("%-15s %7s %7s %10s %7s %8s %12s %13s %13s" % ("task", "rows", "fit s", "s/10k rows", "passes",
                                                         "ms/pass", "fit peak MB", "predict peak", "maxrss growth"))
    ok = True
    for task in TASKS:
        figures = {}
        for rows in sizes:
            run = subprocess.run([sys.executable, __file__, "--one", task, str(rows)], check=True,
                                 capture_output=True, text=True)
            f = figures[rows] = json.loads(run.stdout)
            per_pass = "%8.1f" % (1e3 * f["seconds"] / f["passes"]) if f["passes"] else "%8s" % "-"
            print("%-15s %7d %7.2f %10.2f %7d %s %12.1f %13.1f %13.1f" % (
                task, rows, f["seconds"], f["seconds"] / rows * 1e4, f["passes"], per_pass, f["fit_peak"],
                f["predict_peak"], f["rss"]))
        small, large = figures[min(sizes)], figures[max(sizes)]
        if len(figures) > 1:
            ratio = large["fit_peak"] / small["fit_peak"]
            time_ratio = large["seconds"] / small["seconds"]
            goal = large["fit_peak"] <= 300 and ratio <= 1.5
            ok &= goal
            print("  %s: fit peak at %d rows %.1f MB, %.2f times the figure at %d rows (goal: at most 300 MB "
                  "and 1.5 times): %s; fit time %.2f times for %.1f times the rows"
                  % (task, max(sizes), large["fit_peak"], ratio, min(sizes), "met" if goal else "MISSED",
                     time_ratio, max(sizes) / min(sizes)))
    return ok


def make_wide(task, rows, cols, categorical, seed=0):
    """``cols`` features, the last ``categorical`` of them codes of 4 levels;
    a target with main effects and interactions of the first few."""
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, cols))
    x[:, cols - categorical:] = rng.integers(0, 4, size=(rows, categorical))
    eta = np.sin(2 * x[:, 0]) + x[:, 1] ** 2 / 2 + x[:, 2] * x[:, 3] + 0.5 * x[:, 4] * x[:, 5]
    if categorical:
        eta += 0.4 * (x[:, -1] == 2) + 0.3 * x[:, 6] * x[:, -1]
    if task == "Regression":
        return x, eta + rng.normal(scale=0.5, size=rows)
    return x, (eta + rng.logistic(size=rows) > np.median(eta)).astype(int)


def before_module(revision):
    """The model module at ``revision``, imported beside the current one."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from other_build import load_source

    return load_source(revision, "vantrel/workflow/models/gaminet.py",
                       "vantrel.workflow.models._gaminet_before", cwd=ROOT)


WIDE = [  # (task, rows, features, categorical, repeats, before too)
    ("Regression", 120, 400, 40, 1, True),
    ("Classification", 120, 400, 40, 1, True),
    ("Regression", 1000, 10, 2, 7, True),
    ("Classification", 1000, 10, 2, 7, True),
    ("Regression", 83, 2308, 0, 1, False),
    ("Classification", 83, 2308, 0, 1, False),
]


def measure_wide(version, revision, task, rows, cols, categorical, repeats):
    """One fit of the ``version`` ("before" or "after") model, in this
    process; returns the figures and the fitted pairs and outputs."""
    if version == "before":
        module = before_module(revision)
    else:
        from vantrel.workflow.models import gaminet as module
    cls = module.GAMINetRegressor if task == "Regression" else module.GAMINetClassifier
    settings = {"interact_num": 10, "subnet_size_main_effect": [20], "subnet_size_interaction": [20, 20],
                "categorical_features": list(range(cols - categorical, cols))}
    x, y = make_wide(task, rows, cols, categorical)
    rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        model = cls(**settings).fit(x, y)
        times.append(time.perf_counter() - start)
    rss = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - rss) / 1024.0
    fit_peak = traced_peak(lambda: cls(**settings).fit(x, y))
    output = model.predict(x) if task == "Regression" else model.decision_function(x)
    return {"seconds": min(times), "fit_peak": fit_peak, "rss": rss, "pairs": model.interactions_,
            "output": output.tolist()}


def main_wide(revision):
    print("GAMI-Net on wide tables, before (revision %s) and after; memory beyond the data in MB" % revision[:10])
    print("%-15s %11s %7s %9s %12s %13s" % ("task", "rows x cols", "model", "fit s", "fit peak MB",
                                             "maxrss growth"))
    ok = True
    for task, rows, cols, categorical, repeats, both in WIDE:
        figures = {}
        for version in (("before", "after") if both else ("after",)):
            run = subprocess.run([sys.executable, __file__, "--wide-one", version, revision, task, str(rows),
                                  str(cols), str(categorical), str(repeats)], capture_output=True, text=True)
            shape = "%d x %d" % (rows, cols)
            if run.returncode:
                ok = False
                last = (run.stderr.strip().splitlines() or ["exit status %d" % run.returncode])[-1]
                print("%-15s %11s %7s  FAILED: %s" % (task, shape, version, last))
                continue
            f = figures[version] = json.loads(run.stdout)
            print("%-15s %11s %7s %9.2f %12.1f %13.1f" % (task, shape, version, f["seconds"], f["fit_peak"],
                                                          f["rss"]))
        if "after" not in figures:
            continue
        after = figures["after"]
        if "before" in figures:
            before = figures["before"]
            same = [tuple(p) for p in before["pairs"]] == [tuple(p) for p in after["pairs"]]
            diff = np.max(np.abs(np.subtract(before["output"], after["output"])))
            print("  pairs %s; largest output difference %.3g; fit time %.2f times, peak %.2f times before"
                  % ("the same" if same else "DIFFERENT", diff, after["seconds"] / before["seconds"],
                     after["fit_peak"] / max(before["fit_peak"], 1e-9)))
        if cols >= 400 and rows == 120:
            goal = after["fit_peak"] <= 300
            ok &= goal
            print("  goal at %d x %d: at most 300 MB beyond the data: %.1f MB, %s"
                  % (rows, cols, after["fit_peak"], "met" if goal else "MISSED"))
    return ok


if __name__ == "__main__":
    if sys.argv[1:2] == ["--one"]:
        print(json.dumps(measure(sys.argv[2], int(sys.argv[3]))))
    elif sys.argv[1:2] == ["--wide-one"]:
        version, revision, task = sys.argv[2:5]
        print(json.dumps(measure_wide(version, revision, task, *[int(a) for a in sys.argv[5:9]])))
    elif sys.argv[1:2] == ["wide"]:
        main_wide(sys.argv[3] if sys.argv[2:3] == ["--before"] else BEFORE)
    elif sys.argv[1:]:
        main([int(a) for a in sys.argv[1:]])
    else:
        main([40000, 160000])
        print()
        main_wide(BEFORE)
