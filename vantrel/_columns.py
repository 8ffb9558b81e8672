"""One reading of a column for every module that takes pandas frames.

pandas holds a column in many kinds beside numpy's own: nullable numbers and
bools with ``pd.NA``, text in Python or arrow storage, arrow numbers, dates
and durations (``read_csv(..., dtype_backend="pyarrow")``, ``read_parquet``),
and objects holding numbers or bools among None, NaN and ``pd.NA``. Each is
read here as the numpy kind it stands for, so a module that handles numpy's
kinds handles them all the same way; what has no numpy kind is refused,
naming the column.

A column of numpy's bool, int, uint, float, complex, date or duration kinds
is handed back as it is, without a copy, and a frame of such columns only is
handed back itself. pyarrow is not needed: arrow columns, which exist only
where pandas has pyarrow, are read through pandas.
"""

import datetime
import decimal
import numbers as _numbers

import numpy as np
import pandas as pd
from pandas.api.types import infer_dtype

__all__ = ["read_column", "read_frame", "read_series", "numbers", "held_not_numbers"]

# numpy's kinds the modules take as they are
_KEPT_KINDS = frozenset("biufcmM")


def _refuse(name, dtype, why):
    raise TypeError(f"column {name!r} holds values of dtype {dtype}, which cannot be read: {why}")


def _all_missing(length):
    return np.full(length, np.nan)


def _nan_for_missing(values, missing):
    """``values`` (objects) with every missing marker as NaN; the same array
    when each already is a float NaN."""
    if not missing.any():
        return values
    if all(isinstance(value, float) for value in values[missing]):
        return values
    values = values.copy()
    values[missing] = np.nan
    return values


def _bools_with_missing(present, missing):
    # what read_csv gives for a True/False column with blanks
    out = np.empty(len(missing), dtype=object)
    out[~missing] = [bool(value) for value in present]
    out[missing] = np.nan
    return out


def _read_objects(values, name):
    values = np.asarray(values, dtype=object)
    # a column with no missing marker but NaN needs no search for them
    # (pandas' isna of objects takes several times as long as this)
    whole = infer_dtype(values, skipna=False)
    if whole == "string":
        return values
    if whole == "boolean":
        return values.astype(bool)
    if whole in ("floating", "mixed-integer-float") or (whole == "integer" and len(values)):
        try:
            return values.astype(np.int64 if whole == "integer" else np.float64)
        except (OverflowError, TypeError, ValueError):
            pass
    missing = pd.isna(values)
    if missing.all():
        return _all_missing(len(values))
    kind = infer_dtype(values, skipna=True)
    if kind == "boolean":
        if not missing.any():
            return values.astype(bool)
        return _bools_with_missing(values[~missing], missing)
    if kind in ("integer", "floating", "mixed-integer-float"):
        if kind == "integer" and not missing.any():
            try:
                return values.astype(np.int64)
            except OverflowError:
                pass
        out = np.full(len(values), np.nan)
        try:
            out[~missing] = values[~missing].astype(np.float64)
        except OverflowError:
            return _nan_for_missing(values, missing)
        return out
    real = _real_objects(values, missing, kind)
    if real is not None:
        return real
    # text, or objects numpy would keep as objects (dates, mixed kinds)
    return _nan_for_missing(values, missing)


# what pandas infers for objects that may all be real numbers of other types
# than int and float: decimals (a database's NUMERIC), fractions, numpy
# scalars among Python's numbers
_MAYBE_REAL = frozenset(("decimal", "mixed", "mixed-integer", "mixed-integer-float", "integer", "floating"))


def _real_objects(values, missing, kind):
    """Objects each a real number or a Decimal (or missing) as float64 with
    NaN; None where any present value is not one (a bool among them), or one
    lies beyond the float range."""
    if kind not in _MAYBE_REAL:
        return None
    present = values[~missing]
    # a Decimal is no numbers.Real, yet reads as a float as every real does;
    # bools among numbers stay objects, as numpy keeps them
    if not all(isinstance(value, (_numbers.Real, decimal.Decimal)) and not isinstance(value, bool)
               for value in present):
        return None
    out = np.full(len(values), np.nan)
    try:
        out[~missing] = [float(value) for value in present]
    except (OverflowError, ValueError):
        return None
    return out


