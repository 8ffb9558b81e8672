"""Models of a user's own making that keep what they learnt where no
scikit-learn model does: a kernel regression holding its training rows and
weights in plain attributes, and a model holding a booster kept in slots.
Both build, at each call, a matrix of its rows by the training rows."""

import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin


def rbf_weights(X, y, gamma=0.5, alpha=1.0):
    """The training rows and the weights of a kernel ridge regression with
    an RBF kernel."""
    X = np.asarray(X, dtype=float)
    kernel = np.exp(-gamma * ((X[:, None, :] - X[None, :, :]) ** 2).sum(axis=2))
    return X, np.linalg.solve(kernel + alpha * np.eye(len(X)), np.asarray(y, dtype=float))


def rbf_predict(X, rows, weights, gamma=0.5):
    X = np.asarray(X, dtype=float)
    squared = (X ** 2).sum(axis=1)[:, None] + (rows ** 2).sum(axis=1)[None, :] - 2 * X @ rows.T
    return np.exp(-gamma * np.maximum(squared, 0.0)) @ weights


class PlainRows(RegressorMixin, BaseEstimator):
    """Keeps its training rows and weights in plain attributes (no trailing
    underscore)."""

    def fit(self, X, y):
        self.xt, self.a = rbf_weights(X, y)
        return self

    def __sklearn_is_fitted__(self):
        return hasattr(self, "xt")

    def predict(self, X):
        return rbf_predict(X, self.xt, self.a)


class SlotsBooster:
    """A booster of a user's own, kept in slots (no attributes of its own to
    read)."""

    __slots__ = ("xt", "a")

    def __init__(self, X, y):
        self.xt, self.a = rbf_weights(X, y)


class SlotsHolder(RegressorMixin, BaseEstimator):
    """Holds its booster, made anew at each fit, in a plain attribute."""

    def fit(self, X, y):
        self.booster = SlotsBooster(X, y)
        return self

    def __sklearn_is_fitted__(self):
        return hasattr(self, "booster")

    def predict(self, X):
        return rbf_predict(X, self.booster.xt, self.booster.a)
