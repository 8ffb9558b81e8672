"""What Parzentune adds to each evaluation of a search, over hyperopt's own
fmin loop on the same space, budget and seed with a trivial objective.

    PYTHONPATH=. .venv/bin/python benchmarks/bench_parzentune.py [evaluations] [repeats]

Parzentune must add under 10% per evaluation.  Times are the process's CPU
time, so that other work on a shared machine does not count.
"""

import gc
import statistics
import sys
import time

import numpy as np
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


def time_parzentune(evaluations):
    tuner = Parzentune(CONFIG, max_runs=evaluations, random_state=0)
    started = time.process_time()
    tuner.fmax(trivial_score)
    return time.process_time() - started


def main(evaluations=200, repeats=7):
    time_bare(20), time_parzentune(20)  # warm imports and caches
    bare, ours = [], []
    for _ in range(repeats):
        gc.collect()
        bare.append(time_bare(evaluations))
        gc.collect()
        ours.append(time_parzentune(evaluations))
    print(f"{evaluations} evaluations, {repeats} runs each (best, median)")
    for label, runs in (("hyperopt fmin, trivial objective", bare), ("Parzentune.fmax, same objective ", ours)):
        best, median = min(runs), statistics.median(runs)
        print(f"  {label}: {best:.3f} s, {median:.3f} s  "
              f"({1000 * best / evaluations:.2f}, {1000 * median / evaluations:.2f} ms per evaluation)")
    added = [(min(ours) - min(bare)) / min(bare), (statistics.median(ours) - statistics.median(bare)) / statistics.median(bare)]
    per_eval = 1000 * (min(ours) - min(bare)) / evaluations
    print(f"  added per evaluation: {per_eval:.3f} ms  ({100 * added[0]:+.1f}% best, {100 * added[1]:+.1f}% median)")
    return added


if __name__ == "__main__":
    args = [int(a) for a in sys.argv[1:]]
    main(*args)
