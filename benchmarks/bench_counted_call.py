"""What counting a model's call costs: a plain call against a counted one
(``stacking.allocated_call``), this build's and an earlier one's (default
781c007, which did not count the threads a call starts), on 442 generated
rows of 10 features (``--rows`` for more): kernel ridge regression and a
forest of 100 trees with ``n_jobs=2``; ``--all``: also a forest with
``n_jobs=4``, histogram boosting, LightGBM, xgboost, nearest neighbours with
``n_jobs=4`` and SVR.

    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_counted_call.py BUILT_ALLOCATIONS_SO [--revision REV] [--rounds N] [--rows N] [--all]

``BUILT_ALLOCATIONS_SO``: the ``_allocations`` module built at the revision
(see ``bench_every_call_measured.py``). Printed: the best of ``--rounds``
(default 15) rounds of 10 calls, in ms, the three kinds of call in turn.
"""

import argparse
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))

from bench_every_call_measured import earlier_build  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("allocations_so")
    parser.add_argument("--revision", default="781c007")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--rows", type=int, default=442)
    parser.add_argument("--all", action="store_true")
    args = parser.parse_args()
    from sklearn.ensemble import RandomForestRegressor
    from sklearn.kernel_ridge import KernelRidge

    from vantrel.workflow import stacking

    before, _ = earlier_build(args.allocations_so, args.revision)
    rng = np.random.default_rng(0)
    x = rng.normal(size=(args.rows, 10))
    y = x[:, 0]
    models = [KernelRidge(kernel="rbf"), RandomForestRegressor(100, n_jobs=2)]
    if args.all:
        from lightgbm import LGBMRegressor
        from sklearn.ensemble import HistGradientBoostingRegressor
        from sklearn.neighbors import KNeighborsRegressor
        from sklearn.svm import SVR
        from xgboost import XGBRegressor

        models += [RandomForestRegressor(100, n_jobs=4), HistGradientBoostingRegressor(),
                   LGBMRegressor(verbose=-1), XGBRegressor(n_estimators=100), KNeighborsRegressor(n_jobs=4), SVR()]
    print("load before:", os.getloadavg())
    for model in models:
        model.fit(x, y)
        calls = {"plain": lambda: np.asarray(model.predict(x)),
                 "counted": lambda: stacking.allocated_call(model.predict, x),
                 "counted at %s" % args.revision: lambda: before.allocated_call(model.predict, x)}
        best = {}
        for _ in range(args.rounds):
            for name, call in calls.items():
                started = time.perf_counter()
                for _ in range(10):
                    call()
                seconds = (time.perf_counter() - started) / 10
                best[name] = min(best.get(name, seconds), seconds)
        name = type(model).__name__ + ("(n_jobs=%d)" % model.n_jobs if getattr(model, "n_jobs", None) else "")
        print("%-36s %s" % (name, ", ".join("%s %.3f ms" % (k, v * 1e3) for k, v in best.items())), flush=True)
    print("load after:", os.getloadavg())


if __name__ == "__main__":
    main()
