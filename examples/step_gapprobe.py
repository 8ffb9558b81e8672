"""Overfit and underfit regions on scikit-learn's bundled diabetes data: where
an unpruned tree scores worse on test rows than on the training rows nearest
to them (overfit), and where a linear model scores poorly on both (underfit),
found by the tree and the histogram detectors over one and two features.

    MPLBACKEND=Agg .venv/bin/python examples/step_gapprobe.py [outdir]

main(outdir) prints the cut-off lines and region tables, writes the figures
as PNG files into outdir and returns their paths.
"""

import os
import sys
from pathlib import Path

from sklearn.datasets import load_diabetes
from sklearn.linear_model import LinearRegression
from sklearn.model_selection import train_test_split
from sklearn.tree import DecisionTreeRegressor

from vantrel.diagnoser import gapprobe
from vantrel.diagnoser.gapprobe import OverFit, UnderFit

# The figure helpers live beside this script, which is also loaded by path.
sys.path.insert(0, str(Path(__file__).resolve().parent))
from figure_files import save_figure_drawn_by  # noqa: E402


def _print_table_or_message(obj):
    print(obj.to_string(float_format="%.4g") if hasattr(obj, "to_string") else getattr(obj, "value", obj))


def main(outdir="out"):
    os.makedirs(outdir, exist_ok=True)
    # Outside a notebook, show what the fronts display as text.
    shown_by, gapprobe.display = gapprobe.display, _print_table_or_message
    try:
        return _run(outdir)
    finally:
        gapprobe.display = shown_by


def _run(outdir):
    data = load_diabetes()
    names = list(data.feature_names)
    train_x, test_x, train_y, test_y = train_test_split(data.data, data.target, test_size=0.5, random_state=0)
    tree = DecisionTreeRegressor(min_samples_leaf=2, random_state=0).fit(train_x, train_y)
    linear = LinearRegression().fit(train_x, train_y)

    runs = []
    for method in ("tree", "histogram"):
        overfit = OverFit(tree, feature_names=names, method=method, n_neighbors=3, min_support=20)
        overfit.fit(train_x, train_y, test_x, test_y)
        runs.append((f"overfit_{method}_bmi.png", overfit, {"feature_name0": "bmi"}))
        runs.append((f"overfit_{method}_bmi_s5.png", overfit, {"feature_name0": "bmi", "feature_name1": "s5"}))
        underfit = UnderFit(linear, feature_names=names, method=method, n_neighbors=3, min_support=20)
        underfit.fit(train_x, train_y, test_x, test_y)
        runs.append((f"underfit_{method}_bmi.png", underfit, {"feature_name0": "bmi", "plot_response": True}))

    written = []
    for filename, front, args in runs:
        print(f"--- {type(front).__name__}, method {front.method!r}, {args}")
        path = save_figure_drawn_by(lambda: front.show(**args), os.path.join(outdir, filename))
        if path:
            written.append(path)
    print("wrote %d figures to %s" % (len(written), outdir))
    return written


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "out")
