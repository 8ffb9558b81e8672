"""Every diagnoser over frames of every column kind.

A frame of numbers, bools or a category of numbers (pd.NA among pandas'
nullable ones) gives what the array of the same values gives (NA as NaN),
with the model fitted on the array; a model fitted on the frame runs without
a feature-name warning.  A column of text, dates or a category of text that
an engine cannot read is refused by its name; where the model reads it
itself and the engine needs only other columns, the engine runs.
"""

import re
import warnings

import lightgbm
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.compose import make_column_transformer
from sklearn.linear_model import LogisticRegression, Ridge
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

import vantrel.diagnoser.frailscan as fs
import vantrel.diagnoser.gapprobe as gp
import vantrel.diagnoser.resilience as rs
import vantrel.diagnoser.trustband as tb

RNG = np.random.default_rng(3)
N = 360
A = RNG.normal(size=N)
B = RNG.uniform(size=N)
K = RNG.integers(0, 5, N)
GAP = RNG.uniform(size=N) < 0.1
Y = A + 2 * B + K + 0.3 * RNG.normal(size=N)
LABEL = (Y > np.median(Y)).astype(int)
LEVELS = np.array(["low", "mid", "high", "top", "max"])

# the column "k" of each kind; those of numbers read as the array beside it
NUMBER_KINDS = {
    "float64": pd.Series(K + 0.5),
    "float32": pd.Series(K + 0.5, dtype="float32"),
    "int": pd.Series(K),
    "Int64": pd.Series(K, dtype="Int64"),
    "Int64 with NA": pd.Series(np.where(GAP, None, K), dtype="Int64"),
    "boolean with NA": pd.Series(np.where(GAP, None, K > 2), dtype="boolean"),
    "Float64 with NA": pd.Series(np.where(GAP, None, K + 0.5), dtype="Float64"),
    "bool": pd.Series(K > 2),
    "category of numbers": pd.Series(pd.Categorical(K * 1.5)),
}
OTHER_KINDS = {
    "category of text": pd.Series(pd.Categorical(LEVELS[K], categories=LEVELS)),
    "text": pd.Series(LEVELS[K].astype(object)),
    "dates": pd.Series(pd.Timestamp("2024-03-01") + pd.to_timedelta(K, "D")),
}


def frame(kind):
    column = {**NUMBER_KINDS, **OTHER_KINDS}[kind]
    return pd.DataFrame({"a": A, "b": B, "k": column})


TRAIN, TEST, CALIB = slice(0, 180), slice(180, 270), slice(270, 360)
NAMES = ["a", "b", "k"]


def rows(x, part):
    return x.iloc[part] if isinstance(x, pd.DataFrame) else x[part]


def weak_spot(model, x, y, feature):
    engine = fs.WeakSpot(model, feature_names=NAMES, method="histogram", min_support=10)
    engine.fit(rows(x, TRAIN), y[TRAIN], rows(x, TEST), y[TEST])
    engine.diagnose(feature_name0=feature)
    return engine


def over_fit(model, x, y, feature):
    engine = gp.OverFit(model, feature_names=NAMES, method="tree", min_support=10)
    engine.fit(rows(x, TRAIN), y[TRAIN], rows(x, TEST), y[TEST])
    engine.diagnose(feature_name0=feature)
    return engine


def resilience(model, x, y, feature):
    engine = rs.Resilience(model, alpha_step=0.2, feature_names=NAMES)
    engine.fit(rows(x, TEST), y[TEST], feature_name=feature)
    return engine


def resilience_single(model, x, y, feature):
    engine = rs.ResilienceSingle(model, alpha=0.3, feature_names=NAMES)
    engine.fit(rows(x, TEST), y[TEST], feature_name=feature)
    return engine


def perturb_resilience(model, x, y, noisy):
    engine = rs.PerturbResilience({"m": model}, alpha_step=0.3, feature_names=noisy)
    engine.fit({"m": rows(x, TEST)}, {"m": y[TEST]})
    return engine


