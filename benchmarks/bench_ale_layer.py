"""The ALE in threads and alone, builds side by side: how often threads of
pair ALEs leave the process's warning display swapped, and what one ALE
costs.

    .venv/bin/python benchmarks/bench_ale_layer.py swaps --builds DIR,DIR,... [--runs 10] [--threads 4]
    .venv/bin/python benchmarks/bench_ale_layer.py times --builds DIR,DIR,... [--runs 3] [--repeats 7]

Every case runs in a fresh interpreter with that build first on the path,
the builds one after the other in each run, so that all see the same load;
Python's default switch interval (5 ms), OpenBLAS on 3 threads.

``swaps``: ``--threads`` threads at once, each drawing ten pair ALEs
(``ALE.explain`` of two features, grid 10) of a linear regression on 300
rows. pandas aligns operands of unlike indexes inside a
``warnings.catch_warnings(record=True)``, which swaps
``warnings._showwarnmsg_impl`` for the whole process: threads entering and
leaving it together can leave the ``append`` of a finished record in
place. Per build, the runs after which ``warnings.showwarning`` or
``warnings._showwarnmsg_impl`` is not what it was before the threads, the
runs after which a warning of the main thread warned under "always" did not
reach standard error, and the runs whose filters changed.

``times``: one ALE alone (``ALE.fit`` then ``explain``: a curve of one
feature and a pair, grid 20) of a random forest (50 trees) and of a kernel
ridge regression (RBF kernel, fitted on 400 rows), on a table of 400 rows
and one of 5,000 (make_friedman1): the best and the median of
``--repeats`` calls after one warm-up, in milliseconds.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import warnings

SWAP_PAIRS = 10
MODELS = ("forest", "kernel")
TABLES = (400, 5_000)
FEATURES = {"curve": ("x0",), "pair": ("x0", "x1")}


def load():
    return "load average %.1f %.1f %.1f on %d cores" % (os.getloadavg() + (os.cpu_count(),))


# ---- what runs in each interpreter ----------------------------------------

def swap_child(threads):
    import numpy as np
    from sklearn.linear_model import LinearRegression

    from vantrel.explainer.ale import ALE

    rng = np.random.default_rng(0)
    x = rng.normal(size=(300, 4))
    explainer = ALE(LinearRegression().fit(x, x[:, 0] * x[:, 1] + x[:, 2]), grid=10)
    explainer.fit(x)
    explainer.explain("x0", "x1")   # libraries loaded before the reading
    before = warnings.showwarning, warnings._showwarnmsg_impl, list(warnings.filters)
    failed = []

    def work(position):
        try:
            for _ in range(SWAP_PAIRS):
                explainer.explain("x%d" % (position % 4), "x%d" % ((position + 1) % 4))
        except BaseException as error:  # noqa: BLE001  (reported, not lost)
            failed.append(repr(error))

    running = [threading.Thread(target=work, args=(position,)) for position in range(threads)]
    for thread in running:
        thread.start()
    for thread in running:
        thread.join()
    after = warnings.showwarning, warnings._showwarnmsg_impl, list(warnings.filters)
    warnings.simplefilter("always")
    warnings.warn("shown after the threads", UserWarning)
    sys.stderr.flush()
    print(json.dumps({"showwarning swapped": after[0] is not before[0],
                      "_showwarnmsg_impl swapped": after[1] is not before[1],
                      "_showwarnmsg_impl": repr(after[1]), "filters changed": after[2] != before[2],
                      "filters added": [repr(f) for f in after[2] if f not in before[2]],
                      "filters gone": [repr(f) for f in before[2] if f not in after[2]], "failed": failed}))


def times_child(model_name, rows, repeats):
    import numpy as np
    from sklearn.datasets import make_friedman1
    from sklearn.ensemble import RandomForestRegressor
    from sklearn.kernel_ridge import KernelRidge

    from vantrel.explainer.ale import ALE

    x_fit, y_fit = make_friedman1(n_samples=400, random_state=0)
    model = {"forest": lambda: RandomForestRegressor(n_estimators=50, random_state=0),
             "kernel": lambda: KernelRidge(kernel="rbf", gamma=0.1, alpha=0.1)}[model_name]().fit(x_fit, y_fit)
    x, _ = make_friedman1(n_samples=rows, random_state=1)
    found = {}
    for label, features in FEATURES.items():
        def run():
            explainer = ALE(model, grid=20)
            explainer.fit(x)
            return explainer.explain(*features)

        result = run()   # warm-up
        spent = []
        for _ in range(repeats):
            start = time.perf_counter()
            run()
            spent.append(1e3 * (time.perf_counter() - start))
        found[label] = {"best": min(spent), "median": statistics.median(spent),
                        "result": json.dumps(result, default=lambda a: np.asarray(a).tolist())}
    print(json.dumps(found))


# ---- the runs ---------------------------------------------------------------

def in_fresh_interpreter(build, *arguments):
    env = dict(os.environ, MPLBACKEND="Agg", OPENBLAS_NUM_THREADS="3", PYTHONPATH=build)
    env.pop("LOKY_MAX_CPU_COUNT", None)
    done = subprocess.run([sys.executable, os.path.abspath(__file__)] + [str(a) for a in arguments],
                          capture_output=True, text=True, cwd=tempfile.gettempdir(), env=env, timeout=1800)
    lines = done.stdout.strip().splitlines()
    if done.returncode != 0 or not lines:
        return {"failed": done.stderr.strip().splitlines()[-3:]}, done.stderr
    return json.loads(lines[-1]), done.stderr


def swaps(builds, runs, threads):
    print(load())
    counts = {build: {"runs": 0, "display swapped": 0, "later warning not shown": 0, "filters changed": 0,
                      "failed": 0, "filters added": set(), "filters gone": set()} for build in builds}
    for _ in range(runs):
        for build in builds:
            found, stderr = in_fresh_interpreter(build, "swap-child", threads)
            count = counts[build]
            count["runs"] += 1
            if "failed" in found and found["failed"]:
                count["failed"] += 1
                print(json.dumps({"build": build, "failed": found["failed"]}))
                continue
            count["display swapped"] += found["showwarning swapped"] or found["_showwarnmsg_impl swapped"]
            count["later warning not shown"] += "UserWarning: shown after the threads" not in stderr
            count["filters changed"] += found["filters changed"]
            count["filters added"].update(found["filters added"])
            count["filters gone"].update(found["filters gone"])
    for build in builds:
        print(json.dumps({"build": build, "threads": threads, "pairs a thread": SWAP_PAIRS, **counts[build]},
                         default=sorted))
    print(load())


def times(builds, runs, repeats):
    print(load())
    table = {}
    for _ in range(runs):
        for model_name in MODELS:
            for rows in TABLES:
                for build in builds:
                    found, _ = in_fresh_interpreter(build, "times-child", model_name, rows, repeats)
                    table.setdefault((model_name, rows, build), []).append(found)
    print("%-7s %6s %-6s %-45s %-22s %s" % ("model", "rows", "effect", "build", "best ms (runs)",
                                             "median ms (runs)"))
    for model_name in MODELS:
        for rows in TABLES:
            results = {}
            for label in FEATURES:
                for build in builds:
                    found = table[(model_name, rows, build)]
                    if any("failed" in f for f in found):
                        print(model_name, rows, label, build, "failed", found)
                        continue
                    best = ", ".join("%.1f" % f[label]["best"] for f in found)
                    median = ", ".join("%.1f" % f[label]["median"] for f in found)
                    print("%-7s %6d %-6s %-45s %-22s %s" % (model_name, rows, label, build, best, median))
                    results.setdefault(label, set()).update(f[label]["result"] for f in found)
            print("%-7s %6d results alike in every build and run: %s" % (
                model_name, rows, all(len(r) == 1 for r in results.values())))
    print(load())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("what", choices=("swaps", "times", "swap-child", "times-child"))
    parser.add_argument("arguments", nargs="*")
    parser.add_argument("--builds", help="the builds' directories, separated by commas")
    parser.add_argument("--runs", type=int)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--repeats", type=int, default=7)
    options = parser.parse_args()
    if options.what == "swap-child":
        swap_child(int(options.arguments[0]))
    elif options.what == "times-child":
        times_child(options.arguments[0], int(options.arguments[1]), int(options.arguments[2]))
    elif options.what == "swaps":
        swaps(options.builds.split(","), options.runs or 10, options.threads)
    else:
        times(options.builds.split(","), options.runs or 3, options.repeats)


if __name__ == "__main__":
    main()
