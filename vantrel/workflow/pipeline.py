"""A model pipeline: one estimator fitted on the training split of a data set."""

import numpy as np
from sklearn.base import clone, is_classifier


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
        return self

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
        return np.asarray(self.estimator.predict(x)).ravel()

    def predict_proba(self, x):
        if not is_classifier(self.estimator) or not hasattr(self.estimator, "predict_proba"):
            raise AttributeError(
                "model %r (%s) has no predict_proba" % (self.name, type(self.estimator).__name__))
        return self.estimator.predict_proba(x)

    def __repr__(self):
        return "ModelPipeline(name=%r, estimator=%s)" % (self.name, type(self.estimator).__name__)
