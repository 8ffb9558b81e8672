"""A classifier's reliability on labels that are the class codes 0 to K-1,
this build beside another (the build before the labels were checked), in
one process: the same results, and the cost of reading the labels.

    .venv/bin/python benchmarks/bench_trustband_labels.py [other trustband .so] [--rows N ...]

Cases: two and four classes, the codes as integers, floats and booleans,
calibration rows given and taken from the training rows.  The engine's fit
and diagnose run on probabilities computed beforehand, so that only its
own work is timed, the two builds in alternation (best of 11 rounds).  The
labels' check is set against scikit-learn's function for reading class
labels, LabelEncoder's fit, on the same labels.  Labels other than the
codes: the other build's coverage, and this build's refusal.

Goals: the same q, sets, coverage, width, class counts and set sizes as
the other build; fit and diagnose of this build within 5% (or 2 ms) of the
other's; the check cheaper than LabelEncoder's fit.
"""

import argparse
import time
import warnings

import matplotlib

matplotlib.use("Agg")

import numpy as np  # noqa: E402
from sklearn.preprocessing import LabelEncoder  # noqa: E402

import vantrel.diagnoser.trustband as current  # noqa: E402
from goals import report  # noqa: E402
from other_build import load_build  # noqa: E402

MAIN_BUILD = "/work/main/vantrel/diagnoser/trustband.cpython-311-x86_64-linux-gnu.so"
ROUNDS = 11


class Probabilities:
    """A fitted classifier whose probabilities are given: row i of `x` (a
    one-column array of row numbers) gets row x[i] of the table."""

    _estimator_type = "classifier"

    def __init__(self, table):
        self.table = table
        self.classes_ = np.arange(table.shape[1])

    def predict_proba(self, x):
        return self.table[np.asarray(x)[:, 0].astype(np.int64)]

    def __sklearn_tags__(self):
        from sklearn.utils import ClassifierTags, Tags, TargetTags

        return Tags(estimator_type="classifier", target_tags=TargetTags(required=True),
                    classifier_tags=ClassifierTags())


def case(rows, k, seed=0):
    """Probabilities and labels of 3 * rows rows: training, calibration and
    test thirds, the labels drawn from the probabilities."""
    rng = np.random.default_rng(seed)
    n = 3 * rows
    table = rng.dirichlet(np.full(k, 0.6), size=n)
    labels = (rng.random(n)[:, None] > np.cumsum(table, axis=1)).sum(axis=1)
    ids = np.arange(n).reshape(-1, 1)
    parts = {"train": (ids[:rows], labels[:rows]), "calib": (ids[rows:2 * rows], labels[rows:2 * rows]),
             "test": (ids[2 * rows:], labels[2 * rows:])}
    return Probabilities(table), parts


def as_kind(labels, kind):
    return {"int": labels, "float": labels.astype(float), "bool": labels.astype(bool)}[kind]


def run(module, model, parts, kind, calibration):
    engine = module.AdaptiveConformalClassifier(alpha=0.1)
    xtr, ytr = parts["train"]
    xte, yte = parts["test"]
    calib = parts["calib"] if calibration == "given" else (None, None)
    engine.fit(model, xtr, as_kind(ytr, kind), xte, as_kind(yte, kind), calib[0],
               None if calib[1] is None else as_kind(calib[1], kind))
    sizes = engine.diagnose()
    return engine, sizes


def summary(engine, sizes):
    return (float(engine.q), float(engine.coverage), float(engine.width),
            [list(s) for s in engine.test_class], {float(k): v for k, v in engine.class_conf.items()},
            sizes["number of class"].tolist(), sizes["sample count"].tolist())


def timed_rounds(calls):
    """The best seconds of each call over ROUNDS rounds, the calls taking
    turns within a round, so that a busy spell slows them alike."""
    best = {name: float("inf") for name in calls}
    for _ in range(ROUNDS):
        for name, call in calls.items():
            started = time.perf_counter()
            call()
            best[name] = min(best[name], time.perf_counter() - started)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("other", nargs="?", default=MAIN_BUILD)
    parser.add_argument("--rows", type=int, nargs="*", default=[10_000, 100_000])
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    other = load_build(args.other, "trustband")
    checks = []
    print("labels 0 to K-1: this build beside %s" % args.other)
    print("%8s %2s %5s %7s | %10s %10s %7s | %10s %10s" % ("rows", "K", "kind", "calib", "other s", "now s",
                                                          "now/oth", "added s", "LabelEnc s"))
    for rows in args.rows:
        for k, kinds in ((2, ("int", "float", "bool")), (4, ("int", "float"))):
            model, parts = case(rows, k)
            for kind in kinds:
                for calibration in ("given", "split"):
                    same = summary(*run(other, model, parts, kind, calibration)) == \
                        summary(*run(current, model, parts, kind, calibration))
                    best = timed_rounds({
                        "other": lambda: run(other, model, parts, kind, calibration),
                        "now": lambda: run(current, model, parts, kind, calibration),
                        # what the check reads: the calibration labels and the test labels
                        "encoder": lambda: (LabelEncoder().fit(as_kind(parts["calib"][1], kind)),
                                            LabelEncoder().fit(as_kind(parts["test"][1], kind))),
                    })
                    added = best["now"] - best["other"]
                    print("%8d %2d %5s %7s | %10.4f %10.4f %7.3f | %10.4f %10.4f %s"
                          % (rows, k, kind, calibration, best["other"], best["now"], best["now"] / best["other"],
                             added, best["encoder"], "" if same else "RESULTS DIFFER"))
                    name = "%d rows, K=%d, %s codes, calibration %s" % (rows, k, kind, calibration)
                    checks.append(("%s: same results as the other build" % name, same))
                    checks.append(("%s: within 5%% (or 2 ms) of the other build" % name,
                                   best["now"] <= max(1.05 * best["other"], best["other"] + 0.002)))
                    checks.append(("%s: the added cost below LabelEncoder's fit" % name,
                                   added < best["encoder"]))

    print("\nlabels other than the codes (2 classes, 10^4 rows, calibration given)")
    model, parts = case(10_000, 2)
    for offset, text in ((1, "1 and 2"), (5, "5 and 6")):
        shifted = {key: (x, y + offset) for key, (x, y) in parts.items()}
        engine, _ = run(other, model, shifted, "int", "given")
        print("  labels %s, other build: coverage %.3f, width %.3f" % (text, engine.coverage, engine.width))
        try:
            run(current, model, shifted, "int", "given")
            print("  labels %s, this build: no error" % text)
            checks.append(("labels %s refused" % text, False))
        except ValueError as error:
            print("  labels %s, this build: ValueError: %s" % (text, error))
            checks.append(("labels %s refused" % text, True))
    report(checks)


if __name__ == "__main__":
    main()