def _arrow_type(dtype):
    return getattr(dtype, "pyarrow_dtype", None)


def _arrow_value_type(dtype):
    """The Python type pandas gives an arrow column's values (int, float,
    bool, str, datetime, timedelta, date, Decimal, ...), None where it gives
    none (arrow's newer kinds)."""
    try:
        return dtype.type
    except NotImplementedError:
        return None


def _subclass(value_type, of):
    return isinstance(value_type, type) and issubclass(value_type, of)


def _read_arrow(array, dtype, name):
    # arrow's types are read through pandas, so that the reader needs no
    # pyarrow of its own: a column in arrow exists only where pandas has it
    kind = dtype.pyarrow_dtype
    text = str(kind)
    value_type = _arrow_value_type(dtype)
    if hasattr(kind, "index_type") and hasattr(kind, "value_type"):
        # a dictionary: a Categorical of its values
        return read_column(array.__arrow_array__().to_pandas(), name)
    if _subclass(value_type, datetime.datetime):
        if kind.tz is not None:
            return array.astype(pd.DatetimeTZDtype(kind.unit, kind.tz))
        return array.to_numpy(dtype=f"datetime64[{kind.unit}]", na_value=np.datetime64("NaT", kind.unit))
    if _subclass(value_type, datetime.timedelta):
        return array.to_numpy(dtype=f"timedelta64[{kind.unit}]", na_value=np.timedelta64("NaT", kind.unit))
    if _subclass(value_type, datetime.date):
        # days (date32) as seconds, milliseconds (date64) as milliseconds
        unit = "ms" if text == "date64[ms]" else "s"
        return array.astype(f"timestamp[{unit}][pyarrow]").to_numpy(dtype=f"datetime64[{unit}]",
                                                                    na_value=np.datetime64("NaT", unit))
    missing = np.asarray(array.isna())
    textual = value_type is str or text in ("string_view", "large_string", "string", "utf8", "large_utf8")
    if text == "null" or (missing.all() and len(missing) and (
            textual or value_type in (int, float, bool, decimal.Decimal))):
        return _all_missing(len(array))
    if value_type is int:
        if missing.any():
            return array.to_numpy(dtype=np.float64, na_value=np.nan)
        return array.to_numpy(dtype=dtype.numpy_dtype)
    if value_type is float:
        return array.to_numpy(dtype=dtype.numpy_dtype, na_value=np.nan)
    if value_type is decimal.Decimal:
        return array.to_numpy(dtype=np.float64, na_value=np.nan)
    if value_type is bool:
        if missing.any():
            return _bools_with_missing(array[~missing].to_numpy(dtype=bool), missing)
        return array.to_numpy(dtype=bool)
    if textual:
        try:
            return array.to_numpy(dtype=object, na_value=np.nan)
        except NotImplementedError:
            # arrow's string_view, which pandas cannot yet filter
            out = np.empty(len(array), dtype=object)
            out[:] = array.__arrow_array__().to_pylist()
            out[missing] = np.nan
            return out
    _refuse(name, dtype, "only numbers, bools, text, categories, dates and durations are read")


def _read_categorical(categorical, name):
    categories = categorical.categories
    read = read_column(categories, name)
    if isinstance(read, np.ndarray) and read.dtype == categories.dtype:
        return categorical
    categories = pd.Index(read, dtype=read.dtype, copy=False) if isinstance(read, np.ndarray) else pd.Index(read)
    return pd.Categorical.from_codes(categorical.codes, categories=categories, ordered=categorical.ordered)


def _read_sparse(array, name):
    # the values a sparse column stands for, its fill among them
    return read_column(np.asarray(array), name)


