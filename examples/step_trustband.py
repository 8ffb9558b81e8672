"""Reliability of a regressor and a classifier by conformal prediction.

A gradient-boosting regressor on scikit-learn's diabetes data gets conformal
intervals from LightGBM quantile models of its residuals; a logistic
regression on the breast-cancer data gets conformal prediction sets.  Both
are calibrated on rows the models never saw, and the coverage on the test
rows is printed next to its target.  Figures are saved as PNG files.

    MPLBACKEND=Agg .venv/bin/python examples/step_trustband.py [outdir]
"""

import sys
from pathlib import Path

import matplotlib.pyplot as plt
import numpy as np
from sklearn.datasets import load_breast_cancer, load_diabetes
from sklearn.ensemble import GradientBoostingRegressor
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

from vantrel.diagnoser.trustband import Reliability

# The figure helpers live beside this script, which is also loaded by path.
sys.path.insert(0, str(Path(__file__).resolve().parent))
from figure_files import save_new_figures  # noqa: E402


def three_way_split(x, y, seed=0):
    """Training, calibration and test rows (60/20/20)."""
    x_train, x_rest, y_train, y_rest = train_test_split(x, y, test_size=0.4, random_state=seed)
    x_calib, x_test, y_calib, y_test = train_test_split(x_rest, y_rest, test_size=0.5, random_state=seed)
    return x_train, y_train, x_calib, y_calib, x_test, y_test


def main(outdir):
    outdir = Path(outdir)
    outdir.mkdir(parents=True, exist_ok=True)
    results = {}

    data = load_diabetes()
    x_train, y_train, x_calib, y_calib, x_test, y_test = three_way_split(data.data, data.target)
    regressor = GradientBoostingRegressor(max_depth=2, n_estimators=100, random_state=0).fit(x_train, y_train)
    reliability = Reliability(regressor, alpha=0.1, depth=5, feature_names=list(data.feature_names))
    reliability.fit(x_train, y_train, x_test, y_test, x_calib, y_calib)
    engine = reliability.reliability
    before = set(plt.get_fignums())
    reliability.show()
    engine.plot_feature("bmi", 8)
    saved = save_new_figures(outdir, "trustband_regressor", before)
    print(f"Regressor: coverage {engine.coverage:.3f} (target 0.90), "
          f"mean interval width {np.mean(engine.width):.1f}, {len(saved)} figures")
    results["regressor"] = reliability

    data = load_breast_cancer()
    x_train, y_train, x_calib, y_calib, x_test, y_test = three_way_split(data.data, data.target)
    classifier = make_pipeline(StandardScaler(), LogisticRegression()).fit(x_train, y_train)
    reliability = Reliability(classifier, alpha=0.05)
    reliability.fit(x_train, y_train, x_test, y_test, x_calib, y_calib)
    engine = reliability.reliability
    before = set(plt.get_fignums())
    reliability.show()
    sizes = reliability.diagnose()
    engine.plot_single(0)
    saved = save_new_figures(outdir, "trustband_classifier", before)
    print(f"Classifier: coverage {engine.coverage:.3f} (target 0.95), "
          f"set sizes {dict(zip(sizes['number of class'].tolist(), sizes['sample count'].tolist()))}, "
          f"{len(saved)} figures")
    results["classifier"] = reliability
    return results


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "out")
