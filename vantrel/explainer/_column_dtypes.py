"""A fitted model handed frames in which some columns were widened to
float64, given those columns back in the dtypes it was fitted on.

Partial dependence sets the points of its grid, float64 numbers, into the
explained columns of the rows it predicts; pandas refuses such a number in
a float32 column it cannot hold exactly. The explainer sets the grid into a
float64 copy of the column instead, and the model reads the column in its
own dtype again, each grid point as that column holds it.
"""

from sklearn.base import ClassifierMixin, RegressorMixin
from sklearn.utils.validation import check_is_fitted

from vantrel._handed_rows import RowsHandedOn, of_its_kind

__all__ = ["with_column_dtypes"]


class _ColumnDtypes(RowsHandedOn):
    # ``dtypes``: the dtype of the column at each of some positions.

    def __init__(self, estimator, dtypes):
        self.estimator = estimator
        self.dtypes = dtypes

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


class _ClassifierColumnDtypes(ClassifierMixin, _ColumnDtypes):
    pass


class _RegressorColumnDtypes(RegressorMixin, _ColumnDtypes):
    pass


def with_column_dtypes(estimator, dtypes):
    """``estimator`` calling its model with the columns at the positions of
    ``dtypes`` (a dict) put back in those dtypes; the estimator itself when
    it is neither a classifier nor a regressor (partial dependence refuses
    it with its own message)."""
    return of_its_kind(estimator, _ClassifierColumnDtypes, _RegressorColumnDtypes, lambda model, _: model, dtypes)
