"""Estimators that count the model calls made of them, for the tests that
bound how often an analysis predicts."""


class Calls:
    """Counts the calls of ``predict`` made from outside (a forest's
    ``predict`` calls its ``predict_proba``, which is not counted again).
    Mix it in before a scikit-learn estimator class."""

    calls = 0
    _inside = False

    def _counted(self, method, X):
        if self._inside:
            return method(X)
        self.calls += 1
        self._inside = True
        try:
            return method(X)
        finally:
            self._inside = False

    def predict(self, X):
        return self._counted(super().predict, X)


class ProbabilityCalls(Calls):
    """Counts ``predict_proba`` too; only for estimators that have it."""

    def predict_proba(self, X):
        return self._counted(super().predict_proba, X)



class FixedCost:
    """Pays ``seconds_per_call`` on every call of ``predict`` whatever its
    rows, as a forest with ``n_jobs`` does in starting its threads (see
    :class:`ProbabilityCost` for ``predict_proba``). Mix it in first."""

    seconds_per_call = 0.02
    seconds_per_row = 0.0

    def _paid(self, method, X):
        import time

        time.sleep(self.seconds_per_call + self.seconds_per_row * len(X))
        return method(X)

    def predict(self, X):
        return self._paid(super().predict, X)


class RowCost(FixedCost):
    """Pays ``seconds_per_row`` for each row of a call instead, as a model
    whose work grows with the rows it predicts does."""

    seconds_per_call = 0.0
    seconds_per_row = 2e-5


class ProbabilityCost:
    """Makes ``predict_proba`` pay as ``predict`` does; mix it in before
    :class:`FixedCost` or :class:`RowCost`."""

    def predict_proba(self, X):
        return self._paid(super().predict_proba, X)
