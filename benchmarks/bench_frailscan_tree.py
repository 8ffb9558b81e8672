"""Times of the four WeakSpot methods, and of the ensemble slicer's native
grid steps against the same steps written with numpy.

    .venv/bin/python benchmarks/bench_frailscan_tree.py [repeats]

Part 1: `WeakSpot(...).diagnose` (analysis without drawing) for "tree",
"hdr", "xgb" and "histogram" on 10^4 and 10^5 test rows (as many training
rows), one and two slicing features.  The boosters run on one thread: on a
shared machine xgboost's default thread pool spins and its times say more
about the machine's load than about the slicers.

Part 2: `combine_rules` (cells and their mean scores) and `predict_func_table`
(effect-table lookup) against their numpy formulation on the same inputs;
results must be identical, the native steps faster.
"""

import sys
import time
import timeit

import numpy as np
import xgboost
from sklearn.linear_model import LinearRegression

from vantrel.diagnoser.frailscan import EnsembleTreeSlicing, WeakSpot

ROWS = (10_000, 100_000)
METHODS = ("tree", "hdr", "xgb", "histogram")
INF = np.inf


def planted(n, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.uniform(0, 10, size=(2 * n, 4))
    noisy = (x[:, 1] > 4) & (x[:, 1] < 6) & (x[:, 2] > 5)
    y = x[:, 0] + rng.normal(size=2 * n) * (0.5 + 5 * noisy)
    model = LinearRegression().fit(x[:n], y[:n])
    return model, (x[:n], y[:n], x[n:], y[n:])


def best_of(repeats, run):
    timer = timeit.Timer(run)
    number, _ = timer.autorange()
    return min(timer.repeat(repeat=repeats, number=number)) / number


def front_times(repeats):
    print("WeakSpot.diagnose, seconds per call (fit of the front excluded)")
    print(f"{'rows':>8} {'method':>10} {'1 feature':>10} {'2 features':>11}")
    for n in ROWS:
        model, data = planted(n)
        for method in METHODS:
            front = WeakSpot(model, method=method)
            front.fit(*data)
            t1 = best_of(repeats, lambda: front.diagnose("X1"))
            t2 = best_of(repeats, lambda: front.diagnose("X1", "X2"))
            print(f"{n:>8} {method:>10} {t1:>10.3f} {t2:>11.3f}")


def numpy_combine_rules(s):
    """The grid cells as numpy would compute them, one mask per cell."""
    cells = []
    x, scores, fidx = s.x, s.scores, s.fidx
    if len(fidx) == 1:
        e = s.main_effect["f0"]["split_unique_list"][0]
        idx = np.digitize(x[:, fidx[0]], e[1:-1], right=s.right_inclusive)
        for c in range(len(e) - 1):
            rows = scores[idx == c]
            cells.append({"splits": {"f0": {"lb": e[c], "ub": e[c + 1]}},
                          "values": rows.mean() if len(rows) else np.nan, "counts": len(rows)})
        return cells

    def edges(key, axis):
        if key not in s.main_effect:
            return np.array([-INF, INF])
        parts = [s.main_effect[key]["split_unique_list"][0]]
        if "f0 x f1" in s.interaction:
            parts.append(s.interaction["f0 x f1"]["split_unique_list"][axis])
        return np.unique(np.concatenate(parts))

    e0, e1 = edges("f0", 0), edges("f1", 1)
    i0 = np.digitize(x[:, fidx[0]], e0[1:-1], right=s.right_inclusive)
    i1 = np.digitize(x[:, fidx[1]], e1[1:-1], right=s.right_inclusive)
    for a in range(len(e0) - 1):
        for b in range(len(e1) - 1):
            rows = scores[(i0 == a) & (i1 == b)]
            cells.append({"splits": {"f0": {"lb": e0[a], "ub": e0[a + 1]}, "f1": {"lb": e1[b], "ub": e1[b + 1]}},
                          "values": rows.mean() if len(rows) else 0, "counts": len(rows)})
    return cells


def numpy_lookup(inputs, fidx, edges, table, right_inclusive=False):
    cells = [np.digitize(inputs[:, f], e[1:-1], right=right_inclusive) for f, e in zip(fidx, edges)]
    return table[tuple(cells)].reshape(-1, 1)


def same_cells(a, b):
    if len(a) != len(b):
        return False
    for p, q in zip(a, b):
        if p["splits"] != q["splits"] or p["counts"] != q["counts"]:
            return False
        if not (p["values"] == q["values"] or (np.isnan(p["values"]) and np.isnan(q["values"]))):
            return False
    return True


def kernel_times(repeats):
    print("\nEnsemble slicer steps, native against numpy (seconds per call)")
    print(f"{'rows':>8} {'step':>28} {'native':>9} {'numpy':>9} {'speed-up':>9} identical")
    for n in ROWS:
        model, (train_x, train_y, test_x, test_y) = planted(n)
        for fnames in (["X1"], ["X1", "X2"]):
            s = EnsembleTreeSlicing(model, threshold_ratio=1.2, min_support=20)
            s.fit(test_x, test_y, fnames)
            same = same_cells(s.combine_rules(), numpy_combine_rules(s))
            tn = best_of(repeats, s.combine_rules)
            tp = best_of(repeats, lambda: numpy_combine_rules(s))
            label = f"combine_rules ({len(s.rule_list)} cells)"
            print(f"{n:>8} {label:>28} {tn:>9.4f} {tp:>9.4f} {tp / tn:>8.1f}x {same}")
        items = list(s.main_effect.values()) + list(s.interaction.values())
        for item in items:
            args = (test_x[:, s.fidx], item["fidx"], item["split_unique_list"], item["value_table"])
            same = np.array_equal(s.predict_func_table(*args), numpy_lookup(*args))
            tn = best_of(repeats, lambda: s.predict_func_table(*args))
            tp = best_of(repeats, lambda: numpy_lookup(*args))
            label = f"predict_func_table ({len(item['fidx'])}-d)"
            print(f"{n:>8} {label:>28} {tn:>9.4f} {tp:>9.4f} {tp / tn:>8.1f}x {same}")


def main(repeats=3):
    start = time.time()
    with xgboost.config_context(nthread=1):
        front_times(repeats)
        kernel_times(repeats)
    print(f"\n(total {time.time() - start:.0f} s)")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 3)
