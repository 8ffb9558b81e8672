"""A model off the list of known memory by the row (nearest neighbours,
an SVR, kernel ridge regression): the seconds of its first one-feature
curve (its rows decided anew) and of a later one in the experiment, beside
scikit-learn's ``partial_dependence`` (brute) on the same grid over the
same rows and over all rows, in turn, the best of ``--rounds`` of each.

    MPLBACKEND=Agg .venv/bin/python benchmarks/bench_unlisted_curves.py [--rounds N] [--rows N]

Table: ``--rows`` generated rows (default 6,000) of 20 features, a fifth of
them for testing.
"""

import argparse
import time

import numpy as np
import pandas as pd


def table(rows):
    from vantrel.workflow import DataSet

    rng = np.random.default_rng(0)
    x = rng.normal(size=(rows, 20))
    frame = pd.DataFrame(x, columns=["x%d" % k for k in range(20)])
    frame["target"] = x[:, 0] + np.sin(x[:, 1]) + x[:, 2] * x[:, 3] + 0.1 * rng.normal(size=rows)
    data = DataSet(frame, name="generated")
    data.data_prepare(target_feature="target")
    data.prepare_splits(random_state=0)
    return data


def main():
    from sklearn.inspection import partial_dependence
    from sklearn.kernel_ridge import KernelRidge
    from sklearn.neighbors import KNeighborsRegressor
    from sklearn.svm import SVR

    from vantrel.workflow import Experiment

    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--rows", type=int, default=6000)
    args = parser.parse_args()
    data = table(args.rows)
    for name, make in [("KNN", KNeighborsRegressor), ("SVR", SVR), ("kernel ridge", lambda: KernelRidge(kernel="rbf"))]:
        model = make().fit(data.train_x, data.train_y)
        best = {"first": [], "later": [], "sklearn": [], "sklearn all": []}
        rows = None
        for _ in range(args.rounds):
            experiment = Experiment(data)
            experiment.register_model(model, name="m")
            experiment.explain_single("m")
            start = time.perf_counter()
            curve = experiment.meaneffect_explain("m", "x1")
            best["first"].append(time.perf_counter() - start)
            start = time.perf_counter()
            experiment.meaneffect_explain("m", "x2")
            best["later"].append(time.perf_counter() - start)
            rows = curve["averaged_rows"]
            sample = experiment.effect_rows(rows) if rows < data.x.shape[0] else data.x
            start = time.perf_counter()
            partial_dependence(model, sample, [1], custom_values={1: curve["values"][0]}, method="brute")
            best["sklearn"].append(time.perf_counter() - start)
            start = time.perf_counter()
            partial_dependence(model, data.x, [1], custom_values={1: curve["values"][0]}, method="brute")
            best["sklearn all"].append(time.perf_counter() - start)
        print("%-13s rows %5d  first %.3f s  later %.3f s  scikit-learn over the same rows %.3f s, over all "
              "rows %.3f s" % (name, rows, min(best["first"]), min(best["later"]), min(best["sklearn"]),
                               min(best["sklearn all"])), flush=True)


if __name__ == "__main__":
    main()
