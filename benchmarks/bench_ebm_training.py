"""EBM training from the model dashboard's training page: its outer bags in
worker processes side by side, against one after another (``n_jobs=1``).

    .venv/bin/python benchmarks/bench_ebm_training.py [rows ...] [--busy] [--small]

For each row count (default 12000 and 20000) the EBM of the page's initial
settings (8 outer bags, 10 interactions, 256 bins) is trained through the
experiment's own steps (``model_config_setting``, ``model_prepare``,
``singlerun``) on a generated regression table of 10 features, three of
them categorical, 80% of the rows training: once as the page builds it
(its ``n_jobs``), once with ``n_jobs=1``, then as the page builds it again.
The page's first run goes first, so its time includes starting the worker
processes; the second reuses them. Prints the machine's core
count, the load average, both wall-clock times and their ratio; the goal
is a ratio of at most 0.5.

``--busy`` keeps every core busy with spinning processes while both run:
the bags in processes must still finish, and well before one process alone.

``--small`` instead times the bags in fresh processes (worker start-up
included) and in one process on small tables, each in a new interpreter,
to find the row count below which the page keeps one process.
"""

import multiprocessing
import os
import subprocess
import sys
import time

import numpy as np
import pandas as pd


def make_frame(rows, features=10, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.uniform(-1, 1, size=(rows, features))
    y = (np.sin(2 * x[:, 0]) + x[:, 1] ** 2 + x[:, 2] * x[:, 3] + 0.5 * x[:, 4]
         + 0.1 * rng.normal(size=rows))
    frame = pd.DataFrame(x, columns=["f%d" % j for j in range(features)])
    for j in range(features - 3, features):
        frame["f%d" % j] = np.floor((x[:, j] + 1) * 2.5).astype(int).astype(str)
    y += frame["f%d" % (features - 1)].astype(int) * 0.3
    frame["target"] = y
    return frame


def page_entry(rows):
    """The EBM entry the training page prepares, and its experiment."""
    from vantrel.workflow import DataSet, Experiment

    ds = DataSet(make_frame(rows), name="bench")
    for j in range(7, 10):
        ds.set_meta_info("f%d" % j, "categorical")
    ds.data_prepare(target_feature="target", task_type="Regression")
    ds.prepare_splits(test_ratio=0.2, cv_fold=5, random_state=0)
    exp = Experiment(ds)
    exp.model_config_setting()
    exp.model_list = ["ebm"]
    return exp, exp.model_prepare()["ebm"]


def train(exp, entry, name):
    exp.custom_model_dict[name] = entry
    start = time.perf_counter()
    exp.singlerun(name)
    return time.perf_counter() - start


def spin():
    while True:
        pass


def compare(rows):
    exp, entry = page_entry(rows)
    page_jobs = entry["pipeline"].estimator.n_jobs
    page = train(exp, entry, "page")
    _, serial_entry = page_entry(rows)
    serial_entry["pipeline"].estimator.set_params(n_jobs=1)
    serial = train(exp, serial_entry, "serial")
    _, again_entry = page_entry(rows)
    again = train(exp, again_entry, "again")
    same = np.allclose(exp.custom_model_dict["page"]["pipeline"].estimator.predict(exp.data.x),
                       exp.custom_model_dict["serial"]["pipeline"].estimator.predict(exp.data.x))
    print("%6d rows (%5d training)  page n_jobs=%d: %6.2f s (again, workers started: %6.2f s)   "
          "n_jobs=1: %6.2f s   ratio %.2f   same model: %s"
          % (rows, exp.data.train_idx.size, page_jobs, page, again, serial, page / serial, same), flush=True)


def small(rows_list):
    """Each fit in a new interpreter: worker start-up is paid as on a first run."""
    code = ("import sys, time; sys.path.insert(0, %r); import bench_ebm_training as b; "
            "exp, e = b.page_entry(int(sys.argv[1])); e['pipeline'].estimator.set_params(n_jobs=int(sys.argv[2])); "
            "print('%%.2f' %% b.train(exp, e, 'm'))" % os.path.dirname(os.path.abspath(__file__)))
    from vantrel.workflow.training import ebm_jobs

    jobs = ebm_jobs(8, 10 ** 9)
    print("fresh interpreter per fit; %d worker processes against 1" % jobs)
    for rows in rows_list:
        times = {}
        for n in (jobs, 1, jobs, 1):
            out = subprocess.run([sys.executable, "-c", code, str(rows), str(n)], capture_output=True, text=True,
                                 check=True, env=dict(os.environ, PYTHONPATH=os.getcwd()))
            times.setdefault(n, []).append(float(out.stdout.split()[-1]))
        print("%6d rows (%5d training)  %d processes: %s s   1 process: %s s"
              % (rows, int(rows * 0.8), jobs, " / ".join("%.2f" % t for t in times[jobs]),
                 " / ".join("%.2f" % t for t in times[1])), flush=True)


def main(argv):
    from joblib import cpu_count

    busy = "--busy" in argv
    rows_list = [int(a) for a in argv if not a.startswith("--")]
    print("cores: %d (os.cpu_count), %d usable (joblib.cpu_count); load average %.1f %.1f %.1f"
          % ((os.cpu_count(), cpu_count()) + os.getloadavg()))
    if "--small" in argv:
        small(rows_list or [50, 200, 500, 1000, 2000])
        return
    spinners = []
    if busy:
        spinners = [multiprocessing.Process(target=spin, daemon=True) for _ in range(os.cpu_count())]
        for p in spinners:
            p.start()
        print("%d spinning processes keep every core busy" % len(spinners))
    try:
        for rows in rows_list or [12000, 20000]:
            compare(rows)
    finally:
        for p in spinners:
            p.terminate()
            p.join()


if __name__ == "__main__":
    main(sys.argv[1:])
