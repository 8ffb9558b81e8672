"""Memory and time of fitting GAMI-Net on many rows.

    PYTHONPATH=. .venv/bin/python benchmarks/bench_gaminet_memory.py [rows ...]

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
"""

import json
import resource
import subprocess
import sys
import time
import tracemalloc

import numpy as np

MB = 2.0 ** 20
TASKS = ("Regression", "Classification")


def make_data(task, rows, seed=0):
    rng = np.random.default_rng(seed)
    x = np.column_stack([rng.normal(size=(rows, 6)),
                         rng.integers(0, [5, 7, 8], size=(rows, 3)).astype(float)])
    eta = (np.sin(2 * x[:, 0]) + x[:, 1] ** 2 / 2 + x[:, 2] * x[:, 3] + 0.3 * x[:, 6]
           - 0.2 * (x[:, 7] == 3) + 0.5 * x[:, 4] * (x[:, 8] > 4))
    if task == "Regression":
        return x, eta + rng.normal(scale=0.5, size=rows)
    return x, (eta + rng.logistic(size=rows) > np.median(eta)).astype(int)


def traced_peak(fn):
    tracemalloc.start()
    tracemalloc.reset_peak()
    base = tracemalloc.get_traced_memory()[0]
    fn()
    peak = tracemalloc.get_traced_memory()[1] - base
    tracemalloc.stop()
    return peak / MB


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


if __name__ == "__main__":
    if sys.argv[1:2] == ["--one"]:
        print(json.dumps(measure(sys.argv[2], int(sys.argv[3]))))
    else:
        main([int(a) for a in sys.argv[1:]] or [40000, 160000])
