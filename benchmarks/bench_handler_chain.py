"""Model calls of the analyses where numpy's handlers stand one over another
or another thread's numpy work fails, for several builds in one run: each
build runs in a process of its own (its directory first on the path), one
after another.

    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_handler_chain.py BUILD [BUILD ...]

BUILD: a directory holding a built ``vantrel`` package (this worktree, a
frozen build of another commit).

Tables and models: scikit-learn's diabetes (442 rows, 10 features, min-max
scaled, a fifth for testing); histogram boosting (default), a forest of 100
trees with ``n_jobs=4``, kernel ridge (RBF). What is counted:
- a pair heat map's model calls and seconds alone, beside a user's thread
  making and freeing arrays of 10-100 MB, and beside a user's thread whose
  grows fail (an array of 1 MB resized to 1 PB, MemoryError caught);
- eight measured calls of 8 MB each, each run in an asyncio task made
  during the call before it (the task carries that call's context): the MB
  each reads; then a pair heat map of boosting in six such tasks, its calls;
- a model whose output and work (8 KB a row) numpy does not make (buffers
  of its own), reading its rows as they come or copying them with numpy
  first: a pair heat map's calls and the rows of its largest call.

Run with ``OMP_NUM_THREADS=2`` on a loaded machine: histogram boosting's
fit with one OpenMP thread a core waits long at its barriers there.
"""

import os
import subprocess
import sys

MB = 1 << 20
WORK_PER_ROW = 8 << 10


def child():
    import asyncio
    import threading
    import time
    import warnings

    import numpy as np
    from IPython.utils.capture import capture_output
    from sklearn.datasets import load_diabetes
    from sklearn.ensemble import HistGradientBoostingRegressor, RandomForestRegressor
    from sklearn.kernel_ridge import KernelRidge
    from sklearn.linear_model import Ridge

    from vantrel.workflow import DataSet, Experiment, ModelPipeline, stacking

    warnings.simplefilter("ignore")
    frame = load_diabetes(as_frame=True).frame
    data = DataSet(frame, name="diabetes")
    data.data_prepare(target_feature="target", task_type="Regression")
    data.preprocessing("minmax")
    data.prepare_splits(test_ratio=0.2, random_state=0)
    features = data.feature_names[:2]

    def counted(estimator, hook=None):
        base = type(estimator)

        def predict(self, X):
            self.calls += 1
            self.largest = max(self.largest, len(X))
            if hook is not None:
                hook(self)
            return base.predict(self, X)

        estimator.__class__ = type("Counted" + base.__name__, (base,),
                                   {"predict": predict, "calls": 0, "largest": 0})
        return estimator

    def experiment_of(model, hook=None):
        fitted = model.fit(data.train_x, data.train_y)
        experiment = Experiment(data)
        experiment.register_model(ModelPipeline(fitted), name="m")
        counted(experiment.get_pipeline("m").estimator, hook)
        return experiment

    def pair(experiment):
        model = experiment.get_pipeline("m").estimator
        with capture_output():
            experiment.meaneffect_explain("m", features[0])
        calls = model.calls
        model.largest = 0
        start = time.perf_counter()
        with capture_output():
            experiment.meaneffect_explain("m", features[0], features[1])
        return model.calls - calls, time.perf_counter() - start, model.largest

    def busy_arrays(stop):
        rng = np.random.default_rng(1)
        while not stop.is_set():
            held = np.ones(int(rng.integers(10, 101)) * MB // 8)
            held.sum()
            del held

    def failing_grows(stop):
        while not stop.is_set():
            held = np.ones(MB // 8)
            try:
                held.resize(1 << 50, refcheck=False)
            except MemoryError:
                pass
            del held
            time.sleep(0.001)

    def beside(work, fn):
        if work is None:
            return fn()
        stop = threading.Event()
        thread = threading.Thread(target=work, args=(stop,), daemon=True)
        thread.start()
        try:
            return fn()
        finally:
            stop.set()
            thread.join()

    makes = {"histogram boosting": lambda: HistGradientBoostingRegressor(random_state=0),
             "forest, n_jobs=4": lambda: RandomForestRegressor(n_estimators=100, n_jobs=4, random_state=0),
             "kernel ridge": lambda: KernelRidge(kernel="rbf", alpha=0.1)}
    for label, make in makes.items():
        for where, work in (("alone", None), ("beside 10-100 MB arrays", busy_arrays),
                            ("beside failing grows", failing_grows)):
            calls, seconds, largest = beside(work, lambda: pair(experiment_of(make())))
            print(f"  pair, {label:<20} {where:<25} {calls:4d} calls  {seconds:7.2f} s  largest {largest} rows")

    readings = []

    async def layer(depth):
        tasks = []

        def predict(x):
            made = np.ones(8 * MB // 8)
            if depth + 1 < 8:
                tasks.append(asyncio.get_running_loop().create_task(layer(depth + 1)))
            return made[: len(x)]

        readings.append(stacking.allocated_call(predict, np.zeros((4, 2)))[1] / MB)
        await asyncio.gather(*tasks)

    asyncio.run(layer(0))
    print("  8 MB calls in tasks made during the call before, MB read: " + ", ".join("%.0f" % r for r in readings))

    pair_calls = []

    async def pair_layer(depth):
        tasks = []

        def hook(model):
            if model.calls == 1 and depth + 1 < 6:
                tasks.append(asyncio.get_running_loop().create_task(pair_layer(depth + 1)))

        experiment = experiment_of(HistGradientBoostingRegressor(random_state=0), hook)
        pair_calls.append(pair(experiment)[0])
        await asyncio.gather(*tasks)

    asyncio.run(pair_layer(0))
    print("  pair of boosting in tasks made during the analysis before, calls: "
          + ", ".join(str(c) for c in pair_calls))

    class OwnBuffer(Ridge):
        """Output and work in a buffer of its own (not numpy's allocator);
        ``copies``: the rows first copied with numpy, as a model that wants
        them in another order does."""

        copies = False

        def predict(self, X):
            if self.copies:
                X = np.array(X, order="F")
            # work of 8 KB a row, and the output, in buffers numpy did not make
            work = bytearray(WORK_PER_ROW * len(X))
            out = np.frombuffer(bytearray(8 * len(X)), dtype=np.float64)
            np.dot(X, self.coef_, out=out)
            out += self.intercept_
            del work
            return out

    class CopyingOwnBuffer(OwnBuffer):
        # a class attribute: registering the model may clone it
        copies = True

    for model in (OwnBuffer(), CopyingOwnBuffer()):
        copies = model.copies
        calls, seconds, largest = pair(experiment_of(model))
        print(f"  pair, own buffer, {'input copied with numpy' if copies else 'nothing copied with numpy':<26}"
              f" {calls:4d} calls  largest {largest} rows, its work {largest * WORK_PER_ROW / MB:.0f} MB")


def main():
    if sys.argv[1:2] == ["--child"]:
        child()
        return
    load = os.getloadavg()
    print("load average before: %.1f %.1f %.1f, %d cores" % (load + (os.cpu_count(),)))
    for build in sys.argv[1:]:
        print(build)
        env = dict(os.environ, PYTHONPATH=build, MPLBACKEND="Agg")
        subprocess.run([sys.executable, os.path.abspath(__file__), "--child"], env=env, check=True,
                       cwd=build)
    print("load average after: %.1f %.1f %.1f" % os.getloadavg())


if __name__ == "__main__":
    main()
