"""Holefill fills each column with the strategy its position asks for."""

import abc
import inspect

import numpy as np
import pandas as pd
import pytest
from sklearn.compose import ColumnTransformer
from sklearn.impute import SimpleImputer

from vantrel.data import holefill
from vantrel.data.holefill import Holefill

nan = np.nan

# columns: 0 and 2 numeric-looking, 1 with a repeated value
TABLE = np.array(
    [
        [1.0, 4.0, nan],
        [nan, 4.0, 10.0],
        [3.0, nan, 20.0],
        [8.0, 5.0, 20.0],
    ]
)


@pytest.mark.parametrize(
    "nlist, clist, strategies, expected_fills",
    [
        # median / most frequent / constant 0 for the column in neither list
        ([0], [1], {}, [3.0, 4.0, 0.0]),
        ([0, 2], [1], {}, [3.0, 4.0, 20.0]),
        # a column in both lists takes the numeric strategy
        ([1], [1], {"numeric_imputation_strategy": "mean"}, [0.0, 13 / 3, 0.0]),
        # positions past the last column and negative ones never match
        ([5, -1], [-3], {}, [0.0, 0.0, 0.0]),
        # unordered lists; the output keeps the input's column order
        ([2, 0], [1], {"numeric_imputation_strategy": "mean"}, [4.0, 4.0, 50 / 3]),
        # tuples, sets and arrays answer membership themselves; text never matches
        ((0,), {2}, {}, [3.0, 0.0, 20.0]),
        (np.array([0, 1]), ["2"], {}, [3.0, 4.0, 0.0]),
        ([], [0, 1, 2], {"categorical_imputation_strategy": "mean"}, [4.0, 13 / 3, 50 / 3]),
    ],
)
def test_each_column_is_filled_by_its_strategy(nlist, clist, strategies, expected_fills):
    imputer = Holefill(nlist, clist, **strategies)
    out = imputer.fit_transform(TABLE, None)
    holes = np.isnan(TABLE)
    assert out.shape == TABLE.shape
    np.testing.assert_allclose(out[~holes], TABLE[~holes])
    for (i, j) in zip(*np.nonzero(holes)):
        assert out[i, j] == pytest.approx(expected_fills[j])


def test_fit_builds_one_imputer_per_column_and_returns_none():
    imputer = Holefill([0], [1], "mean", "most_frequent")
    assert imputer.fit(TABLE, np.arange(4)) is None
    imp = imputer.imp
    assert isinstance(imp, ColumnTransformer)
    names = [name for name, _, _ in imp.transformers]
    columns = [cols for _, _, cols in imp.transformers]
    strategies = [t.strategy for _, t, _ in imp.transformers]
    assert names == ["0", "1", "2"]
    assert columns == [[0], [1], [2]]
    assert strategies == ["mean", "most_frequent", "constant"]
    assert all(isinstance(t, SimpleImputer) and np.isnan(t.missing_values) for _, t, _ in imp.transformers)


def test_fit_transform_equals_fit_then_transform_and_refits():
    a = Holefill([0, 2], [1])
    b = Holefill([0, 2], [1])
    b.fit(TABLE, None)
    np.testing.assert_array_equal(a.fit_transform(TABLE, None), b.transform(TABLE))
    first = a.imp
    a.fit(TABLE[:2], None)
    assert a.imp is not first


def test_transform_uses_what_fit_learnt_on_another_table():
    imputer = Holefill([0], [1])
    imputer.fit(TABLE, None)
    other = np.array([[nan, nan, nan], [100.0, 1.0, 2.0]])
    np.testing.assert_allclose(imputer.transform(other), [[3.0, 4.0, 0.0], [100.0, 1.0, 2.0]])


def test_settings_are_read_at_fit_time():
    imputer = Holefill([0], [1])
    imputer.fit(TABLE, None)
    imputer.numeric_imputation_strategy = "mean"
    assert imputer.transform(TABLE)[1, 0] == 3.0  # the fitted median stays
    imputer.fit(TABLE, None)
    assert imputer.transform(TABLE)[1, 0] == pytest.approx(4.0)


def test_categorical_text_column_in_a_frame():
    frame = pd.DataFrame({"size": [1.0, nan, 3.0], "colour": ["red", nan, "red"]}, dtype=object)
    out = Holefill([0], [1]).fit_transform(frame, None)
    assert out[1, 0] == 2.0
    assert out[1, 1] == "red"


