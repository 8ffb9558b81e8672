"""Analyses beside other threads that run numpy: other analyses, or the
user's own work. Each case runs in an interpreter of its own, whose ending
by a signal (a crash in the interpreter's memory tracing, stopped while
another thread reported numpy's arrays to it) the test reads."""

import os
import subprocess
import sys
import textwrap

import pytest

COMMON = textwrap.dedent("""
    import threading

    import numpy as np
    import pandas as pd
    from sklearn.linear_model import Ridge
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler

    from vantrel.workflow import DataSet, Experiment

    def curves(seed, count):
        rng = np.random.default_rng(seed)
        x = rng.normal(size=(500, 8))
        frame = pd.DataFrame(x, columns=["x%d" % k for k in range(8)])
        frame["y"] = x @ rng.normal(size=8) + rng.normal(0, 0.3, 500)
        data = DataSet(frame)
        data.data_prepare(target_feature="y", task_type="Regression")
        data.prepare_splits(test_ratio=0.2, random_state=seed)
        experiment = Experiment(data)
        names = data.feature_names
        for k in range(count):
            model = make_pipeline(StandardScaler(), Ridge(alpha=1.0 + k)).fit(data.train_x, data.train_y)
            experiment.register_model(model, name="m%d" % k)
            result = experiment.meaneffect_explain("m%d" % k, names[k % len(names)])
            assert np.isfinite(result["average"]).all()
""")

CASES = {
    # three experiments of fresh pipelines, each drawing its curves in a thread
    "analyses in three threads": """
        errors = []
        def run(seed):
            try:
                curves(seed, 10)
            except BaseException as error:
                errors.append(error)
        threads = [threading.Thread(target=run, args=(seed,)) for seed in range(3)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert not errors, errors
    """,
    # one analysis, while two threads of the user's fit and predict pipelines
    "the user's threads beside an analysis": """
        stop = threading.Event()
        def own_work(seed):
            rng = np.random.default_rng(seed)
            while not stop.is_set():
                x = rng.normal(size=(200, 6))
                make_pipeline(StandardScaler(), Ridge()).fit(x, x.sum(axis=1)).predict(x)
        workers = [threading.Thread(target=own_work, args=(seed,)) for seed in range(2)]
        for worker in workers:
            worker.start()
        try:
            curves(7, 30)
        finally:
            stop.set()
            for worker in workers:
                worker.join()
    """,
}


@pytest.mark.parametrize("case", list(CASES), ids=list(CASES))
def test_analyses_beside_threads_running_numpy_keep_the_interpreter(case, tmp_path):
    code = COMMON + textwrap.dedent(CASES[case]) + "\nprint('done')\n"
    # run away from the checkout, on this interpreter's own path: "-c" puts
    # the working directory first, where the source tree's package may hold
    # no built modules
    env = dict(os.environ, MPLBACKEND="Agg", PYTHONFAULTHANDLER="1", PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, cwd=tmp_path,
                          timeout=600)
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stdout.strip() == "done"
