"""The two-feature region maps of the weak-spot and the gap modules, this
build beside another (the build whose colour scale followed the values
present), in one process: maps with cells outside every region drawn the
same, maps whose regions cover every cell drawn with no white region, and
the cost of a map.

    .venv/bin/python benchmarks/bench_region_map_colours.py [other frailscan .so other gapprobe .so]

Cases: regions given to a fitted surrogate-tree search of each module (on
generated data spanning 0 to 10 in both features), and the fronts on
scikit-learn's diabetes data over bmi and s5: `WeakSpot` with method "tree"
and `OverFit` with method "tree" on an unpruned tree (the main example's
overfit map).  Each map is drawn at the default grid of 1000 x 1000 cells;
the two builds draw in alternation (best of 9 rounds).

Goals: where some cell is outside every region, the same cells, colour
limits and cell colours as the other build; where the regions cover every
cell, no region drawn white and each region in a colour of its own; a map
drawn within 5% (or 5 ms) of the other build's time.
"""

import contextlib
import io
import sys
import time
import warnings

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from sklearn.datasets import load_diabetes  # noqa: E402
from sklearn.model_selection import train_test_split  # noqa: E402
from sklearn.neighbors import KNeighborsRegressor  # noqa: E402
from sklearn.tree import DecisionTreeRegressor  # noqa: E402

import vantrel.diagnoser.frailscan as frailscan_now  # noqa: E402
import vantrel.diagnoser.gapprobe as gapprobe_now  # noqa: E402
from goals import report  # noqa: E402
from other_build import load_build  # noqa: E402

MAIN = "/work/main/vantrel/diagnoser/%s.cpython-311-x86_64-linux-gnu.so"
ROUNDS = 9
WHITE = (1.0, 1.0, 1.0, 1.0)


def box(lb1, ub1, lb2, ub2):
    return {"lb1": lb1, "ub1": ub1, "lb2": lb2, "ub2": ub2}


LAYOUTS = {
    "two regions, cells outside": [box(0.0, 5.0, 0.0, 5.0), box(5.0, 10.0, 5.0, 10.0)],
    "five regions, cells outside": [box(0.0, 2.0, 0.0, 10.0), box(2.0, 4.0, 0.0, 8.0), box(4.0, 6.0, 0.0, 6.0),
                                    box(6.0, 8.0, 0.0, 4.0), box(8.0, 10.0, 0.0, 2.0)],
    "overlapping, cells outside": [box(0.0, 6.0, 0.0, 6.0), box(4.0, 10.0, 4.0, 10.0)],
    "one region covers every cell": [box(0.0, 10.0, 0.0, 10.0)],
    "two regions cover every cell": [box(0.0, 5.0, 0.0, 10.0), box(5.0, 10.0, 0.0, 10.0)],
    "three regions cover every cell": [box(0.0, 4.0, 0.0, 10.0), box(4.0, 7.0, 0.0, 10.0), box(7.0, 10.0, 0.0, 10.0)],
}


def given_regions(frailscan, gapprobe, kind, regions):
    """A draw call of a fitted search of `kind` holding `regions`."""
    rng = np.random.default_rng(0)
    x = np.vstack([[0.0, 0.0], [10.0, 10.0], rng.uniform(0, 10, size=(198, 2))])
    y = (x[:, 0] > 5).astype(float)
    if kind == "frailscan":
        search = frailscan.TreeSlicing(KNeighborsRegressor().fit(x, y), threshold=0.0, min_support=10)
        attribute = "weak_region_stats"
    else:
        search = gapprobe.TreeDetector(KNeighborsRegressor(), threshold=0.0, min_support=10)
        attribute = "detected_region_stats"
    search.fit(x, y, ["X0", "X1"])
    setattr(search, attribute, [dict(r) for r in regions])
    return lambda: search.global_visualize()


