"""Weak regions of a regression model on scikit-learn's diabetes data.

Fits a random forest on the diabetes progression data, then lets the histogram
slicer and the density slicer of ``vantrel.diagnoser.frailscan`` look for the
regions of one feature ("bmi") and of two features ("bmi", "s5") where the
model's squared error on the test rows is worst.  Prints every region table
and writes the figures as PNG files under ``out/``.

Then runs the other modules' steps (tree and boosted-tree slicing, overfit
and underfit regions, resilience, reliability, effect explainers, data
description and charts, hyper-parameter search), each in its own
``step_*.py`` file beside this one, writing into the same folder.

    MPLBACKEND=Agg .venv/bin/python examples/diagnose_diabetes.py
"""

import importlib
from pathlib import Path

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import pandas as pd  # noqa: E402
from sklearn.datasets import load_diabetes  # noqa: E402
from sklearn.ensemble import RandomForestRegressor  # noqa: E402
from sklearn.model_selection import train_test_split  # noqa: E402

from vantrel.diagnoser.frailscan import HDRSlicing, HistogramSlicing  # noqa: E402

OUT = Path(__file__).resolve().parent.parent / "out"


def save_figure(name):
    """Writes the figure the last drawing call made, if it made one."""
    if plt.get_fignums():
        path = OUT / f"{name}.png"
        plt.gcf().savefig(path, dpi=100)
        plt.close("all")
        print(f"wrote {path.relative_to(OUT.parent)}")


def main():
    OUT.mkdir(exist_ok=True)
    data = load_diabetes()
    train_x, test_x, train_y, test_y = train_test_split(data.data, data.target, test_size=0.5, random_state=0)
    model = RandomForestRegressor(n_estimators=200, min_samples_leaf=5, random_state=0).fit(train_x, train_y)
    names = list(data.feature_names)
    pd.set_option("display.width", 160)

    slicers = {
        "histogram": HistogramSlicing(model, feature_names=names, threshold_ratio=1.2, min_support=20),
        "density": HDRSlicing(model, feature_names=names, threshold_ratio=1.2, min_support=20),
    }
    for label, slicer in slicers.items():
        for fnames in (["bmi"], ["bmi", "s5"]):
            title = f"{label} slicer over {' and '.join(fnames)}"
            print(f"\n== {title}")
            table = slicer.analyze(train_x, train_y, test_x, test_y, fnames)
            print(f"threshold on test {slicer.score_name}: {slicer.threshold:0.5f}")
            print(table)
            result = slicer.global_visualize()
            if result is not None:
                print(result)
            save_figure(f"{label}_{'_'.join(fnames)}")
            if not isinstance(table, str):
                slicer.local_visualize(0)
                save_figure(f"{label}_{'_'.join(fnames)}_region0")


STEPS = (
    "step_frailscan_tree",
    "step_gapprobe",
    "step_resilience",
    "step_trustband",
    "step_explainers",
    "step_scoutplot",
    "step_parzentune",
)


def run_steps():
    for name in STEPS:
        print(f"\n==== {name.removeprefix('step_')}")
        importlib.import_module(name).main(OUT)
        plt.close("all")


if __name__ == "__main__":
    main()
    run_steps()