def reliability(model, x, y, feature):
    engine = tb.Reliability(model)
    engine.fit(rows(x, TRAIN), y[TRAIN], rows(x, TEST), y[TEST], rows(x, CALIB), y[CALIB])
    return engine


def residual_conformal(model, x, y, feature):
    engine = tb.ResidualConformalRegressor(alpha=0.1)
    engine.fit(model, rows(x, TRAIN), y[TRAIN], rows(x, TEST), y[TEST])
    return engine


def adaptive_conformal(model, x, y, feature):
    engine = tb.AdaptiveConformalClassifier(alpha=0.1)
    engine.fit(model, rows(x, TRAIN), y[TRAIN], rows(x, TEST), y[TEST])
    return engine


def without_uncertain(model, x, y, feature):
    engine = tb.Reliability_without_uncertain(model)
    engine.fit(rows(x, TEST), y[TEST])
    return engine


# engine: (its function, classification, the feature it is asked about)
ENGINES = {
    "WeakSpot": (weak_spot, False, "a"),
    "WeakSpot by k": (weak_spot, False, "k"),
    "OverFit": (over_fit, False, "a"),
    "Resilience": (resilience, False, None),
    "ResilienceSingle by k": (resilience_single, False, "k"),
    "PerturbResilience": (perturb_resilience, False, ["a", "b"]),
    "PerturbResilience, noise in k": (perturb_resilience, False, NAMES),
    "Reliability": (reliability, False, None),
    "Reliability of a classifier": (reliability, True, None),
    "ResidualConformalRegressor": (residual_conformal, False, None),
    "AdaptiveConformalClassifier": (adaptive_conformal, True, None),
    "Reliability_without_uncertain": (without_uncertain, True, None),
}

def takes_noise(kind):
    """Whether the sweep adds noise to the column "k" of this kind: numbers
    do, bools and categories do not (their values would leave their
    levels); the array beside the frame is given the same columns."""
    return frame(kind)["k"].dtype.kind in "iuf"


# what an engine keeps of the rows it was given, which differs in form only
ROWS = {"x", "data", "train_x", "test_x", "calib_x", "estimator", "model", "reliability_model", "neigh",
        "_neighbour_search", "scoring", "diag", "reliability"}


def assert_same(a, b, where):
    if isinstance(a, pd.DataFrame):
        pd.testing.assert_frame_equal(a, b, obj=where)
    elif isinstance(a, dict):
        assert a.keys() == b.keys(), where
        for key in a:
            assert_same(a[key], b[key], f"{where}[{key!r}]")
    elif isinstance(a, (list, tuple)) and a and not np.isscalar(a[0]):
        assert len(a) == len(b), where
        for i, (u, v) in enumerate(zip(a, b)):
            assert_same(u, v, f"{where}[{i}]")
    elif isinstance(a, np.ndarray) and a.dtype == object:
        # objects: missing values of every marker in the same places
        assert a.shape == np.shape(b) and pd.Series(a.ravel()).equals(pd.Series(np.asarray(b).ravel())), where
    elif isinstance(a, (np.ndarray, list, tuple, float, int, np.number)):
        np.testing.assert_array_equal(a, b, err_msg=where)
    elif hasattr(a, "__dict__") and not callable(a):
        assert_state(a, b, where)


def assert_state(a, b, where="engine"):
    for name, value in vars(a).items():
        if name in ROWS:
            if name in ("diag", "reliability"):
                assert_state(value, getattr(b, name), f"{where}.{name}")
            continue
        assert_same(value, getattr(b, name), f"{where}.{name}")


def run(engine, model, x, y, kind):
    function, _, feature = ENGINES[engine]
    if engine == "PerturbResilience, noise in k" and not takes_noise(kind):
        feature = ["a", "b"]
    np.random.seed(0)  # the calibration split and the sweeps' noise
    with warnings.catch_warnings():
        warnings.filterwarnings("error", message=".*feature names", category=UserWarning)
        try:
            return function(model, x, y, feature)
        finally:
            plt.close("all")


# slicing a feature with gaps, and pairing rows by their nearest neighbours
REFUSED_NAN = {
    "WeakSpot by k": "Slicing feature 'k' holds NaN",
    "OverFit": r"train_x column 'k' holds NaN or infinite values \(row \d+\).*impute or drop",
}


