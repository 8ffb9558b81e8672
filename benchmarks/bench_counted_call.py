"""What counting a model's call costs: a plain call against a counted one
(``stacking.allocated_call``), this build's and that of 781c007 (which did
not count the threads a call starts), on 442 generated rows of 10 features:
kernel ridge regression and a forest of 100 trees with ``n_jobs=2``.

    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_counted_call.py BUILT_ALLOCATIONS_SO [--rounds N]

``BUILT_ALLOCATIONS_SO``: the ``_allocations`` module built at 781c007 (see
``bench_every_call_measured.py``). Printed: the best of ``--rounds``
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
    parser.add_argument("--rounds", type=int, default=15)
    args = parser.parse_args()
    from sklearn.ensemble import RandomForestRegressor
    from sklearn.kernel_ridge import KernelRidge

    from vantrel.workflow import stacking

    before, _ = earlier_build(args.allocations_so)
    rng = np.random.default_rng(0)
    x = rng.normal(size=(442, 10))
    y = x[:, 0]
    print("load before:", os.getloadavg())
    for model in (KernelRidge(kernel="rbf").fit(x, y), RandomForestRegressor(100, n_jobs=2).fit(x, y)):
        calls = {"plain": lambda: np.asarray(model.predict(x)),
                 "counted": lambda: stacking.allocated_call(model.predict, x),
                 "counted at 781c007": lambda: before.allocated_call(model.predict, x)}
        best = {}
        for _ in range(args.rounds):
            for name, call in calls.items():
                started = time.perf_counter()
                for _ in range(10):
                    call()
                seconds = (time.perf_counter() - started) / 10
                best[name] = min(best.get(name, seconds), seconds)
        print("%-22s %s" % (type(model).__name__, ", ".join("%s %.2f ms" % (k, v * 1e3) for k, v in best.items())))
    print("load after:", os.getloadavg())


if __name__ == "__main__":
    main()
