"""The shared column reader: every kind of column read as the numpy column it
stands for, the rest refused naming the column."""

import datetime
import decimal
import fractions

import numpy as np
import pandas as pd
import pytest
from pandas.testing import assert_series_equal

from vantrel._columns import (numbers, read_column, read_data_frame, read_data_series, read_frame,
                             read_frame_leaving_text, read_series, starts_with_text)
from vantrel._testing.column_kinds import available, kind, missing_rows

KIND_IDS = [k.name for k in available()]


def as_series(read):
    # keeps the dtype read (pandas 3 would infer object text as "str")
    return pd.Series(read, dtype=getattr(read, "dtype", None))


@pytest.mark.parametrize("n", [9, 1], ids=["9 rows", "one row"])
@pytest.mark.parametrize("column_kind", available(), ids=KIND_IDS)
def test_each_kind_reads_as_its_numpy_column(column_kind, n):
    column = column_kind.make(n)
    expected = column_kind.numpy(n)
    # pandas has no Index of float16
    indexed = [pd.Index(column.array)] if column.dtype != np.float16 else []
    for given in [column, column.array] + indexed:
        read = read_column(given, "c")
        assert_series_equal(as_series(read), expected, check_names=False, check_index=False)
    if isinstance(column.dtype, np.dtype) and column.dtype.kind in "biufmM":
        assert np.shares_memory(read_column(column, "c"), column.to_numpy())


def test_numpy_arrays_come_back_themselves():
    for array in (np.arange(3.0), np.arange(3), np.array([True, False]), np.arange(3).astype("M8[s]")):
        assert read_column(array, "c") is array


@pytest.mark.parametrize("column_kind", available(), ids=KIND_IDS)
def test_numbers_read_bools_and_number_categories_as_floats(column_kind):
    column = column_kind.make(9)
    family = column_kind.family
    if family in ("text", "category-text", "date", "date-tz", "duration"):
        with pytest.raises(ValueError, match="column 'c' holds"):
            numbers(column, "c")
        return
    got = numbers(column, "c")
    assert got.dtype == np.float64
    expected = column_kind.numpy(9)
    if family == "category-number":
        expected = expected.astype(object).astype(float)
    expected = expected.astype(float).to_numpy()
    np.testing.assert_array_equal(got, expected)
    if column_kind.gaps:
        assert np.isnan(got[missing_rows(9)]).all()


def test_a_category_without_categories_reads_as_missing_numbers():
    got = numbers(pd.Series(pd.Categorical([None] * 3, categories=[])), "c")
    assert np.isnan(got).all() and got.shape == (3,)


def refused_columns():
    out = [
        ("period", pd.Series(pd.period_range("2020-01", periods=3, freq="M")), "period"),
        ("interval", pd.Series(pd.interval_range(0, 3)), "interval"),
        ("bytes", np.array([b"a", b"b"]), "S1"),
    ]
    try:
        import pyarrow as pa
    except ImportError:
        return out
    return out + [
        ("list", pd.Series([[1, 2], None], dtype=pd.ArrowDtype(pa.list_(pa.int64()))), "list<item: int64>"),
        ("struct", pd.Series([{"a": 1}], dtype=pd.ArrowDtype(pa.struct([("a", pa.int64())]))), "struct"),
        ("binary", pd.Series([b"x", None], dtype=pd.ArrowDtype(pa.binary())), "binary"),
    ]


@pytest.mark.parametrize("column, dtype", [c[1:] for c in refused_columns()], ids=[c[0] for c in refused_columns()])
def test_kinds_without_a_numpy_counterpart_are_refused_by_name(column, dtype):
    with pytest.raises(TypeError, match=rf"column 'odd one' holds values of dtype .*{dtype}.*cannot be read"):
        read_column(column, "odd one")
    if isinstance(column, np.ndarray):
        return  # a frame holds bytes as objects, kept as numpy keeps them
    with pytest.raises(TypeError, match="column 'odd one'"):
        read_frame(pd.DataFrame({"odd one": column}))


