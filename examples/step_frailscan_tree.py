"""Weak spots of a model found by a surrogate tree and by a boosted ensemble.

A random forest on scikit-learn's diabetes data and a logistic regression on
its breast-cancer data are diagnosed with `WeakSpot`: method "tree" fits a
shallow decision tree on each test row's error over one or two features and
keeps the leaves whose mean error passes the cut-off; method "xgb" cuts the
features at the split points of a boosted ensemble of depth-2 trees and keeps
the cells that pass it.  The cut-off line and region tables are printed and
the figures saved as PNG files.

    MPLBACKEND=Agg .venv/bin/python examples/step_frailscan_tree.py [outdir]
"""

import sys
from pathlib import Path

import matplotlib.pyplot as plt
from sklearn.datasets import load_breast_cancer, load_diabetes
from sklearn.ensemble import RandomForestRegressor
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

from vantrel.diagnoser.frailscan import WeakSpot

# The figure helpers live beside this script, which is also loaded by path.
sys.path.insert(0, str(Path(__file__).resolve().parent))
from figure_files import save_new_figures  # noqa: E402


def show_and_save(front, outdir, stem, *features):
    before = set(plt.get_fignums())
    front.show(*features)
    return save_new_figures(outdir, stem, before)


def main(outdir):
    outdir = Path(outdir)
    outdir.mkdir(parents=True, exist_ok=True)
    results = {}

    data = load_diabetes()
    names = list(data.feature_names)
    x_train, x_test, y_train, y_test = train_test_split(data.data, data.target, test_size=0.5, random_state=0)
    forest = RandomForestRegressor(n_estimators=100, max_depth=4, random_state=0).fit(x_train, y_train)
    # 221 test rows: a small ensemble keeps the cells wide enough to hold the
    # minimum support of 20 rows.
    for method, settings in (("tree", {}), ("xgb", {"n_estimators": 5})):
        front = WeakSpot(forest, feature_names=names, method=method, **settings)
        front.fit(x_train, y_train, x_test, y_test)
        print(f"\ndiabetes, method {method!r}, feature bmi")
        paths = show_and_save(front, outdir, f"frailscan_{method}_bmi", "bmi")
        print(f"\ndiabetes, method {method!r}, features bmi and s5")
        paths += show_and_save(front, outdir, f"frailscan_{method}_bmi_s5", "bmi", "s5")
        if method == "tree":
            # The surrogate of the last analysis (bmi and s5).
            before = set(plt.get_fignums())
            front.diag.visualize_tree()
            paths += save_new_figures(outdir, "frailscan_tree_surrogate", before)
        results[f"diabetes {method}"] = {"diagnosis": front.diagnose("bmi"), "figures": paths}

    cancer = load_breast_cancer()
    x_train, x_test, y_train, y_test = train_test_split(cancer.data, cancer.target, test_size=0.5, random_state=0)
    clf = make_pipeline(StandardScaler(), LogisticRegression(C=0.05)).fit(x_train, y_train)
    front = WeakSpot(clf, feature_names=list(cancer.feature_names), method="tree")
    front.fit(x_train, y_train, x_test, y_test)
    print("\nbreast cancer, method 'tree', feature 'worst area'")
    paths = show_and_save(front, outdir, "frailscan_tree_cancer", "worst area")
    results["breast cancer tree"] = {"diagnosis": front.diagnose("worst area"), "figures": paths}
    return results


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "out")
