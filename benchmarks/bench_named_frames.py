"""Models called as they were fitted: what a call through the experiment's
named-frame wrapper costs, and how many feature-name warnings the engines
raise, before and after, in one process.

    .venv/bin/python benchmarks/bench_named_frames.py [--before-builds DIR] [--rows N]

1. A model fitted on a named frame is called by every analysis through
   ``NamedColumns``, which hands it the data set's read-only rows as a frame
   of those names.  Per call: the best of seven calls' time (the calls
   taking turns) and the traced peak of one call (tracemalloc), for the earlier wrapper (the source of
   ``EARLIER_COMMIT``, which copied the rows on every call), the current
   one, and the model's own call on a writeable frame of the same rows,
   twice: a frame over a writeable copy of the rows in their layout, and
   ``pd.DataFrame(rows, columns=...)`` as pandas builds it.  Goal: within
   1.3 times the model's own call.  A forest and LightGBM at 140,000 x 30
   (the sizes the copy was measured at), and models the change was not
   aimed at: a ridge regression at the same size and a kernel ridge (rbf)
   at 6,000 x 20, whose calls grow with their rows.
2. The engines given a named DataFrame, with a model fitted on an array and
   one fitted on the frame's names: the "feature names" warnings scikit-learn
   raises over one fit of each engine, and the fit's time, with the earlier
   build of the four engine modules (``--before-builds``: a directory with
   the resilience, trustband, frailscan and gapprobe shared libraries built
   from ``EARLIER_COMMIT``, e.g. ``git worktree add /tmp/before
   EARLIER_COMMIT`` and ``ninja -C build resilience trustband frailscan
   gapprobe`` there) and the current one.
3. The ALE explainer of one feature over all rows of the data set, whose
   frame of the rows held a copy of them on every explanation; with the
   earlier build of the ALE module where ``--before-builds`` holds it
   (``ninja -C build ale``), beside the model's own call on all rows.

Timings on a shared machine are noisy: each is the best of a few calls, and
the load average is printed with them.
"""

import argparse
import glob
import os
import sys
import time
import tracemalloc
import warnings

import matplotlib

matplotlib.use("Agg")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import sklearn  # noqa: E402
from sklearn.ensemble import RandomForestRegressor  # noqa: E402
from sklearn.kernel_ridge import KernelRidge  # noqa: E402
from sklearn.linear_model import LogisticRegression, Ridge  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from other_build import load_build, load_source  # noqa: E402

import vantrel.workflow.pipeline as pipeline_now  # noqa: E402
from vantrel.workflow import DataSet  # noqa: E402

EARLIER_COMMIT = "2f9d7ce"
ENGINE_MODULES = ("resilience", "trustband", "frailscan", "gapprobe")


def load():
    return "load average %.1f %.1f %.1f on %d cores" % (os.getloadavg() + (os.cpu_count(),))


def data_set(rows, cols, seed=0):
    """The prepared rows of a generated table, read-only as a data set's."""
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, cols))
    y = x[:, 0] + np.sin(3 * x[:, 1]) + x[:, 2] * x[:, 3] + 0.3 * rng.normal(size=rows)
    frame = pd.DataFrame(x, columns=["f%d" % j for j in range(cols)])
    frame["target"] = y
    data = DataSet(frame)
    data.data_prepare(target_feature="target", task_type="Regression")
    data.preprocessing("standard")
    data.prepare_splits(0.2, 5, 0)
    assert not data.x.flags.writeable
    return data


def best_time(call, repeats=5):
    best = np.inf
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def traced_peak(call):
    call()  # the first call's one-off allocations are not the call's
    tracemalloc.start()
    call()
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return peak


