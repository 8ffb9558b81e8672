"""Reliability on the diabetes data (a small regression set: LightGBM's
thread pool costs more than the boosting) and the prediction-set
construction of the classifier at 10^5 test rows.

    .venv/bin/python benchmarks/bench_trustband_small.py [other trustband .so [--reliability]]

Goals: Reliability on diabetes under 1 s, also on a busy machine; the sets
built faster than before with the same sets.  Given the path of another
build of the module (an earlier one), the same calls run on it in the same
process and the results are compared; its Reliability is timed only with
--reliability (a build with LightGBM's default thread pool can take
minutes on a busy machine).
"""

import sys
import time
import warnings

import matplotlib

matplotlib.use("Agg")

import numpy as np  # noqa: E402
from sklearn.datasets import load_diabetes, make_classification  # noqa: E402
from sklearn.linear_model import LinearRegression, LogisticRegression  # noqa: E402
from sklearn.model_selection import train_test_split  # noqa: E402

import vantrel.diagnoser.trustband as current  # noqa: E402
from other_build import load_build  # noqa: E402


def load_other(path):
    return load_build(path, "trustband")


class Probabilities:
    """A fitted classifier whose probabilities were computed beforehand, so
    that only the set construction is timed."""

    _estimator_type = "classifier"

    def __init__(self, model, *xs):
        self.table = {len(x): model.predict_proba(x) for x in xs}

    def predict_proba(self, x):
        return self.table[len(x)]


def main(other=None, other_reliability=False):
    warnings.simplefilter("ignore")
    builds = [("now", current)] + ([("other", load_other(other))] if other else [])
    x, y = load_diabetes(return_X_y=True)
    xtr, xte, ytr, yte = train_test_split(x, y, random_state=0)
    regressor = LinearRegression().fit(xtr, ytr)

    xc, yc = make_classification(250_000, 10, n_informative=6, n_classes=4, random_state=0)
    parts = (xc[:50_000], yc[:50_000], xc[150_000:], yc[150_000:], xc[50_000:150_000], yc[50_000:150_000])
    classifier = Probabilities(LogisticRegression(max_iter=300).fit(parts[0], parts[1]), parts[2], parts[4])
    sets = {}
    for label, module in builds:
        reliability = float("nan")
        if label == "now" or other_reliability:
            np.random.seed(0)
            t = time.perf_counter()
            front = module.Reliability(regressor)
            front.fit(xtr, ytr, xte, yte)
            reliability = time.perf_counter() - t
        times = []
        for _ in range(3):
            engine = module.AdaptiveConformalClassifier(alpha=0.1)
            t = time.perf_counter()
            engine.fit(classifier, *parts)
            times.append(time.perf_counter() - t)
        sets[label] = engine.test_class
        print(f"{label}: Reliability on diabetes {reliability:.2f} s; prediction sets of 10^5 rows "
              f"(calibration 10^5 rows, probabilities given) best {min(times):.3f} s")
    if other:
        print("same sets:", sets["now"] == sets["other"])


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else None, "--reliability" in sys.argv)
