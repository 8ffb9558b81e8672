"""The data set behind the dashboards: a table, its feature types, the
prepared features and target, scaling and the train/test split.

The arrays a data set keeps (`data`, `x`, `y`, `active_all_data`,
`train_idx`, `test_idx` and the row numbers of `cv_splits`) are handed out
read-only, with numpy's write flag off; `train_x`, `train_y`, `test_x` and
`test_y` are new writeable arrays at every read, taken from `x` and `y`, so
writing into them leaves the data set unchanged. Its mappings (`meta_info`,
`active_levels`, `truncated_columns_dict`) refuse item assignment, and its
lists, frames and what the steps record (`columns`, `feature_names`, `raw`,
`cv_splits`, `class_labels`, `missing_filled`, `scaler_params` ...) are
handed out as copies.
Read as they are handed out, the data set changes only through
`set_meta_info`, `data_prepare`, `preprocessing` and `prepare_splits`, and a
call that refuses its arguments leaves it exactly as it was.
"""

import datetime
import hashlib
import numbers
from collections import OrderedDict
from collections.abc import Mapping

import numpy as np
import pandas as pd
from sklearn import metrics
from sklearn.model_selection import KFold, StratifiedKFold, train_test_split

from vantrel._columns import read_frame, starts_with_text

TYPES = ("categorical", "numerical")
TASKS = ("Regression", "Classification")
STRATEGIES = ("minmax", "standard")

# the prompt a dashboard's column dropdown shows before a column is chosen;
# an exclusion list may carry it, and it names no column
PROMPT = "Select"

_BUNDLED = {
    "diabetes": "load_diabetes",
    "breast_cancer": "load_breast_cancer",
    "wine": "load_wine",
    "iris": "load_iris",
}



class ReadOnlyMap(Mapping):
    """A live read-only view of a mapping: it shows later changes of the
    mapping it wraps, and refuses item assignment."""

    __slots__ = ("_map",)

    def __init__(self, mapping):
        self._map = mapping

    def __getitem__(self, key):
        return self._map[key]

    def __iter__(self):
        return iter(self._map)

    def __len__(self):
        return len(self._map)

    def __repr__(self):
        return repr(dict(self.items()))

    def copy(self):
        """A plain dict of the current items (nested views become dicts)."""
        return {k: v.copy() if isinstance(v, ReadOnlyMap) else v for k, v in self.items()}


def _frozen(array):
    array = np.asarray(array)
    array.setflags(write=False)
    return array


def _truncate(names, width):
    """Display names of at most ``width`` characters, unique among ``names``:
    names that fit stay whole; longer ones are cut and marked with "..",
    or with "~k" where two cuts would coincide."""
    names = [str(n) for n in names]
    taken = {n for n in names if len(n) <= width}
    out = {}
    for name in names:
        if len(name) <= width:
            out[name] = name
            continue
        short = name[: width - 2] + ".."
        k = 1
        while short in taken:
            tag = "~%d" % k
            short = name[: max(width - len(tag), 1)] + tag
            k += 1
        taken.add(short)
        out[name] = short
    return out


def _shown(value):
    # four decimals for the summary tables, without a "-0.0"
    return round(float(value), 4) + 0.0


def _summary_mean_std(values):
    """Mean and standard deviation of a numerical column for the summary.

    Finite values near the largest float overflow the plain sums (the mean
    and the spread come out NaN); such a column is summarised on values
    divided by its largest magnitude and the results scaled back."""
    mean, std = values.mean(), values.std()
    if np.isfinite(mean) and np.isfinite(std):
        return mean, std
    finite = values[np.isfinite(values)]
    if len(finite) < len(values.dropna()):
        # an infinite value makes the statistics infinite or undefined
        return mean, std
    peak = float(np.abs(finite).max()) if len(finite) else 0.0
    if peak == 0.0:
        return mean, std
    with np.errstate(over="ignore"):
        scaled = values / peak
        return scaled.mean() * peak, scaled.std() * peak


def _overflow_check(name, values, what):
    """Refuse a column whose finite values overflow the arithmetic a
    preparation does on them: the result would hold inf or NaN values that
    nothing downstream can recover from."""
    with np.errstate(over="ignore", invalid="ignore"):
        spread = np.max(values) - np.min(values)
    if not np.isfinite(spread):
        raise ValueError("%s %r cannot be prepared: its values range from %g to %g, and that range "
                         "overflows the float type; rescale the column or exclude it"
                         % (what, name, np.min(values), np.max(values)))


# Dates and durations are read as days: a date as the days since
# 1970-01-01 (a time of day is a fraction of a day; a date with a time zone
# counts from 1970-01-01 UTC), a duration as its length in days.
EPOCH = pd.Timestamp("1970-01-01")
DAY = pd.Timedelta(days=1)

# what pandas infers for a column of objects, by the kind of its values
_NUMBER_KINDS = ("integer", "floating", "mixed-integer-float", "decimal")
_DATE_KINDS = ("datetime", "datetime64", "date")
_DURATION_KINDS = ("timedelta", "timedelta64")


