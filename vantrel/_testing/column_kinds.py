"""Every kind of column pandas may hand a module, each beside the numpy
column it stands for (what ``vantrel._columns.read_column`` reads it as).

``KINDS`` lists them; ``kind.make(n)`` builds a Series of ``n`` rows of that
kind from a small base of values, with its missing values every fourth row
from the second (none in a one-row column), and ``kind.numpy(n)`` the Series
of the numpy kind it stands for. The values follow the rows' order in no
sorted way, so that a reading that sorts or counts them wrongly shows.
``family`` groups kinds that hold the same values ("float", "int", "bool",
"text", "category-number", "category-text", "date", "date-tz", "duration",
"missing"). Kinds held in arrow need pyarrow (``kind.arrow``); ``available()``
leaves them out where it is not installed.
"""

from dataclasses import dataclass
from typing import Callable

import numpy as np
import pandas as pd

__all__ = ["ColumnKind", "KINDS", "available", "kind", "missing_rows", "base"]

TEXT = np.array(["red", "green", "blue", "grey", "teal"], dtype=object)
ZONE = "Europe/Paris"


def missing_rows(n):
    """Where a kind with missing values misses them: every fourth row from the
    second; none in a one-row column."""
    return np.arange(n) % 4 == 1


def base(family, n):
    """The present values of a family, as numpy holds them."""
    i = np.arange(n)
    if family == "float":
        return np.round((i * 7.3) % 11.0 - 4.0, 2)
    if family == "int":
        return ((i * 7) % 11 - 3).astype(np.int64)
    if family == "bool":
        return (i * 5) % 3 == 0
    if family in ("text", "category-text"):
        return TEXT[(i * 3) % len(TEXT)]
    if family == "category-number":
        return ((i * 3) % 4 + 1).astype(np.int64) * 10
    if family == "date":
        return np.datetime64("2024-03-01T00:00", "ns") + ((i * 37) % 90) * np.timedelta64(1, "h")
    if family == "duration":
        return ((i * 13) % 50) * np.timedelta64(90, "m").astype("timedelta64[ns]")
    raise ValueError(family)


def _with_missing(values, marker, n):
    out = pd.Series(values, dtype=object)
    out[missing_rows(n)] = marker
    return out


# the numpy column each family stands for, with and without missing values

def _numpy(family, gaps, dtype=None):
    def make(n):
        values = base({"date-tz": "date", "missing": "float"}.get(family, family), n)
        hole = missing_rows(n) if gaps else np.zeros(n, bool)
        if family == "float":
            values = values.astype(dtype or np.float64)
            if hole.any():
                values[hole] = np.nan
            return pd.Series(values)
        if family == "int":
            if hole.any():
                values = values.astype(np.float64)
                values[hole] = np.nan
                return pd.Series(values)
            return pd.Series(values.astype(dtype or np.int64))
        if family == "bool":
            if hole.any():
                out = values.astype(object)
                out[hole] = np.nan
                return pd.Series(out, dtype=object)
            return pd.Series(values)
        if family == "text":
            out = values.copy()
            out[hole] = np.nan
            return pd.Series(out, dtype=object)
        if family in ("category-text", "category-number"):
            categories = np.unique(values[~hole])
            codes = np.searchsorted(categories, values)
            codes[hole] = -1
            if family == "category-text":
                categories = pd.Index(categories, dtype=object)
            return pd.Series(pd.Categorical.from_codes(codes, categories=categories))
        if family in ("date", "duration"):
            values = values.astype(f"{values.dtype.str[1]}8[{dtype or 'ns'}]")
            values[hole] = np.datetime64("NaT") if family == "date" else np.timedelta64("NaT")
            return pd.Series(values)
        if family == "date-tz":
            values = base("date", n).copy()
            values[hole] = np.datetime64("NaT")
            return pd.Series(pd.DatetimeIndex(values).tz_localize("UTC").tz_convert(ZONE).as_unit(dtype or "ns"))
        if family == "missing":
            return pd.Series(np.full(n, np.nan))
        raise ValueError(family)

    return make


@dataclass(frozen=True)
class ColumnKind:
    name: str
    family: str
    make: Callable
    numpy: Callable
    gaps: bool = False
    arrow: bool = False

    def __repr__(self):
        return self.name


def _kind(name, family, make, gaps=False, arrow=False, numpy_dtype=None, numpy_family=None):
    return ColumnKind(name, family, make, _numpy(numpy_family or family, gaps, numpy_dtype), gaps, arrow)


def _from_numpy(family, dtype=None, gaps=False):
    # numpy's own column, which a reader hands back as it is
    return _numpy(family, gaps, dtype)


def _objects(family, marker, gaps=True):
    def make(n):
        values = base(family, n).tolist()
        if marker is None and not gaps:
            return pd.Series(values, dtype=object)
        return _with_missing(values, marker, n)
    return make


def _astype(family, dtype, marker=None):
    def make(n):
        values = base(family, n)
        if marker is None:
            return pd.Series(values).astype(dtype)
        return _with_missing(values.tolist() if family != "date" else list(pd.to_datetime(values)), marker,
                             n).astype(dtype)
    return make


