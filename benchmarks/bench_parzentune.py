"""What Parzentune adds to each evaluation of a search, over hyperopt's own
fmin loop on the same space, budget and seed with a trivial objective.

    .venv/bin/python benchmarks/bench_parzentune.py [evaluations] [repeats]

Parzentune must add under 10% per evaluation.  Times are the process's CPU
time, so that other work on a shared machine does not count.  A third line
times the same search written in plain Python around fmin (decoding each
point, rebuilding the pandas log after each evaluation), which separates the
cost of the log itself from the cost of the native layer.
"""

import gc
import statistics
import sys
import time

import numpy as np
import pandas as pd
from hyperopt import Trials, fmin, hp, tpe

from vantrel.automl.parzentune import Parzentune

CONFIG = {
    "learning_rate": {"Type": "continuous", "Range": [0.01, 0.3], "Wrapper": float},
    "max_depth": {"Type": "integer", "Mapping": [2, 3, 4, 5, 6, 7, 8]},
    "criterion": {"Type": "categorical", "Mapping": ["gini", "entropy", "log_loss"]},
}


def bare_space():
    return [hp.uniform("learning_rate", 0.01, 0.3), hp.quniform("max_depth", 0, 6, 1),
            hp.randint("criterion", 3)]


def trivial_score(params):
    return -params["learning_rate"] - params["max_depth"] / 10, 0.0


def bare_loss(point):
    return point[0] + point[1] / 10


def time_bare(evaluations):
    started = time.process_time()
    fmin(bare_loss, space=bare_space(), algo=tpe.suggest, max_evals=evaluations, trials=Trials(),
         show_progressbar=False, rstate=np.random.default_rng(0))
    return time.process_time() - started


def time_python_search(evaluations):
    names = list(CONFIG)
    logs = [pd.DataFrame()]

    def objective(point):
        record = {
            "learning_rate": CONFIG["learning_rate"]["Wrapper"](float(point[0])),
            "max_depth": int(CONFIG["max_depth"]["Mapping"][int(point[1])]),
            "criterion": CONFIG["criterion"]["Mapping"][point[2]],
        }
        score, time_cost = trivial_score(record)
        record["Score"], record["Time"] = score, time_cost
        logs[0] = pd.concat([logs[0], pd.DataFrame([record])], ignore_index=True)
        return {"loss": -score, "para": record, "status": "ok"}

    np.random.seed(0)
    started = time.process_time()
    fmin(objective, space=bare_space(), algo=tpe.suggest, max_evals=evaluations, trials=Trials(),
         show_progressbar=False, rstate=np.random.default_rng(0))
    assert len(logs[0]) == evaluations and list(logs[0].columns) == names + ["Score", "Time"]
    return time.process_time() - started


def time_parzentune(evaluations):
    tuner = Parzentune(CONFIG, max_runs=evaluations, random_state=0)
    started = time.process_time()
    tuner.fmax(trivial_score)
    return time.process_time() - started


def main(evaluations=200, repeats=7):
    time_bare(20), time_python_search(20), time_parzentune(20)  # warm imports and caches
    runs = {"bare": [], "python": [], "ours": []}
    for _ in range(repeats):
        for key, timer in (("bare", time_bare), ("python", time_python_search), ("ours", time_parzentune)):
            gc.collect()
            runs[key].append(timer(evaluations))
    print(f"{evaluations} evaluations, {repeats} runs each: best and median CPU seconds")
    labels = {"bare": "hyperopt fmin, trivial objective   ",
              "python": "same search in Python, pandas log  ",
              "ours": "Parzentune.fmax, same objective    "}
    base_best, base_median = min(runs["bare"]), statistics.median(runs["bare"])
    added = {}
    for key, label in labels.items():
        best, median = min(runs[key]), statistics.median(runs[key])
        added[key] = ((best - base_best) / base_best, (median - base_median) / base_median)
        line = f"  {label}: {best:.3f}, {median:.3f} s  ({1000 * median / evaluations:.2f} ms per evaluation)"
        if key != "bare":
            line += (f"  added {1000 * (median - base_median) / evaluations:.3f} ms per evaluation"
                     f" ({100 * added[key][0]:+.1f}% best, {100 * added[key][1]:+.1f}% median)")
        print(line)
    return added


if __name__ == "__main__":
    args = [int(a) for a in sys.argv[1:]]
    main(*args)
