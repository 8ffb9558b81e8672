"""How many predictions the ratio sweep and the perturbation sweep make, and
what they cost against the predictions they need.

    .venv/bin/python benchmarks/bench_resilience_predictions.py [rows] [other resilience .so]

Goals: Resilience.fit within 2x one prediction of the test rows per model;
PerturbResilience.fit within 1.3x of 50 noise draws plus 50 predictions per
model.  Given the path of another build of the module (an earlier one), the
same calls run on it in the same process and the results are compared.
"""

import sys
import time

import matplotlib

matplotlib.use("Agg")

import numpy as np  # noqa: E402
from sklearn.base import BaseEstimator, RegressorMixin  # noqa: E402
from sklearn.ensemble import RandomForestRegressor  # noqa: E402
from threadpoolctl import threadpool_limits  # noqa: E402

import vantrel.diagnoser.resilience as current  # noqa: E402
from other_build import load_build  # noqa: E402


CALLS = []


class Counted(RegressorMixin, BaseEstimator):
    """A fitted model that records its predict calls (copies included)."""

    def __init__(self, model=None):
        self.model = model

    def fit(self, x, y):
        return self

    def predict(self, x):
        CALLS.append(len(x))
        return self.model.predict(x)


def load_other(path):
    return load_build(path, "resilience")


def best(fn, repeats=2):
    times = []
    for _ in range(repeats):
        t = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - t)
    return min(times), out


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
    builds = [("now", current)] + ([("other", load_other(sys.argv[2]))] if len(sys.argv) > 2 else [])
    rng = np.random.default_rng(0)
    x = rng.normal(size=(rows, 20))
    y = x[:, 0] + np.sin(3 * x[:, 1]) + rng.normal(scale=0.3, size=rows)
    forest = RandomForestRegressor(n_estimators=10, max_depth=8, random_state=0, n_jobs=1).fit(x[:2000], y[:2000])
    one_predict, _ = best(lambda: forest.predict(x))
    def draws_and_predictions():
        for j in range(50):
            np.random.seed(j)
            noisy = x + np.random.normal(0, 0.1, size=x.shape)
            forest.predict(noisy)
    reference, _ = best(draws_and_predictions, 1)
    print(f"{rows} rows: one predict {one_predict:.3f} s; 50 noise draws + 50 predictions {reference:.2f} s")
    results = {}
    for label, module in builds:
        model = Counted(forest)
        CALLS.clear()
        t_sweep, sweep = best(lambda: (module.Resilience(model).fit(x, y), model)[1], 1)
        sweep_calls = len(CALLS)
        r = module.Resilience(model)
        r.fit(x, y)
        models = {"a": Counted(forest), "b": Counted(forest)}
        p = module.PerturbResilience(models, perturb_alpha=0.1)
        CALLS.clear()
        t0 = time.perf_counter()
        p.fit({"a": x, "b": x}, {"a": y, "b": y})
        t_perturb = time.perf_counter() - t0
        state = np.random.get_state()[1][:5].tolist()
        results[label] = (r.res_list, p.res_list, p.none_performance, state)
        print(f"  {label}: Resilience.fit {t_sweep:.3f} s = {t_sweep / one_predict:.2f}x one predict "
              f"({sweep_calls} predict calls); PerturbResilience.fit (2 models) {t_perturb:.2f} s = "
              f"{t_perturb / (2 * reference):.2f}x the draws and predictions per model "
              f"({len(CALLS)} predict calls)")
    if "other" in results:
        print("  same results:", results["now"] == results["other"])


if __name__ == "__main__":
    with threadpool_limits(1):
        main()
