"""Analyses beside other threads: whether the interpreter survives, and what
it costs.

    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_threaded_analyses.py [--runs N] [--before REV] [--cases ...]
    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_threaded_analyses.py --case NAME   (one run, in this process)
    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_threaded_analyses.py --kernels

Cases, each run ``--runs`` times (default 20) in a fresh interpreter, whose
ending by a signal (SIGSEGV) is counted as a crash:
- ``ridge3``: three threads, each registering 10 fresh ``StandardScaler`` +
  ``Ridge`` pipelines on a generated 500-row table in an ``Experiment`` of
  its own and drawing a one-feature curve of each;
- ``kernel3``: the same with ``KernelRidge`` (RBF kernel);
- ``user``: 30 curves of fresh scaler + ridge pipelines in the main thread
  while two threads of the user's own fit and predict small pipelines in a
  loop.
``--before REV``: the runs made with ``vantrel/workflow/stacking.py`` as git
holds it at REV in its place (the rest of the tree as it is), so that both
builds are counted in one run. Then, untimed runs aside, the seconds of
``ridge3`` and ``kernel3``'s analyses done one thread after another and in
three threads at once (the best of three, this build only).

``--timings-before REV[:SO]``: those timings of this build and of the build
``--before`` takes, three fresh interpreters per case and build (the best of
two rounds in each), the builds in turn.

``--kernels``: what kernel models' calls read of their own allocation when
three threads measure at once (this build only): three threads each
register 10 fresh ``KernelRidge`` models (RBF, fitted on 1,600 generated
rows) and draw a one-feature curve and a pair heat map of each; every
measured call's reading is set against the kernel matrix its rows build
(rows x training rows x 8 bytes), and each heat map's largest call against
that of the same model's heat map drawn alone afterwards.
"""

import argparse
import os
import subprocess
import sys
import threading
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CASES = ("ridge3", "kernel3", "user")


def _use_stacking_at(revision):
    """Put the stacking module's source at ``revision`` in place of the
    current one, before the analyses import it; ``REV:SO``: over the
    ``_allocations`` module built at ``SO`` too (a revision whose stacking
    reads that module's API)."""
    sys.path.insert(0, os.path.dirname(__file__))
    from other_build import load_build, load_source

    revision, _, built = revision.partition(":")
    if built:
        sys.modules["vantrel.workflow._allocations"] = load_build(built, "_allocations")

    import vantrel.workflow as workflow
    from vantrel.workflow import diagnostics, experiment, explanation

    old = load_source(revision, "vantrel/workflow/stacking.py", "vantrel.workflow.stacking", cwd=ROOT)
    sys.modules["vantrel.workflow.stacking"] = old
    workflow.stacking = explanation.stacking = old
    explanation.stacked_predictions = diagnostics.stacked_predictions = old.stacked_predictions
    explanation.stacking_pays = old.stacking_pays
    if hasattr(experiment, "measure_again"):
        # a build that forgot its measures at each registration
        experiment.measure_again = old.measure_again


def _table(seed, rows=500, width=8):
    import pandas as pd

    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, width))
    y = x @ rng.normal(size=width) + np.sin(3 * x[:, 0]) + rng.normal(0, 0.3, rows)
    frame = pd.DataFrame(x, columns=["x%d" % k for k in range(width)])
    frame["y"] = y
    return frame


def _data(seed):
    return _data_of(seed, 500)


def _model(kind, seed):
    from sklearn.kernel_ridge import KernelRidge
    from sklearn.linear_model import Ridge
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler

    if kind == "kernel":
        return KernelRidge(alpha=0.1 + 0.01 * seed, kernel="rbf", gamma=0.1)
    return make_pipeline(StandardScaler(), Ridge(alpha=1.0 + seed))


def _curves(kind, seed, count=10):
    from vantrel.workflow import Experiment

    data = _data(seed)
    experiment = Experiment(data)
    names = data.feature_names
    for k in range(count):
        model = _model(kind, k).fit(data.train_x, data.train_y)
        experiment.register_model(model, name="m%d" % k)
        experiment.meaneffect_explain("m%d" % k, names[k % len(names)])


def _in_threads(target, args_list):
    errors = []

    def run(*args):
        try:
            target(*args)
        except BaseException as error:  # reported, not lost in the thread
            errors.append(error)

    threads = [threading.Thread(target=run, args=args) for args in args_list]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        raise errors[0]


def run_case(name):
    if name in ("ridge3", "kernel3"):
        kind = "kernel" if name == "kernel3" else "ridge"
        _in_threads(_curves, [(kind, seed) for seed in range(3)])
    elif name == "user":
        from sklearn.linear_model import Ridge
        from sklearn.pipeline import make_pipeline
        from sklearn.preprocessing import StandardScaler

        stop = threading.Event()

        def users_own_work(seed):
            rng = np.random.default_rng(seed)
            while not stop.is_set():
                x = rng.normal(size=(200, 6))
                model = make_pipeline(StandardScaler(), Ridge()).fit(x, x.sum(axis=1))
                model.predict(x)

        workers = [threading.Thread(target=users_own_work, args=(seed,)) for seed in range(2)]
        for worker in workers:
            worker.start()
        try:
            _curves("ridge", 7, count=30)
        finally:
            stop.set()
            for worker in workers:
                worker.join()
    else:
        raise SystemExit("no case %r" % name)