def wrapper_calls(rows_count):
    pipeline_before = load_source(EARLIER_COMMIT, "vantrel/workflow/pipeline.py",
                                  "vantrel.workflow._pipeline_before")
    import lightgbm

    big = data_set(rows_count, 30)
    small = data_set(6_000, 20, seed=1)
    fit_rows = 20_000
    cases = [
        ("forest (100 trees, depth 12, all cores)", big,
         lambda: RandomForestRegressor(100, max_depth=12, n_jobs=-1, random_state=0)),
        ("LightGBM (100 rounds)", big, lambda: lightgbm.LGBMRegressor(n_estimators=100, verbose=-1)),
        ("ridge", big, lambda: Ridge()),
        ("kernel ridge rbf, 6,000 x 20", small, lambda: KernelRidge(kernel="rbf", gamma=0.05)),
    ]
    print("1. one call of a model fitted on a named frame, on all %d rows of the data set (read-only)"
          % rows_count)
    print("   scikit-learn %s, pandas %s; rows copied by the current wrapper: %s"
          % (sklearn.__version__, pd.__version__, pipeline_now.frames_need_writeable_rows()))
    print("   %-40s %-34s %10s %12s %9s" % ("model", "call", "best s", "peak MB", "x own"))
    for name, data, make in cases:
        names = list(data.feature_names)
        rows = data.x
        n_fit = min(fit_rows, len(rows))
        model = make().fit(pd.DataFrame(np.array(rows[:n_fit]), columns=names), data.y[:n_fit])
        writeable = np.array(rows)
        own_layout = pd.DataFrame(writeable, columns=names, copy=False)
        own_default = pd.DataFrame(writeable, columns=names)
        calls = [
            ("own call, frame over writeable rows", lambda: model.predict(own_layout)),
            ("own call, pd.DataFrame(rows, columns)", lambda: model.predict(own_default)),
            ("wrapper " + EARLIER_COMMIT + " (copy each call)",
             lambda: pipeline_before.NamedColumnsRegressor(model, names).predict(rows)),
            ("wrapper now", lambda: pipeline_now.NamedColumnsRegressor(model, names).predict(rows)),
        ]
        expected = model.predict(own_layout)
        # a forest on several threads adds its trees' votes in any order
        np.testing.assert_allclose(pipeline_now.NamedColumnsRegressor(model, names).predict(rows), expected,
                                   rtol=1e-9, atol=1e-12)
        # the calls take turns, so that a change of the machine's load falls on all
        best = [np.inf] * len(calls)
        for _ in range(4 if len(rows) < 10_000 else 7):
            for k, (_, call) in enumerate(calls):
                best[k] = min(best[k], best_time(call, 1))
        figures = [(label, best[k], traced_peak(call)) for k, (label, call) in enumerate(calls)]
        own = figures[0][1]
        for label, seconds, peak in figures:
            print("   %-40s %-34s %10.4f %12.1f %9.2f" % (name, label, seconds, peak / 1e6, seconds / own))
        print("   " + load())


def engines(before_dir):
    import vantrel.diagnoser.frailscan as frailscan_now
    import vantrel.diagnoser.gapprobe as gapprobe_now
    import vantrel.diagnoser.resilience as resilience_now
    import vantrel.diagnoser.trustband as trustband_now

    builds = {"now": {"resilience": resilience_now, "trustband": trustband_now, "frailscan": frailscan_now,
                      "gapprobe": gapprobe_now}}
    if before_dir:
        builds[EARLIER_COMMIT] = {name: load_build(glob.glob(os.path.join(before_dir, name + ".*.so"))[0],
                                                   name) for name in ENGINE_MODULES}

    rng = np.random.default_rng(3)
    n = 4_000
    x = rng.normal(size=(n, 8))
    y = x[:, 0] - 0.5 * x[:, 1] ** 2 + 0.3 * rng.normal(size=n)
    labels = (y > np.median(y)).astype(int)
    names = ["f%d" % j for j in range(8)]
    frame = pd.DataFrame(x, columns=names)
    half = n // 2

    def runs(m):
        return {
            "ResilienceSingle": lambda reg, clf: m["resilience"].ResilienceSingle(reg, alpha=0.2).fit(frame, y),
            "Resilience": lambda reg, clf: m["resilience"].Resilience(reg).fit(frame, y),
            "Resilience, dict of 2": lambda reg, clf: m["resilience"].Resilience({"r": reg, "c": clf}).fit(
                {"r": frame, "c": frame}, {"r": y, "c": labels}),
            "PerturbResilience": lambda reg, clf: m["resilience"].PerturbResilience({"r": reg}).fit(
                {"r": frame}, {"r": y}),
            "Reliability, regressor": lambda reg, clf: m["trustband"].Reliability(reg).fit(
                frame[:half], y[:half], frame[half:], y[half:]),
            "Reliability, classifier": lambda reg, clf: m["trustband"].Reliability(clf).fit(
                frame[:half], labels[:half], frame[half:], labels[half:]),
            "WeakSpot histogram": lambda reg, clf: front(m["frailscan"].WeakSpot, reg),
            "OverFit histogram": lambda reg, clf: front(m["gapprobe"].OverFit, reg),
        }

    def front(cls, reg):
        engine = cls(reg, names, method="histogram")
        engine.fit(frame[:half], y[:half], frame[half:], y[half:])
        engine.diagnose("f0")

    fitted = {
        "forest on an array": (RandomForestRegressor(50, max_depth=8, n_jobs=-1, random_state=0).fit(x, y),
                               LogisticRegression().fit(x, labels)),
        "forest on the frame": (RandomForestRegressor(50, max_depth=8, n_jobs=-1, random_state=0).fit(frame, y),
                                LogisticRegression().fit(frame, labels)),
        "kernel ridge rbf on an array": (KernelRidge(kernel="rbf", gamma=0.1).fit(x, y),
                                         LogisticRegression().fit(x, labels)),
    }
    print()
    print("2. the engines given a named frame of %d x 8: feature-name warnings over one fit, and its best time"
          % n)
    print("   %-36s %-26s %-10s %9s %10s" % ("model", "engine", "build", "warnings", "best s"))
    for model_name, (reg, clf) in fitted.items():
        for engine in runs(builds["now"]):
            for build, modules in builds.items():
                run = runs(modules)[engine]

                def once():
                    np.random.seed(0)
                    run(reg, clf)

                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always")
                    once()
                said = sum("feature names" in str(w.message) for w in caught)
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    seconds = best_time(once, 2 if engine == "PerturbResilience" else 3)
                print("   %-36s %-26s %-10s %9d %10.3f" % (model_name, engine, build, said, seconds))
        print("   " + load())