def test_class_is_abstract_base_with_its_documentation():
    assert type(Holefill) is abc.ABCMeta
    assert Holefill.__bases__ == (object,)
    assert Holefill.__doc__ == "\n".join(
        [
            "Imupute missing value",
            "",
            "    Parameters",
            "    ----------",
            "    nfeature_index_list : list, default=None",
            "        The numerical feature list for imputation",
            "    cfeature_index_list : list, default=None",
            "        The categorical feature list for imputation",
            '    numeric_imputation_strategy : str, default="median"',
            "        The strategy for numerical variable imputation",
            '    categorical_imputation_strategy : str, default="most_frequent"',
            "        The strategy for categorical variable imputation",
            "    ",
        ]
    )
    assert str(inspect.signature(Holefill)) == (
        "(nfeature_index_list, cfeature_index_list, "
        "numeric_imputation_strategy='median', categorical_imputation_strategy='most_frequent')"
    )
    assert [n for n in vars(holefill) if not n.startswith("__")] == [
        "np", "ABCMeta", "SimpleImputer", "ColumnTransformer", "Holefill"
    ]
    # settings stored as given, not copied
    nlist = [0]
    assert Holefill(nlist, []).nfeature_index_list is nlist


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: Holefill([0]), TypeError),
        (lambda: Holefill([0], [1]).transform(TABLE), AttributeError),
        (lambda: Holefill([0], [1]).fit(TABLE), TypeError),
        (lambda: Holefill([0], [1]).fit([[1.0]], None), AttributeError),
        (lambda: Holefill([0], [1], "no-such-strategy").fit(TABLE, None), ValueError),
    ],
)
def test_misuse_raises_the_library_errors(call, error):
    with pytest.raises(error):
        call()


@pytest.mark.parametrize("strategy", ["mean", "median", "most_frequent", "constant"])
def test_a_column_without_values_keeps_its_place(strategy):
    table = np.array([[1.0, nan, 5.0], [nan, nan, 6.0], [3.0, nan, nan]])
    out = Holefill([0, 1, 2], [], numeric_imputation_strategy=strategy).fit_transform(table, None)
    assert out.shape == table.shape
    np.testing.assert_array_equal(out[:, 1], 0.0)
    assert out[0, 2] == 5.0 and out[1, 2] == 6.0


# scikit-learn's imputer takes numpy's bools only under the numeric
# strategies: a frame's bool column of any kind is handed over as 1.0 and 0.0,
# as pandas' nullable bools are; an array of bools is refused by name
BOOLS = pd.DataFrame({"size": [1.0, nan, 3.0, 4.0], "smoker": [True, False, True, True],
                      "site": pd.Categorical(["a", None, "a", "b"])})


@pytest.mark.parametrize("nlist, clist, strategies", [
    ([0], [1, 2], {}),
    ([0], [2], {}),
    ([0], [1], {"categorical_imputation_strategy": "constant"}),
], ids=["categorical", "in neither list", "constant"])
def test_a_bool_column_of_a_frame_is_filled_as_numbers_and_an_array_of_bools_refused(nlist, clist, strategies):
    imputer = Holefill(nlist, clist, **strategies)
    out = imputer.fit_transform(BOOLS, None)
    assert out[:, 1].tolist() == [1.0, 0.0, 1.0, 1.0] and all(type(v) is float for v in out[:, 1])
    as_boolean = Holefill(nlist, clist, **strategies).fit_transform(BOOLS.astype({"smoker": "boolean"}), None)
    assert out.tolist() == as_boolean.tolist()
    fitted = imputer.imp
    bools = np.array([[True], [False], [True]])
    with pytest.raises(ValueError, match=r"x column 1 holds bools, .*a frame of that column as \"boolean\""):
        imputer.fit(np.hstack([np.ones((3, 1)), bools, np.ones((3, 1))]).astype(bool), None)
    assert imputer.imp is fitted


SEEN = pd.Series(pd.Timestamp("2024-01-01") + pd.to_timedelta([1, None, 3, 4], "D"))


# under the numeric strategies scikit-learn's imputer hands dates back as
# nanoseconds and leaves the missing one unfilled; under the others it fails
# on numpy's dates, and takes pandas' dates with a time zone as Timestamps,
# which "most_frequent" fills and "constant" would fill with its text
@pytest.mark.parametrize("seen", [SEEN, SEEN.dt.tz_localize("UTC"), SEEN - SEEN.min()],
                         ids=["dates", "dates with a time zone", "durations"])
