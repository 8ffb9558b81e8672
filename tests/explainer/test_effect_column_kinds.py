"""Both effect explainers over frames of every column kind, with models that
read them: each result is the one of the same values as numbers (the
array a model fitted on the frame's numbers reads, or a frame of codes for
text and dates, which a one-hot pipeline reads alike), a column that
cannot be explained is refused by its name, and no call warns.

A float32 column read by the model holds each grid point as float32: the
curve is then checked against the model's own averaged predictions with the
column set to each grid point."""

import re
import warnings

import lightgbm
import numpy as np
import pandas as pd
import pytest
import xgboost
from sklearn.compose import make_column_transformer
from sklearn.ensemble import HistGradientBoostingRegressor, RandomForestRegressor
from sklearn.linear_model import Ridge
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder

from vantrel.explainer.ale import ALE
from vantrel.explainer.meaneffect import Meaneffect

N = 240
RNG = np.random.default_rng(11)
A = RNG.normal(size=N)
B = RNG.normal(size=N)
WHOLE = RNG.integers(0, 30, N)
GAPS = np.arange(N) % 9 == 4
LEVELS = np.array(["hi", "lo", "mid", "top"])  # sorted, as codes and one-hot order them


def with_gaps(series):
    series = series.copy()
    series[GAPS] = pd.NA
    return series


# kind: (the column, the same values as numbers: NaN for pd.NA, codes for text and dates)
KINDS = {
    "float64": (pd.Series(RNG.normal(size=N) * 2), None),
    "float32": (pd.Series((RNG.normal(size=N) * 2).astype(np.float32)), None),
    "Float32": (pd.Series(RNG.normal(size=N) * 2, dtype="Float32"), None),
    "int64": (pd.Series(WHOLE), None),
    "Int64": (pd.Series(WHOLE, dtype="Int64"), None),
    "Int64 with NA": (with_gaps(pd.Series(WHOLE, dtype="Int64")), None),
    "Float64": (pd.Series(RNG.normal(size=N), dtype="Float64"), None),
    "Float64 with NA": (with_gaps(pd.Series(RNG.normal(size=N), dtype="Float64")), None),
    "boolean": (pd.Series(WHOLE % 3 == 0, dtype="boolean"), None),
    "boolean with NA": (with_gaps(pd.Series(WHOLE % 3 == 0, dtype="boolean")), None),
    "bool": (pd.Series(WHOLE % 3 == 0), None),
    "category of numbers": (pd.Series(pd.Categorical(WHOLE % 4, categories=[0, 1, 2, 3])), None),
    "category of 30 numbers": (pd.Series(pd.Categorical(WHOLE)), None),
    "category of text": (pd.Series(pd.Categorical(LEVELS[WHOLE % 4])), WHOLE % 4),
    "text": (pd.Series(LEVELS[WHOLE % 4], dtype=object), WHOLE % 4),
    "dates": (pd.Series(pd.Timestamp("2024-01-01") + pd.to_timedelta(WHOLE, unit="D")), WHOLE),
}


def frame_of(kind):
    return pd.DataFrame({"a": A, "k": KINDS[kind][0], "b": B})


def numbers_of(kind):
    column, codes = KINDS[kind]
    if codes is None:
        codes = column.astype(float) if isinstance(column.dtype, pd.CategoricalDtype) else \
            column.to_numpy(dtype=float, na_value=np.nan)
    return np.c_[A, np.asarray(codes, dtype=float), B]


Y = A + 0.5 * B * A + 0.3 * (WHOLE % 4) + 0.1 * RNG.normal(size=N)


def one_hot(final):
    return make_pipeline(make_column_transformer((OneHotEncoder(handle_unknown="ignore"), ["k"]),
                                                 remainder="passthrough"), final)


# model: (make, keywords of fitting it on the array of numbers)
MODELS = {
    "ridge": (Ridge, {}),
    "forest": (lambda: RandomForestRegressor(10, max_depth=4, random_state=0), {}),
    "boosting": (lambda: HistGradientBoostingRegressor(max_iter=15, random_state=0), {}),
    "lightgbm": (lambda: lightgbm.LGBMRegressor(n_estimators=15, num_leaves=8, n_jobs=1, verbose=-1),
                 {"categorical_feature": [1]}),
    "xgboost": (lambda: xgboost.XGBRegressor(n_estimators=15, max_depth=3, n_jobs=1, enable_categorical=True),
                None),
    "one-hot ridge": (lambda: one_hot(Ridge()), None),
}
CASES = [
    ("float64", "ridge"), ("float64", "forest"), ("float32", "ridge"), ("float32", "forest"),
    ("Float32", "ridge"), ("int64", "ridge"), ("Int64", "forest"), ("Int64 with NA", "boosting"),
    ("Float64", "ridge"), ("Float64 with NA", "boosting"), ("boolean", "forest"), ("boolean with NA", "boosting"),
    ("bool", "ridge"), ("category of numbers", "lightgbm"), ("category of numbers", "xgboost"),
    ("category of 30 numbers", "lightgbm"), ("category of text", "lightgbm"), ("category of text", "xgboost"),
    ("text", "one-hot ridge"), ("dates", "one-hot ridge"),
]
NOT_NUMBERS = ("category of text", "text", "dates")
NARROW_OR_LEVELS = {"float32": lambda grid: np.asarray(grid).astype(np.float32),
                    "Float32": lambda grid: np.asarray(grid).astype(np.float32),
                    "category of 30 numbers": lambda grid: np.arange(30)}
