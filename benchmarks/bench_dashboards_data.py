"""What the data dashboard (Tableboard) and the exploratory dashboard
(Scoutboard) add over the data-set and chart calls they make, on a data set
of 10^5 rows and 50 columns.

    .venv/bin/python benchmarks/bench_dashboards_data.py [repeats]

Each operation runs under an IPython shell with the notebook's inline
matplotlib backend, as in a kernel (displays are formatted, then dropped
instead of sent). The data set and the chart dispatchers are wrapped so that
the time spent inside their calls is summed; the dashboard's own time
(widgets, callbacks, frames, displays) is the rest. Goal: own time under 10%
of the total.
"""

import sys
import time
import warnings

import matplotlib

matplotlib.use("module://matplotlib_inline.backend_inline")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from IPython.core.displaypub import DisplayPublisher  # noqa: E402
from IPython.core.interactiveshell import InteractiveShell  # noqa: E402

import vantrel.dashboard.scoutboard as scoutboard_module  # noqa: E402
from vantrel.dashboard.scoutboard import Scoutboard  # noqa: E402
from vantrel.dashboard.tableboard import Tableboard  # noqa: E402
from vantrel.workflow import DataSet  # noqa: E402

ROWS, COLUMNS = 100_000, 50


class Clock:
    """Seconds spent inside the calls of the wrapped objects."""

    def __init__(self):
        self.inside = 0.0

    def timed(self, fn):
        def run(*args, **kwargs):
            start = time.perf_counter()
            try:
                return fn(*args, **kwargs)
            finally:
                self.inside += time.perf_counter() - start
        return run


class Timed:
    """Forwards attribute reads and writes to ``target``; its methods are timed."""

    def __init__(self, target, clock):
        object.__setattr__(self, "_target", target)
        object.__setattr__(self, "_clock", clock)

    def __getattr__(self, name):
        value = getattr(object.__getattribute__(self, "_target"), name)
        if callable(value) and not isinstance(value, type):
            return object.__getattribute__(self, "_clock").timed(value)
        return value

    def __setattr__(self, name, value):
        setattr(object.__getattribute__(self, "_target"), name, value)


def timed_class(cls, clock):
    return clock.timed(lambda *args, **kwargs: Timed(cls(*args, **kwargs), clock))


class DroppingPublisher(DisplayPublisher):
    def publish(self, data, metadata=None, source=None, *, transient=None, update=False, **kwargs):
        pass

    def clear_output(self, wait=False):
        pass


def frame():
    rng = np.random.default_rng(0)
    cols = {}
    for j in range(COLUMNS - 1):
        if j % 12 == 1:
            cols["c%d" % j] = rng.integers(0, 4, ROWS)
        else:
            cols["x%d" % j] = rng.normal(size=ROWS)
    cols["y"] = rng.normal(size=ROWS)
    return pd.DataFrame(cols)


def measure(repeats, run):
    """(total, inside) seconds of the fastest of ``repeats`` runs."""
    best = None
    for _ in range(repeats):
        clock = Clock()
        start = time.perf_counter()
        run(clock)
        total = time.perf_counter() - start
        if best is None or total < best[0]:
            best = (total, clock.inside)
    return best


def main(repeats=3):
    warnings.simplefilter("ignore")
    shell = InteractiveShell.instance()
    shell.display_pub = DroppingPublisher(shell=shell)
    raw = frame()
    originals = {n: getattr(scoutboard_module, n) for n in ("UnivariatePlot", "BivariatePlot", "MultivariatePlot")}

    fresh = DataSet(raw)

    def tableboard_build(clock):
        board = Tableboard(Timed(fresh, clock))
        board.data_summary_panel()
        board.data_prepare_panel()

    state = {}

    def tableboard_clicks(clock):
        if "board" not in state:
            board = Tableboard(DataSet(raw))
            summary = board.data_summary_panel()
            prepare = board.data_prepare_panel()
            state.update(board=board, summary=summary, prepare=prepare)
        board = state["board"]
        board.DataSet = Timed(board.DataSet, clock)
        change_row = state["summary"].children[3]
        change_row.children[1].value = "c1"
        change_row.children[2].value = "numerical" if change_row.children[2].value != "numerical" else "categorical"
        change_row.children[3].children[0].click()
        state["prepare"].children[0].children[-1].children[0].click()
        board.DataSet = object.__getattribute__(board.DataSet, "_target")

    prepared = DataSet(raw)
    prepared.data_prepare(inactive_feature=[], target_feature="y", task_type="Regression")
    prepared.preprocessing(normalize_strategy="minmax")

    def scoutboard_build(clock):
        for name, cls in originals.items():
            setattr(scoutboard_module, name, timed_class(cls, clock))
        try:
            panel = Scoutboard(Timed(prepared, clock)).scoutboard()
            # one change in each column
            panel.children[0].children[1].children[0].value = "c1"
            panel.children[1].children[1].children[1].value = "x2"
            panel.children[2].children[1].children[0].value = "Correlation Graph"
        finally:
            for name, cls in originals.items():
                setattr(scoutboard_module, name, cls)

    before = prepared.active_all_data.copy()
    print(f"data: {ROWS} rows x {COLUMNS} columns; best of {repeats}")
    print(f"{'operation':<44} {'total ms':>9} {'calls ms':>9} {'own ms':>8} {'own %':>6}")
    worst = 0.0
    for label, run in (("Tableboard summary + preparation panels", tableboard_build),
                       ("Tableboard type change + UPDATE clicks", tableboard_clicks),
                       ("Scoutboard build + three dropdown changes", scoutboard_build)):
        total, inside = measure(repeats, run)
        share = (total - inside) / total
        worst = max(worst, share)
        print(f"{label:<44} {total * 1e3:>9.1f} {inside * 1e3:>9.1f} {(total - inside) * 1e3:>8.1f} "
              f"{share * 100:>6.1f}")
    assert prepared.active_all_data.tobytes() == before.tobytes()
    print(f"largest own share {worst * 100:.1f}% (goal: below 10%)")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 3)
