"""Permutation importance of cheap models and of a model that pays per call:
scikit-learn's own function, the earlier stacked replay ("before") and the
experiment's function now ("after"), in one run, on the same data and model.

    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_permutation_stacking.py [--wide]

"before" recorded every permuted copy, predicted the copies stacked in
blocks of 2^22 feature values, and compared whole arrays on every call of
both runs of scikit-learn's function, for every model. "after" times the
model first and stacks only where a call's fixed cost is most of it.

Cases: a ridge and a logistic regression on 300 test rows of 30 features
(the common case: a few milliseconds, timed as the best of five runs), a
ridge regression on 10,000 x 100, a logistic regression on 4,000 x 100
(and, with ``--wide``, on 10,000 x 300, where one copy is larger than a
block: about two minutes more), scored as the experiment scores them (MSE,
accuracy), and the 4-thread random forest of ``bench_explanation_calls.py``
on the test rows of its weather table. Figures: seconds and the
tracemalloc peak of each function's run (the large cases are timed in the
run under tracemalloc, which slows the three functions alike). Goals:
for the cheap models, "after" at most 1.25 times scikit-learn's seconds and
at most twice its peak plus one block (32 MB); for the forest, "after"
faster than scikit-learn's function; the numbers equal scikit-learn's (to
the last bits: relative 1e-12).
"""

import os
import sys
import time
import tracemalloc
import warnings

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin, is_classifier, is_regressor
from sklearn.inspection import permutation_importance as library_importance
from sklearn.linear_model import LogisticRegression, Ridge
from sklearn.metrics import get_scorer
from sklearn.utils.metaestimators import available_if

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

BLOCK_CELLS = 1 << 22
BLOCK_BYTES = BLOCK_CELLS * 8
GOALS = {"time": 1.25, "memory": 2.0}


