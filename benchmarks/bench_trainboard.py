"""What the training page adds to a training run of the three model families,
over the experiment's own work, on 10^4 generated rows.

    .venv/bin/python benchmarks/bench_trainboard.py [rows] [repeats]

A run is one click of RUN: reading the forms, configuring, preparing,
filing, then `singlerun` and `get_leaderboard` per model, the tables, the
progress bar and the new registration row.  Every call on the experiment is
timed where it happens; the dashboard's own time is the click's wall time
less those calls.  The goal: own time under 5% of the run.  A kernel's
display machinery is stood in for by an IPython shell whose displays go
nowhere, so what is measured is the panel, not a terminal printing reprs.
"""

import statistics
import sys
import time
from collections import defaultdict

import ipywidgets as widgets
import numpy as np
import pandas as pd
from IPython.core.displaypub import DisplayPublisher
from IPython.core.interactiveshell import InteractiveShell

from vantrel.dashboard.trainboard import ModelTrainingPanel
from vantrel.workflow import DataSet, Experiment

KEYS = ["ebm", "gaminet", "reludnn"]
NAMES = {"ebm": "EBM", "gaminet": "GAMI-Net", "reludnn": "ReLU-DNN"}
SETTINGS = {
    "ebm": {"Outer_bags": 2, "n_interactions": 2},
    "gaminet": {"n_interactions": 2, "Max_epochs": "20, 20, 20", "Subnet1_size": "[20,]",
                "Subnet2_size": "[10,]", "Batch_size": 500},
    "reludnn": {"Layer_sizes": "[20, 20]", "Max_epochs": 20, "Early_stop_epochs": 5, "Batch_size": 500},
}


class _Silent(DisplayPublisher):
    def publish(self, *args, **kwargs):
        pass

    def clear_output(self, wait=False):
        pass


class TimedExperiment:
    """Forwards to a real experiment; wall time spent in each method."""

    def __init__(self, target):
        object.__setattr__(self, "_target", target)
        object.__setattr__(self, "spent", defaultdict(float))

    def __getattr__(self, name):
        value = getattr(self._target, name)
        if not callable(value) or isinstance(value, type):
            return value
        spent = self.spent

        def timed(*args, **kwargs):
            started = time.perf_counter()
            try:
                return value(*args, **kwargs)
            finally:
                spent[name] += time.perf_counter() - started

        return timed

    def __setattr__(self, name, value):
        setattr(self._target, name, value)


def generated_data(rows, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.uniform(-1, 1, size=(rows, 8))
    y = np.sin(2 * x[:, 0]) + x[:, 1] ** 2 + 0.5 * x[:, 2] * x[:, 3] + 0.1 * rng.normal(size=rows)
    frame = pd.DataFrame(x, columns=["x%d" % j for j in range(8)])
    frame["target"] = y
    data = DataSet(frame, name="generated")
    data.data_prepare(target_feature="target", task_type="Regression")
    data.preprocessing("minmax")
    data.prepare_splits(test_ratio=0.2, random_state=0)
    return data


def one_run(data):
    exp = TimedExperiment(Experiment(data))
    made = []
    widgets.Widget.on_widget_constructed(made.append)
    try:
        panel = ModelTrainingPanel("jupyter", exp, data, KEYS, NAMES)
        _, _, rows, config, names = panel.train_box_panel()
        panel.train_register_panel(rows, config, names)
    finally:
        widgets.Widget.on_widget_constructed(None)
    for key, values in SETTINGS.items():
        for row, value in values.items():
            config[key][row].value = value
    run = [w for w in made if isinstance(w, widgets.Button) and w.description == "RUN"][-1]
    exp.spent.clear()
    started = time.perf_counter()
    run.click()
    total = time.perf_counter() - started
    if len(panel.leaderboard_df) != 3:
        raise RuntimeError("the run did not rank three models")
    return total, dict(exp.spent)


def main(rows=10_000, repeats=3):
    shell = InteractiveShell.instance()
    shell.display_pub = _Silent(shell=shell)
    data = generated_data(rows)
    one_run(generated_data(500))  # warm imports
    totals, own, train, rank, setup = [], [], [], [], []
    for _ in range(repeats):
        total, spent = one_run(data)
        totals.append(total)
        train.append(spent.get("singlerun", 0.0))
        rank.append(spent.get("get_leaderboard", 0.0))
        setup.append(spent.get("model_config_setting", 0.0) + spent.get("model_prepare", 0.0))
        own.append(total - sum(spent.values()))
    med = statistics.median
    print(f"{rows} rows, three families, {repeats} runs: median wall seconds")
    print(f"  whole RUN click          : {med(totals):8.3f}")
    print(f"  singlerun (3 models)     : {med(train):8.3f}")
    print(f"  get_leaderboard (3 calls): {med(rank):8.3f}")
    print(f"  configure and prepare    : {med(setup):8.3f}")
    print(f"  dashboard's own time     : {med(own):8.3f}  ({100 * med(own) / med(totals):.2f}% of the run; goal < 5%)")
    return med(own) / med(totals)


if __name__ == "__main__":
    args = [int(a) for a in sys.argv[1:]]
    main(*args)
