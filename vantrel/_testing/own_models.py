"""Models of a user's own making that keep what they learnt, or do their
work, where no scikit-learn model does: a kernel regression holding its
training rows and weights in plain attributes, a model holding a booster
kept in slots, kernel regressions that hand chunks of their rows to worker
threads (opened in each call, kept from the fit or from the first call, a
module's, joblib's, an event loop's), and nearest neighbours
in plain Python. The kernel models build, at each call, a matrix of its rows
by the training rows."""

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


class KeptPool(PlainRows):
    """Kernel regression that predicts in one worker thread of a pool it
    opened when fitted: the call's arrays, its output among them, are all
    made in a thread started before the call."""

    def fit(self, X, y):
        super().fit(X, y)
        self.pool = ThreadPoolExecutor(1)
        # the worker starts here, with the fit
        self.pool.submit(int).result()
        return self

    def predict(self, X):
        return self.pool.submit(rbf_predict, X, self.xt, self.a).result()


class ListNeighbours(RegressorMixin, BaseEstimator):
    """Nearest-neighbours regression in plain Python: the training rows as
    lists, and for each row predicted a list of its distances to them."""

    def __init__(self, k=5):
        self.k = k

    def fit(self, X, y):
        self.rows = np.asarray(X, dtype=float).tolist()
        self.targets = np.asarray(y, dtype=float).tolist()
        return self

    def __sklearn_is_fitted__(self):
        return hasattr(self, "rows")

    def predict(self, X):
        distances = [[sum((a - b) ** 2 for a, b in zip(row, other)) for other in self.rows]
                     for row in np.asarray(X, dtype=float).tolist()]
        return np.array([np.mean([self.targets[j] for j in sorted(range(len(d)), key=d.__getitem__)[:self.k]])
                         for d in distances])


class _Chunked(PlainRows):
    """Kernel regression handing chunks of a call's rows, one per worker, to
    threads ``_map(work, chunks)`` runs them in, joining the chunks' outputs
    in the calling thread."""

    def __init__(self, workers=4):
        self.workers = workers

    def predict(self, X):
        chunks = np.array_split(np.asarray(X, dtype=float), self.workers)
        return np.concatenate(list(self._map(lambda chunk: rbf_predict(chunk, self.xt, self.a), chunks)))


class KeptChunks(_Chunked):
    """Hands its chunks to a pool of ``workers`` threads it opened when
    fitted (their matrices made where no call started them)."""

    def fit(self, X, y):
        super().fit(X, y)
        self.pool = ThreadPoolExecutor(self.workers)
        # the workers start here, with the fit
        for _ in range(self.workers):
            self.pool.submit(int)
        return self

    def _map(self, work, chunks):
        return self.pool.map(work, chunks)


class LazyChunks(_Chunked):
    """Hands its chunks to a pool opened at its first call and kept for the
    later ones."""

    def _map(self, work, chunks):
        if getattr(self, "pool", None) is None:
            self.pool = ThreadPoolExecutor(self.workers)
        return self.pool.map(work, chunks)


_shared_pool = []


def shared_pool(workers=4):
    """A pool of the module's, opened once for every model that uses it."""
    if not _shared_pool:
        _shared_pool.append(ThreadPoolExecutor(workers))
    return _shared_pool[0]


class SharedChunks(_Chunked):
    """Hands its chunks to a module's pool."""

    def _map(self, work, chunks):
        return shared_pool(self.workers).map(work, chunks)


class JoblibChunks(_Chunked):
    """Hands its chunks to joblib's threads through a
    ``Parallel(prefer="threads")`` entered when fitted and kept entered."""

    def fit(self, X, y):
        from joblib import Parallel, delayed

        super().fit(X, y)
        self.parallel = Parallel(n_jobs=self.workers, prefer="threads")
        self.parallel.__enter__()
        self.parallel(delayed(int)() for _ in range(self.workers))
        return self

    def _map(self, work, chunks):
        from joblib import delayed

        return self.parallel(delayed(work)(chunk) for chunk in chunks)


class LingeringChunks(_Chunked):
    """Hands its chunks to threads of its own, started when fitted, each of
    which lets go of its last chunk's output only when it takes its next
    chunk: as a pool's worker set aside, on a busy machine, between handing
    its output over and dropping its own reference to it."""

    def fit(self, X, y):
        import queue
        import threading

        super().fit(X, y)
        self.inboxes = [queue.Queue() for _ in range(self.workers)]
        self.outbox = queue.Queue()
        for inbox in self.inboxes:
            threading.Thread(target=self._serve, args=(inbox, self.outbox), daemon=True).start()
        return self

    @staticmethod
    def _serve(inbox, outbox):
        last = None
        while True:
            item = inbox.get()
            last = None
            if item is None:
                return
            position, work, chunk = item
            last = work(chunk)
            outbox.put((position, last))

    def _map(self, work, chunks):
        for position, (inbox, chunk) in enumerate(zip(self.inboxes, chunks)):
            inbox.put((position, work, chunk))
        parts = dict(self.outbox.get() for _ in chunks)
        return [parts[position] for position in range(len(chunks))]


class LoopChunks(_Chunked):
    """Runs its chunks in the default executor of an event loop it keeps,
    opened when fitted."""

    def fit(self, X, y):
        import asyncio

        super().fit(X, y)
        self.loop = asyncio.new_event_loop()
        self.loop.set_default_executor(ThreadPoolExecutor(self.workers))
        return self

    def _map(self, work, chunks):
        import asyncio

        async def run_all():
            return await asyncio.gather(*[self.loop.run_in_executor(None, work, chunk) for chunk in chunks])

        return self.loop.run_until_complete(run_all())


class ProfiledPool(PooledRows):
    """As :class:`PooledRows`, but each call first sets threading's profile
    hook to one of its own (a model timing its workers), which the threads
    its pool starts then run."""

    def predict(self, X):
        import threading

        threading.setprofile(_profile_nothing)
        return super().predict(X)


def _profile_nothing(frame, event, arg):
    return None
