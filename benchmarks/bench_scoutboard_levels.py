"""Building the exploratory dashboard (Scoutboard) over a text ID column with
many levels, as a notebook does it.

    PYTHONPATH=. .venv/bin/python benchmarks/bench_scoutboard_levels.py [repeats] [--profile]

The frame has 50,000 rows: a text ID column first (categorical by default,
so the first charts of the panel are its bar chart and its box chart
against the next feature), a numeric feature, a categorical feature of five
levels and a numeric target. The build runs under an IPython shell with the
notebook's inline matplotlib backend, so every figure is rendered to PNG as
in a kernel (the displays are then dropped instead of sent). Besides the
build, the other charts of a level-rich column are timed: the stacked bars
of the ID column against the five-level feature, the stacked bars of the
five-level feature with the ID column's levels stacked (its left-out levels
one segment), and the horizontal boxes of the numeric feature against the ID
column.

Goal: the build with 20,000 levels takes under 3 s.
"""

import cProfile
import pstats
import sys
import time
import warnings

import matplotlib

matplotlib.use("module://matplotlib_inline.backend_inline")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from IPython.core.displaypub import DisplayPublisher  # noqa: E402
from IPython.core.interactiveshell import InteractiveShell  # noqa: E402
from matplotlib import pyplot as plt  # noqa: E402

from vantrel.dashboard.scoutboard import Scoutboard  # noqa: E402
from vantrel.workflow import DataSet  # noqa: E402

ROWS = 50_000
LEVELS = (500, 3_000, 8_000, 20_000)
GOAL_LEVELS, GOAL_SECONDS = 20_000, 3.0


class DroppingPublisher(DisplayPublisher):
    def publish(self, data, metadata=None, source=None, *, transient=None, update=False, **kwargs):
        pass

    def clear_output(self, wait=False):
        pass


def data_set(levels, rows=ROWS, seed=0):
    rng = np.random.default_rng(seed)
    # every level occurs at least once, the rest drawn with uneven weights
    codes = np.concatenate([np.arange(levels), rng.zipf(1.3, rows - levels) % levels])
    rng.shuffle(codes)
    frame = pd.DataFrame({
        "customer_id": np.array(["C%06d" % k for k in range(levels)], dtype=object)[codes],
        "amount": rng.gamma(2.0, 50.0, rows),
        "region": rng.choice(["north", "south", "east", "west", "centre"], rows),
        "spend": rng.normal(size=rows),
    })
    data = DataSet(frame)
    data.data_prepare(inactive_feature=[], target_feature="spend", task_type="Regression")
    return data


def timed(repeats, run, before=None):
    best = float("inf")
    for _ in range(repeats):
        if before is not None:
            before()
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
        plt.close("all")
    return best


def main(repeats=1, profile=False):
    warnings.simplefilter("ignore")
    shell = InteractiveShell.instance()
    shell.display_pub = DroppingPublisher(shell=shell)
    print(f"{ROWS} rows; best of {repeats}; seconds")
    print(f"{'levels':>7} {'build':>8} {'stacked':>8} {'stack-id':>8} {'h-boxes':>8}")
    goal = None
    for levels in LEVELS:
        data = data_set(levels)
        panel = {}

        def build():
            panel["p"] = Scoutboard(data).scoutboard()

        def pair(first=None, second=None):
            # each timed change sets one dropdown, so one chart is redrawn
            bi = panel["p"].children[1].children[1]
            if second is not None:
                bi.children[1].value = second
            if first is not None:
                bi.children[0].value = first

        def stacked():
            pair(first="customer_id")

        def stacked_levels():
            pair(second="customer_id")

        def horizontal():
            pair(first="amount")

        if profile and levels == GOAL_LEVELS:
            prof = cProfile.Profile()
            prof.enable()
            build()
            prof.disable()
            pstats.Stats(prof).sort_stats("cumulative").print_stats(40)
        t_build = timed(repeats, build)
        t_stack = timed(repeats, stacked, lambda: pair("amount", "region"))
        t_stack_levels = timed(repeats, stacked_levels, lambda: pair("region", "amount"))
        t_hbox = timed(repeats, horizontal, lambda: pair("spend", "customer_id"))
        print(f"{levels:>7} {t_build:>8.2f} {t_stack:>8.2f} {t_stack_levels:>8.2f} {t_hbox:>8.2f}", flush=True)
        if levels == GOAL_LEVELS:
            goal = t_build
    print(f"build with {GOAL_LEVELS} levels: {goal:.2f} s (goal: under {GOAL_SECONDS:.0f} s) "
          f"{'met' if goal < GOAL_SECONDS else 'NOT met'}")


if __name__ == "__main__":
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    main(int(args[0]) if args else 1, "--profile" in sys.argv)
