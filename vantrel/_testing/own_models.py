"""Models of a user's own making: a kernel regression holding its training
rows and weights in plain attributes, and one that hands chunks of its rows
to worker threads it opens in each call. Both build, at each call, a matrix
of its rows by the training rows."""

from concurrent.futures import ThreadPoolExecutor

import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin


def rbf_weights(X, y, gamma=0.5, alpha=1.0):
    """The training rows and the weights of a kernel ridge regression with
    an RBF kernel."""
    X = np.asarray(X, dtype=float)
    kernel = rbf_kernel(X, X, gamma)
    kernel[np.diag_indices_from(kernel)] += alpha
    return X, np.linalg.solve(kernel, np.asarray(y, dtype=float))


def rbf_kernel(X, rows, gamma=0.5):
    """The RBF kernel of the rows of ``X`` by ``rows``: a matrix of the two
    row counts, and as many again while it is made."""
    squared = (X ** 2).sum(axis=1)[:, None] + (rows ** 2).sum(axis=1)[None, :] - 2 * X @ rows.T
    return np.exp(-gamma * np.maximum(squared, 0.0))


def rbf_predict(X, rows, weights, gamma=0.5):
    return rbf_kernel(np.asarray(X, dtype=float), rows, gamma) @ weights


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


class PooledRows(PlainRows):
    """Kernel regression whose ``predict`` opens a pool of ``workers``
    threads and hands each a chunk of its rows: the kernel matrices are
    made in the workers."""

    def __init__(self, workers=4):
        self.workers = workers

    def predict(self, X):
        X = np.asarray(X, dtype=float)
        chunks = np.array_split(X, self.workers)
        with ThreadPoolExecutor(self.workers) as pool:
            parts = list(pool.map(lambda chunk: rbf_predict(chunk, self.xt, self.a), chunks))
        return np.concatenate(parts)
