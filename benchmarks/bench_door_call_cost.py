"""What reading a frame at each model call costs the engines and explainers:
this build and an earlier one loaded side by side in one process, their
calls alternated.

    OMP_NUM_THREADS=2 PYTHONPATH=. .venv/bin/python benchmarks/bench_door_call_cost.py \\
        --before-builds DIR [--rows N] [--repeats K]

``--before-builds``: a directory holding the resilience, trustband, frailscan,
meaneffect and ale shared libraries of an earlier build, found by name below
it. Both builds read columns through this tree's ``vantrel._columns``.

A tree fitted on the array of the values, given three frames: floats only
(numpy's kinds, not read at all), pandas' nullable and object numbers with
missing values (read at each call of the model), and the same with a column
of Decimals in place of the object floats (the build before reading them
refuses it). The perturbation sweep calls the model 500 times; weak spots,
ResilienceSingle, Reliability, Meaneffect and ALE a few. Per case the best
and the median of K alternated runs of each build, and the load average.
"""

import argparse
import decimal
import glob
import os
import statistics
import sys
import time
import warnings

import matplotlib

matplotlib.use("Agg")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from sklearn.tree import DecisionTreeRegressor  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from other_build import load_build  # noqa: E402

import vantrel.diagnoser.frailscan as frailscan_now  # noqa: E402
import vantrel.diagnoser.resilience as resilience_now  # noqa: E402
import vantrel.diagnoser.trustband as trustband_now  # noqa: E402
import vantrel.explainer.ale as ale_now  # noqa: E402
import vantrel.explainer.meaneffect as meaneffect_now  # noqa: E402

MODULES = ("resilience", "trustband", "frailscan", "meaneffect", "ale")


def frames(n):
    rng = np.random.default_rng(0)
    a, b, c = rng.normal(size=n), rng.uniform(size=n), np.round(rng.normal(size=n), 2)
    gaps = rng.uniform(size=n) < 0.05
    y = a + 2 * b + c + 0.1 * rng.normal(size=n)
    floats = pd.DataFrame({"a": a, "b": b, "c": c})
    nullable = pd.DataFrame({"a": a, "b": pd.array(np.where(gaps, None, b), dtype="Float64"),
                             "c": pd.Series(np.where(gaps, None, c), dtype=object)})
    decimals = nullable.assign(c=pd.Series([None if g else decimal.Decimal(str(v)) for v, g in zip(c, gaps)],
                                           dtype=object))
    return {"floats": floats, "nullable and objects": nullable, "Decimal objects": decimals}, y


def cases(modules, model, x, y):
    half = len(y) // 2
    fs, rs, tb = modules["frailscan"], modules["resilience"], modules["trustband"]
    ALE, Meaneffect = modules["ale"].ALE, modules["meaneffect"].Meaneffect

    def sweep():
        rs.PerturbResilience({"m": model}, alpha_step=0.2, feature_names=["a", "b"]).fit({"m": x}, {"m": y})

    def weak_spot():
        e = fs.WeakSpot(model, feature_names=["a", "b", "c"], method="histogram", min_support=20)
        e.fit(x.iloc[:half], y[:half], x.iloc[half:], y[half:])
        e.diagnose(feature_name0="a")

    def resilience():
        rs.ResilienceSingle(model, alpha=0.3, feature_names=["a", "b", "c"]).fit(x, y, feature_name="a")

    def reliability():
        np.random.seed(0)
        tb.Reliability(model).fit(x.iloc[:half], y[:half], x.iloc[half:3 * half // 2], y[half:3 * half // 2],
                                  x.iloc[3 * half // 2:], y[3 * half // 2:])

    def meaneffect():
        m = Meaneffect(model, feature_names=["a", "b", "c"], grid=20)
        m.fit(x)
        m.explain("a")

    def ale():
        m = ALE(model, feature_names=["a", "b", "c"], grid=20)
        m.fit(x)
        m.explain("a")

    return {"PerturbResilience": sweep, "WeakSpot": weak_spot, "ResilienceSingle": resilience,
            "Reliability": reliability, "Meaneffect": meaneffect, "ALE": ale}


def timed(run):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        start = time.perf_counter()
        run()
        return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before-builds", required=True)
    parser.add_argument("--rows", type=int, default=2000)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    before = {name: load_build(glob.glob(os.path.join(args.before_builds, "**", name + ".*.so"),
                                         recursive=True)[0], name) for name in MODULES}
    now = {"resilience": resilience_now, "trustband": trustband_now, "frailscan": frailscan_now,
           "meaneffect": meaneffect_now, "ale": ale_now}
    given, y = frames(args.rows)
    model = DecisionTreeRegressor(max_depth=5, random_state=0).fit(given["floats"].to_numpy(), y)
    print("load average %.1f %.1f %.1f on %d cores" % (os.getloadavg() + (os.cpu_count(),)))
    for frame_name, x in given.items():
        runs = {"before": cases(before, model, x, y), "now": cases(now, model, x, y)}
        for name in runs["now"]:
            times = {"before": [], "now": []}
            failed = {}
            for round_ in range(args.repeats):
                for build in (("before", "now") if round_ % 2 == 0 else ("now", "before")):
                    if build in failed:
                        continue
                    try:
                        times[build].append(timed(runs[build][name]))
                    except Exception as error:  # noqa: BLE001 - reported as it comes
                        failed[build] = f"{type(error).__name__}: {str(error)[:40]}"
            line = f"{frame_name:22s} {name:18s}"
            for build in ("before", "now"):
                line += f"  {build}: " + (failed[build] if build in failed else
                                          f"best {min(times[build]):.3f} s, median "
                                          f"{statistics.median(times[build]):.3f} s")
            print(line)
    print("load average %.1f %.1f %.1f on %d cores" % (os.getloadavg() + (os.cpu_count(),)))


if __name__ == "__main__":
    main()
