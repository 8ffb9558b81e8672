"""Training run of the three model families (EBM, GAMI-Net, ReLU-DNN) on
10^4 generated rows, through the experiment's own training steps, with the
leaderboard and one interpretation per model.

    .venv/bin/python benchmarks/bench_training.py [rows] [features]

Prints, per model, the wall-clock and process CPU seconds of training
(``singlerun``), of scoring (``get_leaderboard``) and of preparing the
interpretation (``interpret_single``), then the leaderboard. The EBM runs
with the model dashboard's initial settings (8 outer bags, 10 interactions,
one process); GAMI-Net and ReLU-DNN too (10 interactions; [40, 40] layers,
at most 1000 epochs with early stopping).
"""

import sys
import time

import numpy as np
import pandas as pd

from vantrel.workflow import DataSet, Experiment


def make_data(rows, features, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.uniform(-1, 1, size=(rows, features))
    y = (np.sin(2 * x[:, 0]) + x[:, 1] ** 2 + x[:, 2] * x[:, 3] + 0.5 * x[:, 4]
         + 0.1 * rng.normal(size=rows))
    frame = pd.DataFrame(x, columns=["f%d" % j for j in range(features)])
    frame["target"] = y
    return frame


def timed(fn, *args, **kwargs):
    wall, cpu = time.perf_counter(), time.process_time()
    out = fn(*args, **kwargs)
    return out, time.perf_counter() - wall, time.process_time() - cpu


def main(rows=10_000, features=10):
    ds = DataSet(make_data(rows, features), name="bench")
    ds.data_prepare(target_feature="target", task_type="Regression")
    ds.prepare_splits(test_ratio=0.2, cv_fold=5, random_state=0)
    exp = Experiment(ds)
    exp.model_config_setting()
    for key, entry in exp.model_prepare().items():
        exp.custom_model_dict[key] = entry
    print("%d rows x %d features (training split %d rows)" % (rows, features, ds.train_idx.size))
    print("%-8s %14s %14s %14s" % ("model", "train s", "score s", "interpret s"))
    for key in list(exp.custom_model_dict):
        _, train_wall, train_cpu = timed(exp.singlerun, key)
        _, score_wall, _ = timed(exp.get_leaderboard, "MSE")
        exp.register_model(exp.custom_model_dict[key]["pipeline"], name=key)
        _, inter_wall, _ = timed(exp.interpret_single, key)
        print("%-8s %6.2f (%5.2f) %14.2f %14.2f" % (key, train_wall, train_cpu, score_wall, inter_wall))
    print(exp.get_leaderboard("R2").to_string())


if __name__ == "__main__":
    args = [int(a) for a in sys.argv[1:3]]
    main(*args)