def _days_since_epoch(dates):
    """Float days since 1970-01-01 of a series of datetimes; NaT becomes NaN."""
    if getattr(dates.dt, "tz", None) is not None:
        dates = dates.dt.tz_convert("UTC").dt.tz_localize(None)
    return ((dates - EPOCH) / DAY).to_numpy(dtype=float, na_value=np.nan)


def _days(durations):
    return (durations / DAY).to_numpy(dtype=float, na_value=np.nan)


def _value_kind(value):
    """What one present value of a column of objects is, as the refusal of
    a numerical type names it."""
    if isinstance(value, (bool, np.bool_)):
        return "booleans"
    if isinstance(value, (complex, np.complexfloating)):
        return "complex numbers"
    if isinstance(value, numbers.Number):
        return "numbers"
    if isinstance(value, (datetime.date, np.datetime64)):
        return "dates"
    if isinstance(value, (datetime.timedelta, np.timedelta64)):
        return "durations"
    if isinstance(value, (str, bytes)):
        try:
            float(value)
        except (TypeError, ValueError):
            return "text"
        return "numbers as text"
    return "values"


def _refusal(name, what, example):
    if isinstance(example, np.generic):
        example = example.item()
    return ValueError("column %r holds %s such as %r and cannot be numerical" % (name, what, example))


def _too_large(name, present):
    """The refusal of a column of numbers some of which lie beyond the float
    range (Python's integers and fractions have no bound)."""
    for value in present:
        try:
            float(value)
        except OverflowError:
            break
    return ValueError("column %r holds numbers beyond the float range, such as one of %d digits, and cannot "
                      "be numerical" % (name, len(str(int(abs(value))))))


def _object_values(col):
    """Floats of a column of objects (or of text) whose present values are
    all numbers, numbers written as text, all dates or all durations."""
    name = col.name
    held = col.notna().to_numpy()
    present = col[held]
    kind = pd.api.types.infer_dtype(present, skipna=False)
    out = np.full(len(col), np.nan)
    if kind == "empty":
        return out
    if kind in _DATE_KINDS:
        try:
            dates = pd.to_datetime(present)
        except (TypeError, ValueError):
            # dates of several time zones are read at the same instant in UTC
            dates = pd.to_datetime(present, utc=True)
        out[held] = _days_since_epoch(pd.Series(dates))
    elif kind in _DURATION_KINDS:
        out[held] = _days(pd.Series(pd.to_timedelta(present)))
    elif kind in _NUMBER_KINDS:
        # numbers only (Python, numpy and decimal ones): no value to name
        try:
            out[held] = present.to_numpy(dtype=float)
        except OverflowError:
            raise _too_large(name, present) from None
    else:
        kinds = {}
        for value in present:
            kinds.setdefault(_value_kind(value), value)
        for what in ("text", "booleans", "complex numbers", "values"):
            if what in kinds:
                raise _refusal(name, what, kinds[what])
        if not set(kinds) <= {"numbers", "numbers as text"}:
            # dates or durations mixed with numbers or with each other: no one unit
            mixed = sorted(kinds)
            raise ValueError("column %r holds %s mixed, such as %r and %r, and cannot be numerical"
                             % (name, " and ".join(mixed), kinds[mixed[0]], kinds[mixed[1]]))
        try:
            out[held] = [float(v) for v in present]
        except OverflowError:
            raise _too_large(name, present) from None
    return out


def numeric_values(col):
    """The values of a column as floats, the number each value stands for;
    missing values are NaN.

    Numbers of any dtype (object and nullable ones included, and numbers
    written as text) are read as they are; dates and datetimes, with or
    without a time zone, as days since 1970-01-01; durations as days; a
    pandas Categorical as the numbers its categories stand for (not as its
    codes). Anything else, booleans included, is refused with a ValueError
    naming what the column holds."""
    name = col.name
    dtype = col.dtype
    if isinstance(dtype, pd.CategoricalDtype):
        categories = numeric_values(pd.Series(dtype.categories, name=name))
        codes = col.cat.codes.to_numpy()
        return np.where(codes >= 0, categories[np.maximum(codes, 0)] if len(categories) else np.nan,
                        np.nan)
    present = col[col.notna()]
    if pd.api.types.is_bool_dtype(dtype):
        raise _refusal(name, "booleans", present.iloc[0] if len(present) else True)
    if pd.api.types.is_datetime64_any_dtype(dtype):
        return _days_since_epoch(col)
    if pd.api.types.is_timedelta64_dtype(dtype):
        return _days(col)
    if isinstance(dtype, pd.PeriodDtype):
        return np.where(col.notna(), _days_since_epoch(col.dt.start_time), np.nan)
    if pd.api.types.is_complex_dtype(dtype):
        raise _refusal(name, "complex numbers", present.iloc[0] if len(present) else 0j)
    if pd.api.types.is_numeric_dtype(dtype):
        return col.to_numpy(dtype=float, na_value=np.nan)
    return _object_values(col)


def _time_kind(col):
    """"dates" or "durations" for a column read as days, else None."""
    dtype = col.dtype
    if isinstance(dtype, pd.CategoricalDtype):
        return _time_kind(pd.Series(dtype.categories))
    if pd.api.types.is_datetime64_any_dtype(dtype) or isinstance(dtype, pd.PeriodDtype):
        return "dates"
    if pd.api.types.is_timedelta64_dtype(dtype):
        return "durations"
    if dtype == object:
        kind = pd.api.types.infer_dtype(col, skipna=True)
        if kind in _DATE_KINDS:
            return "dates"
        if kind in _DURATION_KINDS:
            return "durations"
    return None