@pytest.mark.parametrize("kind", list(NUMBER_KINDS))
@pytest.mark.parametrize("engine", list(ENGINES))
def test_a_frame_of_numbers_gives_what_the_array_of_its_values_gives(engine, kind):
    classify = ENGINES[engine][1]
    y = LABEL if classify else Y
    x = frame(kind)
    array = x.to_numpy(dtype=float, na_value=np.nan)
    tree = DecisionTreeClassifier if classify else DecisionTreeRegressor
    # trees read NaN; the same tree called with the frame or the array
    on_array = tree(max_depth=4, random_state=0).fit(array[TRAIN], y[TRAIN])
    if engine in REFUSED_NAN and np.isnan(array[:, 2]).any():
        # where the array's NaN is refused, so is pd.NA, by the column's name
        for rows_given in (array, x):
            with pytest.raises(ValueError, match=REFUSED_NAN[engine]):
                run(engine, on_array, rows_given, y, kind)
        return
    if engine == "PerturbResilience, noise in k" and kind == "float32":
        # the noise of a float32 column is drawn into float32, as the model
        # reads it: the array of float64 values differs in its last bits
        run(engine, on_array, x, y, kind)
    else:
        assert_state(run(engine, on_array, x, y, kind), run(engine, on_array, array, y, kind))
    # a tree fitted on the frame runs on it without a feature-name warning
    run(engine, tree(max_depth=4, random_state=0).fit(x.iloc[TRAIN], y[TRAIN]), x, y, kind)


def model_reading(kind, classify):
    """A model that reads the column "k" of this kind itself."""
    x = frame(kind)
    y = LABEL if classify else Y
    if kind == "category of text":
        boosting = lightgbm.LGBMClassifier if classify else lightgbm.LGBMRegressor
        return boosting(n_estimators=20, n_jobs=1, verbose=-1, random_state=0).fit(x.iloc[TRAIN], y[TRAIN])
    reader = OneHotEncoder(handle_unknown="ignore") if kind == "text" else "drop"
    last = LogisticRegression() if classify else Ridge()
    return make_pipeline(make_column_transformer((reader, ["k"]), remainder="passthrough"), last).fit(
        x.iloc[TRAIN], y[TRAIN])


# where an engine reads the column "k" of text, dates or a category of text
# itself, it refuses it by name; elsewhere it runs
REFUSED = {
    "WeakSpot by k": "Slicing feature 'k' is not numeric",
    "OverFit": "train_x column 'k' holds (values that are not numbers|dates).*encode it as numbers",
    "ResilienceSingle by k": "feature 'k' of test_x holds (values that are not numbers|dates).*encode this one",
}
INTERVALS = {"Reliability", "ResidualConformalRegressor"}


@pytest.mark.parametrize("kind", list(OTHER_KINDS))
@pytest.mark.parametrize("engine", list(ENGINES))
def test_a_column_the_engine_cannot_read_is_refused_by_name_and_one_it_need_not_read_runs(engine, kind):
    classify = ENGINES[engine][1]
    y = LABEL if classify else Y
    model = model_reading(kind, classify)
    refused = REFUSED.get(engine)
    if engine in INTERVALS and kind != "category of text":
        refused = "train_x column 'k' .* cannot be read as numbers"
    if refused is None:
        run(engine, model, frame(kind), y, kind)
        return
    with pytest.raises(ValueError, match=refused):
        run(engine, model, frame(kind), y, kind)


@pytest.mark.parametrize("kind", ["Int64 with NA", "Float64 with NA", "boolean with NA", "float32"])
def test_a_scatter_chart_places_a_frames_numbers_as_their_numpy_columns(kind):
    from vantrel._columns import read_frame
    from vantrel.data.scoutplot import ScatterPlot

    x = frame(kind)
    array = read_frame(x)  # floats with NaN; bools with blanks as objects True/False with NaN
    offsets = []
    for data in (x, array):
        ScatterPlot(data).plot("a", "k")
        offsets.append(plt.gcf().axes[0].collections[0].get_offsets())
        plt.close("all")
    np.testing.assert_array_equal(np.ma.filled(offsets[0], np.nan), np.ma.filled(offsets[1], np.nan))


