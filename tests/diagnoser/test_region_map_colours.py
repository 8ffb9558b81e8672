"""Colours of the two-feature region maps that the weak-spot and the gap
modules draw: white outside every region, each region in its own colour."""

import matplotlib.pyplot as plt
import numpy as np
import pytest
from sklearn.neighbors import KNeighborsRegressor

from vantrel.diagnoser import frailscan, gapprobe

WHITE = (1.0, 1.0, 1.0, 1.0)


def box(lb1, ub1, lb2, ub2):
    return {"lb1": lb1, "ub1": ub1, "lb2": lb2, "ub2": ub2}


LAYOUTS = {
    # Both features run from 0 to 10; an upper bound of 10 includes it.
    "two regions cover every cell": [box(0.0, 5.0, 0.0, 10.0), box(5.0, 10.0, 0.0, 10.0)],
    "one region covers every cell": [box(0.0, 10.0, 0.0, 10.0)],
    "three regions cover every cell": [box(0.0, 4.0, 0.0, 10.0), box(4.0, 7.0, 0.0, 10.0), box(7.0, 10.0, 0.0, 10.0)],
    "some cells outside": [box(0.0, 5.0, 0.0, 5.0), box(5.0, 10.0, 5.0, 10.0)],
    "one region, cells outside": [box(2.0, 6.0, 2.0, 6.0)],
}


def fitted_search(module):
    """A two-feature search of `module` on data spanning 0 to 10, with the
    attribute its map reads the regions from."""
    rng = np.random.default_rng(0)
    x = np.vstack([[0.0, 0.0], [10.0, 10.0], rng.uniform(0, 10, size=(198, 2))])
    y = (x[:, 0] > 5).astype(float)
    if module == "frailscan":
        search = frailscan.TreeSlicing(KNeighborsRegressor().fit(x, y), threshold=0.0, min_support=10)
        attribute = "weak_region_stats"
    else:
        search = gapprobe.TreeDetector(KNeighborsRegressor(), threshold=0.0, min_support=10)
        attribute = "detected_region_stats"
    search.fit(x, y, ["X0", "X1"])
    return search, attribute


@pytest.mark.parametrize("layout", list(LAYOUTS))
@pytest.mark.parametrize("module, outside", [("frailscan", -1.0), ("gapprobe", 0.0)])
def test_each_region_has_a_colour_of_its_own_and_outside_cells_are_white(module, outside, layout):
    search, attribute = fitted_search(module)
    setattr(search, attribute, LAYOUTS[layout])
    search.global_visualize(grid=60)
    image = plt.gcf().axes[0].images[0]
    cells = np.asarray(image.get_array())
    colours = image.to_rgba(cells)
    painted = np.unique(cells[cells != outside])
    assert len(painted) == len(LAYOUTS[layout])
    region_colours = [tuple(colours[cells == v][0]) for v in painted]
    for v, colour in zip(painted, region_colours):
        assert (colours[cells == v] == colour).all()
    assert WHITE not in region_colours
    assert len(set(region_colours)) == len(region_colours)
    if (cells == outside).any():
        assert (colours[cells == outside] == WHITE).all()
        # as the colour scale of the values present has always drawn them
        assert image.get_clim() == (outside, cells.max())


def test_overfit_map_of_the_diabetes_example_draws_its_largest_gap_region_in_colour(monkeypatch):
    # The settings of examples/step_gapprobe.py, whose tree regions over
    # bmi and s5 cover every cell of the map.
    from sklearn.datasets import load_diabetes
    from sklearn.model_selection import train_test_split
    from sklearn.tree import DecisionTreeRegressor

    monkeypatch.setattr(gapprobe, "display", lambda *shown: None)
    data = load_diabetes()
    train_x, test_x, train_y, test_y = train_test_split(data.data, data.target, test_size=0.5, random_state=0)
    tree = DecisionTreeRegressor(min_samples_leaf=2, random_state=0).fit(train_x, train_y)
    overfit = gapprobe.OverFit(tree, feature_names=list(data.feature_names), method="tree", n_neighbors=3,
                               min_support=20)
    overfit.fit(train_x, train_y, test_x, test_y)
    overfit.show(feature_name0="bmi", feature_name1="s5")
    image = plt.gcf().axes[0].images[0]
    cells = np.asarray(image.get_array())
    assert (cells > 0).all()
    largest_gap = image.to_rgba(cells)[cells == 1]
    assert len(largest_gap) and not (largest_gap == WHITE).all(axis=1).any()
