"""What the diagnostics dashboard adds over the analyses it asks for:
``Checkboard.diagnose_all_panel()`` on a regression model of 10^4 rows,
its total time next to the time spent inside the experiment's operations
and the result objects' drawing methods that it calls.

    .venv/bin/python benchmarks/bench_checkboard.py [repeats]

The dashboard's own time (widgets, bindings, progress row, native code) is
the total minus those calls; the goal is under 5% of the total.
"""

import contextlib
import io
import os
import sys
import time

os.environ.setdefault("MPLBACKEND", "Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from sklearn.datasets import make_friedman1  # noqa: E402
from sklearn.ensemble import GradientBoostingRegressor  # noqa: E402

from vantrel.dashboard.checkboard import Checkboard  # noqa: E402
from vantrel.workflow import DataSet, Experiment  # noqa: E402

ROWS = 10_000


class Timed:
    """Forwards to ``target``; the time of every outermost call made through
    it, or through a vantrel object it hands back, is added to ``clock``."""

    def __init__(self, target, clock):
        object.__setattr__(self, "_target", target)
        object.__setattr__(self, "_clock", clock)

    def __getattr__(self, name):
        return _wrap(getattr(object.__getattribute__(self, "_target"), name),
                     object.__getattribute__(self, "_clock"))

    def __setattr__(self, name, value):
        setattr(object.__getattribute__(self, "_target"), name, value)


def _wrap(value, clock):
    if callable(value) and not isinstance(value, type) and getattr(value, "__self__", None) is not None:
        def timed(*args, **kwargs):
            clock["depth"] += 1
            start = time.perf_counter()
            try:
                return _wrap(value(*args, **kwargs), clock)
            finally:
                clock["depth"] -= 1
                if clock["depth"] == 0:
                    clock["seconds"] += time.perf_counter() - start
                    clock["calls"] += 1
        return timed
    if type(value).__module__.startswith("vantrel") and not isinstance(value, (Experiment, DataSet)):
        return Timed(value, clock)
    return value


def experiment():
    x, y = make_friedman1(n_samples=ROWS, n_features=8, noise=0.5, random_state=0)
    frame = pd.DataFrame(x, columns=["x%d" % i for i in range(x.shape[1])])
    frame["target"] = y
    data = DataSet(frame, name="friedman")
    data.data_prepare(target_feature="target", task_type="Regression")
    data.prepare_splits(test_ratio=0.2, random_state=0)
    exp = Experiment(data)
    model = GradientBoostingRegressor(n_estimators=50, max_depth=3, random_state=0)
    exp.register_model(model.fit(data.train_x, data.train_y), name="gbm")
    return exp


def run_once(exp):
    clock = {"seconds": 0.0, "calls": 0, "depth": 0}
    names = list(exp.data.feature_names)
    board = Checkboard(experiment=Timed(exp, clock), reg_model_name="gbm", feature_lis=names,
                       numer_feature_lis=names)
    start = time.perf_counter()
    with contextlib.redirect_stdout(io.StringIO()):
        board.diagnose_all_panel()
    total = time.perf_counter() - start
    plt.close("all")
    return total, clock["seconds"], clock["calls"]


def main(repeats=3):
    exp = experiment()
    run_once(exp)  # imports, first-use caches
    rows = [run_once(exp) for _ in range(repeats)]
    total = float(np.median([r[0] for r in rows]))
    engine = float(np.median([r[1] for r in rows]))
    own = total - engine
    print("diagnose_all_panel on %d rows (%d test rows), median of %d runs" %
          (ROWS, exp.registered_pipeline["gbm"].te_idx.shape[0], repeats))
    print("  total                      %8.3f s" % total)
    print("  experiment and result calls %7.3f s  (%d calls)" % (engine, rows[0][2]))
    print("  dashboard's own time        %7.3f s  (%.2f%% of the total; goal under 5%%)" %
          (own, 100.0 * own / total))


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 3)