# Every kind of column pandas may hand an engine, read as the numpy column it
# stands for: each cell gives what that numpy column gives (the same state,
# or the same refusal naming the column).  A column that reads as numbers is
# read by a tree fitted on the array of those numbers (called with the
# frame's values); any other by a pipeline fitted on the frame that drops
# it, so that only the engine's own reading of the column is at stake.
from vantrel._testing import column_kinds as ck  # noqa: E402

GRID_ENGINES = ["WeakSpot", "WeakSpot by k", "OverFit", "Resilience", "ResilienceSingle by k",
                "PerturbResilience, noise in k", "Reliability", "Reliability of a classifier"]
NUMBER_FAMILIES = {"float", "int", "bool", "category-number", "missing"}
# numpy's own kinds would only be compared with themselves; one-row columns
# leave an engine nothing to split into training and test rows
GRID_KINDS = [kind for kind in ck.available() if not kind.make.__qualname__.startswith("_numpy")]


def quick_sweep(model, x, y, noisy):
    engine = rs.PerturbResilience({"m": model}, alpha_step=0.5, feature_names=noisy)
    engine.fit({"m": rows(x, TEST)}, {"m": y[TEST]})
    return engine


GRID_FUNCTIONS = {**{engine: ENGINES[engine] for engine in GRID_ENGINES},
                  "PerturbResilience, noise in k": (quick_sweep, False, NAMES)}
NUMPY_OUTCOMES = {}


def kind_frame(column):
    return pd.DataFrame({"a": A, "b": B, "k": column})


def grid_model(kind, classify):
    y = LABEL if classify else Y
    if kind.family in NUMBER_FAMILIES:
        numbers = kind_frame(kind.numpy(N)).to_numpy(dtype=float, na_value=np.nan)
        tree = DecisionTreeClassifier if classify else DecisionTreeRegressor
        return tree(max_depth=3, random_state=0).fit(numbers[TRAIN], y[TRAIN])
    last = LogisticRegression() if classify else Ridge()
    x = kind_frame(kind.numpy(N))
    return make_pipeline(make_column_transformer(("drop", ["k"]), remainder="passthrough"), last).fit(
        x.iloc[TRAIN], y[TRAIN])


def outcome(engine, model, x, y):
    function, _, feature = GRID_FUNCTIONS[engine]
    np.random.seed(0)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return function(model, x, y, feature), None
    except (ValueError, TypeError, IndexError) as error:
        return None, error
    finally:
        plt.close("all")


def refusal(error):
    # the dtype a message names is the column's own, which differs
    return type(error), re.sub(r"\(dtype [^)]*\)|dtype \S+", "(dtype)", str(error))


@pytest.mark.parametrize("kind", GRID_KINDS, ids=repr)
@pytest.mark.parametrize("engine", GRID_ENGINES)
def test_every_column_kind_gives_what_its_numpy_column_gives(engine, kind):
    classify = ENGINES[engine][1]
    y = LABEL if classify else Y
    model = grid_model(kind, classify)
    got, got_error = outcome(engine, model, kind_frame(kind.make(N)), y)
    # kinds of one family share their numpy column, and its outcome
    numpy_column = kind.numpy(N)
    key = (engine, kind.family, str(numpy_column.dtype), tuple(numpy_column.isna()))
    if key not in NUMPY_OUTCOMES:
        NUMPY_OUTCOMES[key] = outcome(engine, model, kind_frame(numpy_column), y)
    want, want_error = NUMPY_OUTCOMES[key]
    if want_error is not None:
        assert got_error is not None, f"{kind.name} runs where its numpy column is refused: {want_error}"
        assert refusal(got_error) == refusal(want_error)
        assert "'k'" in str(got_error) or "k" not in str(want_error)
        return
    assert got_error is None, f"{kind.name} is refused where its numpy column runs: {got_error!r}"
    assert_state(got, want)