def read_column(values, name):
    """The column ``values`` (a Series, Index, pandas array or numpy array)
    read as the numpy kind it stands for; ``name`` names it in messages.

    numpy's bools, numbers, dates and durations come back as they are; pandas'
    nullable and arrow numbers as numpy's (floats with NaN where something is
    missing), bools as numpy's bools or, with something missing, as objects
    True/False with NaN; objects holding only numbers or only bools likewise;
    text of every storage as objects with NaN for missing; categories and arrow
    dictionaries as a ``pandas.Categorical`` of categories read the same way;
    dates with a time zone as pandas' dates with that zone. A column with no
    value present is float64 NaN. Anything else raises ``TypeError`` naming the
    column and its dtype.
    """
    if isinstance(values, np.ndarray):
        array = values
    elif isinstance(values, (pd.Series, pd.Index)):
        array = values.array if not isinstance(values.dtype, np.dtype) else values.to_numpy()
    elif isinstance(values, pd.api.extensions.ExtensionArray):
        array = values
    else:
        array = np.asarray(values)
    dtype = array.dtype
    if getattr(array, "ndim", 1) != 1:
        raise ValueError(f"column {name!r} must be one-dimensional, got {array.ndim} dimensions")

    if isinstance(dtype, np.dtype):
        if dtype.kind in _KEPT_KINDS:
            return array
        if dtype.kind == "O":
            return _read_objects(array, name)
        if dtype.kind in "UT":
            return _read_objects(array.astype(object), name)
        _refuse(name, dtype, "only numbers, bools, text, categories, dates and durations are read")

    if isinstance(dtype, pd.CategoricalDtype):
        # the column's own Categorical where its categories need no reading
        return _read_categorical(array if isinstance(array, pd.Categorical) else pd.Categorical(array), name)
    if isinstance(dtype, pd.DatetimeTZDtype):
        return array
    if isinstance(dtype, pd.SparseDtype):
        return _read_sparse(array, name)
    if _arrow_type(dtype) is not None:
        return _read_arrow(array, dtype, name)
    if isinstance(array, pd.arrays.NumpyExtensionArray):
        return read_column(array.to_numpy(), name)
    missing = np.asarray(pd.isna(array))
    if isinstance(dtype, pd.StringDtype):
        if len(array) and missing.all():
            return _all_missing(len(array))
        return array.to_numpy(dtype=object, na_value=np.nan)
    # pandas' nullable numbers and bools, pd.NA for missing
    masked_kind = getattr(dtype, "kind", None) if hasattr(dtype, "numpy_dtype") else None
    if masked_kind in ("b", "i", "u", "f"):
        if len(array) and missing.all():
            return _all_missing(len(array))
        if masked_kind == "f":
            return array.to_numpy(dtype=dtype.numpy_dtype, na_value=np.nan)
        if not missing.any():
            return array.to_numpy(dtype=dtype.numpy_dtype)
        if masked_kind == "b":
            return _bools_with_missing(array[~missing].to_numpy(dtype=bool), missing)
        return array.to_numpy(dtype=np.float64, na_value=np.nan)
    _refuse(name, dtype, "only numbers, bools, text, categories, dates and durations are read")


def read_frame(frame, keep_unread=False, leave_text=False):
    """``frame`` with each column as ``read_column`` reads it: the same index
    and column names; columns of numpy's kinds are not copied, and a frame of
    such columns only is handed back itself. With ``keep_unread``, a column
    of a kind without a numpy counterpart (periods, intervals, arrow lists)
    is kept as it is rather than refused, for a module that takes it as it
    comes. With ``leave_text``, a column of objects that begins with a str is
    handed on as it is (see ``read_frame_leaving_text``)."""
    replaced = {}
    for position, (name, dtype) in enumerate(frame.dtypes.items()):
        if isinstance(dtype, np.dtype) and dtype.kind in _KEPT_KINDS:
            continue
        column = frame.iloc[:, position]
        if leave_text and isinstance(dtype, np.dtype) and dtype.kind == "O" and starts_with_text(column):
            continue
        try:
            read = read_column(column, name)
        except TypeError:
            if keep_unread:
                continue
            raise
        if read is column.array or (isinstance(read, np.ndarray) and dtype == read.dtype and _same_memory(column, read)):
            continue
        replaced[position] = read
    if not replaced:
        return frame
    out = frame.copy(deep=False)
    for position, read in replaced.items():
        # a Series of the read dtype, which pandas 3 would otherwise infer
        # again (object text as its "str")
        out.isetitem(position, pd.Series(read, index=frame.index, dtype=read.dtype, copy=False))
    return out


