"""What the explanation dashboard adds over the experiment calls it makes,
when it is built for a gradient-boosting model on 10^4 rows.

    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_reasonboard.py [repeats]

Every number the dashboard shows comes from the experiment object (the
effect engines, scikit-learn, shap, lime and the charts they draw); the
dashboard's own share is the build time minus the time spent inside those
calls and inside the widget, plotting, numpy and display calls it makes
itself, and must stay under 5% of the build.
"""

import sys
import time
import warnings
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import pandas as pd  # noqa: E402
from IPython.core.interactiveshell import InteractiveShell  # noqa: E402
from IPython.utils.capture import capture_output  # noqa: E402
from sklearn.datasets import make_friedman1  # noqa: E402
from sklearn.ensemble import GradientBoostingRegressor  # noqa: E402

from vantrel.dashboard import reasonboard  # noqa: E402
from vantrel.dashboard.reasonboard import Reasonboard  # noqa: E402
from vantrel.workflow import DataSet, Experiment, ModelPipeline  # noqa: E402

ROWS = 10_000
GOAL = 0.05


class Clock:
    """Exclusive time per label: a call's time minus that of the timed calls
    it makes, so that the widget library's interactive output, which runs the
    dashboard's callbacks, is not charged with the experiment calls inside."""

    def __init__(self):
        self.spent = defaultdict(float)
        self._stack = []

    def wrap(self, label, fn):
        def timed(*args, **kwargs):
            start = time.perf_counter()
            self._stack.append(0.0)
            try:
                return fn(*args, **kwargs)
            finally:
                elapsed = time.perf_counter() - start
                inner = self._stack.pop()
                self.spent[label] += elapsed - inner
                if self._stack:
                    self._stack[-1] += elapsed

        return timed


class Timed:
    """An object whose callable attributes are timed under one label."""

    def __init__(self, clock, label, target, label_of=None):
        self._clock, self._label, self._target = clock, label, target
        self._label_of = label_of or (lambda name: label)

    def __getattr__(self, name):
        value = getattr(self._target, name)
        if not callable(value):
            return value
        return self._clock.wrap(self._label_of(name), value)


def timed_globals(clock):
    """The dashboard module's names bound to timed stand-ins of themselves;
    the module looks them up when it runs, so rebinding them is enough."""
    real = {name: getattr(reasonboard, name) for name in
            ("widgets", "plt", "np", "VnWidget", "PlotHBar", "display", "clear_output")}
    return real, {
        "widgets": Timed(clock, "ipywidgets", real["widgets"]),
        "VnWidget": Timed(clock, "ipywidgets", real["VnWidget"]),
        "plt": Timed(clock, "matplotlib", real["plt"]),
        "np": Timed(clock, "numpy", real["np"]),
        "PlotHBar": lambda: Timed(clock, "matplotlib", real["PlotHBar"]()),
        "display": clock.wrap("IPython display", real["display"]),
        "clear_output": clock.wrap("IPython display", real["clear_output"]),
    }


def experiment_on(rows):
    X, y = make_friedman1(n_samples=rows, n_features=8, random_state=0)
    frame = pd.DataFrame(X, columns=[f"feature_{j}" for j in range(X.shape[1])])
    frame["target"] = y
    data = DataSet(frame, name="friedman")
    data.data_prepare(target_feature="target")
    data.prepare_splits(random_state=0)
    experiment = Experiment(data)
    experiment.register_model(
        ModelPipeline(GradientBoostingRegressor(n_estimators=100, max_depth=3, random_state=0)), name="GBM")
    return experiment


def build(experiment):
    clock = Clock()
    timed = Timed(clock, "experiment", experiment, label_of=lambda name: "experiment." + name)
    real, stand_ins = timed_globals(clock)
    for name, value in stand_ins.items():
        setattr(reasonboard, name, value)
    try:
        start = time.perf_counter()
        with capture_output():
            Reasonboard(timed, "GBM").explain_all_panel()
        total = time.perf_counter() - start
    finally:
        for name, value in real.items():
            setattr(reasonboard, name, value)
    plt.close("all")
    return total, clock.spent


def main(repeats=3):
    warnings.simplefilter("ignore")
    InteractiveShell.instance()
    experiment = experiment_on(ROWS)
    build(experiment)  # first use: imports and shap's compiled kernels
    runs = [build(experiment) for _ in range(repeats)]
    total, spent = min(runs, key=lambda run: run[0] - sum(run[1].values()))
    inside = sum(spent.values())
    own = total - inside
    print(f"Reasonboard on {ROWS} rows, gradient boosting (100 trees), best of {repeats}")
    print(f"{'call (exclusive time)':<30} {'ms':>9}")
    for name, seconds in sorted(spent.items(), key=lambda kv: -kv[1]):
        print(f"{name:<30} {seconds * 1e3:9.1f}")
    print(f"{'inside those calls':<30} {inside * 1e3:9.1f}")
    print(f"{'dashboard own':<30} {own * 1e3:9.1f}")
    print(f"{'build total':<30} {total * 1e3:9.1f}")
    share = own / total
    print(f"own share {share:.1%} (goal under {GOAL:.0%}): {'met' if share < GOAL else 'MISSED'}")
    return share


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 3)