def test_objects_keep_what_numpy_keeps_as_objects():
    mixed = np.array([1, "a", None, pd.NA], dtype=object)
    read = read_column(mixed, "c")
    assert read.dtype == object and read[:2].tolist() == [1, "a"] and np.isnan(read[2:].astype(float)).all()
    # ints beyond int64, and bools among numbers, stay as numpy keeps them
    assert read_column(np.array([True, 2], dtype=object), "c").dtype == object
    assert read_column(np.array([2**70, 1], dtype=object), "c").dtype == np.float64


def test_a_frame_of_numpy_kinds_passes_untouched_and_others_are_read_in_place():
    plain = pd.DataFrame({"a": np.arange(4.0), "b": np.arange(4), "c": np.array([True] * 4)}, index=list("wxyz"))
    assert read_frame(plain) is plain
    # a category of numbers and dates with a time zone need no reading either
    kept = plain.assign(levels=pd.Categorical([1, 2, 1, 2]),
                        when=pd.Series(pd.date_range("2024-01-01", periods=4, tz="UTC"), index=plain.index))
    assert read_frame(kept) is kept
    mixed = plain.assign(**{k.name: k.make(4).set_axis(plain.index) for k in available()})
    read = read_frame(mixed)
    assert list(read.columns) == list(mixed.columns) and read.index.equals(mixed.index)
    assert np.shares_memory(read["a"].to_numpy(), mixed["a"].to_numpy())
    for k in available():
        assert_series_equal(read[k.name], k.numpy(4).set_axis(plain.index), check_names=False)
    # the caller's frame is left as it was
    assert mixed["Int64 NA"].dtype == "Int64"


def test_duplicate_column_names_are_read_by_position():
    frame = pd.concat([kind("Int64 NA").make(2), kind("object text None").make(2)], axis=1, keys=["x", "x"])
    read = read_frame(frame)
    assert read.iloc[:, 0].dtype == np.float64 and read.iloc[:, 1].dtype == object



def arrow_columns():
    pa = pytest.importorskip("pyarrow")
    import datetime
    return [
        ("date32", pd.Series([datetime.date(2024, 1, 2), None], dtype=pd.ArrowDtype(pa.date32())),
         np.array(["2024-01-02", "NaT"], dtype="datetime64[s]")),
        ("decimal", pd.Series([1.25, None], dtype=pd.ArrowDtype(pa.decimal128(5, 2))), np.array([1.25, np.nan])),
        ("string_view", pd.Series(["a", None], dtype=pd.ArrowDtype(pa.string_view())),
         np.array(["a", np.nan], dtype=object)),
        ("null", pd.Series([None, None], dtype=pd.ArrowDtype(pa.null())), np.array([np.nan, np.nan])),
    ]


def test_arrow_dates_decimals_views_and_nulls_read_as_their_numpy_columns():
    for what, column, expected in arrow_columns():
        read = read_column(column, what)
        assert read.dtype == expected.dtype, what
        assert_series_equal(as_series(read), as_series(expected), check_names=False)


def test_a_module_that_takes_a_kind_as_it_comes_may_keep_it_unread():
    periods = pd.Series(pd.period_range("2020-01", periods=3, freq="M"))
    frame = pd.DataFrame({"when": periods, "n": kind("Int64 NA").make(3)})
    read = read_frame(frame, keep_unread=True)
    assert read["when"].dtype == periods.dtype and read["n"].dtype == np.float64
    assert read_series(periods, keep_unread=True) is periods
    with pytest.raises(TypeError, match="column 'when'"):
        read_series(periods, "when")


@pytest.mark.parametrize("values", [
    ["a", 1, 2.5], ["a", True, False], ["a", None, pd.NA], ["a", np.nan, "b"], ["a", 1, None],
], ids=["numbers", "bools", "missing markers", "text and NaN", "a number and None"])
def test_objects_that_begin_with_text_read_as_objects_and_may_be_left_unread(values):
    column = pd.Series(values, dtype=object)
    assert starts_with_text(column)
    read = read_column(column, "c")
    assert read.dtype == object and read[0] == "a"
    # the modules that leave them unread still read every other column
    frame = pd.DataFrame({"c": column, "n": kind("Int64 NA").make(3)})
    left = read_frame_leaving_text(frame)
    assert np.shares_memory(left["c"].to_numpy(), frame["c"].to_numpy())
    assert all(a is b for a, b in zip(left["c"], frame["c"]))
    assert left["n"].dtype == np.float64


