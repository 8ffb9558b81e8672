"""Tune a decision tree on scikit-learn's breast-cancer data with Parzentune.

The search draws a depth from a list of allowed values, a split criterion and
a continuous pruning strength, scores each candidate by 3-fold
cross-validation and logs every evaluation with its fitting time.

    .venv/bin/python examples/step_parzentune.py [outdir]
"""

import sys
import time
from pathlib import Path

from sklearn.datasets import load_breast_cancer
from sklearn.model_selection import cross_val_score
from sklearn.tree import DecisionTreeClassifier

from vantrel.automl.parzentune import Parzentune

CONFIG = {
    "max_depth": {"Type": "integer", "Mapping": [2, 3, 4, 5, 6, 7, 8]},
    "criterion": {"Type": "categorical", "Mapping": ["gini", "entropy", "log_loss"]},
    "ccp_alpha": {"Type": "continuous", "Range": [0.0, 0.03], "Wrapper": float},
}


def main(outdir, max_runs=12):
    outdir = Path(outdir)
    outdir.mkdir(parents=True, exist_ok=True)
    x, y = load_breast_cancer(return_X_y=True)

    def cross_validated_auc(params):
        started = time.perf_counter()
        model = DecisionTreeClassifier(random_state=0, **params)
        score = cross_val_score(model, x, y, cv=3, scoring="roc_auc").mean()
        return score, time.perf_counter() - started

    tuner = Parzentune(CONFIG, max_runs=max_runs, random_state=0)
    tuner.fmax(cross_validated_auc)

    logs = tuner.logs
    print(f"Parzentune: {len(logs)} evaluations in {tuner.search_time_consumed_:.2f} s")
    print(logs.to_string(float_format=lambda v: f"{v:.4f}"))
    best = tuner.trials.best_trial["result"]["para"]
    print(f"Best AUC {best['Score']:.4f} with", {name: best[name] for name in tuner.para_names})
    logs.to_csv(outdir / "parzentune_log.csv", index=False)
    return tuner


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "out")