@pytest.mark.parametrize("nlist, clist, strategies, refused", [
    ([0, 2], [1], {}, "hands back under the strategy 'median' as nanoseconds, the missing ones unfilled"),
    ([0, 2], [1], {"numeric_imputation_strategy": "mean"},
     "hands back under the strategy 'mean' as nanoseconds, the missing ones unfilled"),
    ([0], [1, 2], {}, "does not take under the strategy 'most_frequent'"),
    ([0], [1], {}, "does not take under the strategy 'constant'"),
], ids=["median", "mean", "most_frequent", "constant"])
def test_a_date_column_the_imputer_cannot_fill_is_refused_by_name(seen, nlist, clist, strategies, refused):
    dated = pd.DataFrame({"size": BOOLS["size"], "site": BOOLS["site"], "seen": seen})
    imputer = Holefill(nlist, clist, **strategies)
    if isinstance(seen.dtype, pd.DatetimeTZDtype) and "most_frequent" in refused:
        out = imputer.fit_transform(dated, None)
        assert out[1, 2] == seen[0]
        return
    with pytest.raises(ValueError, match=r"x column 'seen' holds dates or durations, which scikit-learn's "
                                         r"SimpleImputer " + refused + r": give it as numbers"):
        imputer.fit(dated, None)


def test_a_bool_column_under_a_numeric_strategy_is_filled_as_before():
    out = Holefill([0, 1], [2]).fit_transform(BOOLS, None)
    np.testing.assert_array_equal(out[:, 1].astype(float), [1.0, 0.0, 1.0, 1.0])


# pandas marks a missing text with pd.NA (its nullable "string" does) or None
# as well as NaN; each is filled, in fit and in transform
@pytest.mark.parametrize("colour", [
    pd.Series(["red", None, "red", "blue"], dtype="string"),
    pd.Series(["red", pd.NA, "red", "blue"], dtype=object),
    pd.Series(["red", None, "red", "blue"], dtype=object),
    pd.Series(["red", pd.NA, np.nan, "red"], dtype=object),
], ids=["string with pd.NA", "objects with pd.NA", "objects with None", "objects with pd.NA and NaN"])
@pytest.mark.parametrize("strategy, fill", [("most_frequent", "red"), ("constant", "missing_value")])
def test_every_missing_marker_of_a_text_column_is_filled(colour, strategy, fill):
    frame = pd.DataFrame({"size": [1.0, nan, 3.0, 4.0], "colour": colour})
    imputer = Holefill([0], [1], categorical_imputation_strategy=strategy)
    out = imputer.fit_transform(frame, None)
    assert out[:, 1].tolist() == colour.astype(object).where(colour.notna(), fill).tolist()
    np.testing.assert_array_equal(out[:, 0].astype(float), [1.0, 3.0, 3.0, 4.0])
    np.testing.assert_array_equal(imputer.transform(frame.iloc[[1]]), out[[1]])


# A column fitted as a category, Int64, floats or nullable bools may come back
# as objects at transform, where pandas marks a missing value with None or
# pd.NA as well as NaN: each is filled with what fit learnt for the column.
FITTED = {
    "category": pd.Categorical(["b", None, "b", "c"]),
    "Int64": pd.array([1, None, 1, 4], dtype="Int64"),
    "all-NaN float": [nan] * 4,
    "boolean": pd.array([True, None, True, False], dtype="boolean"),
}


@pytest.mark.parametrize("kind, strategy", [
    (kind, strategy) for kind in FITTED for strategy in ["median", "mean", "most_frequent", "constant"]
    if not (kind == "category" and strategy in ("median", "mean"))
])
def test_a_column_fitted_as_another_dtype_is_filled_when_given_as_objects(kind, strategy):
    fitted = pd.DataFrame({"size": [1.0, nan, 3.0, 4.0], "c": FITTED[kind]})
    imputer = Holefill([0], [1], categorical_imputation_strategy=strategy)
    imputer.fit(fitted, None)
    fill = imputer.transform(fitted)[1, 1]
    present = fitted["c"].dropna().iloc[0] if fitted["c"].notna().any() else 2.5
    given = pd.DataFrame({"size": [2.0, nan, 5.0, nan, 6.0],
                          "c": pd.Series([present, None, nan, pd.NA, present], dtype=object)})
    out = imputer.transform(given)
    assert out[[0, 4], 1].tolist() == [present, present]
    assert out[1:4, 1].tolist() == [fill] * 3
    np.testing.assert_array_equal(out[:, 0].astype(float), [2.0, 3.0, 5.0, 3.0, 6.0])
    assert given["c"].iloc[3] is pd.NA  # the caller's frame keeps its markers