# numbers written as text, which a model fitted on the numbers reads from the
# frame's values as numpy's text: pd.NA among them read as NaN there
DIGITS = pd.Series(np.where(GAP, None, K.astype(str)), dtype=object)
DIGIT_KINDS = {
    "string NA": lambda: DIGITS.astype("string"),
    "str pyarrow NaN": lambda: DIGITS.astype(ck._str_dtype("pyarrow")),
    "object text NA": lambda: DIGITS.where(~GAP, pd.NA),
    "string[pyarrow] null": lambda: DIGITS.astype("string[pyarrow]"),
}


@pytest.mark.parametrize("kind", list(DIGIT_KINDS))
@pytest.mark.parametrize("engine", ["WeakSpot", "Resilience", "PerturbResilience, noise in k", "Reliability"])
def test_numbers_written_as_text_in_every_storage_give_what_numpys_text_gives(engine, kind):
    numbers = kind_frame(K.astype(float)).to_numpy()
    model = DecisionTreeRegressor(max_depth=3, random_state=0).fit(numbers[TRAIN], Y[TRAIN])
    got, got_error = outcome(engine, model, kind_frame(DIGIT_KINDS[kind]()), Y)
    want, want_error = outcome(engine, model, kind_frame(DIGITS.where(~GAP, np.nan)), Y)
    if want_error is not None:
        assert got_error is not None and refusal(got_error) == refusal(want_error)
        return
    assert got_error is None, f"{kind} is refused where numpy's text runs: {got_error!r}"
    assert_state(got, want)


# Real numbers in a form numpy keeps apart (held as objects, as database
# drivers give NUMERIC columns, or in a sparse column) give what their float
# twin gives, with a tree fitted on the twin's array.
import datetime  # noqa: E402
import decimal  # noqa: E402
import fractions  # noqa: E402

FLOATS = K + 0.5
TWIN_KINDS = {
    # name: (the column "k", its float twin)
    "Decimal": (lambda: pd.Series([decimal.Decimal(repr(float(v))) for v in FLOATS], dtype=object), lambda: FLOATS),
    "Decimal with None": (lambda: pd.Series([None if g else decimal.Decimal(repr(float(v))) for v, g in zip(FLOATS, GAP)],
                                            dtype=object), lambda: np.where(GAP, np.nan, FLOATS)),
    "Fraction": (lambda: pd.Series([fractions.Fraction(2 * int(v) + 1, 2) for v in K], dtype=object),
                 lambda: FLOATS),
    "numpy scalars": (lambda: pd.Series([np.float32(v) if i % 2 else np.int64(v) for i, v in enumerate(K)],
                                        dtype=object), lambda: K.astype(float)),
    "Sparse[float64]": (lambda: pd.Series(pd.arrays.SparseArray(np.where(K > 2, FLOATS, 0.0), fill_value=0.0)),
                        lambda: np.where(K > 2, FLOATS, 0.0)),
}


@pytest.mark.parametrize("kind", list(TWIN_KINDS))
@pytest.mark.parametrize("engine", GRID_ENGINES)
def test_real_numbers_of_other_types_give_what_their_float_column_gives(engine, kind):
    classify = ENGINES[engine][1]
    y = LABEL if classify else Y
    column, twin = TWIN_KINDS[kind]
    tree = DecisionTreeClassifier if classify else DecisionTreeRegressor
    model = tree(max_depth=3, random_state=0).fit(np.c_[A, B, twin()][TRAIN], y[TRAIN])
    got, got_error = outcome(engine, model, kind_frame(column()), y)
    want, want_error = outcome(engine, model, kind_frame(twin()), y)
    if want_error is not None:
        assert got_error is not None and refusal(got_error) == refusal(want_error)
        return
    assert got_error is None, f"{kind} is refused where its float column runs: {got_error!r}"
    assert_state(got, want)


