"""A fitted estimator that hands the rows it is given on to its model in
another form (named columns, columns in the dtypes the model was fitted
on): scikit-learn's functions then call it as they call the model, and it
is never fitted itself."""

from sklearn.base import BaseEstimator, is_classifier, is_regressor
from sklearn.utils.metaestimators import available_if


def _inner_has(method):
    return lambda self: hasattr(self.estimator, method)


class RowsHandedOn(BaseEstimator):
    """The fitted ``estimator`` called with ``self._rows(X)`` for the rows
    ``X``; a subclass says what ``_rows`` makes of them."""

    def fit(self, X, y=None):
        raise TypeError("stands for the fitted estimator %s" % (type(self.estimator).__name__,))

    @available_if(_inner_has("predict"))
    def predict(self, X):
        return self.estimator.predict(self._rows(X))

    @available_if(_inner_has("predict_proba"))
    def predict_proba(self, X):
        return self.estimator.predict_proba(self._rows(X))

    @available_if(_inner_has("predict_log_proba"))
    def predict_log_proba(self, X):
        return self.estimator.predict_log_proba(self._rows(X))

    @available_if(_inner_has("decision_function"))
    def decision_function(self, X):
        return self.estimator.decision_function(self._rows(X))


def of_its_kind(estimator, classifier, regressor, other, *args):
    """``estimator`` wrapped in the class of its kind (``classifier``,
    ``regressor``, or ``other`` for neither), with ``args``."""
    if is_classifier(estimator):
        return classifier(estimator, *args)
    if is_regressor(estimator):
        return regressor(estimator, *args)
    return other(estimator, *args)
