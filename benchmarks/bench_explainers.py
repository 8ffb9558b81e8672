"""What Meaneffect.explain and ALE.explain add over the library calls they
make: scikit-learn's partial_dependence and PyALE's ale, on the same model,
data, features and grid (20).

    .venv/bin/python benchmarks/bench_explainers.py [repeats]

The explainers' work is the estimator's predictions; what they add must stay
under 10% of the library call. scikit-learn is called with ``method="brute"``,
the averaged predictions that Meaneffect computes for every model.
"""

import logging
import sys
import timeit
import warnings

import numpy as np
import pandas as pd
from PyALE import ale as pyale_ale
from sklearn.datasets import make_friedman1
from sklearn.ensemble import GradientBoostingRegressor
from sklearn.inspection import partial_dependence

from vantrel.explainer.ale import ALE
from vantrel.explainer.meaneffect import Meaneffect

GRID = 20
ROWS = (10_000, 100_000)
CASES = (("one feature", ["x0"]), ("pair", ["x0", "x1"]))


def best_of(repeats, run):
    """Fastest time per call; fast calls are timed in batches of 0.2 s or more."""
    timer = timeit.Timer(run)
    number, _ = timer.autorange()
    return min(timer.repeat(repeat=repeats, number=number)) / number


def main(repeats=5):
    # Both sides run quiet: PyALE's per-call INFO lines and scikit-learn's
    # feature-name warning would otherwise be timed on the library side only.
    logging.getLogger("PyALE._ALE_generic").setLevel(logging.WARNING)
    warnings.simplefilter("ignore")

    X_fit, y_fit = make_friedman1(n_samples=5_000, random_state=0)
    model = GradientBoostingRegressor(n_estimators=50, max_depth=3, random_state=0).fit(X_fit, y_fit)
    names = [f"x{j}" for j in range(X_fit.shape[1])]

    print(f"{'explainer':<11} {'features':<12} {'rows':>7} {'ours ms':>9} {'library ms':>11} {'ratio':>6}")
    worst = 0.0
    for rows in ROWS:
        X, _ = make_friedman1(n_samples=rows, random_state=1)
        frame = pd.DataFrame(X, columns=names)
        pd_explainer = Meaneffect(model, grid=GRID)
        pd_explainer.fit(X)
        ale_explainer = ALE(model, grid=GRID)
        ale_explainer.fit(X)
        for label, features in CASES:
            columns = [names.index(f) for f in features]
            runs = {
                "Meaneffect": (
                    lambda: pd_explainer.explain(*features),
                    # the averaged predictions, as the explainer computes
                    # them for every model: scikit-learn's default for
                    # gradient boosting, the tree recursion, is another
                    # quantity (no initial prediction; log-odds for a
                    # classifier), not the same work done faster
                    lambda: partial_dependence(model, features=columns, X=X, percentiles=(0, 1),
                                               grid_resolution=GRID, kind="average", method="brute"),
                ),
                "ALE": (
                    lambda: ale_explainer.explain(*features),
                    lambda: pyale_ale(X=frame, model=model, feature=list(features), grid_size=GRID,
                                      include_CI=False, plot=False),
                ),
            }
            for explainer, (ours, library) in runs.items():
                ours()
                library()  # warm-up
                ours_time = best_of(repeats, ours)
                library_time = best_of(repeats, library)
                ratio = ours_time / library_time
                worst = max(worst, ratio)
                print(f"{explainer:<11} {label:<12} {rows:>7} {ours_time * 1e3:>9.1f} "
                      f"{library_time * 1e3:>11.1f} {ratio:>6.3f}")
    print(f"largest ratio {worst:.3f} (goal: below 1.10)")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 5)