def read_series(column, name=None, keep_unread=False):
    """A pandas column read as ``read_column`` reads it, as a Series with the
    column's index and name; the column itself when it is of numpy's kinds,
    or, with ``keep_unread``, of a kind without a numpy counterpart.
    ``name`` (the column's name when None) names it in messages."""
    dtype = column.dtype
    if isinstance(dtype, np.dtype) and dtype.kind in _KEPT_KINDS:
        return column
    try:
        read = read_column(column, column.name if name is None else name)
    except TypeError:
        if keep_unread:
            return column
        raise
    if read is column.array:
        return column
    return pd.Series(read, index=column.index, name=column.name, dtype=read.dtype, copy=False)


def _same_memory(column, read):
    try:
        return np.shares_memory(column.to_numpy(), read) and len(read) == len(column)
    except TypeError:
        return False


_NUMBER_REFUSALS = {"O": "text", "U": "text", "M": "dates", "m": "durations", "c": "complex numbers"}


def numbers(values, name):
    """The column ``values`` as float64 numbers with NaN for missing: bools as
    0 and 1, a category of numbers as its numbers. Text, dates, durations and
    categories of text raise ``ValueError`` naming the column."""
    read = read_column(values, name)
    if isinstance(read, pd.Categorical):
        categories = read.categories
        if len(categories) == 0:
            return _all_missing(len(read))
        levels = numbers(categories.to_numpy(), name) if categories.dtype.kind in "biuf" else None
        if levels is None:
            raise ValueError(
                f"column {name!r} holds categories of {_NUMBER_REFUSALS.get(categories.dtype.kind, 'text')}, "
                "which cannot be read as numbers: encode it as numbers first (its codes, say)"
            )
        codes = read.codes
        out = levels.take(np.where(codes < 0, 0, codes))
        out[codes < 0] = np.nan
        return out
    if isinstance(read, np.ndarray):
        if read.dtype.kind in "biuf":
            return read.astype(np.float64, copy=False)
        if read.dtype.kind == "O":
            missing = pd.isna(read)
            if infer_dtype(read, skipna=True) == "boolean":
                out = np.full(len(read), np.nan)
                out[~missing] = read[~missing].astype(np.float64)
                return out
        what = objects_held(read) if read.dtype.kind == "O" else None
        what = what or _NUMBER_REFUSALS.get(read.dtype.kind, f"values of dtype {read.dtype}")
    else:
        what = "dates"
    raise ValueError(f"column {name!r} holds {what}, which cannot be read as numbers: encode it as numbers first")


def _no_value(read):
    """A column read by ``read_column`` that holds no value and no level: a
    category column with no category at all."""
    return isinstance(read, pd.Categorical) and len(read.categories) == 0


def read_data_series(column, name=None):
    """A pandas column as the data modules read it: as ``read_series`` with
    ``keep_unread``, and a category column with no category at all (every
    value missing) as float64 NaN, as any other column with no value present
    reads."""
    read = read_series(column, name, keep_unread=True)
    if _no_value(read.array):
        return pd.Series(_all_missing(len(read)), index=column.index, name=column.name)
    return read


def read_data_frame(frame):
    """``frame`` as the data modules read it: each column as
    ``read_data_series`` reads it, through ``read_frame``."""
    read = read_frame(frame, keep_unread=True)
    empty = [i for i, dtype in enumerate(read.dtypes)
             if isinstance(dtype, pd.CategoricalDtype) and len(dtype.categories) == 0]
    if not empty:
        return read
    if read is frame:
        read = frame.copy(deep=False)
    for position in empty:
        read.isetitem(position, pd.Series(_all_missing(len(frame)), index=frame.index))
    return read


def starts_with_text(values):
    """Whether a column of objects (a Series or a numpy array) begins with a
    str: ``read_column`` then reads it as objects whatever follows (one str
    among numbers or bools makes them mixed), so a module that takes only
    numbers and bools can leave it unread."""
    array = values.array if isinstance(values, pd.Series) else values
    return len(array) > 0 and isinstance(array[0], str)


