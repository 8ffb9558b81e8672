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
