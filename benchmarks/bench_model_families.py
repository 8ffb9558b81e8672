"""How well the three model families (EBM, GAMI-Net, ReLU-DNN) predict, next
to scikit-learn baselines, on the diabetes (regression) and breast-cancer
(two classes) data sets.

    PYTHONPATH=. .venv/bin/python benchmarks/bench_model_families.py [seeds]

Each data set is prepared as the data dashboard prepares it by default
(min-max scaling, 20% test rows) for the split seeds 0, 1, 2 (or the seeds
given, e.g. ``0-9``). The families are trained through the experiment's
own steps with the training page's initial settings ([40, 40] layers for
ReLU-DNN); the baselines are fitted on the same training rows:

- ``LinearRegression`` / ``LogisticRegression`` (max_iter 5000);
- ``MLPRegressor`` / ``MLPClassifier`` with the same (40, 40) layers, early
  stopping and max_iter 2000 (so that it stops on its own validation
  score, not on the iteration cap), random_state 0.

Prints per model the mean over the splits of the test MSE and R2
(diabetes), the test accuracy and AUC (breast cancer), the value of each
split and the mean fit time. The goal: ReLU-DNN's mean test MSE on
diabetes no worse than the MLP's, and its breast-cancer accuracy and AUC
at the MLP's level or better.
"""

import sys
import time
import warnings
from collections import OrderedDict

import numpy as np
from sklearn.exceptions import ConvergenceWarning
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.metrics import accuracy_score, mean_squared_error, r2_score, roc_auc_score
from sklearn.neural_network import MLPClassifier, MLPRegressor

from vantrel.workflow import DataSet, Experiment

FAMILIES = OrderedDict([("ebm", "EBM"), ("gaminet", "GAMI-Net"), ("reludnn", "ReLU-DNN")])
TASKS = OrderedDict([("diabetes", "Regression"), ("breast_cancer", "Classification")])


def prepared(name, task, seed):
    data = DataSet.load(name)
    if task == "Classification":
        data.set_meta_info("target", "categorical")
    data.data_prepare(target_feature="target", task_type=task)
    data.preprocessing(normalize_strategy="minmax")
    data.prepare_splits(test_ratio=0.2, cv_fold=5, random_state=seed)
    return data


def baselines(task):
    if task == "Regression":
        return OrderedDict([
            ("LinearRegression", LinearRegression()),
            ("MLPRegressor", MLPRegressor(hidden_layer_sizes=(40, 40), early_stopping=True, max_iter=2000,
                                          random_state=0)),
        ])
    return OrderedDict([
        ("LogisticRegression", LogisticRegression(max_iter=5000)),
        ("MLPClassifier", MLPClassifier(hidden_layer_sizes=(40, 40), early_stopping=True, max_iter=2000,
                                        random_state=0)),
    ])


def scores(task, model, x, y):
    if task == "Regression":
        pred = model.predict(x)
        return mean_squared_error(y, pred), r2_score(y, pred)
    return accuracy_score(y, model.predict(x)), roc_auc_score(y, model.predict_proba(x)[:, 1])


def fitted_models(data, task):
    """Model name -> (fitted estimator, fit seconds) for one split."""
    out = OrderedDict()
    exp = Experiment(data)
    exp.model_config_setting()
    for key, entry in exp.model_prepare().items():
        name = FAMILIES[key]
        exp.custom_model_dict[name] = entry
        start = time.perf_counter()
        exp.singlerun(name)
        out[name] = (exp.custom_model_dict[name]["pipeline"].estimator, time.perf_counter() - start)
    for name, model in baselines(task).items():
        start = time.perf_counter()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ConvergenceWarning)
            model.fit(data.train_x, data.train_y)
        out[name] = (model, time.perf_counter() - start)
    return out


def main(seeds=(0, 1, 2)):
    for dataset, task in TASKS.items():
        table = OrderedDict()
        for seed in seeds:
            data = prepared(dataset, task, seed)
            for name, (model, spent) in fitted_models(data, task).items():
                table.setdefault(name, []).append(scores(task, model, data.test_x, data.test_y) + (spent,))
        first, second = ("MSE", "R2") if task == "Regression" else ("accuracy", "AUC")
        print("%s, split seeds %s: test %s and %s, mean over the splits (each split), fit seconds"
              % (dataset, ",".join(str(s) for s in seeds), first, second))
        for name, rows in table.items():
            rows = np.array(rows)
            mean = rows.mean(axis=0)
            if task == "Regression":
                text = "%-18s MSE %7.1f  R2 %6.3f   (%s)" % (
                    name, mean[0], mean[1], ", ".join("%.0f" % v for v in rows[:, 0]))
            else:
                text = "%-18s acc %6.4f  AUC %6.4f   (%s)" % (
                    name, mean[0], mean[1], ", ".join("%.4f/%.4f" % (a, b) for a, b in rows[:, :2]))
            print("  %s  %6.2f s" % (text, mean[2]))
        print()


def _seeds(text):
    if "-" in text:
        lo, hi = text.split("-")
        return tuple(range(int(lo), int(hi) + 1))
    return tuple(int(s) for s in text.split(","))


if __name__ == "__main__":
    main(*([_seeds(sys.argv[1])] if len(sys.argv) > 1 else []))