def _category(family, gaps, categories_dtype=None):
    def make(n):
        values = pd.Series(base(family, n), dtype=object)
        if gaps:
            values[missing_rows(n)] = np.nan
        dtype = None
        if categories_dtype is not None:
            present = np.unique(base(family, n)[~missing_rows(n)] if gaps else base(family, n))
            dtype = pd.CategoricalDtype(pd.Index(present).astype(categories_dtype))
        if dtype is None:
            return values.astype("category") if family != "category-number" else pd.Series(
                pd.Categorical(values.to_numpy()))
        return values.astype(dtype)
    return make


def _arrow(family, arrow_type, gaps):
    def make(n):
        import pyarrow as pa

        values = base({"category-text": "text", "date-tz": "date"}.get(family, family), n)
        kind = arrow_type()
        if family == "date-tz":
            values = base("date", n)
        items = values.tolist() if family not in ("date", "date-tz", "duration") else list(values)
        if family == "date":
            items = [pd.Timestamp(v).to_pydatetime() for v in values]
        if family == "date-tz":
            items = [pd.Timestamp(v).tz_localize("UTC").to_pydatetime() for v in values]
        if family == "duration":
            items = [pd.Timedelta(v).to_pytimedelta() for v in values]
        if gaps:
            items = [None if hole else v for v, hole in zip(items, missing_rows(n))]
        if pa.types.is_dictionary(kind):
            # sorted levels, as pandas makes a category's
            levels = sorted({v for v in items if v is not None})
            indices = [None if v is None else levels.index(v) for v in items]
            array = pa.DictionaryArray.from_arrays(pa.array(indices, type=kind.index_type),
                                                   pa.array(levels, type=kind.value_type))
        else:
            array = pa.array(items, type=kind)
        return pd.Series(pd.arrays.ArrowExtensionArray(array))
    return make


def _all_null(make_dtype):
    def make(n):
        return pd.Series([None] * n, dtype=object).astype(make_dtype())
    return make


def _pa(name, *args):
    def make():
        import pyarrow as pa
        return getattr(pa, name)(*(a() if callable(a) else a for a in args))
    return make


def _str_dtype(storage):
    # pandas' "str" (NaN for missing) in the given storage; pandas 2 has it as
    # "pyarrow_numpy" only
    try:
        return pd.StringDtype(storage, na_value=np.nan)
    except TypeError:
        return pd.StringDtype("pyarrow_numpy" if storage == "pyarrow" else "python")