# ---- before: the earlier replay, kept here as it was -----------------------
def before_stacked(predict, x, copies, fill, block_cells=BLOCK_CELLS):
    rows, width = x.shape
    per_call = max(1, int(block_cells) // max(1, rows * width))
    for start in range(0, len(copies), per_call):
        block = copies[start:start + per_call]
        stacked = np.tile(x, (len(block), 1))
        for k, copy in enumerate(block):
            fill(stacked[k * rows:(k + 1) * rows], copy)
        predicted = np.asarray(predict(stacked))
        for k in range(len(block)):
            yield predicted[k * rows:(k + 1) * rows]


class BeforeReplay:
    def __init__(self, estimator, x, outputs=None, calls=None):
        self.estimator = estimator
        self.x = x
        self.outputs = outputs
        self.calls = [] if calls is None else calls
        self._next = 0
        if hasattr(estimator, "classes_"):
            self.classes_ = estimator.classes_

    def fit(self, X, y=None):
        raise TypeError("a stand-in")

    def _changes(self, X):
        X = np.asarray(X)
        if X.shape != self.x.shape:
            return None
        differs = (X != self.x) & ~(np.isnan(X) & np.isnan(self.x))
        columns = np.flatnonzero(differs.any(axis=0))
        return columns, X[:, columns].copy()

    def _answer(self, method, X):
        changes = self._changes(X)
        if self.outputs is None:
            if changes is None:
                return getattr(self.estimator, method)(X)
            self.calls.append((method,) + changes)
            return self._placeholder(method, X.shape[0])
        position, self._next = self._next, self._next + 1
        noted = self.calls[position] if position < len(self.calls) else None
        if (changes is None or noted is None or noted[0] != method
                or not np.array_equal(noted[1], changes[0]) or not np.array_equal(noted[2], changes[1])):
            return getattr(self.estimator, method)(X)
        return self.outputs[position]

    def _placeholder(self, method, rows):
        classes = getattr(self.estimator, "classes_", None)
        if method == "predict":
            return np.repeat(classes[:1], rows) if classes is not None else np.zeros(rows)
        if method == "predict_proba":
            return np.full((rows, len(classes)), 1.0 / len(classes))
        return np.zeros(rows) if len(classes) == 2 else np.zeros((rows, len(classes)))

    @available_if(lambda self: hasattr(self.estimator, "predict"))
    def predict(self, X):
        return self._answer("predict", X)

    @available_if(lambda self: hasattr(self.estimator, "predict_proba"))
    def predict_proba(self, X):
        return self._answer("predict_proba", X)


class BeforeClassifier(ClassifierMixin, BeforeReplay, BaseEstimator):
    pass


class BeforeRegressor(RegressorMixin, BeforeReplay, BaseEstimator):
    pass


def before_importance(estimator, x, y, scoring, n_repeats=5, random_state=0):
    x = np.asarray(x, dtype=float)
    kind = BeforeClassifier if is_classifier(estimator) else BeforeRegressor
    assert is_classifier(estimator) or is_regressor(estimator)
    noting = kind(estimator, x)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        library_importance(noting, x, y, scoring=scoring, n_repeats=n_repeats, random_state=random_state)

    def change(rows, call):
        rows[:, call[1]] = call[2]

    outputs = [None] * len(noting.calls)
    for method in dict.fromkeys(call[0] for call in noting.calls):
        positions = [i for i, call in enumerate(noting.calls) if call[0] == method]
        predicted = before_stacked(getattr(estimator, method), x, [noting.calls[i] for i in positions], change)
        for i, output in zip(positions, predicted):
            outputs[i] = output
    return library_importance(kind(estimator, x, outputs, noting.calls), x, y, scoring=scoring,
                              n_repeats=n_repeats, random_state=random_state)


# ---- the cases ---------------------------------------------------------------
def linear_case(kind, rows, width, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(2 * rows, width))
    signal = x[:, :10] @ rng.normal(size=10)
    if kind == "ridge":
        model = Ridge().fit(x[:rows], signal[:rows] + rng.normal(size=rows))
        return model, x[rows:], signal[rows:], get_scorer("neg_mean_squared_error")
    y = signal + rng.normal(size=2 * rows) > 0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = LogisticRegression(max_iter=200).fit(x[:rows], y[:rows])
    return model, x[rows:], y[rows:], get_scorer("accuracy")


def forest_case():
    from bench_explanation_calls import experiment

    exp, estimator = experiment()
    pipeline = exp.get_pipeline("rf")
    test_x, test_y = pipeline.test_data(exp.data)
    return estimator, test_x, test_y, next(iter(exp.data.scoring.values()))


def measured(function, model, x, y, scorer, runs):
    """The result, the seconds (the best of ``runs`` runs, the first under
    tracemalloc when there is one run only) and the tracemalloc peak."""
    def run():
        start = time.perf_counter()
        result = function(model, x, y, scoring=scorer, n_repeats=5, random_state=0)
        return result, time.perf_counter() - start

    tracemalloc.start()
    result, seconds = run()
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    if runs > 1:
        seconds = min(run()[1] for _ in range(runs))
    return result, seconds, peak


def main():
    from vantrel.workflow.explanation import permutation_importance as after_importance

    # (label, case, timed runs): the small, common cases take a few
    # milliseconds, timed as the best of five runs
    cases = [("Ridge, 300 x 30", lambda: linear_case("ridge", 300, 30), 5),
             ("LogisticRegression, 300 x 30", lambda: linear_case("logistic", 300, 30), 5),
             ("Ridge, 10,000 x 100", lambda: linear_case("ridge", 10_000, 100), 1),
             ("LogisticRegression, 4,000 x 100", lambda: linear_case("logistic", 4_000, 100), 1)]
    if "--wide" in sys.argv:
        cases.append(("LogisticRegression, 10,000 x 300", lambda: linear_case("logistic", 10_000, 300), 1))
    cases.append(("RandomForest(n_jobs=4), weather test rows", forest_case, 1))
    load = os.getloadavg()[0]
    header = (f"{'model, test rows x features':<42} {'scikit-learn':>17} {'before':>17} {'after':>17}"
              f" {'after/sklearn':>14}")
    print(f"permutation importance, 5 repeats; seconds, tracemalloc peak MB; load average {load:.1f} "
          f"on {os.cpu_count()} cores")
    print(header)
    print("-" * len(header))
    met = True
    for label, make, runs in cases:
        model, x, y, scorer = make()
        figures = {}
        for name, function in (("sklearn", library_importance), ("before", before_importance),
                               ("after", after_importance)):
            result, seconds, peak = measured(function, model, x, y, scorer, runs)
            figures[name] = (result, seconds, peak)
        expected = figures["sklearn"][0].importances
        # equal to the last bits: a matrix product's rounding may follow where
        # its array lies in memory, even for scikit-learn's own calls
        differ = [n for n in ("before", "after")
                  if not np.allclose(figures[n][0].importances, expected, rtol=1e-12, atol=1e-15)]
        equal = "after" not in differ
        cells = "".join(f" {s:>7.3f}s {p / 2**20:>6.1f}MB" for _, s, p in figures.values())
        ratio = figures["after"][1] / figures["sklearn"][1]
        print(f"{label:<42}{cells} {ratio:>8.2f}x time"
              + ("" if not differ else "  (%s: other numbers)" % " and ".join(differ)))
        sk_seconds, sk_peak = figures["sklearn"][1], figures["sklearn"][2]
        after_seconds, after_peak = figures["after"][1], figures["after"][2]
        if label.startswith("RandomForest"):
            checks = [("after faster than scikit-learn's function", after_seconds < sk_seconds)]
        else:
            checks = [("after <= %.2fx scikit-learn's seconds" % GOALS["time"],
                       after_seconds <= GOALS["time"] * sk_seconds),
                      ("after peak <= %gx scikit-learn's + one block" % GOALS["memory"],
                       after_peak <= GOALS["memory"] * sk_peak + BLOCK_BYTES)]
        checks.append(("numbers equal scikit-learn's", equal))
        for text, ok in checks:
            print(f"    {text}: {'met' if ok else 'MISSED'}")
            met = met and ok
    print("\nall goals met" if met else "\nsome goals MISSED")
    return met


if __name__ == "__main__":
    warnings.simplefilter("ignore")
    sys.exit(0 if main() else 1)
