"""How long the first SHAP explanation of a process takes, and the second.

    PYTHONPATH=. .venv/bin/python benchmarks/bench_shap_first_explanation.py [runs]

shap compiles its routines with numba the first time a process uses them
and keeps nothing on disk, so every new interpreter (a new notebook kernel)
pays for it once. Each run is a fresh interpreter that prepares one of
scikit-learn's tables (breast cancer with a forest, diabetes with gradient
boosting), registers the model and draws the waterfall of row 0 through
`Experiment.local_explain`, then that of row 1 in the same process;
`import shap` is timed on its own first. The load average is read before
and after the runs: the compilation is plain CPU work, so it stretches on a
busy machine.
"""

import json
import os
import subprocess
import sys
import time

ONE_RUN = r"""
import json, time, warnings
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
from sklearn.datasets import load_breast_cancer, load_diabetes
from sklearn.ensemble import GradientBoostingRegressor, RandomForestClassifier
from vantrel.workflow import DataSet, Experiment

warnings.simplefilter("ignore")
CASE = %r
if CASE == "classifier":
    data = DataSet(load_breast_cancer(as_frame=True).frame, name="breast_cancer")
    data.data_prepare(target_feature="target", task_type="Classification")
else:
    data = DataSet(load_diabetes(as_frame=True).frame, name="diabetes")
    data.data_prepare(target_feature="target", task_type="Regression")
data.preprocessing(normalize_strategy="minmax")
data.prepare_splits(test_ratio=0.2, cv_fold=5, random_state=0)
if CASE == "classifier":
    model = RandomForestClassifier(n_estimators=50, random_state=0).fit(data.train_x, data.train_y)
else:
    model = GradientBoostingRegressor(random_state=0).fit(data.train_x, data.train_y)
experiment = Experiment(data)
experiment.register_model(model, name="forest")
times = {}
start = time.perf_counter()
import shap
times["import shap"] = time.perf_counter() - start
for label, row in (("first explanation", 0), ("second explanation", 1)):
    start = time.perf_counter()
    experiment.local_explain("forest", method="SHAP", sample_index=row)
    times[label] = time.perf_counter() - start
    plt.close("all")
print(json.dumps(times))
"""

LABELS = ("import shap", "first explanation", "second explanation")
CASES = {"classifier": "breast cancer (569 x 30), forest of 50 trees",
         "regressor": "diabetes (442 x 10), gradient boosting of 100 trees"}


def main(runs=3):
    env = dict(os.environ, MPLBACKEND="Agg")
    load_before = os.getloadavg()
    results = {case: [] for case in CASES}
    for _ in range(runs):
        for case in CASES:
            start = time.perf_counter()
            out = subprocess.run([sys.executable, "-c", ONE_RUN % case], env=env, check=True,
                                 capture_output=True, text=True)
            wall = time.perf_counter() - start
            times = json.loads(out.stdout.strip().splitlines()[-1])
            times["whole interpreter"] = wall
            results[case].append(times)
            print("%s run %d: %s" % (case, len(results[case]), ", ".join("%s %.1f s" % kv for kv in times.items())),
                  flush=True)
    load_after = os.getloadavg()
    print("load average (1, 5, 15 min) before %.1f %.1f %.1f, after %.1f %.1f %.1f on %d cores"
          % (*load_before, *load_after, os.cpu_count()))
    for case, about in CASES.items():
        print("\n%s: %s, %d fresh interpreters" % (case, about, runs))
        print("%-20s %8s %8s %8s" % ("seconds", "best", "median", "worst"))
        for label in LABELS + ("whole interpreter",):
            values = sorted(r[label] for r in results[case])
            print("%-20s %8.1f %8.1f %8.1f" % (label, values[0], values[len(values) // 2], values[-1]))


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 3)