def _date_text(days):
    """The date (and time, where it has one) ``days`` after 1970-01-01."""
    when = (EPOCH + pd.Timedelta(days=float(days))).round("s")
    return when.strftime("%Y-%m-%d") if when == when.normalize() else when.strftime("%Y-%m-%d %H:%M:%S")


def _unit(col, values):
    """What the numbers of a column of dates or durations count, for the
    summary table; the range of dates is shown as dates as well."""
    kind = _time_kind(col)
    if kind == "durations":
        return "days"
    if kind != "dates":
        return ""
    utc = getattr(col.dtype, "tz", None) is not None or (
        col.dtype == object and any(getattr(v, "tzinfo", None) is not None for v in col[col.notna()]))
    unit = "days since 1970-01-01" + (" UTC" if utc else "")
    present = values[~np.isnan(values)]
    if len(present):
        unit += " (%s to %s)" % (_date_text(present.min()), _date_text(present.max()))
    return unit


def _holds_numbers(col):
    """Whether every present value of a column is a number, a date or a
    duration, whatever the column's dtype. A pandas Categorical is the
    user's own choice of levels and keeps it; text is text, even where it
    reads as a number (codes, postal numbers)."""
    dtype = col.dtype
    if isinstance(dtype, pd.CategoricalDtype) or pd.api.types.is_bool_dtype(dtype):
        return False
    if pd.api.types.is_complex_dtype(dtype):
        return False
    if (pd.api.types.is_numeric_dtype(dtype) or pd.api.types.is_datetime64_any_dtype(dtype)
            or pd.api.types.is_timedelta64_dtype(dtype) or isinstance(dtype, pd.PeriodDtype)):
        return True
    if dtype != object:
        return False
    if starts_with_text(col):
        # a str is no number: no need to pass over the rest
        return False
    kind = pd.api.types.infer_dtype(col, skipna=True)
    if kind in _NUMBER_KINDS:
        return True
    if kind in _DATE_KINDS or kind in _DURATION_KINDS:
        return True
    if kind in ("mixed", "mixed-integer"):
        present = col[col.notna()]
        return len(present) > 0 and all(_value_kind(v) == "numbers" for v in present)
    return False


def _level_codes(col):
    """A categorical column as the data set codes it: the codes 0, 1, ... of
    its sorted levels (a pandas Categorical's in the order of its
    categories) as floats, missing values NaN, and the level names, code k
    naming level k. Labels that pandas cannot sort together are ordered,
    and named, by their text."""
    try:
        codes, levels = pd.factorize(col, sort=True)
    except TypeError:
        codes, levels = pd.factorize(col.astype(str).where(col.notna()), sort=True)
    if isinstance(levels, pd.CategoricalIndex):
        # the names themselves, not a categorical of them
        levels = levels.categories[levels.codes]
    codes = codes.astype(float)
    codes[codes < 0] = np.nan
    return codes, levels


def _level_counts(col):
    """The rows of each present value of ``col``, most frequent first."""
    try:
        return col.value_counts(dropna=True)
    except OverflowError:
        # pandas 2.2 cannot make an index of integers beyond the float range
        # (Python's integers have no bound): count them by their codes
        codes, levels = pd.factorize(col.to_numpy())
        counts = pd.Series(np.bincount(codes[codes >= 0], minlength=len(levels)),
                           index=pd.Index(levels, dtype=object))
        return counts.sort_values(ascending=False, kind="stable")


def _guess_type(col):
    if _holds_numbers(col):
        if col.dtype == object:
            try:
                numeric_values(col)
            except ValueError:
                # integers beyond the float range: no arithmetic reads them, levels do
                return "categorical"
        return "categorical" if col.nunique(dropna=True) <= 2 else "numerical"
    return "categorical"


def _codes(col):
    """Sorted level codes of a column of labels; missing values get a level
    of their own after the others."""
    codes, levels = _level_codes(col)
    codes[np.isnan(codes)] = len(levels)
    return codes