def test_the_data_modules_read_a_category_with_no_category_as_missing_numbers():
    empty = pd.Series(pd.Categorical([None] * 3, categories=[]), name="c")
    assert read_data_series(empty).dtype == np.float64 and read_data_series(empty).isna().all()
    frame = pd.DataFrame({"c": empty, "x": [1.0, 2.0, 3.0]})
    read = read_data_frame(frame)
    assert read["c"].dtype == np.float64 and read["c"].isna().all() and read["x"] is not None
    assert frame["c"].dtype == "category"  # the caller's frame is left as it was


# real numbers of other types than int and float, as database drivers and
# numeric code hand them over, held as objects among missing markers
REAL_OBJECTS = {
    "Decimal": [decimal.Decimal("1.25"), decimal.Decimal("-3"), decimal.Decimal("0.1")],
    "Decimal with None": [decimal.Decimal("1.25"), None, decimal.Decimal("0.1")],
    "Decimal with NA": [decimal.Decimal("1.25"), pd.NA, decimal.Decimal("NaN")],
    "Fraction": [fractions.Fraction(5, 4), fractions.Fraction(-3), fractions.Fraction(1, 10)],
    "Fraction among ints": [fractions.Fraction(5, 4), -3, None],
    "numpy scalars": [np.float32(1.25), np.int16(-3), np.float64(0.1)],
    "Decimal among floats": [decimal.Decimal("1.25"), -3.0, np.nan],
}


@pytest.mark.parametrize("values", list(REAL_OBJECTS.values()), ids=list(REAL_OBJECTS))
def test_real_numbers_held_as_objects_read_as_floats(values):
    column = pd.Series(values, dtype=object)
    want = np.array([np.nan if v is None or v is pd.NA else float(v) for v in values])
    for read in (read_column(column, "amount"), read_frame(column.to_frame("amount"))["amount"].to_numpy(),
                 numbers(column, "amount")):
        assert read.dtype == np.float64
        np.testing.assert_array_equal(read, want)


HELD = {
    "complex numbers": [1 + 2j, 3j, None],
    "bytes": [b"12", b"3", None],
    "dates": [datetime.date(2024, 1, 2), None, datetime.date(2024, 3, 1)],
    "times of day": [datetime.time(1, 30), datetime.time(2), None],
    "durations": [datetime.timedelta(days=1), None, datetime.timedelta(hours=3)],
    "periods": [pd.Period("2024-01", "M"), pd.Period("2024-02", "M"), None],
    "intervals": [pd.Interval(0, 1), pd.Interval(1, 2), None],
    "text": ["a", 1, None],
}


@pytest.mark.parametrize("held, values", list(HELD.items()), ids=list(HELD))
def test_objects_that_are_not_numbers_are_refused_as_what_they_hold(held, values):
    column = pd.Series(values, dtype=object)
    with pytest.raises(ValueError, match=f"column 'when' holds {held}, which cannot be read as numbers"):
        numbers(column, "when")


SPARSE = {
    "floats filled with 0": (pd.arrays.SparseArray([0.0, 1.5, 0.0, np.nan], fill_value=0.0),
                             np.array([0.0, 1.5, 0.0, np.nan])),
    "floats filled with NaN": (pd.arrays.SparseArray([np.nan, 2.0, np.nan]), np.array([np.nan, 2.0, np.nan])),
    "ints": (pd.arrays.SparseArray([0, 3, 0]), np.array([0, 3, 0])),
    "bools": (pd.arrays.SparseArray([False, True, False]), np.array([False, True, False])),
}


@pytest.mark.parametrize("column, dense", list(SPARSE.values()), ids=list(SPARSE))
def test_a_sparse_column_reads_as_the_values_it_stands_for(column, dense):
    read = read_column(pd.Series(column), "s")
    assert read.dtype == dense.dtype
    np.testing.assert_array_equal(read, dense)
    np.testing.assert_array_equal(numbers(pd.Series(column), "s"), dense.astype(float))
