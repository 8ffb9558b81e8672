"""A fitted model handed frames in which some columns were widened to
float64, given those columns back in the dtypes it was fitted on.

Partial dependence sets the points of its grid, float64 numbers, into the
explained columns of the rows it predicts; pandas refuses such a number in
a float32 column it cannot hold exactly. The explainer sets the grid into a
float64 copy of the column instead, and the model reads the column in its
own dtype again, each grid point as that column holds it.
"""

from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin, is_classifier, is_regressor
from sklearn.utils.metaestimators import available_if
from sklearn.utils.validation import check_is_fitted

__all__ = ["with_column_dtypes"]


def _inner_has(method):
    return lambda self: hasattr(self.estimator, method)


class _ColumnDtypes(BaseEstimator):
    # ``dtypes``: the dtype of the column at each of some positions.

    def __init__(self, estimator, dtypes):
        self.estimator = estimator
        self.dtypes = dtypes

    def fit(self, X, y=None):
        raise TypeError("stands for the fitted estimator %s" % (type(self.estimator).__name__,))

    def __sklearn_is_fitted__(self):
        check_is_fitted(self.estimator)
        return True

    @property
    def classes_(self):
        return self.estimator.classes_

    def _rows(self, X):
        # a new frame over the same columns but the ones put back
        X = X.copy(deep=False)
        for position, dtype in self.dtypes.items():
            X.isetitem(position, X.iloc[:, position].astype(dtype))
        return X

    @available_if(_inner_has("predict"))
    def predict(self, X):
        return self.estimator.predict(self._rows(X))

    @available_if(_inner_has("predict_proba"))
    def predict_proba(self, X):
        return self.estimator.predict_proba(self._rows(X))

    @available_if(_inner_has("decision_function"))
    def decision_function(self, X):
        return self.estimator.decision_function(self._rows(X))


class _ClassifierColumnDtypes(ClassifierMixin, _ColumnDtypes):
    pass


class _RegressorColumnDtypes(RegressorMixin, _ColumnDtypes):
    pass


def with_column_dtypes(estimator, dtypes):
    """``estimator`` calling its model with the columns at the positions of
    ``dtypes`` (a dict) put back in those dtypes; the estimator itself when
    it is neither a classifier nor a regressor (partial dependence refuses
    it with its own message)."""
    if is_classifier(estimator):
        return _ClassifierColumnDtypes(estimator, dtypes)
    if is_regressor(estimator):
        return _RegressorColumnDtypes(estimator, dtypes)
    return estimator
