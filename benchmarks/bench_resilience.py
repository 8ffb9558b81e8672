"""The resilience engine against the same algorithms written with numpy:
worst-sample selection (over all rows and within the groups of an immutable
feature), the PSI of every feature, the ratio sweep and the perturbation
sweep, on 20 features at 10^4 and 10^5 test rows.

    .venv/bin/python benchmarks/bench_resilience.py [rows ...]

Each line gives the best of a few runs for vantrel and for the numpy version,
and checks that both give the same numbers.  BLAS runs on one thread here:
its worker threads otherwise dominate (and blur) the time of predict.
"""

import copy
import sys
import time

import matplotlib

matplotlib.use("Agg")

import numpy as np  # noqa: E402
from sklearn.linear_model import LinearRegression  # noqa: E402
from sklearn.metrics import mean_squared_error  # noqa: E402
from threadpoolctl import threadpool_limits  # noqa: E402

from vantrel.diagnoser.resilience import PerturbResilience, Resilience, ResilienceSingle  # noqa: E402

from numpy_resilience import psi, worst_rows, worst_rows_in_groups  # noqa: E402

FEATURES = 20


# ---- the same algorithms with numpy ----

def np_worst(residual, alpha, column=None, bins=10):
    if column is None:
        return worst_rows(residual, alpha)
    return worst_rows_in_groups(residual, column, alpha, bins)


def np_single(model, x, y, alpha, feature=None):
    pred = model.predict(x)
    residual = np.abs(y - pred)
    worst = np_worst(residual, alpha, None if feature is None else x[:, feature])
    return mean_squared_error(y[worst], pred[worst]), mean_squared_error(y, pred)


def np_psi(e, a, buckets=10):
    return psi(e, a, "bins", buckets)


def np_sweep(model, x, y):
    return [np_single(model, x, y, np.round(i * 0.1, 2))[0] for i in range(1, 11)]


def np_perturb(models, test_x, test_y, scale):
    scores = []
    for i in range(1, 11):
        for j in range(50):
            np.random.seed(j)
            new = copy.deepcopy(test_x)
            for name in new:
                noise = np.random.normal(loc=0, scale=scale, size=test_x[name].shape)
                new[name][:, :] = test_x[name] + noise
            scores.append({name: np_single(m, new[name], test_y[name], i * 0.1)[0] for name, m in models.items()})
    return scores


# ---- timing ----

def best_of(fn, repeat):
    best, result = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


def line(what, rows, ours, theirs, same):
    print(f"{what:<38} {rows:>7}  vantrel {ours * 1e3:9.1f} ms  numpy {theirs * 1e3:9.1f} ms  "
          f"x{theirs / ours:5.1f}  {'same' if same else 'DIFFERENT'}")


def main(sizes):
    for n in sizes:
        rng = np.random.default_rng(0)
        x = rng.normal(size=(n, FEATURES))
        x[:, 3] = rng.integers(0, 5, n)  # a feature of few values: groups by value
        y = x @ rng.normal(size=FEATURES) + rng.normal(scale=0.5 + np.abs(x[:, 0]), size=n)
        model = LinearRegression().fit(x, y)
        repeat = 5 if n <= 10_000 else 3

        for label, feature in (("selection over all rows", None), ("selection in equal-count slices", 0),
                               ("selection in groups by value", 3)):
            single = ResilienceSingle(model, alpha=0.1)
            ours, _ = best_of(lambda: single.fit(x, y, None, feature), repeat)
            theirs, ref = best_of(lambda: np_single(model, x, y, 0.1, feature), repeat)
            line(label, n, ours, theirs, (single.wsp, single.p) == ref)

        single = ResilienceSingle(model, alpha=0.1)
        single.fit(x, y)
        worst = single.worst_sample_ind
        ours, got = best_of(lambda: single.calculate_psi(x, x[worst]), repeat)
        theirs, ref = best_of(lambda: [np_psi(x[:, j], x[worst, j]) for j in range(FEATURES)], repeat)
        line("PSI of 20 features", n, ours, theirs, list(got) == ref)

        sweep = Resilience(model)
        ours, _ = best_of(lambda: sweep.fit(x, y), repeat)
        theirs, ref = best_of(lambda: np_sweep(model, x, y), repeat)
        line("Resilience.fit (10 ratios)", n, ours, theirs, sweep.res_list == ref)

        models = {"linear": model}
        noisy = PerturbResilience(models, perturb_alpha=0.1)
        ours, _ = best_of(lambda: noisy.fit({"linear": x}, {"linear": y}), 1)
        theirs, ref = best_of(lambda: np_perturb(models, {"linear": x}, {"linear": y}, 0.1), 1)
        line("PerturbResilience.fit (500 runs)", n, ours, theirs, noisy.res_list == ref)


if __name__ == "__main__":
    with threadpool_limits(limits=1):
        main([int(a) for a in sys.argv[1:]] or [10_000, 100_000])