def _count_crashes(case, runs, before):
    command = [sys.executable, __file__, "--case", case]
    if before:
        command += ["--before", before]
    crashed, failed = 0, 0
    for _ in range(runs):
        done = subprocess.run(command, cwd=ROOT, capture_output=True, text=True)
        if done.returncode < 0:
            crashed += 1
            if os.environ.get("CRASH_LOG"):
                with open(os.environ["CRASH_LOG"], "a") as log:
                    log.write("\n==== %s, signal %d\n%s" % (case, -done.returncode, done.stderr[-20000:]))
        elif done.returncode != 0:
            failed += 1
            sys.stderr.write(done.stderr[-2000:])
    return crashed, failed


def _timings(rounds=3, names=("ridge3", "kernel3")):
    for name in names:
        kind = "kernel" if name == "kernel3" else "ridge"
        one_after_another, at_once = [], []
        for _ in range(rounds):
            start = time.perf_counter()
            for seed in range(3):
                _curves(kind, seed)
            one_after_another.append(time.perf_counter() - start)
            start = time.perf_counter()
            _in_threads(_curves, [(kind, seed) for seed in range(3)])
            at_once.append(time.perf_counter() - start)
        print("%-8s one thread after another %.2f s, three threads at once %.2f s"
              % (name, min(one_after_another), min(at_once)))


def _kernel_reads(threads=3, models=10):
    from sklearn.kernel_ridge import KernelRidge

    from vantrel._testing.counting import Calls
    from vantrel.workflow import Experiment, stacking

    class CountedKernelRidge(Calls, KernelRidge):
        pass

    reads, lock = [], threading.Lock()
    allocated_call = stacking.allocated_call

    def recorded(predict, x, timed=False):
        output, held = allocated_call(predict, x, timed)
        model = getattr(getattr(predict, "untimed", predict), "__self__", None)
        training = getattr(model, "X_fit_", None)
        if training is not None:
            with lock:
                reads.append((len(x), len(training), held))
        return output, held

    stacking.allocated_call = recorded
    fitted = {}

    def run(seed):
        data = _data_of(seed, 2_000)
        names = data.feature_names
        experiment = Experiment(data)
        for k in range(models):
            model = CountedKernelRidge(alpha=0.1 + 0.01 * k, kernel="rbf", gamma=0.05).fit(data.train_x, data.train_y)
            experiment.register_model(model, name="m%d" % k)
            experiment.meaneffect_explain("m%d" % k, names[k % len(names)])
            model.largest = 0
            experiment.meaneffect_explain("m%d" % k, names[0], names[1])
            fitted[seed, k] = (data, model, model.largest)

    try:
        _in_threads(run, [(seed,) for seed in range(threads)])
    finally:
        stacking.allocated_call = allocated_call
    below = sum(held < rows * training * 8 for rows, training, held in reads)
    print("kernel models measured in %d threads at once: %d of %d calls read below their own kernel matrix"
          % (threads, below, len(reads)))
    worst = 1.0
    for (seed, k), (data, model, largest) in sorted(fitted.items()):
        experiment = Experiment(data)
        experiment.register_model(model, name="alone")
        names = data.feature_names
        experiment.meaneffect_explain("alone", names[k % len(names)])
        model.largest = 0
        experiment.meaneffect_explain("alone", names[0], names[1])
        worst = max(worst, largest / model.largest)
    print("heat maps' largest calls at once against alone: at most %.2fx" % worst)


def _data_of(seed, rows):
    from vantrel.workflow import DataSet

    data = DataSet(_table(seed, rows=rows), name="table%d" % seed)
    data.data_prepare(target_feature="y", task_type="Regression")
    data.prepare_splits(test_ratio=0.2, random_state=seed)
    return data


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--before")
    parser.add_argument("--cases", nargs="*", default=list(CASES))
    parser.add_argument("--no-timings", action="store_true")
    parser.add_argument("--kernels", action="store_true")
    parser.add_argument("--timings-before")
    parser.add_argument("--timing-case")
    args = parser.parse_args()
    if args.timing_case:
        if args.before:
            _use_stacking_at(args.before)
        # imported before the clock starts, as the build before's is
        from vantrel.workflow import diagnostics, experiment, explanation  # noqa: F401

        _timings(rounds=2, names=(args.timing_case,))
        return
    if args.timings_before:
        print("load average before: %.1f %.1f %.1f" % os.getloadavg())
        for name in ("ridge3", "kernel3"):
            for _ in range(3):
                for label, before in (("now", None), (args.timings_before.split(":")[0], args.timings_before)):
                    command = [sys.executable, __file__, "--timing-case", name] + (
                        ["--before", before] if before else [])
                    done = subprocess.run(command, cwd=ROOT, capture_output=True, text=True)
                    print("%-8s %s" % (label, (done.stdout.strip() or done.stderr.strip()[-300:])), flush=True)
        print("load average after: %.1f %.1f %.1f" % os.getloadavg())
        return
    if args.kernels:
        print("load average before: %.1f %.1f %.1f" % os.getloadavg())
        _kernel_reads()
        print("load average after: %.1f %.1f %.1f" % os.getloadavg())
        return
    if args.case:
        if args.before:
            _use_stacking_at(args.before)
        import faulthandler

        faulthandler.enable()
        run_case(args.case)
        return
    print("load average before: %.1f %.1f %.1f" % os.getloadavg())
    for case in args.cases:
        for label, revision in ([("before (%s)" % args.before, args.before)] if args.before else []) + [
                ("now", None)]:
            crashed, failed = _count_crashes(case, args.runs, revision)
            print("%-8s %-18s crashed %d of %d runs, failed %d" % (case, label, crashed, args.runs, failed),
                  flush=True)
    if not args.no_timings:
        _timings()
    print("load average after: %.1f %.1f %.1f" % os.getloadavg())


if __name__ == "__main__":
    main()
