"""Small data utilities used by the data-description module."""

import numpy as np
import pandas as pd

from vantrel._columns import read_data_series, starts_with_text

__all__ = ["auto_type_classification"]

# An integer-valued column with at most this many distinct values reads as
# category codes rather than as a measurement.
_MAX_CODE_LEVELS = 10


def auto_type_classification(column):
    """Guess the feature type of one data column.

    Parameters
    ----------
    column : pandas.Series or array-like
        The values of one column.

    Returns
    -------
    str
        "numerical" for a column of numbers with more than a handful of
        distinct values, "categorical" for anything else (texts, booleans,
        dates, mixed values, and integer codes with few levels).
    """
    series = column if isinstance(column, pd.Series) else pd.Series(column)
    if series.dtype == object and starts_with_text(series):
        return "categorical"
    if not (isinstance(series.dtype, np.dtype) and series.dtype.kind in "biufcmM"):
        # pandas' other kinds as the numpy kinds they stand for, so that
        # each is typed as its numpy column is (one with no value present
        # as float64 NaN)
        series = read_data_series(series, "column" if series.name is None else series.name)
    if pd.api.types.is_bool_dtype(series.dtype):
        return "categorical"
    if not pd.api.types.is_numeric_dtype(series.dtype):
        if series.dtype != object:
            return "categorical"
        present = series.dropna()
        if present.empty or not all(
            isinstance(v, (int, float, np.integer, np.floating)) and not isinstance(v, (bool, np.bool_))
            for v in present
        ):
            return "categorical"
        series = present.astype(float)
    present = series.dropna()
    if present.empty:
        return "numerical"
    values = present.to_numpy(dtype=float)
    whole = bool(np.all(np.isfinite(values)) and np.all(values == np.round(values)))
    if whole and present.nunique() <= _MAX_CODE_LEVELS:
        return "categorical"
    return "numerical"


def whole_number_levels(column, read):
    """The levels a chart labels for ``column``, an integer column with a
    missing value (pandas' ``Int64``, arrow integers, ints held as objects),
    which the column reader gives as floats with NaN (``read``): the ints as
    ints, each missing value NaN, as objects, so that a level reads "1" with
    a missing value among the rows as without one. None for any other
    column."""
    if not isinstance(read, np.ndarray) or read.dtype != np.float64 or column.dtype == np.float64:
        return None
    dtype = column.dtype
    if dtype == object:
        if pd.api.types.infer_dtype(column, skipna=True) != "integer":
            return None
    elif not pd.api.types.is_integer_dtype(dtype):
        return None
    present = ~np.isnan(read)
    out = np.full(len(read), np.nan, dtype=object)
    out[present] = read[present].astype(np.int64).tolist()
    return out
