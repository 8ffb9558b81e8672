"""ALE on data frames as users bring them: a bool column, a category column
of numbers, a model fitted on the frame or on its array.

The effect of a feature is compared with the array form's: the same kind of
model with the same settings and seed, fitted on the frame's numbers as a
float array (a bool as 0 and 1, a category column as its numbers, declared
categorical where the frame's model reads it so), and explained on that
array.  The three libraries read a bool column as 0 and 1 and a category
column by its codes, which are the numbers themselves for categories
0, 1, 2, 3: both models learn the same trees, so the effects can differ
only by how ALE reads the frame."""

import lightgbm
import numpy as np
import pandas as pd
import pytest
import xgboost
from sklearn.ensemble import RandomForestRegressor

from vantrel.explainer.ale import ALE

NAMES = ["a", "b", "c"]
RNG = np.random.default_rng(7)
N = 400
A = RNG.normal(size=N)
B = RNG.random(N) < 0.4
C = RNG.integers(0, 4, N)
Y = A + 2 * B + 0.5 * C + A * B + 0.2 * RNG.normal(size=N)
NUMBERS = np.c_[A, B, C].astype(float)

FLOAT_FRAME = pd.DataFrame(NUMBERS, columns=NAMES)
BOOL_FRAME = pd.DataFrame({"a": A, "b": B, "c": C.astype(float)})
CATEGORY_FRAME = pd.DataFrame({"a": A, "b": B.astype(float), "c": pd.Categorical(C, categories=[0, 1, 2, 3])})

KINDS = {
    "forest": lambda: RandomForestRegressor(n_estimators=20, max_depth=6, random_state=0),
    "lightgbm": lambda: lightgbm.LGBMRegressor(n_estimators=30, num_leaves=8, min_child_samples=5, n_jobs=1,
                                               verbose=-1),
    "xgboost": lambda: xgboost.XGBRegressor(n_estimators=30, max_depth=3, n_jobs=1),
}


def effect(model, data, features, names=NAMES):
    explainer = ALE(model, feature_names=names, grid=10)
    explainer.fit(data)
    return explainer.explain(*features)


def assert_same_effect(got, want):
    assert got is not None and want is not None
    assert len(got) == len(want)
    for part_got, part_want in zip(got, want):
        np.testing.assert_allclose(np.asarray(part_got, dtype=float), np.asarray(part_want, dtype=float),
                                   rtol=1e-12, atol=1e-12)


FEATURES = [["a"], ["b"], ["c"], ["a", "b"], ["c", "a"]]


@pytest.mark.parametrize("features", FEATURES, ids="-".join)
@pytest.mark.parametrize("kind", list(KINDS))
def test_bool_column_explained_as_its_array(kind, features):
    on_frame = KINDS[kind]().fit(BOOL_FRAME, Y)
    on_array = KINDS[kind]().fit(NUMBERS, Y)
    want = effect(on_array, NUMBERS, features)
    # the model fitted on the frame, explained on the frame
    assert_same_effect(effect(on_frame, BOOL_FRAME, features), want)
    # the same model fitted on the array, explained on the frame
    assert_same_effect(effect(on_array, BOOL_FRAME, features), want)


CATEGORY_KINDS = {
    "lightgbm": (KINDS["lightgbm"], {"categorical_feature": [2]}),
    "xgboost": (lambda: xgboost.XGBRegressor(n_estimators=30, max_depth=3, n_jobs=1, enable_categorical=True,
                                             feature_types=["q", "q", "c"]),
                {}),
}


@pytest.mark.parametrize("features", FEATURES, ids="-".join)
@pytest.mark.parametrize("kind", list(CATEGORY_KINDS))
def test_category_column_explained_as_its_numbers(kind, features):
    make, array_fit = CATEGORY_KINDS[kind]
    on_frame = make().fit(CATEGORY_FRAME, Y)
    on_array = make().fit(NUMBERS, Y, **array_fit)
    assert_same_effect(effect(on_frame, CATEGORY_FRAME, features), effect(on_array, NUMBERS, features))


class DtypeRecordingForest(RandomForestRegressor):
    """A forest that keeps the column names and dtypes of every frame it predicts."""

    def predict(self, X):
        self.seen_.append(X.dtypes.copy())
        return super().predict(X)


@pytest.mark.parametrize("frame", [FLOAT_FRAME, BOOL_FRAME, CATEGORY_FRAME], ids=["float", "bool", "category"])
@pytest.mark.parametrize("features", [["a"], ["c"], ["b", "c"]], ids="-".join)
@pytest.mark.parametrize("names", [NAMES, None, ["p", "q", "r"]], ids=["own names", "default names", "other names"])
def test_model_fitted_on_the_frame_gets_its_names_and_dtypes(frame, features, names):
    model = DtypeRecordingForest(n_estimators=10, max_depth=4, random_state=0).fit(frame, Y)
    model.seen_ = []
    explained = names if names is not None else ["x0", "x1", "x2"]
    got = effect(model, frame, [explained[NAMES.index(f)] for f in features], names=names)
    assert_same_effect(got, effect(model, frame, features))
    assert model.seen_
    for dtypes in model.seen_:
        pd.testing.assert_series_equal(dtypes, frame.dtypes)


def test_nullable_columns_read_as_numbers():
    frame = BOOL_FRAME.astype({"b": "boolean", "c": "Int64"})
    model = KINDS["forest"]().fit(NUMBERS, Y)
    for features in (["b"], ["c"], ["a", "c"]):
        assert_same_effect(effect(model, frame, features), effect(model, NUMBERS, features))


UNREADABLE = [
    ("text", pd.Series(["u", "v", "w", "u"] * (N // 4), dtype=object), "is not a column of numbers"),
    ("string dtype", pd.Series(["1", "2", "3", "4"] * (N // 4), dtype="string"), "is not a column of numbers"),
    ("category of text", pd.Categorical(["lo", "hi"] * (N // 2)), "has categories that are not numbers;"),
    ("category of intervals", pd.cut(np.arange(N) % 4 + 0.5, bins=np.arange(5)),
     r"has categories that are not numbers \(it holds intervals\);"),
    ("complex objects", pd.Series([complex(k % 4, 1) for k in range(N)], dtype=object),
     r"is not a column of numbers \(it holds complex numbers\);"),
    ("dates", pd.Series(pd.date_range("2024-01-01", periods=N)), "is not a column of numbers"),
]


@pytest.mark.parametrize("case, column, message", UNREADABLE, ids=[u[0] for u in UNREADABLE])
def test_unreadable_column_is_named(case, column, message):
    frame = BOOL_FRAME.assign(w=column)
    explainer = ALE(KINDS["forest"]().fit(NUMBERS, Y), feature_names=NAMES + ["w"])
    with pytest.raises(ValueError, match=r"X column 'w' \(dtype .*\) " + message):
        explainer.fit(frame)
