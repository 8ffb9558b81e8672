"""Meaneffect given a named data frame calls the model as it was fitted: a
model fitted on an array gets the frame's values (scikit-learn would warn
on every one of the calls partial dependence makes, and an EBM would read
the frame by position), a model fitted on the frame gets the frame."""

import warnings

import numpy as np
import pandas as pd
import pytest
from interpret.glassbox import ExplainableBoostingRegressor
from sklearn.ensemble import RandomForestRegressor

from vantrel.explainer.meaneffect import Meaneffect

RNG = np.random.default_rng(3)
X = RNG.normal(size=(300, 3))
Y = X[:, 0] + X[:, 1] * X[:, 2] + 0.1 * RNG.normal(size=300)
NAMES = ["a", "b", "c"]
FRAME = pd.DataFrame(X, columns=NAMES)
# a bool column beside the float ones: numpy reads the frame as objects
BOOL_X = np.c_[X[:, :2], X[:, 2] > 0].astype(float)
BOOL_FRAME = pd.DataFrame({"a": X[:, 0], "b": X[:, 1], "c": X[:, 2] > 0})

KINDS = {
    "forest": lambda: RandomForestRegressor(n_estimators=10, max_depth=5, random_state=0),
    "ebm": lambda: ExplainableBoostingRegressor(interactions=0, outer_bags=1, max_rounds=50, n_jobs=1,
                                                random_state=0),
}


def curve_and_pair(model, data):
    explainer = Meaneffect(model, feature_names=NAMES, grid=8)
    explainer.fit(data)
    return explainer.explain("a"), explainer.explain("b", "c")


def assert_same_results(got, want):
    for one_got, one_want in zip(got, want):
        for grid_got, grid_want in zip(one_got["values"], one_want["values"]):
            np.testing.assert_array_equal(np.asarray(grid_got, dtype=float), grid_want)
        np.testing.assert_array_equal(one_got["average"], one_want["average"])


@pytest.mark.parametrize("fitted_on", ["array", "frame"])
@pytest.mark.parametrize("kind", list(KINDS))
@pytest.mark.parametrize("array, frame", [(X, FRAME), (BOOL_X, BOOL_FRAME)], ids=["floats", "bool column"])
def test_frame_is_explained_without_warnings_as_its_array(kind, fitted_on, array, frame):
    model = KINDS[kind]().fit(array if fitted_on == "array" else frame, Y)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        got = curve_and_pair(model, frame)
    # what an earlier test left to the collector (an event loop never
    # closed) warns whenever the collector runs
    assert [str(w.message) for w in caught if not issubclass(w.category, ResourceWarning)] == []
    # the array form: the same kind of model fitted on the array, given the array
    same_kind = model if fitted_on == "array" else KINDS[kind]().fit(array, Y)
    read = [getattr(m, "feature_types_in_", None) for m in (model, same_kind)]
    if read[0] is not None and list(read[0]) != list(read[1]):
        # an EBM of an earlier interpret reads a frame's bool column as
        # nominal and the array's as continuous: two other models, of which
        # only the warnings are compared
        return
    assert_same_results(got, curve_and_pair(same_kind, array))
