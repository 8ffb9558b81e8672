"""A model pipeline: one estimator fitted on the training split of a data set."""

import functools

import numpy as np
from sklearn.base import ClassifierMixin, RegressorMixin, clone, is_classifier

from vantrel._handed_rows import RowsHandedOn, of_its_kind


def lightgbm_names(names):
    """The names as LightGBM keeps them: it writes every blank in a name as
    an underscore (and refuses to fit on names holding JSON's special
    characters, so no other rewrite reaches a fitted model)."""
    return [name.replace(" ", "_") for name in names]


def frame_columns(estimator, features):
    """The column names under which ``estimator`` reads the prepared
    ``features``: the names it was fitted with (``feature_names_in_``) when
    those are the features, as they are or as LightGBM rewrote them, or
    names LightGBM keeps for columns without names (the numbers of
    ``pd.DataFrame(data.train_x)``; ``Column_0``, ... of an array); None
    for a model fitted without them, which reads arrays as they are."""
    names = getattr(estimator, "feature_names_in_", None)
    if names is None:
        return None
    texts = [str(name) for name in names]
    features = [str(name) for name in features]
    # LightGBM reports those as names it was fitted with and warns of an
    # array without them; it reads a frame's columns by position
    made_up = ([str(i) for i in range(len(features))], ["Column_%d" % i for i in range(len(features))])
    if texts == features or texts == lightgbm_names(features) or texts in made_up:
        return list(names)
    return None


@functools.cache
def frames_need_writeable_rows():
    """Whether the installed scikit-learn fails on a frame over read-only
    rows (a data set's rows are): 1.5.0 sets the WRITEABLE flag of the
    array behind any frame it is handed, which fails on a view of read-only
    memory; later releases do not. Asked of scikit-learn's own check once
    per process, so that frames are copied only where it needs them."""
    import pandas as pd
    from sklearn.utils import check_array

    rows = np.zeros((2, 2))
    rows.flags.writeable = False
    try:
        check_array(pd.DataFrame(rows, copy=False))
    except ValueError:
        return True
    return False


class NamedColumns(RowsHandedOn):
    """A fitted ``estimator`` that takes arrays of the prepared features and
    hands them on as a frame whose columns carry the names it was fitted
    with: a model fitted on a named frame reads its columns by name (a
    ``ColumnTransformer`` choosing them by name) or warns that an array has
    none. Anything else is the estimator's own."""

    def __init__(self, estimator, columns):
        self.estimator = estimator
        self.columns = columns

    def __getattr__(self, name):
        if name.startswith("__") or name in ("estimator", "columns"):
            raise AttributeError(name)
        return getattr(self.estimator, name)

    def __sklearn_is_fitted__(self):
        return True

    def _rows(self, X):
        if isinstance(X, np.ndarray) and X.ndim == 2 and X.shape[1] == len(self.columns):
            import pandas as pd

            if not X.flags.writeable and frames_need_writeable_rows():
                X = X.copy(order="K")  # in the layout the model reads
            return pd.DataFrame(X, columns=self.columns, copy=False)
        return X


class NamedColumnsClassifier(ClassifierMixin, NamedColumns):
    """A :class:`NamedColumns` of a classifier."""


class NamedColumnsRegressor(RegressorMixin, NamedColumns):
    """A :class:`NamedColumns` of a regressor."""


def taking_arrays(estimator, features):
    """``estimator`` as the analyses call it, with arrays of the prepared
    ``features``: itself, or, for a model fitted with their names, a
    :class:`NamedColumns` of its kind."""
    columns = frame_columns(estimator, features)
    if columns is None:
        return estimator
    return of_its_kind(estimator, NamedColumnsClassifier, NamedColumnsRegressor, NamedColumns, columns)


class ModelPipeline:
    """An estimator fitted on the prepared training rows of a :class:`DataSet`.

    Parameters
    ----------
    estimator : estimator
        A scikit-learn style estimator; fitted by :meth:`fit` on a clone, or
        kept as it is when ``prefitted=True``.
    name : str
        The model's name in the experiment's registries.
    """

    def __init__(self, estimator, name="model", prefitted=False):
        if not hasattr(estimator, "predict"):
            raise TypeError(
                "estimator must have a predict method, got %r" % type(estimator).__name__)
        self.name = str(name)
        self.estimator = estimator if prefitted else clone(estimator)
        self.prefitted = bool(prefitted)
        self.feature_names = None
        self.tr_idx = None
        self.te_idx = None
        # which preparation of the data the rows above belong to
        self.preparation_id = None
        self._taking_arrays = None

    def fit(self, dataset):
        """Fit the estimator on ``dataset``'s training split; remember the split."""
        dataset._require_splits("fit a model")
        tr_idx = np.asarray(dataset.train_idx)
        te_idx = np.asarray(dataset.test_idx)
        if not self.prefitted:
            self.estimator.fit(dataset.x[tr_idx], dataset.y[tr_idx])
        # Recorded only once the fit succeeded, so a failed fit leaves the
        # pipeline looking as unfitted as it is.
        self.feature_names = list(dataset.feature_names)
        self.tr_idx, self.te_idx = tr_idx, te_idx
        self.preparation_id = dataset.preparation_id
        self._taking_arrays = None
        return self

    @property
    def array_estimator(self):
        """The estimator as every analysis calls it, with arrays of the
        prepared features: the estimator itself, or, when it was fitted on a
        frame named by those features, a :class:`NamedColumns` of it, of
        its kind (a classifier or a regressor, with its classes), that
        hands it such frames."""
        kept = getattr(self, "_taking_arrays", None)
        if kept is None or kept[0] is not self.estimator:
            features = self.feature_names if self.feature_names is not None else []
            kept = (self.estimator, taking_arrays(self.estimator, features))
            self._taking_arrays = kept
        return kept[1]

    def fitted_on(self, dataset):
        """Whether this pipeline was fitted on ``dataset`` as it is prepared,
        scaled and split now (its recorded rows are still the right ones)."""
        return self.te_idx is not None and self.preparation_id == dataset.preparation_id

    def train_data(self, dataset):
        """The prepared (x, y) of the training rows this pipeline was fitted on."""
        return dataset.x[self.tr_idx], dataset.y[self.tr_idx]

    def test_data(self, dataset):
        """The prepared (x, y) of the test rows held out from this pipeline's fit."""
        return dataset.x[self.te_idx], dataset.y[self.te_idx]

    def get_feature_names(self):
        """The feature names, in the column order the estimator was fitted on."""
        if self.feature_names is None:
            raise AttributeError("This ModelPipeline is not fitted yet; call 'fit' first.")
        return list(self.feature_names)

    def predict(self, x):
        return np.asarray(self.array_estimator.predict(x)).ravel()

    def predict_proba(self, x):
        if not is_classifier(self.estimator) or not hasattr(self.estimator, "predict_proba"):
            raise AttributeError(
                "model %r (%s) has no predict_proba" % (self.name, type(self.estimator).__name__))
        return self.array_estimator.predict_proba(x)

    def __repr__(self):
        return "ModelPipeline(name=%r, estimator=%s)" % (self.name, type(self.estimator).__name__)