class DataSet:
    """A tabular data set: every column of ``frame``, a type per column, and
    after :meth:`data_prepare` and :meth:`prepare_splits` the active features,
    the target and a train/test split.

    The arrays it keeps (``data``, ``x``, ``y``, ``active_all_data``, the
    row numbers of the split and of the folds) are read-only; ``train_x``,
    ``train_y``, ``test_x`` and ``test_y`` are new writeable arrays at every
    read, so writing into them leaves the data set unchanged.

    Parameters
    ----------
    frame : pandas.DataFrame
        The data, one column per attribute (the target included), at least
        one row. A column whose values are all numbers, dates or durations
        (missing values allowed, whatever its dtype) is numerical unless it
        holds at most two distinct values; dates and durations are read as
        days (see :func:`numeric_values`). Columns of text or booleans and
        pandas Categoricals are categorical; any column whose values convert
        to numbers may be set numerical. Columns are named by the text of their
        labels ("0", "1", ... for ``pd.DataFrame(array)``); wherever a
        column name is taken, the frame's own label is accepted as well.
    name : str
        A label for the data set.
    """

    def __init__(self, frame, name="data"):
        if not isinstance(frame, pd.DataFrame):
            raise TypeError("frame must be a pandas DataFrame, got %s" % type(frame).__name__)
        if frame.shape[0] == 0 or frame.shape[1] == 0:
            raise ValueError("frame is empty: it has shape %s" % (frame.shape,))
        names = [str(c) for c in frame.columns]
        if len(set(names)) != len(names):
            dup = sorted({n for n in names if names.count(n) > 1})
            raise ValueError("frame has duplicated column names: %s" % dup)
        # Names are data: any text is kept, and the dashboards escape it
        # wherever it is shown as HTML.
        bad = [n for n in names if not n.strip()]
        if bad:
            raise ValueError("frame has blank column names: %s; rename them first" % bad)
        table = frame.reset_index(drop=True).copy()
        table.columns = names
        # each column as the numpy kind it stands for, so that it is typed,
        # summarised and prepared as that numpy column is; a kind without one
        # (periods, say) is kept as it is, for the checks below
        table = read_frame(table, keep_unread=True)
        self.name = str(name)
        self._frame = table
        self._columns = names
        self._labels = list(frame.columns)
        self._data = _frozen(table.to_numpy())
        self._types = OrderedDict((c, {"type": _guess_type(table[c])}) for c in names)
        self._meta = ReadOnlyMap(OrderedDict((c, ReadOnlyMap(self._types[c])) for c in names))
        self._truncated = ReadOnlyMap({w: ReadOnlyMap(_truncate(names, w)) for w in (10, 15)})
        self._clear_preparation()

    def _clear_preparation(self):
        self.target_feature = None
        self.task_type = None
        self._class_labels = None
        self._missing_filled = {}
        self._active = []
        # each active feature's type when the data were prepared: the
        # prepared values are codes or numbers by these types, whatever
        # meta_info says after a later type change
        self._prepared_types = []
        self._inactive = []
        self._x_unscaled = None
        self._x = None
        self._y = None
        # each active feature's type, then the target's, as active_all_data
        # last read them
        self._active_types = []
        self._all = None
        self._levels = None
        self._clear_scaling()
        self._clear_splits()

    def _clear_scaling(self):
        self.normalize_strategy = None
        self._scaler_params = {}

    def _clear_splits(self):
        self._train_idx = None
        self._test_idx = None
        self._cv_splits = None
        self.test_ratio = None
        self.cv_fold = None
        self.random_state = None
        self._fingerprint = None

    @classmethod
    def load(cls, name):
        """One of scikit-learn's bundled data sets ("diabetes",
        "breast_cancer", "wine", "iris"), its target as column "target"."""
        from sklearn import datasets

        if name not in _BUNDLED:
            raise ValueError("name must be one of %s, got %r" % (sorted(_BUNDLED), name))
        bunch = getattr(datasets, _BUNDLED[name])(as_frame=True)
        return cls(bunch.frame, name=name)

    # ---- the table ---------------------------------------------------------
    @property
    def columns(self):
        """All column names, in the column order of :attr:`data` (a copy)."""
        return list(self._columns)

    @property
    def data(self):
        """All rows of all columns, in :attr:`columns` order (read-only)."""
        return self._data

    @property
    def raw(self):
        """The table as a data frame (a copy)."""
        return self._frame.copy()

    @property
    def meta_info(self):
        """Column name to {"type": "categorical" or "numerical"}: a read-only
        view that shows later type changes."""
        return self._meta

    @property
    def truncated_columns_dict(self):
        """{10: ..., 15: ...}: every column name to a display name of at most
        that many characters, unique per width."""
        return self._truncated

    def _labelled(self, label):
        """Names of the columns whose label in the frame the data set was
        built from equals ``label`` (a label that is not text, such as the
        integer labels of ``pd.DataFrame(array)``)."""
        try:
            hash(label)
        except TypeError:
            return []
        # True == 1 in Python, but a flag is no column position
        is_flag = isinstance(label, (bool, np.bool_))
        found = []
        for own, name in zip(self._labels, self._columns):
            if isinstance(own, str) or isinstance(own, (bool, np.bool_)) != is_flag:
                continue
            try:
                same = bool(own == label)
            except (TypeError, ValueError):
                continue
            if same:
                found.append(name)
        return found

    def _name_of(self, name):
        """The column ``name`` refers to, by its name or by its label in the
        frame; None when it refers to no column or to several."""
        if isinstance(name, str):
            return name if name in self._types else None
        found = self._labelled(name)
        return found[0] if len(found) == 1 else None

    def _text_twin(self, name):
        """For a name that is not text and bears no label of the frame, the
        column whose text name it reads as (4 for a column named "4"), else
        None."""
        if isinstance(name, str) or self._labelled(name):
            return None
        text = str(name)
        return text if text in self._types else None

    def _column(self, name, argument):
        """The column ``name`` refers to, or a refusal naming ``argument``
        that says which column was meant where that can be told."""
        column = self._name_of(name)
        if column is not None:
            return column
        found = [] if isinstance(name, str) else self._labelled(name)
        if found:
            raise ValueError("%s %r matches more than one column of the data set: %s; name the column "
                             "by its text" % (argument, name, found))
        twin = self._text_twin(name)
        hint = "; the columns are named by text: did you mean %r?" % (twin,) if twin is not None else ""
        raise ValueError("%s must be a column of the data set, got %r%s" % (argument, name, hint))

    def set_meta_info(self, name, type):
        """Set the type of column ``name`` to "categorical" or "numerical";
        ``name`` may also be the column's label in the frame (e.g. 4).
        :meth:`summary` and :attr:`meta_info` show the new type at once; the
        prepared features keep the types they were prepared with
        (:attr:`feature_types`) until the next :meth:`data_prepare`."""
        name = self._column(name, "name")
        if type not in TYPES:
            raise ValueError("type must be 'categorical' or 'numerical', got %r" % (type,))
        if type == "numerical":
            # refuses, naming what the column holds, what reads as no number
            numeric_values(self._frame[name])
        self._types[name]["type"] = type

    def summary(self):
        """"Numerical" and "Categorical" tables (one row per column of that
        type, its name in the first column "Name") and the "Shape" of the
        data as text ("442 rows x 11 columns"). Dates and durations are
        summarised as the days they are read as; the numerical table then
        has a last column "Unit" saying so ("days since 1970-01-01
        (2017-01-01 to 2020-12-31)", "days"), blank for other columns."""
        num_rows, cat_rows = [], []
        for name in self._columns:
            col = self._frame[name]
            missing = int(col.isna().sum())
            if self._types[name]["type"] == "numerical":
                v = pd.Series(numeric_values(col))
                missing = int(v.isna().sum())
                mean, std = _summary_mean_std(v)
                num_rows.append({"Name": name, "Missing": missing, "Mean": _shown(mean),
                                 "Std": _shown(std), "Min": _shown(v.min()),
                                 "Median": _shown(v.median()), "Max": _shown(v.max()),
                                 "Unit": _unit(col, v.to_numpy())})
            else:
                # a pandas Categorical counts its unused categories as zeros:
                # a level is a value some row holds
                counts = _level_counts(col)
                counts = counts[counts > 0]
                cat_rows.append({"Name": name, "Missing": missing, "Levels": int(counts.size),
                                 "Top": counts.index[0] if counts.size else None,
                                 "Top Count": int(counts.iloc[0]) if counts.size else 0})
        numerical = pd.DataFrame(num_rows, columns=["Name", "Missing", "Mean", "Std", "Min",
                                                    "Median", "Max", "Unit"])
        if not numerical["Unit"].astype(bool).any():
            # a unit is shown only where a column of dates or durations is read as days
            numerical = numerical.drop(columns="Unit")
        categorical = pd.DataFrame(cat_rows, columns=["Name", "Missing", "Levels", "Top",
                                                      "Top Count"])
        return {"Numerical": numerical, "Categorical": categorical,
                "Shape": "%d rows x %d columns" % self._frame.shape}

    # ---- preparation ---------------------------------------------------------
    def data_prepare(self, inactive_feature=None, target_feature=None, task_type="Regression"):
        """Choose the target and the task ("Regression" or "Classification");
        every other column not listed in ``inactive_feature`` becomes an
        active feature. A classification target needs exactly two classes,
        which become the codes 0 and 1 (``class_labels`` keeps the labels).
        Each feature is prepared by its type in :attr:`meta_info` now, kept
        in :attr:`feature_types`: categorical features become the codes
        0, 1, ... of their sorted levels. Numerical features with missing values get the column
        median, categorical ones a level of their own (``missing_filled``
        counts them). Scaling and splits are reset. Columns may be given by
        their names or by their labels in the frame (4 for the column "4"
        of ``pd.DataFrame(array)``)."""
        if isinstance(inactive_feature, str):
            raise ValueError("inactive_feature must be a list of column names, got the text %r"
                             % (inactive_feature,))
        inactive = list(inactive_feature or [])
        if task_type not in TASKS:
            raise ValueError("task_type must be 'Regression' or 'Classification', got %r" % (task_type,))
        target_feature = self._column(target_feature, "target_feature")
        inactive = self._inactive_names(inactive)
        active = [c for c in self._columns if c != target_feature and c not in inactive]
        if not active:
            raise ValueError("no feature is left once the target and inactive_feature are removed")
        target = self._frame[target_feature]
        if target.isna().any():
            raise ValueError("target_feature %r has %d missing values"
                             % (target_feature, int(target.isna().sum())))
        labels = None
        if task_type == "Regression":
            try:
                y = numeric_values(target)
            except ValueError as reason:
                raise ValueError("a regression target must be numeric; target_feature %r is not: %s"
                                 % (target_feature, reason)) from None
            if np.isnan(y).any():
                # text such as "nan" reads as a missing number
                raise ValueError("target_feature %r has %d missing values"
                                 % (target_feature, int(np.isnan(y).sum())))
            if not np.isfinite(y).all():
                raise ValueError("target_feature %r has infinite values" % (target_feature,))
            _overflow_check(target_feature, y, "target_feature")
        else:
            levels = pd.unique(target)
            if len(levels) != 2:
                raise ValueError("a classification target needs exactly two classes (multiclass "
                                 "tasks are not supported); target_feature %r has %d"
                                 % (target_feature, len(levels)))
            try:
                labels = sorted(levels.tolist())
            except TypeError:
                labels = sorted(levels.tolist(), key=str)
            y = (target.to_numpy() == labels[1]).astype(int)
        columns, filled = [], {}
        for name in active:
            values, n_missing = self._encode(name)
            columns.append(values)
            if n_missing:
                filled[name] = n_missing
        x = np.column_stack(columns)

        self._clear_preparation()
        self._inactive = inactive
        self.target_feature = target_feature
        self.task_type = task_type
        self._class_labels = labels
        self._missing_filled = filled
        self._active = active
        self._prepared_types = [self._types[name]["type"] for name in active]
        self._x_unscaled = _frozen(x)
        self._y = _frozen(y)
        self._set_x(x)

    def _inactive_names(self, inactive):
        """The columns an ``inactive_feature`` list refers to, in its order;
        the dashboards' prompt passes as it is."""
        names, unknown, hints = [], [], []
        for entry in inactive:
            name = self._name_of(entry)
            if name is None and not isinstance(entry, str) and len(self._labelled(entry)) > 1:
                self._column(entry, "inactive_feature entry")
            if name is None and isinstance(entry, str) and entry == PROMPT:
                name = entry
            if name is None:
                unknown.append(entry)
                twin = self._text_twin(entry)
                if twin is not None:
                    hints.append("did you mean %r for %r?" % (twin, entry))
            names.append(name)
        if unknown:
            raise ValueError("inactive_feature names columns the data set does not have: %s%s"
                             % (unknown, "; the columns are named by text: " + ", ".join(hints)
                                if hints else ""))
        return names

    def _encode(self, name):
        col = self._frame[name]
        n_missing = int(col.isna().sum())
        if self._types[name]["type"] == "categorical":
            # levels become their sorted codes 0, 1, ..., numbers or text alike
            return _codes(col), n_missing
        values = numeric_values(col)
        # text such as "nan" reads as a missing number too
        n_missing = int(np.isnan(values).sum())
        if np.isinf(values).any():
            raise ValueError("feature %r has infinite values" % (name,))
        if n_missing:
            fill = np.nanmedian(values) if n_missing < len(values) else 0.0
            values = np.where(np.isnan(values), fill, values)
        _overflow_check(name, values, "feature")
        return values, n_missing

    def _set_x(self, x):
        self._x = _frozen(x)
        self._fingerprint = None

    def _values_as_read(self):
        """The active features and the target as the data hold them, and the
        level names of the columns read as level codes (see
        :attr:`active_all_data` and :attr:`active_levels`)."""
        names = self._active + [self.target_feature]
        out = np.empty((len(self._y), len(names)), dtype=float, order="F")
        levels = OrderedDict()
        for j, (name, kind) in enumerate(zip(self._active, self._active_types)):
            col = self._frame[name]
            if kind == "numerical":
                out[:, j] = numeric_values(col)
            else:
                out[:, j], levels[name] = _level_codes(col)
        target = self.target_feature
        if self.task_type != "Classification":
            out[:, -1] = self._y
        elif self._types[target]["type"] == "numerical":
            out[:, -1] = numeric_values(self._frame[target])
        else:
            # the classes coded as y codes them
            out[:, -1] = self._y
            levels[target] = pd.Index(self._class_labels, dtype=object)
        return out, levels

    def preprocessing(self, normalize_strategy="minmax"):
        """Scale the active numerical features of the prepared data:
        "minmax" to [0, 1] or "standard" to zero mean and unit variance,
        always from the unscaled values (``scaler_params`` holds each
        feature's offset and scale). A constant feature becomes 0."""
        self._require_prepared("scale the data")
        if normalize_strategy not in STRATEGIES:
            raise ValueError("normalize_strategy must be 'minmax' or 'standard', got %r"
                             % (normalize_strategy,))
        x = np.array(self._x_unscaled, dtype=float)
        num = [j for j, kind in enumerate(self._prepared_types) if kind == "numerical"]
        params = {}
        if num:
            cols = x[:, num]
            with np.errstate(over="ignore", invalid="ignore"):
                if normalize_strategy == "minmax":
                    offset = cols.min(axis=0)
                    scale = cols.max(axis=0) - offset
                else:
                    offset, scale = cols.mean(axis=0), cols.std(axis=0)
            broken = [self._active[j] for j, o, c in zip(num, offset, scale)
                      if not (np.isfinite(o) and np.isfinite(c))]
            if broken:
                raise ValueError("normalize_strategy %r cannot scale feature %r: its %s overflows the "
                                 "float type; rescale the column, exclude it or use another strategy"
                                 % (normalize_strategy, broken[0],
                                    "range" if normalize_strategy == "minmax" else "mean or standard deviation"))
            scale = np.where(scale > 0, scale, 1.0)
            x[:, num] = (cols - offset) / scale
            params = {self._active[j]: (float(o), float(c)) for j, o, c in zip(num, offset, scale)}
        self._set_x(x)
        self.normalize_strategy = normalize_strategy
        self._scaler_params = params

    def prepare_splits(self, test_ratio=0.2, cv_fold=5, random_state=0):
        """Split the prepared rows into training and test rows (stratified by
        class for classification) and the training rows into ``cv_fold``
        cross-validation folds (``cv_splits``)."""
        self._require_prepared("split the data")
        if isinstance(test_ratio, bool) or not isinstance(test_ratio, (int, float, np.number)):
            raise ValueError("test_ratio must be a number in (0, 1), got %r" % (test_ratio,))
        if not 0 < float(test_ratio) < 1:
            raise ValueError("test_ratio must lie strictly between 0 and 1, got %r" % (test_ratio,))
        if isinstance(cv_fold, bool) or not isinstance(cv_fold, (int, np.integer)) or cv_fold < 2:
            raise ValueError("cv_fold must be an integer of at least 2, got %r" % (cv_fold,))
        if random_state is not None and (isinstance(random_state, bool)
                                         or not isinstance(random_state, (int, np.integer))):
            raise ValueError("random_state must be an integer or None, got %r" % (random_state,))
        n = self._x.shape[0]
        n_test = int(np.ceil(float(test_ratio) * n))
        if n_test < 1 or n - n_test < int(cv_fold):
            raise ValueError("test_ratio %r leaves %d training rows of %d, too few for cv_fold=%d"
                             % (test_ratio, n - n_test, n, cv_fold))
        idx = np.arange(n)
        stratify = None
        if self.task_type == "Classification":
            counts = np.bincount(self._y, minlength=2)
            if counts.min() >= 2 and n_test >= 2 and n - n_test >= 2:
                stratify = self._y
        tr, te = train_test_split(idx, test_size=float(test_ratio), random_state=random_state,
                                  stratify=stratify)
        tr, te = np.sort(tr), np.sort(te)
        folds = None
        if stratify is not None and np.bincount(self._y[tr], minlength=2).min() >= int(cv_fold):
            folds = StratifiedKFold(int(cv_fold), shuffle=True, random_state=random_state)
            parts = folds.split(tr, self._y[tr])
        else:
            parts = KFold(int(cv_fold), shuffle=True, random_state=random_state).split(tr)
        cv = [(_frozen(tr[a]), _frozen(tr[b])) for a, b in parts]
        self._train_idx, self._test_idx = _frozen(tr), _frozen(te)
        self._cv_splits = cv
        self.test_ratio = float(test_ratio)
        self.cv_fold = int(cv_fold)
        self.random_state = random_state
        self._fingerprint = None

    def _require_prepared(self, what):
        if self._x is None:
            raise ValueError("Prepare the data first (data_prepare) to %s." % what)

    def _require_splits(self, what):
        self._require_prepared(what)
        if self._train_idx is None:
            raise ValueError("Split the data first (prepare_splits) to %s." % what)

    # ---- prepared views ------------------------------------------------------
    @property
    def active_feature(self):
        """The active feature names, in the column order of :attr:`x`."""
        return list(self._active)

    @property
    def class_labels(self):
        """A classification target's labels, in the order of their codes 0
        and 1 (a copy); None before ``data_prepare`` and for a regression."""
        return None if self._class_labels is None else list(self._class_labels)

    @property
    def missing_filled(self):
        """The missing values ``data_prepare`` filled, by feature (a copy)."""
        return dict(self._missing_filled)

    @property
    def scaler_params(self):
        """Each scaled feature's (offset, scale) (a copy); empty where
        nothing is scaled."""
        return dict(self._scaler_params)

    @property
    def feature_names(self):
        """The feature names of :attr:`x` (as :attr:`active_feature`)."""
        return list(self._active)

    @property
    def feature_types(self):
        """The type of each feature of :attr:`x`, "categorical" or
        "numerical", in the order of :attr:`feature_names`: the type it had
        when the data were prepared, which its prepared values follow (codes
        of levels or numbers). A type changed afterwards with
        :meth:`set_meta_info` shows in :attr:`meta_info` at once and here
        from the next :meth:`data_prepare` on."""
        return list(self._prepared_types)

    @property
    def inactive_feature(self):
        """The excluded columns given to the last :meth:`data_prepare`, by
        their names in the data set (a prompt "Select" among them kept)."""
        return list(self._inactive)

    @property
    def x(self):
        """The prepared (and scaled) features of all rows (read-only)."""
        return self._x

    @property
    def y(self):
        """The prepared target of all rows: floats for regression, the codes
        0 and 1 for classification (read-only)."""
        return self._y

    @property
    def active_all_data(self):
        """The active features followed by the target, as the data hold them
        (read-only): what exploring the data reads, not what a model is
        fitted on. A float array: features typed numerical (in
        :attr:`meta_info`, as it is now) are their numbers before scaling,
        categorical features and a classification target their level codes
        as the data set codes them (the names in :attr:`active_levels`), and
        missing values stay missing (NaN). None before :meth:`data_prepare`."""
        return self._read_as_explored()[0]

    @property
    def active_levels(self):
        """The level names of the columns of :attr:`active_all_data` that
        hold level codes, by column name: code k of a column names its level
        ``active_levels[name][k]`` (a pandas Index). Categorical features
        (by :attr:`meta_info` as it is now) and a classification target
        typed categorical; None before :meth:`data_prepare`."""
        return self._read_as_explored()[1]

    def _read_as_explored(self):
        if self._x is None:
            return None, None
        # read by the types meta_info holds now, which the exploratory charts
        # go by: a feature set numerical after the preparation is its numbers
        # (a date its days), one set categorical its levels
        types = [self._types[name]["type"] for name in self._active]
        types.append(self._types[self.target_feature]["type"])
        if self._all is None or types != self._active_types:
            self._active_types = types
            values, levels = self._values_as_read()
            self._all = _frozen(values)
            self._levels = ReadOnlyMap(levels)
        return self._all, self._levels

    @property
    def train_idx(self):
        """The row numbers of the training rows (read-only); None before
        :meth:`prepare_splits`."""
        return self._train_idx

    @property
    def test_idx(self):
        """The row numbers of the test rows (read-only); None before
        :meth:`prepare_splits`."""
        return self._test_idx

    @property
    def preparation_id(self):
        """A fingerprint of the prepared state: target, task, feature names
        and the types they were prepared with, the prepared (scaled) values
        and the train/test split; None before
        :meth:`data_prepare`. It changes whenever the rows a model is fitted
        on or assessed on change, and only then: preparing, scaling and
        splitting again with the same settings gives the same fingerprint."""
        if self._x is None:
            return None
        if self._fingerprint is None:
            # levels coded 0, 1, ... and numbers 0, 1, ... are the same values
            # read differently: the types belong to the preparation too
            digest = hashlib.sha256(repr((self.target_feature, self.task_type, self._active,
                                          self._class_labels, self._prepared_types)).encode())
            for array in (self._x, self._y, self._train_idx, self._test_idx):
                if array is None:
                    digest.update(b"none")
                    continue
                digest.update(repr((array.dtype.str, array.shape)).encode())
                digest.update(np.ascontiguousarray(array).tobytes())
            self._fingerprint = digest.hexdigest()
        return self._fingerprint

    @property
    def cv_splits(self):
        """(training rows, validation rows) per fold, as row numbers: a new
        list of read-only arrays."""
        self._require_splits("read the folds")
        return list(self._cv_splits)

    @property
    def train_x(self):
        """The prepared (and scaled) features of the training rows: a new
        writeable array at every read, so writing into it leaves the data
        set unchanged."""
        self._require_splits("read the training rows")
        return self._x[self._train_idx]

    @property
    def train_y(self):
        """The prepared target of the training rows: a new writeable array at
        every read, so writing into it leaves the data set unchanged."""
        self._require_splits("read the training rows")
        return self._y[self._train_idx]

    def _training_sample(self, positions):
        """The training rows at ``positions`` of the training split as the
        models read them (prepared and scaled), the same rows as they were
        before scaling (numbers in their own units, levels as the same
        codes, missing values filled alike, the columns in the same order)
        and their targets. Read by index: the rest of the split is not
        copied."""
        self._require_splits("read the training rows")
        rows = self._train_idx.take(positions)
        return self._x.take(rows, axis=0), self._x_unscaled.take(rows, axis=0), self._y.take(rows)

    @property
    def test_x(self):
        """The prepared (and scaled) features of the test rows: a new writeable
        array at every read, so writing into it leaves the data set
        unchanged."""
        self._require_splits("read the test rows")
        return self._x[self._test_idx]

    @property
    def test_y(self):
        """The prepared target of the test rows: a new writeable array at every
        read, so writing into it leaves the data set unchanged."""
        self._require_splits("read the test rows")
        return self._y[self._test_idx]

    @property
    def scoring(self):
        """Metric name to scikit-learn scorer for the prepared task, the
        default metric first."""
        self._require_prepared("choose the metrics")
        if self.task_type == "Classification":
            return OrderedDict([("ACC", metrics.get_scorer("accuracy")),
                                ("AUC", metrics.get_scorer("roc_auc")),
                                ("F1", metrics.get_scorer("f1")),
                                ("LogLoss", metrics.get_scorer("neg_log_loss"))])
        return OrderedDict([("MSE", metrics.get_scorer("neg_mean_squared_error")),
                            ("MAE", metrics.get_scorer("neg_mean_absolute_error")),
                            ("R2", metrics.get_scorer("r2"))])

    def __setstate__(self, state):
        # copies and unpickled data sets get fresh arrays: keep them read-only
        self.__dict__.update(state)
        # data sets pickled before the frame's labels were kept: their names
        # are their labels
        self.__dict__.setdefault("_labels", list(self._columns))
        if "_prepared_types" not in state:
            # pickled before the preparation kept its types: the types its
            # features have now are the best account of how they were prepared
            self._prepared_types = [self._types[name]["type"] for name in self._active]
        # the values to explore are read afresh from the frame: a data set
        # pickled before held other forms of them (the prepared values, or
        # the level names themselves)
        self._active_types = []
        self._all = None
        self._levels = None
        for value in state.values():
            if isinstance(value, np.ndarray):
                value.setflags(write=False)
        for pair in self._cv_splits or ():
            for rows in pair:
                rows.setflags(write=False)

    def __repr__(self):
        return "DataSet(name=%r, shape=%s)" % (self.name, self._frame.shape)