# Columns that cannot be read as numbers, beside the feature an engine is
# asked about, where the model fitted on an array is called with the frame's
# values: refused naming the column and what it holds.
NOT_NUMBERS = {
    "periods": lambda: pd.Series(pd.period_range("2024-01", periods=5, freq="M")[K]),
    "intervals": lambda: pd.Series(pd.interval_range(0, 5)[K]),
    "complex numbers": lambda: pd.Series([complex(v, 1) for v in K], dtype=object),
    "dates": lambda: pd.Series([datetime.date(2024, 1, 1 + int(v)) for v in K], dtype=object),
    "lists": lambda: pd.Series([[int(v)] for v in K], dtype=pd.ArrowDtype(__import__("pyarrow").list_(
        __import__("pyarrow").int64()))),
}
ANOTHER_FEATURE = ["WeakSpot", "OverFit", "Resilience", "PerturbResilience", "Reliability",
                   "Reliability of a classifier", "Reliability_without_uncertain"]


@pytest.mark.parametrize("held", list(NOT_NUMBERS))
@pytest.mark.parametrize("engine", ANOTHER_FEATURE)
def test_a_column_that_is_not_numbers_is_refused_by_name_for_a_model_fitted_on_an_array(engine, held):
    classify = ENGINES[engine][1]
    y = LABEL if classify else Y
    tree = DecisionTreeClassifier if classify else DecisionTreeRegressor
    model = tree(max_depth=3, random_state=0).fit(np.c_[A, B, K][TRAIN], y[TRAIN])
    function, _, feature = ENGINES[engine]
    np.random.seed(0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        # the dtype names periods, intervals and lists where the reader has no
        # words of its own; the neighbour search's array holds lists as objects
        words = "list|values that are not numbers" if held == "lists" else "%s|%s" % (held, held[:-1].split()[0])
        with pytest.raises(ValueError, match=r"column 'k' .*(%s)" % words):
            try:
                function(model, kind_frame(NOT_NUMBERS[held]()), y, feature)
            finally:
                plt.close("all")


# The PSI chart compares every column's numbers between all rows and the
# worst ones: a frame's column reads as its numpy column there (pd.NA as NaN,
# refused as the array's NaN is), and one that is no numbers is refused by its
# name.  The model reads the frame and drops "k".
PSI_KINDS = {
    # name: (the column "k", its numpy twin, or the words of its refusal)
    "Int64": (lambda: pd.Series(K, dtype="Int64"), lambda: pd.Series(K)),
    "Decimal": (lambda: pd.Series([decimal.Decimal(int(v)) for v in K], dtype=object), lambda: pd.Series(K * 1.0)),
    "Int64 with NA": (lambda: pd.Series(np.where(GAP, None, K), dtype="Int64"),
                      lambda: pd.Series(np.where(GAP, np.nan, K))),
    "text": (lambda: pd.Series(LEVELS[K], dtype=object), "text"),
    "periods": (lambda: pd.Series(pd.period_range("2024-01", periods=5, freq="M")[K]), "period"),
    "intervals": (lambda: pd.Series(pd.interval_range(0, 5)[K]), "interval"),
}


def psi_heights(x):
    model = make_pipeline(make_column_transformer(("drop", ["k"]), remainder="passthrough"), Ridge()).fit(x, Y)
    engine = rs.ResilienceSingle(model, alpha=0.3, feature_names=NAMES)
    engine.fit(x, Y, feature_name="a")
    try:
        engine.show_psi()
        return [patch.get_height() for patch in plt.gca().patches], None
    except ValueError as error:
        return None, error
    finally:
        plt.close("all")


@pytest.mark.parametrize("kind", list(PSI_KINDS))
def test_the_psi_chart_reads_a_frames_columns_as_their_numpy_columns(kind):
    column, twin = PSI_KINDS[kind]
    got, got_error = psi_heights(kind_frame(column()))
    if isinstance(twin, str):
        assert got_error is not None and re.search(r"test_x column 'k' \(dtype .*\) cannot be read as numbers.*%s"
                                                   % twin, str(got_error)), got_error
        return
    want, want_error = psi_heights(kind_frame(twin()))
    if want_error is not None:
        assert got_error is not None and str(got_error) == str(want_error)
        return
    assert got_error is None, got_error
    np.testing.assert_array_equal(got, want)