FEATURES = [["a"], ["k"], ["a", "k"], ["a", "b"]]
EXPLAINERS = {"Meaneffect": lambda m: Meaneffect(m, feature_names=["a", "k", "b"], grid=6),
              "ALE": lambda m: ALE(m, feature_names=["a", "k", "b"], grid=6)}


def fitted(kind, model, on):
    make, array_fit = MODELS[model]
    if on == "frame":
        return make().fit(frame_of(kind), Y)
    if array_fit is None:
        return None
    return make().fit(numbers_of(kind), Y, **array_fit)


def as_numbers_model(kind, model, on):
    """The model of the same values as numbers: the same one where it was
    fitted on them, the same kind fitted on them otherwise (for text and
    dates a frame of codes, which a one-hot pipeline reads alike)."""
    make, array_fit = MODELS[model]
    if kind in NOT_NUMBERS and model == "one-hot ridge":
        return make().fit(codes_frame(kind), Y)
    if array_fit is None:
        xgb = xgboost.XGBRegressor(n_estimators=15, max_depth=3, n_jobs=1, enable_categorical=True,
                                   feature_types=["q", "c", "q"])
        return xgb.fit(numbers_of(kind), Y)
    return make().fit(numbers_of(kind), Y, **array_fit)


def codes_frame(kind):
    return pd.DataFrame(numbers_of(kind), columns=["a", "k", "b"])


def explain(explainer, model, data, features):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        one = EXPLAINERS[explainer](model)
        one.fit(data)
        return one.explain(*features)


def assert_same(got, want):
    if isinstance(got, dict):
        for key in ("values", "average"):
            for part_got, part_want in zip(got[key], want[key]):
                np.testing.assert_allclose(np.asarray(part_got, dtype=float), np.asarray(part_want, dtype=float),
                                           rtol=1e-12, atol=1e-12)
        return
    assert (got is None) == (want is None)
    for part_got, part_want in zip(got or (), want or ()):
        np.testing.assert_allclose(np.asarray(part_got, dtype=float), np.asarray(part_want, dtype=float),
                                   rtol=1e-12, atol=1e-12)


def averaged_at_grid(model, frame, features, grids):
    """The model's predictions over the rows with the features set to each
    point of their grids, averaged: one row per point of the first grid."""
    columns = [list(frame.columns).index(f) for f in features]
    out = np.empty([len(g) for g in grids])
    for index in np.ndindex(*out.shape):
        rows = frame.copy()
        for column, grid, i in zip(columns, grids, index):
            rows.isetitem(column, pd.Series(grid[i], index=rows.index).astype(frame.dtypes.iloc[column]))
        out[index] = model.predict(rows).mean()
    return out


@pytest.mark.parametrize("features", FEATURES, ids="-".join)
@pytest.mark.parametrize("explainer", list(EXPLAINERS))
@pytest.mark.parametrize("on", ["frame", "array"], ids=["fitted on the frame", "fitted on the numbers"])
@pytest.mark.parametrize("kind, model", CASES, ids=["%s, %s" % case for case in CASES])
def test_every_column_kind_is_explained_as_its_numbers_or_refused_by_name(kind, model, on, explainer, features):
    model_ = fitted(kind, model, on)
    if model_ is None:
        pytest.skip("the model reads the column only as the frame holds it")
    frame = frame_of(kind)
    if on == "array" and kind in NOT_NUMBERS:
        # called with the frame's values as numbers, which these are not
        with pytest.raises(ValueError, match=r"X column 'k' \(dtype .*\) (is not a column of numbers|has categories "
                                             r"that are not numbers); the model was fitted on an array"):
            explain(explainer, model_, frame, features)
        return
    argument = "feature_name%d" % features.index("k") if "k" in features else None
    if argument and kind in NOT_NUMBERS:
        with pytest.raises(ValueError, match=r"%s='k': its column 'k' \(dtype .*\) (is not a column of numbers|has "
                                             r"categories that are not numbers).*encode it as numbers first"
                                             % argument):
            explain(explainer, model_, frame, features)
        return
    if argument and "with NA" in kind:
        with pytest.raises(ValueError, match=r"%s='k': its column of X holds NaN or infinite values \(row 4\)"
                                             % argument):
            explain(explainer, model_, frame, features)
        return
    got = explain(explainer, model_, frame, features)
    if kind in NOT_NUMBERS:
        want = explain(explainer, as_numbers_model(kind, model, on), codes_frame(kind), features)
    else:
        same = model_ if on == "array" else as_numbers_model(kind, model, on)
        want = explain(explainer, same, numbers_of(kind), features)
    if explainer == "Meaneffect" and argument and on == "frame" and kind in NARROW_OR_LEVELS:
        # the grid as the column holds it (float32, or the levels of a
        # category), the curve the model's own there
        k = features.index("k")
        np.testing.assert_array_equal(got["values"][k], NARROW_OR_LEVELS[kind](want["values"][k]))
        np.testing.assert_allclose(got["average"][0], averaged_at_grid(model_, frame, features, got["values"]),
                                   rtol=1e-12, atol=1e-12)
        return
    assert_same(got, want)


