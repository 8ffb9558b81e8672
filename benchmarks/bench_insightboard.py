"""What the interpretation dashboard adds over the work it asks for: building
``Insightboard(...).interpret_all_panel()`` for one model of each family on
10^4 rows, next to the experiment's ``interpret_single`` and the calls the
dashboard makes into the experiment, the interpretation result and the
charts.

    .venv/bin/python benchmarks/bench_insightboard.py [repeats]

"own" is the build time minus the time spent inside those calls: widget
construction, the grids, the look-ups. Figures are shown as in a notebook:
``pyplot.show`` renders each open figure to PNG and releases it, as the
inline backend does. Goal: own under 5% of the build.
"""

import contextlib
import io
import sys
import time
import warnings
from collections import defaultdict

import matplotlib
import types


import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from interpret.glassbox import ExplainableBoostingRegressor  # noqa: E402

from vantrel.dashboard import insightboard  # noqa: E402
from vantrel.workflow import DataSet, Experiment  # noqa: E402
from vantrel.workflow.models import GAMINetRegressor, ReluDNNRegressor  # noqa: E402

ROWS = 10_000
FEATURES = 8


def _inline_like_backend():
    """A backend whose show renders every open figure to PNG and closes it."""
    from matplotlib._pylab_helpers import Gcf
    from matplotlib.backend_bases import FigureManagerBase
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    mod = types.ModuleType("_bench_inline")
    mod.FigureCanvas, mod.FigureManager = FigureCanvasAgg, FigureManagerBase

    def show(*args, **kwargs):
        for manager in Gcf.get_all_fig_managers():
            manager.canvas.figure.savefig(io.BytesIO(), format="png")
        Gcf.destroy_all()

    mod.show = show
    sys.modules[mod.__name__] = mod
    matplotlib.use("module://" + mod.__name__)


class Clock:
    """Seconds spent inside the wrapped calls, by kind; a wrapped call made
    inside another is booked to the outer one only."""

    def __init__(self):
        self.spent = defaultdict(float)
        self.depth = 0

    def wrap(self, kind, fn):
        def timed(*args, **kwargs):
            self.depth += 1
            start = time.perf_counter()
            try:
                return fn(*args, **kwargs)
            finally:
                self.depth -= 1
                if self.depth == 0:
                    self.spent[kind] += time.perf_counter() - start

        return timed

    def total(self):
        return sum(self.spent.values())


class TimedExperiment:
    """The real experiment; its methods' time is booked to "experiment"."""

    def __init__(self, experiment, clock):
        self._experiment, self._clock = experiment, clock

    def __getattr__(self, name):
        value = getattr(self._experiment, name)
        if callable(value) and not isinstance(value, type):
            return self._clock.wrap("experiment", value)
        return value


def time_result_calls(result, clock):
    """Book the result's drawing and summary methods, and an EBM's term
    prediction functions, to "result"."""
    for name in ("pc_plot", "profile_plot", "pair_plot", "summary"):
        if hasattr(result, name):
            setattr(result, name, clock.wrap("result", getattr(result, name)))
    for terms in ("main_effect_", "interaction_"):
        for record in getattr(result, terms, {}).values():
            if callable(record.get("predict_func")):
                record["predict_func"] = clock.wrap("result", record["predict_func"])


def time_charts(clock):
    """Module-level chart names are looked up at call time: rebind them.
    ``pyplot.show`` (which renders) is booked to the charts too."""
    plt.show = clock.wrap("charts", plt.show)
    for name in ("PlotEffect", "PlotHeatmap", "PlotHBar"):
        base = getattr(insightboard, name)
        timed = type(name, (base,), {})
        for method in ("plot", "plot_interpret"):
            if hasattr(base, method):
                setattr(timed, method, (lambda m: lambda self, *a, **k: clock.wrap("charts", m)(self, *a, **k))(
                    getattr(base, method)))
        setattr(insightboard, name, timed)


def experiment_with(make_model, name):
    rng = np.random.RandomState(0)
    X = rng.uniform(-1, 1, size=(ROWS, FEATURES))
    y = X[:, 0] + np.sin(3 * X[:, 1]) + X[:, 2] * X[:, 3] + 0.1 * rng.normal(size=ROWS)
    frame = pd.DataFrame(X, columns=["feature_%d" % j for j in range(FEATURES)])
    frame["target"] = y
    data = DataSet(frame, name="bench")
    data.data_prepare(inactive_feature=[], target_feature="target", task_type="Regression")
    data.preprocessing(normalize_strategy="minmax")
    data.prepare_splits(test_ratio=0.2, cv_fold=5, random_state=0)
    model = make_model(data).fit(data.train_x, data.train_y)
    experiment = Experiment(data)
    experiment.register_model(model, name=name)
    return experiment


def main(repeats=3):
    warnings.simplefilter("ignore")
    _inline_like_backend()
    models = {
        "EBM": lambda data: ExplainableBoostingRegressor(interactions=3, outer_bags=1, random_state=0),
        "GAMI-Net": lambda data: GAMINetRegressor(interact_num=3, feature_names=list(data.feature_names)),
        "ReLU-DNN": lambda data: ReluDNNRegressor(hidden_layer_sizes=(20, 20), max_epochs=50, random_state=0),
    }
    print(f"{'family':<9} {'interpret_single s':>18} {'build s':>8} {'experiment s':>12} "
          f"{'result s':>9} {'charts s':>9} {'own s':>7} {'own %':>6}")
    clock = Clock()
    time_charts(clock)
    worst = 0.0
    for family, model in models.items():
        experiment = experiment_with(model, "m")
        start = time.perf_counter()
        experiment.interpret_single("m")
        single = time.perf_counter() - start
        best = None
        for _ in range(repeats):
            clock.spent.clear()
            timed = TimedExperiment(experiment, clock)
            with contextlib.redirect_stdout(io.StringIO()):
                board = insightboard.Insightboard(timed, "m")
            clock.spent.clear()
            time_result_calls(experiment.res_inter["m"], clock)
            with contextlib.redirect_stdout(io.StringIO()):  # no kernel: display would print reprs
                start = time.perf_counter()
                board.interpret_all_panel()
                build = time.perf_counter() - start
            plt.close("all")
            run = (build, dict(clock.spent))
            if best is None or build - clock.total() < best[0] - sum(best[1].values()):
                best = run
        build, spent = best
        own = build - sum(spent.values())
        worst = max(worst, own / build)
        print(f"{family:<9} {single:>18.3f} {build:>8.3f} {spent.get('experiment', 0):>12.3f} "
              f"{spent.get('result', 0):>9.3f} {spent.get('charts', 0):>9.3f} {own:>7.3f} "
              f"{100 * own / build:>5.1f}%")
    print(f"worst own share: {100 * worst:.1f}% (goal: under 5%)")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 3)