def diabetes_fronts(frailscan, gapprobe):
    data = load_diabetes()
    names = list(data.feature_names)
    train_x, test_x, train_y, test_y = train_test_split(data.data, data.target, test_size=0.5, random_state=0)
    tree = DecisionTreeRegressor(min_samples_leaf=2, random_state=0).fit(train_x, train_y)
    for module in (frailscan, gapprobe):
        module.display = lambda *shown: None
    weak = frailscan.WeakSpot(tree, feature_names=names, method="tree")
    weak.fit(train_x, train_y, test_x, test_y)
    overfit = gapprobe.OverFit(tree, feature_names=names, method="tree", n_neighbors=3, min_support=20)
    overfit.fit(train_x, train_y, test_x, test_y)
    def quiet(front):
        # the fronts print their cut-off line at every show
        def show():
            with contextlib.redirect_stdout(io.StringIO()):
                front.show("bmi", "s5")
        return show

    return {"WeakSpot tree, diabetes bmi and s5": quiet(weak), "OverFit tree, diabetes bmi and s5": quiet(overfit)}


def drawn_map(draw):
    """What the call draws on its map: cells, colour limits, cell colours."""
    plt.close("all")
    draw()
    image = plt.gcf().axes[0].images[0]
    cells = np.asarray(image.get_array())
    out = cells.copy(), image.get_clim(), image.to_rgba(cells)
    plt.close("all")
    return out


def timed_rounds(calls):
    best = {name: float("inf") for name in calls}
    for _ in range(ROUNDS):
        for name, call in calls.items():
            plt.close("all")
            started = time.perf_counter()
            call()
            best[name] = min(best[name], time.perf_counter() - started)
    plt.close("all")
    return best


def main(other_frailscan=MAIN % "frailscan", other_gapprobe=MAIN % "gapprobe"):
    warnings.simplefilter("ignore")
    builds = {"other": (load_build(other_frailscan, "frailscan"), load_build(other_gapprobe, "gapprobe")),
              "now": (frailscan_now, gapprobe_now)}
    cases = {}
    for label, (fs, gp) in builds.items():
        for kind, outside in (("frailscan", -1.0), ("gapprobe", 0.0)):
            for layout, regions in LAYOUTS.items():
                cases.setdefault((kind, layout, outside), {})[label] = given_regions(fs, gp, kind, regions)
        for name, draw in diabetes_fronts(fs, gp).items():
            outside = -1.0 if name.startswith("WeakSpot") else 0.0
            cases.setdefault(("front", name, outside), {})[label] = draw

    checks = []
    print("%-9s %-36s %8s | %-24s %-24s | %9s %9s" % ("module", "map", "outside", "white regions other/now",
                                                     "region colours oth/now", "other s", "now s"))
    for (kind, name, outside), draws in cases.items():
        maps = {label: drawn_map(draw) for label, draw in draws.items()}
        best = timed_rounds(draws)
        cells = maps["now"][0]
        has_outside = bool((cells == outside).any())
        regions = np.unique(cells[cells != outside])

        def white_regions(m):
            return sum(bool((m[2][m[0] == v] == WHITE).all(axis=1).any()) for v in regions)

        def colours(m):
            return len({tuple(m[2][m[0] == v][0]) for v in regions})

        print("%-9s %-36s %8d | %11d/%-12d %11d/%-12d | %9.4f %9.4f"
              % (kind, name, int((cells == outside).sum()), white_regions(maps["other"]), white_regions(maps["now"]),
                 colours(maps["other"]), colours(maps["now"]), best["other"], best["now"]))
        label = "%s, %s" % (kind, name)
        if has_outside:
            same = (np.array_equal(maps["other"][0], maps["now"][0]) and maps["other"][1] == maps["now"][1]
                    and np.array_equal(maps["other"][2], maps["now"][2]))
            checks.append(("%s (cells outside): drawn as by the other build" % label, same))
        else:
            checks.append(("%s (every cell in a region): no region white, each in its own colour" % label,
                           white_regions(maps["now"]) == 0 and colours(maps["now"]) == len(regions)))
        checks.append(("%s: within 5%% (or 5 ms) of the other build" % label,
                       best["now"] <= max(1.05 * best["other"], best["other"] + 0.005)))
    report(checks)


if __name__ == "__main__":
    main(*sys.argv[1:3])