def read_frame_leaving_text(frame):
    """``frame`` read as ``read_frame`` with ``keep_unread`` reads it, but for
    its columns of objects that begin with a str, which are handed on as they
    are: ``read_column`` would keep their values (replacing only the missing
    markers, for a module that takes every marker as missing), and would
    pass over every value to learn so."""
    return read_frame(frame, keep_unread=True, leave_text=True)


# what objects that are not numbers hold, in a refusal's words
_HELD_OBJECTS = {"complex": "complex numbers", "bytes": "bytes", "date": "dates", "datetime": "dates",
                 "datetime64": "dates", "time": "times of day", "timedelta": "durations",
                 "timedelta64": "durations", "period": "periods", "interval": "intervals"}


def objects_held(values):
    """What a column of objects holds that is not numbers, in words for a
    refusal ("complex numbers", "bytes", "dates", ..., "text"); None for
    objects of numbers or bools."""
    kind = infer_dtype(values, skipna=True)
    if kind in ("integer", "floating", "mixed-integer-float", "decimal", "boolean", "empty"):
        return None
    return _HELD_OBJECTS.get(kind, "text")


def held_not_numbers(values):
    """What the column ``values`` (a Series, Index or array as ``read_column``
    reads it, or of a kind it keeps unread) holds that cannot be read as
    numbers, in words for a refusal: "periods" or "intervals" (pandas' own
    or held as objects), objects of "complex numbers", "bytes", "dates", ...
    or "text" (see ``objects_held``), "values of dtype ..." for another kind
    without a numpy counterpart (arrow lists). A category column holds what
    its categories hold: ``pd.cut`` gives a category of intervals. None for
    numbers, bools and numpy's own kinds, and for dates with a time zone."""
    dtype = values.dtype
    if isinstance(dtype, np.dtype) and dtype.kind == "O":
        return objects_held(values.to_numpy() if hasattr(values, "to_numpy") else values)
    return _dtype_held(dtype)


def _dtype_held(dtype):
    """``held_not_numbers`` of a column of ``dtype`` other than objects, read
    from the dtype alone."""
    if isinstance(dtype, pd.CategoricalDtype):
        categories = dtype.categories
        # categories are present and distinct: one str among them makes them
        # text, which spares a pass over many levels at every model call
        if categories.dtype == object and starts_with_text(categories.to_numpy()):
            return "text"
        return held_not_numbers(categories)
    if isinstance(dtype, (np.dtype, pd.DatetimeTZDtype)):
        return None
    if isinstance(dtype, pd.StringDtype):
        return "text"
    return _HELD_DTYPES.get(type(dtype).__name__, f"values of dtype {dtype}")


def refuse_values_not_numbers(read):
    """Raise ``ValueError`` naming the first column of ``read`` (a frame as
    ``read_frame(frame, keep_unread=True)`` reads it) whose values cannot go to
    a model fitted on an array, which reads the frame's values as numbers
    (``held_not_numbers``): a kind without a numpy counterpart (periods,
    intervals, arrow lists), objects holding complex numbers, dates,
    durations, periods or intervals, or a category of any of them. Text and
    bytes are left to the model, which may read them (numpy reads digits of
    either as numbers, or the model encodes them)."""
    for position, (name, dtype) in enumerate(read.dtypes.items()):
        if isinstance(dtype, np.dtype) and dtype.kind in _KEPT_KINDS:
            continue
        objects = isinstance(dtype, np.dtype) and dtype.kind == "O"
        held = held_not_numbers(read.iloc[:, position]) if objects else _dtype_held(dtype)
        if held in (None, "text", "bytes"):
            continue
        raise ValueError(
            f"column {name!r} (dtype {dtype}) holds {held}, which cannot be read as numbers: the model was "
            "fitted on an array and is called with the frame's values as numbers; encode the column as numbers "
            "first, or give a model fitted on the frame"
        )


_HELD_DTYPES = {"PeriodDtype": "periods", "IntervalDtype": "intervals"}