def accumulated_local_effects(before_dir, rows_count):
    """The ALE of one feature over all rows of the data set (read-only), as
    the experiment explains it: its frame of the rows copied them on every
    explanation before; now only where scikit-learn needs it."""
    import vantrel.explainer.ale as ale_now

    builds = {"now": ale_now}
    found = glob.glob(os.path.join(before_dir, "ale.*.so")) if before_dir else []
    if found:
        builds[EARLIER_COMMIT] = load_build(found[0], "ale")
    data = data_set(rows_count, 30)
    names = list(data.feature_names)
    model = RandomForestRegressor(30, max_depth=8, n_jobs=-1, random_state=0).fit(
        pd.DataFrame(np.array(data.x[:20_000]), columns=names), data.y[:20_000])
    wrapped = pipeline_now.NamedColumnsRegressor(model, names)
    print()
    print("3. ALE of one feature over all %d rows (read-only), a forest fitted on a named frame" % rows_count)
    print("   %-44s %10s %12s" % ("call", "best s", "peak MB"))
    print("   %-44s %10.3f %12.1f" % ("the model's own call on all rows (reference)",
                                       best_time(lambda: wrapped.predict(data.x), 3),
                                       traced_peak(lambda: wrapped.predict(data.x)) / 1e6))
    explainers, results = {}, {}
    for build, module in builds.items():
        explainers[build] = module.ALE(wrapped, feature_names=names)
        explainers[build].fit(data.x)
        results[build] = explainers[build].explain("f0")
    # the builds take turns, so that a change of the machine's load falls on both
    best = dict.fromkeys(builds, np.inf)
    for _ in range(5):
        for build, explainer in explainers.items():
            best[build] = min(best[build], best_time(lambda: explainer.explain("f0"), 1))
    for build, explainer in explainers.items():
        print("   %-44s %10.3f %12.1f" % ("ALE.explain, build " + build, best[build],
                                           traced_peak(lambda: explainer.explain("f0")) / 1e6))
    if len(results) == 2:
        # a forest on several threads adds its trees' votes in any order
        for now, before in zip(results["now"], results[EARLIER_COMMIT]):
            np.testing.assert_allclose(now, before, rtol=1e-9, atol=1e-12)
        print("   the same grid and effects from both builds")
    print("   " + load())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before-builds", default=None)
    parser.add_argument("--rows", type=int, default=140_000)
    args = parser.parse_args()
    print(load())
    wrapper_calls(args.rows)
    engines(args.before_builds)
    accumulated_local_effects(args.before_builds, args.rows)


if __name__ == "__main__":
    main()
