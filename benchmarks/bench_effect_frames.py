"""The effect explainers on what reading users' frames was not aimed at: an
all-float named frame and a plain array, with a forest fitted on the array
and one fitted on the frame, before and after, in one process; beside them
a frame of numbers of other kinds (an int and a bool column), which both
builds read.

    .venv/bin/python benchmarks/bench_effect_frames.py --before-builds DIR [--rows N] [--repeats R]

DIR holds the ale and meaneffect modules built from the commit before the
change (``git archive EARLIER_COMMIT | tar -x -C DIR``, then cmake with
``-DVANTREL_INPLACE=ON`` and ``--target ale meaneffect`` there; the modules
land in DIR/vantrel/explainer).

For each explainer (ALE, Meaneffect), each feature case (one curve, one
pair), each model (fitted on the array, fitted on the frame) and each data
form (the array, the frame, the frame with an int and a bool column): the best of R untraced calls, the calls of the
two builds taking turns, and the traced peak (tracemalloc) of R more calls
of each build, each traced on its own and never timed: the least of them,
since the same call traced twice differs by up to 0.15 MB (the
garbage collector and the libraries' caches run at other moments).  The results of the two
builds must be equal.  Goal: the current build within 10% of the earlier one
in time and in traced peak.

Timings on a shared machine are noisy; the load average is printed with
them.
"""

import argparse
import glob
import logging
import os
import sys
import time
import warnings

import matplotlib

matplotlib.use("Agg")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from sklearn.ensemble import RandomForestRegressor  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from goals import traced_peak  # noqa: E402
from other_build import load_build  # noqa: E402

from vantrel.explainer.ale import ALE  # noqa: E402
from vantrel.explainer.meaneffect import Meaneffect  # noqa: E402

EARLIER_COMMIT = "e6e3347"
CASES = (("curve", ["f0"]), ("pair", ["f0", "f1"]))


def load():
    return "load average %.1f %.1f %.1f on %d cores" % (os.getloadavg() + (os.cpu_count(),))


def earlier_build(directory, name):
    paths = glob.glob(os.path.join(directory, "vantrel", "explainer", name + ".*.so"))
    if not paths:
        sys.exit("no %s module under %s/vantrel/explainer" % (name, directory))
    return load_build(paths[0], name)




def same(a, b):
    if isinstance(a, dict):
        return all(np.array_equal(np.asarray(x, dtype=float), np.asarray(y, dtype=float))
                   for key in ("values", "average") for x, y in zip(a[key], b[key]))
    return all(np.array_equal(np.asarray(x, dtype=float), np.asarray(y, dtype=float)) for x, y in zip(a, b))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before-builds", required=True)
    parser.add_argument("--rows", type=int, default=4_000)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    logging.getLogger("PyALE._ALE_generic").setLevel(logging.WARNING)
    warnings.simplefilter("ignore")

    classes = {
        "ALE": (earlier_build(args.before_builds, "ale").ALE, ALE),
        "Meaneffect": (earlier_build(args.before_builds, "meaneffect").Meaneffect, Meaneffect),
    }
    rng = np.random.default_rng(0)
    x = rng.normal(size=(args.rows, 8))
    y = x[:, 0] + np.sin(3 * x[:, 1]) + x[:, 2] * x[:, 3] + 0.3 * rng.normal(size=args.rows)
    names = ["f%d" % j for j in range(8)]
    frame = pd.DataFrame(x, columns=names)
    kinds = frame.assign(f6=np.round(x[:, 6] * 10).astype(int), f7=x[:, 7] > 0)
    models = {
        "fitted on array": RandomForestRegressor(30, max_depth=8, n_jobs=1, random_state=0).fit(x, y),
        "fitted on frame": RandomForestRegressor(30, max_depth=8, n_jobs=1, random_state=0).fit(frame, y),
    }
    print("%d x 8, a forest of 30 trees of depth 8 (one job); best of %d untraced calls, least traced peak of %d"
          % (args.rows, args.repeats, args.repeats))
    print("%-10s %-6s %-16s %-6s %10s %10s %7s %10s %10s %7s" % (
        "explainer", "case", "model", "data", "before s", "after s", "ratio", "before MB", "after MB", "ratio"))
    worst = 1.0
    for cls_name, (before_cls, after_cls) in classes.items():
        for case, features in CASES:
            for model_name, model in models.items():
                for data_name, data in (("array", x), ("frame", frame), ("kinds", kinds)):
                    explainers = []
                    for cls in (before_cls, after_cls):
                        explainer = cls(model, feature_names=names)
                        explainer.fit(data)
                        explainers.append(explainer)
                    calls = [lambda e=e: e.explain(*features) for e in explainers]
                    results = [call() for call in calls]  # one-off allocations are not the call's
                    if not same(*results):
                        sys.exit("%s %s %s %s: the builds' results differ" % (cls_name, case, model_name, data_name))
                    best = [np.inf, np.inf]
                    for _ in range(args.repeats):
                        for k, call in enumerate(calls):
                            start = time.perf_counter()
                            call()
                            best[k] = min(best[k], time.perf_counter() - start)
                    peaks = [min(traced_peak(call) for _ in range(args.repeats)) for call in calls]
                    worst = max(worst, best[1] / best[0], peaks[1] / peaks[0])
                    print("%-10s %-6s %-16s %-6s %10.3f %10.3f %7.2f %10.2f %10.2f %7.2f" % (
                        cls_name, case, model_name, data_name, best[0], best[1], best[1] / best[0],
                        peaks[0], peaks[1], peaks[1] / peaks[0]))
        print("   " + load())
    print("worst ratio after / before: %.2f (goal: at most 1.10)" % worst)


if __name__ == "__main__":
    main()