@pytest.mark.parametrize("on", ["array", "float32 frame"], ids=["fitted on the array", "fitted on a float32 frame"])
@pytest.mark.parametrize("kind", list(KINDS))
def test_the_experiments_effects_of_every_column_kind(kind, on, brute_partial_dependence):
    # The data set prepares every kind into numbers; a model fitted on a
    # frame of them in float32 is called with frames of the prepared floats.
    from vantrel.workflow import DataSet, Experiment

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        data = DataSet(frame_of(kind).assign(y=Y))
        data.data_prepare(target_feature="y", task_type="Regression")
        data.prepare_splits(0.2, 5, 0)
        if on == "array":
            model = RandomForestRegressor(10, max_depth=4, random_state=0).fit(data.train_x, data.train_y)
        else:
            train = pd.DataFrame(data.train_x, columns=data.feature_names).astype("float32")
            model = Ridge().fit(train, data.train_y)
        experiment = Experiment(data)
        experiment.register_model(model, name="m")
        for features in (["k"], ["a", "k"]):
            got = experiment.meaneffect_explain("m", *features)
            rows = pd.DataFrame(experiment.effect_rows(got["averaged_rows"]), columns=data.feature_names)
            rows = rows if on != "array" else rows.to_numpy()
            positions = features if on != "array" else [data.feature_names.index(f) for f in features]
            np.testing.assert_allclose(got["average"], brute_partial_dependence(model, rows, positions, got["values"]),
                                       rtol=1e-10, atol=1e-12)
            assert experiment.ale_explain("m", *features) is not None or len(features) == 2


# Every kind of column pandas may hand an explainer, read as the numpy column
# it stands for: each cell gives what that numpy column gives (the same
# curve, or the same refusal naming the column).  A column that reads as
# numbers is explained with a tree fitted on the array of those numbers;
# any other with a pipeline fitted on the frame that drops it.
from sklearn.tree import DecisionTreeRegressor  # noqa: E402

from vantrel._testing import column_kinds as ck  # noqa: E402

GRID_KINDS = [kind for kind in ck.available() if not kind.make.__qualname__.startswith("_numpy")]
NUMBER_FAMILIES = {"float", "int", "bool", "category-number", "missing"}
GRID_EXPLAINERS = {"Meaneffect": lambda m: Meaneffect(m, feature_names=["a", "k", "b"], grid=4),
                   "ALE": lambda m: ALE(m, feature_names=["a", "k", "b"], grid=4)}
NUMPY_OUTCOMES = {}


def kind_frame(column):
    return pd.DataFrame({"a": A, "k": column, "b": B})


def grid_model(kind):
    x = kind_frame(kind.numpy(N))
    if kind.family in NUMBER_FAMILIES:
        return DecisionTreeRegressor(max_depth=3, random_state=0).fit(x.to_numpy(dtype=float, na_value=np.nan), Y)
    return make_pipeline(make_column_transformer(("drop", ["k"]), remainder="passthrough"), Ridge()).fit(x, Y)


def grid_outcome(explainer, model, data, feature):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            one = GRID_EXPLAINERS[explainer](model)
            one.fit(data)
            return one.explain(feature), None
    except (ValueError, TypeError) as error:
        return None, error


def refusal(error):
    # the dtype a message names is the column's own, which differs
    return type(error), re.sub(r"\(dtype [^)]*\)", "(dtype)", str(error))


