"""Resident memory that the exploratory dashboard (Scoutboard) holds after its
build, on a prepared data set of 100,000 rows: 50 features of numbers and a
numeric target, or the same with the first feature text of three levels.

    PYTHONPATH=. .venv/bin/python benchmarks/bench_scoutboard_memory.py [EARLIER]

Every build runs in an interpreter of its own, under an IPython shell with
the notebook's inline matplotlib backend (the displays are dropped instead of
sent), after a build on a small table has loaded every library. The figure is
the resident memory after `Scoutboard(data).scoutboard()` less the memory
before it, the data set prepared and scaled: what a notebook holds while the
panel is shown, the data set's values to explore included.

"before" is the earlier build: the values to explore as the data set read
them then (kept below: one array of generic objects as soon as a column holds
levels), and the Scoutboard and chart modules of the build in the directory
EARLIER (its vantrel/dashboard/scoutboard*.so and vantrel/data/scoutplot*.so),
for instance the commit before the change built in place:

    git archive 364d242 | tar -x -C /tmp/earlier && cd /tmp/earlier && \\
      cmake -S . -B build -G Ninja -DVANTREL_INPLACE=ON && \\
      cmake --build build --target scoutplot scoutboard

Without EARLIER only "after" is measured. Goal: the build with a text column
holds at most 1.5 times what the all-numeric build holds.
"""

import gc
import glob
import os
import subprocess
import sys
import warnings

ROWS, FEATURES = 100_000, 50
GOAL = 1.5


def resident_mb():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    raise RuntimeError("no VmRSS in /proc/self/status")


def frame_of(rows, text, seed=0):
    import numpy as np
    import pandas as pd

    rng = np.random.default_rng(seed)
    frame = pd.DataFrame(rng.normal(size=(rows, FEATURES)), columns=[f"f{i}" for i in range(FEATURES)])
    if text:
        frame["f0"] = rng.choice(["a", "b", "c"], rows)
    frame["y"] = rng.normal(size=rows)
    return frame


def earlier_data_set_class():
    """DataSet with the values to explore read as the earlier build read them."""
    import numpy as np

    from vantrel.workflow import DataSet
    from vantrel.workflow.dataset import numeric_values

    def level_values(col):
        present = col.notna()
        values = col.astype(object).where(present, np.nan).to_numpy(dtype=object)
        try:
            np.unique(values[present.to_numpy()])
        except TypeError:
            values = col.astype(str).astype(object).where(present, np.nan).to_numpy(dtype=object)
        return values

    class EarlierDataSet(DataSet):
        @property
        def active_all_data(self):
            if self._x is None:
                return None
            if self._all is None:
                columns = []
                for name in self._active:
                    col = self._frame[name]
                    kind = self._types[name]["type"]
                    columns.append(numeric_values(col) if kind == "numerical" else level_values(col))
                if self.task_type == "Classification":
                    columns.append(level_values(self._frame[self.target_feature]))
                else:
                    columns.append(np.asarray(self._y, dtype=float))
                if all(c.dtype != object for c in columns):
                    values = np.column_stack(columns).astype(float)
                else:
                    values = np.empty((len(self._y), len(columns)), dtype=object)
                    for j, column in enumerate(columns):
                        values[:, j] = column
                values.setflags(write=False)
                self._all = values
            return self._all

    return EarlierDataSet


def scoutboard_class(build, earlier):
    if build == "after":
        from vantrel.dashboard.scoutboard import Scoutboard

        return Scoutboard
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from other_build import load_build

    def only(pattern):
        (path,) = glob.glob(os.path.join(earlier, pattern))
        return path

    charts = load_build(only("vantrel/data/scoutplot*.so"), "scoutplot")
    board = load_build(only("vantrel/dashboard/scoutboard*.so"), "scoutboard")
    # the panel looks its dispatchers up when it is built: the earlier ones
    for name in ("UnivariatePlot", "BivariatePlot", "MultivariatePlot"):
        setattr(board, name, getattr(charts, name))
    return board.Scoutboard


def measure(build, table, earlier):
    """MB held by one build, in this interpreter."""
    import matplotlib

    matplotlib.use("module://matplotlib_inline.backend_inline")
    from IPython.core.displaypub import DisplayPublisher
    from IPython.core.interactiveshell import InteractiveShell

    from vantrel.workflow import DataSet

    class DroppingPublisher(DisplayPublisher):
        def publish(self, data, metadata=None, source=None, *, transient=None, update=False, **kwargs):
            pass

        def clear_output(self, wait=False):
            pass

    warnings.simplefilter("ignore")
    shell = InteractiveShell.instance()
    shell.display_pub = DroppingPublisher(shell=shell)
    data_set = earlier_data_set_class() if build == "before" else DataSet
    Scoutboard = scoutboard_class(build, earlier)

    def prepared(rows):
        data = data_set(frame_of(rows, table == "text"))
        data.data_prepare(target_feature="y")
        data.preprocessing()
        return data

    Scoutboard(prepared(500)).scoutboard()
    data = prepared(ROWS)
    gc.collect()
    start = resident_mb()
    panel = Scoutboard(data).scoutboard()
    gc.collect()
    held = resident_mb() - start
    assert panel is not None
    return held


def main(earlier=None):
    builds = ["before", "after"] if earlier else ["after"]
    print(f"{ROWS:,} rows x {FEATURES} features and a numeric target; MB of resident memory held after the build")
    print(f"{'build':<8} {'numbers':>9} {'text':>9} {'text/numbers':>13}")
    ratios = {}
    for build in builds:
        held = {}
        for table in ("numbers", "text"):
            args = [sys.executable, os.path.abspath(__file__), "--one", build, table] + ([earlier] if earlier else [])
            out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
            held[table] = float(out.strip().splitlines()[-1])
        ratios[build] = held["text"] / held["numbers"]
        print(f"{build:<8} {held['numbers']:>9.0f} {held['text']:>9.0f} {ratios[build]:>13.2f}", flush=True)
    if not earlier:
        print("before: not measured (give the directory of an earlier build)")
    met = ratios["after"] <= GOAL
    print(f"goal: with a text column at most {GOAL}x the all-numeric build: {ratios['after']:.2f}x, "
          f"{'met' if met else 'NOT met'}")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--one":
        print(measure(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None))
    else:
        main(sys.argv[1] if len(sys.argv) > 1 else None)