KINDS = [
    # numpy's own kinds
    _kind("float64", "float", _from_numpy("float")),
    _kind("float64 NaN", "float", _from_numpy("float", gaps=True), gaps=True),
    _kind("float32 NaN", "float", _from_numpy("float", np.float32, gaps=True), gaps=True, numpy_dtype=np.float32),
    _kind("float16", "float", _from_numpy("float", np.float16), numpy_dtype=np.float16),
    _kind("int64", "int", _from_numpy("int")),
    _kind("int8", "int", _from_numpy("int", np.int8), numpy_dtype=np.int8),
    _kind("bool", "bool", _from_numpy("bool")),
    _kind("datetime64", "date", _from_numpy("date")),
    _kind("datetime64 NaT", "date", _from_numpy("date", gaps=True), gaps=True),
    _kind("datetime64 tz NaT", "date-tz", _from_numpy("date-tz", gaps=True), gaps=True),
    _kind("timedelta64", "duration", _from_numpy("duration")),
    _kind("timedelta64 NaT", "duration", _from_numpy("duration", gaps=True), gaps=True),
    # pandas' nullable kinds
    _kind("Int64", "int", _astype("int", "Int64")),
    _kind("Int64 NA", "int", _astype("int", "Int64", pd.NA), gaps=True),
    _kind("Int8", "int", _astype("int", "Int8"), numpy_dtype=np.int8),
    _kind("Float64 NA", "float", _astype("float", "Float64", pd.NA), gaps=True),
    _kind("Float32", "float", _astype("float", "Float32"), numpy_dtype=np.float32),
    _kind("boolean", "bool", _astype("bool", "boolean")),
    _kind("boolean NA", "bool", _astype("bool", "boolean", pd.NA), gaps=True),
    # categories
    _kind("category of numbers", "category-number", _category("category-number", False)),
    _kind("category of numbers NaN", "category-number", _category("category-number", True), gaps=True),
    _kind("category of text", "category-text", _category("category-text", False)),
    _kind("category of text NaN", "category-text", _category("category-text", True), gaps=True),
    _kind("category of object text NaN", "category-text", _category("category-text", True, object), gaps=True),
    # objects
    _kind("object text", "text", _objects("text", None, gaps=False)),
    _kind("object text None", "text", _objects("text", None), gaps=True),
    _kind("object text NaN", "text", _objects("text", np.nan), gaps=True),
    _kind("object text NA", "text", _objects("text", pd.NA), gaps=True),
    _kind("object floats None", "float", _objects("float", None), gaps=True),
    _kind("object floats NA", "float", _objects("float", pd.NA), gaps=True),
    _kind("object ints", "int", _objects("int", None, gaps=False)),
    _kind("object ints None", "int", _objects("int", None), gaps=True),
    _kind("object ints NaN", "int", _objects("int", np.nan), gaps=True),
    _kind("object ints NA", "int", _objects("int", pd.NA), gaps=True),
    _kind("object bools", "bool", _objects("bool", None, gaps=False)),
    _kind("object bools None", "bool", _objects("bool", None), gaps=True),
    _kind("object bools NaN", "bool", _objects("bool", np.nan), gaps=True),
    _kind("object bools NA", "bool", _objects("bool", pd.NA), gaps=True),
    # pandas' text
    _kind("str python", "text", _astype("text", _str_dtype("python"))),
    _kind("str python NaN", "text", _astype("text", _str_dtype("python"), np.nan), gaps=True),
    _kind("str pyarrow NaN", "text", _astype("text", _str_dtype("pyarrow"), np.nan), gaps=True, arrow=True),
    _kind("string NA", "text", _astype("text", "string", pd.NA), gaps=True),
    # arrow
    _kind("int64[pyarrow]", "int", _arrow("int", _pa("int64"), False), arrow=True),
    _kind("int64[pyarrow] null", "int", _arrow("int", _pa("int64"), True), gaps=True, arrow=True),
    _kind("int16[pyarrow]", "int", _arrow("int", _pa("int16"), False), arrow=True, numpy_dtype=np.int16),
    _kind("double[pyarrow] null", "float", _arrow("float", _pa("float64"), True), gaps=True, arrow=True),
    _kind("float[pyarrow]", "float", _arrow("float", _pa("float32"), False), arrow=True, numpy_dtype=np.float32),
    _kind("bool[pyarrow]", "bool", _arrow("bool", _pa("bool_"), False), arrow=True),
    _kind("bool[pyarrow] null", "bool", _arrow("bool", _pa("bool_"), True), gaps=True, arrow=True),
    _kind("string[pyarrow] null", "text", _arrow("text", _pa("string"), True), gaps=True, arrow=True),
    _kind("large_string[pyarrow]", "text", _arrow("text", _pa("large_string"), False), arrow=True),
    _kind("timestamp[us][pyarrow]", "date", _arrow("date", _pa("timestamp", "us"), False), arrow=True,
          numpy_dtype="us"),
    _kind("timestamp[us][pyarrow] null", "date", _arrow("date", _pa("timestamp", "us"), True), gaps=True,
          arrow=True, numpy_dtype="us"),
    _kind("timestamp[us, tz][pyarrow] null", "date-tz", _arrow("date-tz", _pa("timestamp", "us", ZONE), True),
          gaps=True, arrow=True, numpy_dtype="us"),
    _kind("duration[ns][pyarrow]", "duration", _arrow("duration", _pa("duration", "ns"), False), arrow=True),
    _kind("duration[ns][pyarrow] null", "duration", _arrow("duration", _pa("duration", "ns"), True), gaps=True,
          arrow=True),
    _kind("dictionary of text[pyarrow]", "category-text",
          _arrow("category-text", _pa("dictionary", _pa("int32"), _pa("string")), False), arrow=True),
    _kind("dictionary of text[pyarrow] null", "category-text",
          _arrow("category-text", _pa("dictionary", _pa("int32"), _pa("string")), True), gaps=True, arrow=True),
    _kind("dictionary of numbers[pyarrow] null", "category-number",
          _arrow("category-number", _pa("dictionary", _pa("int8"), _pa("int64")), True), gaps=True, arrow=True),
    # no value present
    _kind("all-null object", "missing", _all_null(lambda: object)),
    _kind("all-null Int64", "missing", _all_null(lambda: "Int64")),
    _kind("all-null Float64", "missing", _all_null(lambda: "Float64")),
    _kind("all-null boolean", "missing", _all_null(lambda: "boolean")),
    _kind("all-null string", "missing", _all_null(lambda: "string")),
    _kind("all-null str", "missing", _all_null(lambda: _str_dtype("python"))),
    _kind("all-null double[pyarrow]", "missing", _all_null(lambda: pd.ArrowDtype(_pa("float64")())), arrow=True),
    _kind("all-null bool[pyarrow]", "missing", _all_null(lambda: pd.ArrowDtype(_pa("bool_")())), arrow=True),
    _kind("all-null string[pyarrow]", "missing", _all_null(lambda: pd.ArrowDtype(_pa("string")())), arrow=True),
]


def _has_pyarrow():
    try:
        import pyarrow  # noqa: F401
    except ImportError:
        return False
    return True


def available():
    """The kinds this environment can build (those in arrow need pyarrow)."""
    return [k for k in KINDS if not k.arrow or _has_pyarrow()]


def kind(name):
    """The kind of that name."""
    for k in KINDS:
        if k.name == name:
            return k
    raise KeyError(name)