@pytest.mark.parametrize("kind", GRID_KINDS, ids=repr)
@pytest.mark.parametrize("feature", ["a", "k"])
@pytest.mark.parametrize("explainer", list(GRID_EXPLAINERS))
def test_every_column_kind_explains_as_its_numpy_column(explainer, feature, kind):
    model = grid_model(kind)
    got, got_error = grid_outcome(explainer, model, kind_frame(kind.make(N)), feature)
    numpy_column = kind.numpy(N)
    key = (explainer, feature, kind.family, str(numpy_column.dtype), tuple(numpy_column.isna()))
    if key not in NUMPY_OUTCOMES:
        NUMPY_OUTCOMES[key] = grid_outcome(explainer, model, kind_frame(numpy_column), feature)
    want, want_error = NUMPY_OUTCOMES[key]
    if want_error is not None:
        assert got_error is not None, f"{kind.name} is explained where its numpy column is refused: {want_error}"
        assert refusal(got_error) == refusal(want_error)
        return
    assert got_error is None, f"{kind.name} is refused where its numpy column is explained: {got_error!r}"
    assert_same(got, want)


# Columns that stand for numbers in a form numpy keeps apart (real numbers
# held as objects, a sparse column, bools held as objects) or an arrow column
# of no value beside the explained ones: each explains as its twin of numpy's
# numbers, with a tree fitted on the twin's frame or on its array.
import decimal  # noqa: E402
import fractions  # noqa: E402

HOLES = np.arange(N) % 7 == 3
TWINS = {
    # name: (the column "k", its twin)
    "Decimal": (lambda: pd.Series([decimal.Decimal(repr(float(v))) for v in A * 3], dtype=object), lambda: pd.Series(A * 3)),
    "Fraction": (lambda: pd.Series([fractions.Fraction(int(v), 4) for v in WHOLE], dtype=object),
                 lambda: pd.Series(WHOLE / 4)),
    "Decimal with None": (lambda: pd.Series([None if h else decimal.Decimal(int(v)) for v, h in zip(WHOLE, HOLES)],
                                            dtype=object),
                          lambda: pd.Series(np.where(HOLES, np.nan, WHOLE.astype(float)))),
    "Sparse[float64]": (lambda: pd.Series(pd.arrays.SparseArray(np.where(WHOLE > 20, WHOLE, 0.0), fill_value=0.0)),
                        lambda: pd.Series(np.where(WHOLE > 20, WHOLE, 0.0))),
    "object bools": (lambda: pd.Series((WHOLE % 3 == 0).tolist(), dtype=object), lambda: pd.Series(WHOLE % 3 == 0)),
}


def twin_frames(case):
    if case == "null[pyarrow] beside":
        pa = pytest.importorskip("pyarrow")
        given = pd.DataFrame({"a": A, "k": WHOLE * 1.0, "b": B})
        return (given.assign(z=pd.Series(pd.arrays.ArrowExtensionArray(pa.nulls(N)))), given.assign(z=np.nan))
    column, twin = TWINS[case]
    return kind_frame(column()), kind_frame(twin())


TWIN_EXPLAINERS = {"Meaneffect": lambda m, names: Meaneffect(m, feature_names=names, grid=4),
                   "ALE": lambda m, names: ALE(m, feature_names=names, grid=4)}


def twin_outcome(explainer, model, data, features):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            one = TWIN_EXPLAINERS[explainer](model, list(data.columns))
            one.fit(data)
            return one.explain(*features), None
    except (ValueError, TypeError) as error:
        return None, error


@pytest.mark.parametrize("features", [["k"], ["a"], ["a", "k"]], ids="-".join)
@pytest.mark.parametrize("explainer", list(TWIN_EXPLAINERS))
@pytest.mark.parametrize("on", ["frame", "array"], ids=["fitted on the frame", "fitted on the array"])
@pytest.mark.parametrize("case", list(TWINS) + ["null[pyarrow] beside"])
def test_columns_standing_for_numbers_explain_as_their_numpy_twin(case, on, explainer, features):
    given, twin = twin_frames(case)
    tree = DecisionTreeRegressor(max_depth=3, random_state=0)
    model = tree.fit(twin, Y) if on == "frame" else tree.fit(twin.to_numpy(dtype=float, na_value=np.nan), Y)
    got, got_error = twin_outcome(explainer, model, given, features)
    want, want_error = twin_outcome(explainer, model, twin, features)
    if want_error is not None:
        assert got_error is not None, f"{case} is explained where its twin is refused: {want_error}"
        assert refusal(got_error) == refusal(want_error)
        return
    assert got_error is None, f"{case} is refused where its twin is explained: {got_error!r}"
    assert_same(got, want)
    if isinstance(got, dict):
        # the grid as numbers: bools as 0.0 and 1.0, as the twin's
        for grid, twin_grid in zip(got["values"], want["values"]):
            assert np.asarray(grid).dtype == np.asarray(twin_grid).dtype == np.float64
