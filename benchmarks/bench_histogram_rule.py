"""Which values a histogram draws as one value, and what deciding it costs:
the rule of the native charts (`HisDensityPlot`) and of its Python twin
(`vantrel._charts.binnable`), before and after in one run.

    PYTHONPATH=. .venv/bin/python benchmarks/bench_histogram_rule.py [EARLIER]

"before" of the Python twin is `vantrel/_charts.py` of the commit before the
change (read with git); "before" of the native charts is the scoutplot module
of the build in the directory EARLIER (its vantrel/data/scoutplot*.so), for
instance that commit built in place:

    git archive 364d242 | tar -x -C /tmp/earlier && cd /tmp/earlier && \\
      cmake -S . -B build -G Ninja -DVANTREL_INPLACE=ON && \\
      cmake --build build --target scoutplot

Without EARLIER only the Python twin is compared. Columns: the common case
(a million normal values in float64, float32 and float16; a float32 column
of a thousand distinct prices), the narrow columns that the earlier rule drew
as one bar ([1.0, 1.0001] and [1000.0, 1000.05] in float32, [1.0, 1.5] in
float16), and values equal to rounding (one bar either way). Figures: the
bars drawn, and the milliseconds of the rule (best of five).
"""

import glob
import os
import sys
import time
import warnings

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

from vantrel import _charts  # noqa: E402
from vantrel.data.scoutplot import HisDensityPlot  # noqa: E402

EARLIER_COMMIT = "364d242"
BINS = 10  # the distinct-value count handed to HisDensityPlot; its first form is 10 bars


def columns():
    rng = np.random.default_rng(0)
    normal = rng.normal(size=1_000_000)
    prices = np.round(rng.uniform(9.0, 11.0, 1_000), 2)
    return {
        "normal float64 (1M)": normal,
        "normal float32 (1M)": normal.astype(np.float32),
        "normal float16 (1M)": normal.astype(np.float16),
        "prices float32 (1k)": prices.astype(np.float32),
        "[1.0, 1.0001] float32": np.array([1.0, 1.0001] * 10, dtype=np.float32),
        "[1000.0, 1000.05] float32": np.array([1000.0, 1000.05] * 10, dtype=np.float32),
        "[1.0, 1.5] float16": np.array([1.0, 1.5] * 10, dtype=np.float16),
        "0.1 + 0.2 and 0.3 float64": np.array([0.1 + 0.2, 0.3] * 10),
    }


def earlier_twin():
    from other_build import load_source

    return load_source(EARLIER_COMMIT, "vantrel/_charts.py", "charts_before",
                       cwd=os.path.dirname(os.path.abspath(__file__)))


def best_ms(function, *args):
    times = []
    for _ in range(5):
        start = time.perf_counter()
        function(*args)
        times.append(time.perf_counter() - start)
    return 1000 * min(times)


def twin_bars(binnable, values):
    return int(np.count_nonzero(np.histogram(binnable(values, BINS), bins=BINS)[0]))


def native_bars(plot_class, values):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        record = plot_class().plot(values, False, BINS)
    plt.close("all")
    return int(np.count_nonzero(record["10"]["height"]))


def main(earlier=None):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    before_twin = earlier_twin()
    native = {"after": HisDensityPlot}
    if earlier:
        from other_build import load_build

        found = glob.glob(os.path.join(earlier, "vantrel", "data", "scoutplot*.so"))
        native["before"] = load_build(found[0], "scoutplot").HisDensityPlot
    print("%-28s %22s %22s" % ("column", "twin bars / ms", "native bars / ms"))
    print("%-28s %11s %10s %11s %10s" % ("", "before", "after", "before", "after"))
    for name, values in columns().items():
        twin = ["%d / %.1f" % (twin_bars(module.binnable, values), best_ms(module.binnable, values, BINS))
                for module in (before_twin, _charts)]
        drawn = []
        for key in ("before", "after"):
            if key not in native:
                drawn.append("-")
                continue
            start = time.perf_counter()
            bars = native_bars(native[key], values)
            drawn.append("%d / %.0f" % (bars, 1000 * (time.perf_counter() - start)))
        print("%-28s %11s %10s %11s %10s" % (name, twin[0], twin[1], drawn[0], drawn[1]))
    print("\n(native: the bars of the 10-bar form; the time is the whole record, three forms and their density curves)")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else None)