# The array of a frame's values (`to_numpy()`) holds nullable numbers and
# bools as objects with pd.NA, and dates and durations as Timestamps and
# Timedeltas: the numbers are filled as the frame's are, the dates refused
# by name under the numeric strategies.
SEEN_AT = pd.Timestamp("2024-01-01")
OBJECT_COLUMNS = {
    "Int64": (pd.array([1, None, 1, 4], dtype="Int64"),
              {"median": 1.0, "mean": 2.0, "most_frequent": 1, "constant": "missing_value"}),
    "boolean": (pd.array([True, None, True, False], dtype="boolean"),
                {"median": 1.0, "mean": 2 / 3, "most_frequent": True, "constant": "missing_value"}),
    "dates": (pd.Series([SEEN_AT, None, SEEN_AT, SEEN_AT + pd.Timedelta("2D")]),
              {"most_frequent": SEEN_AT, "constant": "missing_value"}),
    "durations": (pd.Series(pd.to_timedelta([1, None, 1, 3], "D")),
                  {"most_frequent": pd.Timedelta("1D"), "constant": "missing_value"}),
}


@pytest.mark.parametrize("kind", OBJECT_COLUMNS)
@pytest.mark.parametrize("strategy", ["median", "mean", "most_frequent", "constant"])
@pytest.mark.parametrize("form, name", [(lambda f: f.to_numpy(), "1"), (lambda f: f.astype(object), "'c'")],
                         ids=["to_numpy", "frame of objects"])
def test_a_column_of_objects_is_filled_or_refused_by_name(kind, strategy, form, name):
    column, fills = OBJECT_COLUMNS[kind]
    x = form(pd.DataFrame({"size": [1.0, nan, 3.0, 4.0], "c": column}))
    imputer = Holefill([0, 1], [], numeric_imputation_strategy=strategy)
    if strategy not in fills:
        with pytest.raises(ValueError, match=r"x column " + name + " holds dates or durations, which scikit-learn's "
                                             r"SimpleImputer does not take under the strategy '" + strategy +
                                             r"': give it as numbers"):
            imputer.fit(x, None)
        return
    out = imputer.fit_transform(x, None)
    expected = np.asarray(x, dtype=object)[:, 1].copy()
    expected[1] = fills[strategy]
    if name == "'c'" and kind in ("Int64", "boolean") and strategy == "constant":
        # a frame's numbers and bools held as objects are read as numbers
        expected[1] = 0.0
    assert out[:, 1].tolist() == expected.tolist()
    assert np.asarray(x, dtype=object)[1, 1] is not fills[strategy]  # the caller's table is not filled in place


@pytest.mark.parametrize("column", [OBJECT_COLUMNS["dates"][0], OBJECT_COLUMNS["durations"][0]],
                         ids=["dates", "durations"])
def test_dates_given_as_objects_at_transform_under_the_median_are_refused_by_name(column):
    imputer = Holefill([0, 1], [])
    imputer.fit(pd.DataFrame({"size": [1.0, nan, 3.0, 4.0], "c": [1.0, 2.0, nan, 2.0]}), None)
    with pytest.raises(ValueError, match=r"x column 'c' holds dates or durations, which scikit-learn's "
                                         r"SimpleImputer does not take under the strategy 'median'"):
        imputer.transform(pd.DataFrame({"size": [1.0, nan, 3.0, 4.0], "c": column.astype(object)}))


SPANS = {
    "periods": pd.Series(pd.period_range("2024-01", periods=4, freq="M")).where([True, False, True, True]),
    "intervals": pd.Series(pd.arrays.IntervalArray.from_breaks([0, 1, 2, 3, 4])).where([True, False, True, True]),
}


@pytest.mark.parametrize("what", SPANS)
@pytest.mark.parametrize("strategy", ["median", "mean"])
@pytest.mark.parametrize("form, name", [(lambda f: f, "'c'"), (lambda f: f.astype(object), "'c'"),
                                        (lambda f: f.to_numpy(), "1")], ids=["frame", "frame of objects", "to_numpy"])
def test_periods_and_intervals_under_a_numeric_strategy_are_refused_by_name(what, strategy, form, name):
    x = form(pd.DataFrame({"size": [1.0, nan, 3.0, 4.0], "c": SPANS[what]}))
    with pytest.raises(ValueError, match=r"x column " + name + " holds " + what + r", which scikit-learn's "
                                         r"SimpleImputer cannot read as numbers under the strategy '" + strategy):
        Holefill([0, 1], [], numeric_imputation_strategy=strategy).fit(x, None)


@pytest.mark.parametrize("what", SPANS)
def test_periods_and_intervals_under_most_frequent_are_filled(what):
    x = pd.DataFrame({"size": [1.0, nan, 3.0, 4.0], "c": SPANS[what]})
    out = Holefill([0], [1]).fit_transform(x, None)
    assert out[1, 1] == SPANS[what][0]
