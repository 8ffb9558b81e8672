"""The data set behind the dashboards: a table, its feature types, the
prepared features and target, scaling and the train/test split."""

from collections import OrderedDict

import numpy as np
import pandas as pd
from sklearn import metrics
from sklearn.model_selection import train_test_split

TYPES = ("categorical", "numerical")
TASKS = ("Regression", "Classification")

_BUNDLED = {
    "diabetes": "load_diabetes",
    "breast_cancer": "load_breast_cancer",
    "wine": "load_wine",
    "iris": "load_iris",
    "california_housing": "fetch_california_housing",
}


def _truncate(names, width):
    """Display names of at most `width` characters, unique among `names`."""
    out, seen = {}, set()
    for name in names:
        text = str(name)
        short = text if len(text) <= width else text[: width - 2] + ".."
        k = 1
        while short in seen:
            tag = "~%d" % k
            short = text[: max(width - len(tag), 1)] + tag
            k += 1
        seen.add(short)
        out[name] = short
    return out


class DataSet:
    """A tabular data set: every column of ``frame``, a type per column, and
    after :meth:`data_prepare` and :meth:`prepare_splits` the active features,
    the target and a train/test split.

    Parameters
    ----------
    frame : pandas.DataFrame
        The data, one column per attribute (the target included).
    name : str
        A label for the data set.
    """

    def __init__(self, frame, name="data"):
        if not isinstance(frame, pd.DataFrame):
            raise TypeError("frame must be a pandas DataFrame, got %s" % type(frame).__name__)
        if frame.shape[0] == 0 or frame.shape[1] == 0:
            raise ValueError("frame is empty: it has shape %s" % (frame.shape,))
        if not frame.columns.is_unique:
            dup = frame.columns[frame.columns.duplicated()].tolist()
            raise ValueError("frame has duplicated column names: %s" % dup)
        self.name = str(name)
        self.raw = frame.reset_index(drop=True).copy()
        self.raw.columns = [str(c) for c in self.raw.columns]
        self.columns = list(self.raw.columns)
        self.meta_info = OrderedDict(
            (c, {"type": self._guess_type(self.raw[c])}) for c in self.columns)
        self.data = self.raw.to_numpy()
        self.target_feature = None
        self.task_type = None
        self.active_feature = []
        self.inactive_feature = []
        self.feature_names = []
        self.normalize_strategy = None
        self.x = None
        self.y = None
        self.active_all_data = None
        self.train_idx = None
        self.test_idx = None
        self.truncated_columns_dict = {10: _truncate(self.columns, 10), 15: _truncate(self.columns, 15)}

    @classmethod
    def load(cls, name):
        """One of scikit-learn's bundled data sets, its target as column "target"."""
        from sklearn import datasets

        if name not in _BUNDLED:
            raise ValueError("unknown data set %r; choose one of %s" % (name, sorted(_BUNDLED)))
        bunch = getattr(datasets, _BUNDLED[name])(as_frame=True)
        return cls(bunch.frame, name=name)

    @staticmethod
    def _guess_type(col):
        if pd.api.types.is_numeric_dtype(col) and not pd.api.types.is_bool_dtype(col):
            return "categorical" if col.nunique(dropna=True) <= 2 else "numerical"
        return "categorical"

    # ---- feature types -------------------------------------------------
    def set_meta_info(self, name, type):
        """Set the type of column ``name`` to "categorical" or "numerical"."""
        if name not in self.meta_info:
            raise ValueError("unknown column %r" % (name,))
        if type not in TYPES:
            raise ValueError("type must be 'categorical' or 'numerical', got %r" % (type,))
        if type == "numerical" and not pd.api.types.is_numeric_dtype(self.raw[name]):
            raise ValueError("column %r holds text and cannot be numerical" % (name,))
        self.meta_info[name]["type"] = type

    # ---- preparation ---------------------------------------------------
    def data_prepare(self, inactive_feature=None, target_feature=None, task_type="Regression"):
        """Choose the target and the task; every other column not listed in
        ``inactive_feature`` becomes an active feature."""
        inactive = list(inactive_feature or [])
        if target_feature not in self.meta_info:
            raise ValueError("unknown target column %r" % (target_feature,))
        if task_type not in TASKS:
            raise ValueError("task_type must be 'Regression' or 'Classification', got %r" % (task_type,))
        unknown = [c for c in inactive if c not in self.meta_info]
        if unknown:
            raise ValueError("unknown excluded columns: %s" % unknown)
        active = [c for c in self.columns if c != target_feature and c not in inactive]
        if not active:
            raise ValueError("no feature is left once the target and the excluded columns are removed")
        target = self.raw[target_feature]
        if target.isna().any():
            raise ValueError("target %r has missing values" % (target_feature,))
        if task_type == "Regression":
            if not pd.api.types.is_numeric_dtype(target):
                raise ValueError("a regression target must be numeric; %r is not" % (target_feature,))
            y = target.to_numpy(dtype=float)
        else:
            if target.nunique() < 2:
                raise ValueError("a classification target needs two classes or more; %r has one"
                                 % (target_feature,))
            y = target.to_numpy()
        x = np.column_stack([self._encode(c) for c in active]).astype(float)
        self.inactive_feature = inactive
        self.target_feature = target_feature
        self.task_type = task_type
        self.active_feature = active
        self.feature_names = list(active)
        self.x = x
        self.y = y
        self.active_all_data = np.column_stack([x, y.astype(float) if task_type == "Regression"
                                                else pd.factorize(y, sort=True)[0].astype(float)])
        self.train_idx = self.test_idx = None
        self.normalize_strategy = None

    def _encode(self, name):
        col = self.raw[name]
        if self.meta_info[name]["type"] == "numerical":
            values = pd.to_numeric(col, errors="raise").to_numpy(dtype=float)
            if np.isnan(values).any():
                values = np.where(np.isnan(values), np.nanmedian(values), values)
            return values
        codes, _ = pd.factorize(col, sort=True)
        return codes.astype(float)

    def preprocessing(self, normalize_strategy="minmax"):
        """Scale the active numerical features: "minmax" to [0, 1] or
        "standard" to zero mean and unit variance."""
        self._require_prepared("scale the data")
        if normalize_strategy not in ("minmax", "standard"):
            raise ValueError("normalize_strategy must be 'minmax' or 'standard', got %r"
                             % (normalize_strategy,))
        x = self.x.copy()
        for j, name in enumerate(self.active_feature):
            if self.meta_info[name]["type"] != "numerical":
                continue
            col = x[:, j]
            if normalize_strategy == "minmax":
                span = col.max() - col.min()
                x[:, j] = (col - col.min()) / span if span > 0 else 0.0
            else:
                sd = col.std()
                x[:, j] = (col - col.mean()) / sd if sd > 0 else 0.0
        self.x = x
        self.active_all_data = np.column_stack([x, self.active_all_data[:, -1]])
        self.normalize_strategy = normalize_strategy

    def prepare_splits(self, test_ratio=0.2, cv_fold=5, random_state=0):
        """Split the prepared rows into training and test rows."""
        self._require_prepared("split the data")
        if not 0 < float(test_ratio) < 1:
            raise ValueError("test_ratio must lie in (0, 1), got %r" % (test_ratio,))
        if int(cv_fold) < 2:
            raise ValueError("cv_fold must be at least 2, got %r" % (cv_fold,))
        idx = np.arange(self.x.shape[0])
        stratify = self.y if self.task_type == "Classification" else None
        try:
            tr, te = train_test_split(idx, test_size=float(test_ratio),
                                      random_state=random_state, stratify=stratify)
        except ValueError:
            tr, te = train_test_split(idx, test_size=float(test_ratio), random_state=random_state)
        self.train_idx, self.test_idx = np.sort(tr), np.sort(te)
        self.test_ratio, self.cv_fold, self.random_state = float(test_ratio), int(cv_fold), random_state

    def _require_prepared(self, what):
        if self.x is None:
            raise ValueError("Prepare the data first (data_prepare) to %s." % what)

    def _require_splits(self, what):
        self._require_prepared(what)
        if self.train_idx is None:
            raise ValueError("Split the data first (prepare_splits) to %s." % what)

    # ---- views ---------------------------------------------------------
    @property
    def train_x(self):
        self._require_splits("read the training rows")
        return self.x[self.train_idx]

    @property
    def train_y(self):
        self._require_splits("read the training rows")
        return self.y[self.train_idx]

    @property
    def test_x(self):
        self._require_splits("read the test rows")
        return self.x[self.test_idx]

    @property
    def test_y(self):
        self._require_splits("read the test rows")
        return self.y[self.test_idx]

    @property
    def scoring(self):
        """Metric name to scorer, the default metric first."""
        if self.task_type == "Classification":
            return OrderedDict([("ACC", metrics.get_scorer("accuracy")),
                                ("AUC", metrics.get_scorer("roc_auc_ovr")),
                                ("F1", metrics.get_scorer("f1_macro")),
                                ("LogLoss", metrics.get_scorer("neg_log_loss"))])
        return OrderedDict([("MSE", metrics.get_scorer("neg_mean_squared_error")),
                            ("MAE", metrics.get_scorer("neg_mean_absolute_error")),
                            ("R2", metrics.get_scorer("r2"))])

    def summary(self):
        """"Numerical" and "Categorical" tables (one row per column of that
        type, its name first) and the "Shape" of the data."""
        num_rows, cat_rows = [], []
        for name in self.columns:
            col = self.raw[name]
            if self.meta_info[name]["type"] == "numerical":
                v = pd.to_numeric(col, errors="coerce")
                num_rows.append({"Name": name, "Missing": int(col.isna().sum()),
                                 "Mean": v.mean(), "Std": v.std(), "Min": v.min(),
                                 "Median": v.median(), "Max": v.max()})
            else:
                counts = col.value_counts(dropna=True)
                cat_rows.append({"Name": name, "Missing": int(col.isna().sum()),
                                 "Levels": int(counts.size),
                                 "Top": counts.index[0] if counts.size else None,
                                 "Top Count": int(counts.iloc[0]) if counts.size else 0})
        numerical = pd.DataFrame(num_rows, columns=["Name", "Missing", "Mean", "Std", "Min", "Median", "Max"])
        categorical = pd.DataFrame(cat_rows, columns=["Name", "Missing", "Levels", "Top", "Top Count"])
        return {"Numerical": numerical, "Categorical": categorical,
                "Shape": "%d rows x %d columns" % self.raw.shape}

    def __repr__(self):
        return "DataSet(name=%r, shape=%s)" % (self.name, self.raw.shape)
