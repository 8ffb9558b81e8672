"""Counted calls of library models, estimators of a user's own that count
the model calls made of them, for the tests that bound how often an
analysis predicts, and the clocks and paced models of the tests that feed a
model's timings."""

import threading

import numpy as np
from sklearn.linear_model import Ridge


class NotedRows:
    """The calls noted in ``rows`` (the rows of each): how many, and the
    rows of the largest."""

    @property
    def calls(self):
        return len(self.rows)

    @property
    def largest(self):
        return max(self.rows, default=0)


class CountedCalls(NotedRows):
    """Counts the calls made of a class's predicting methods from outside
    (a forest classifier's ``predict`` calls its ``predict_proba``, which
    is not counted again), in every thread, with the rows of each
    (``rows``), while the block it opens runs. The methods are set on the
    class itself, so that its instances stay what they are: a subclass of a
    library's model that defines ``predict`` is a model of its own, which
    the analyses treat as they treat a user's.

        with CountedCalls(RandomForestRegressor) as counted:
            ...
        counted.calls, counted.largest
    """

    METHODS = ("predict", "predict_proba", "decision_function")

    def __init__(self, cls, methods=METHODS):
        self.cls = cls
        self.methods = [name for name in methods if hasattr(cls, name)]
        self.rows = []
        self._inside = threading.local()
        self._own = {}

    def _wrapped(self, method):
        counter = self

        def counted(model, X, *args, **kwargs):
            if getattr(counter._inside, "depth", 0):
                return method(model, X, *args, **kwargs)
            counter.rows.append(len(X))
            counter._inside.depth = 1
            try:
                return method(model, X, *args, **kwargs)
            finally:
                counter._inside.depth = 0

        counted.__name__ = method.__name__
        return counted

    def __enter__(self):
        for name in self.methods:
            self._own[name] = self.cls.__dict__.get(name)
            setattr(self.cls, name, self._wrapped(getattr(self.cls, name)))
        return self

    def __exit__(self, *exc):
        for name in self.methods:
            if self._own[name] is None:
                delattr(self.cls, name)
            else:
                setattr(self.cls, name, self._own[name])
        return False


class PacedCalls(CountedCalls):
    """:class:`CountedCalls` whose every counted call also takes, on the
    :class:`FedClock` that times it (``vantrel.workflow.stacking.clock``),
    ``fixed`` seconds plus ``per_row`` seconds a row, however busy the
    machine: a library's model (a forest with n_jobs pays mostly per call)
    with the timings a test feeds it, still the library's model.

        with PacedCalls(RandomForestClassifier, fixed=0.02) as paced:
            ...
        paced.calls
    """

    def __init__(self, cls, fixed=0.0, per_row=0.0, methods=CountedCalls.METHODS):
        super().__init__(cls, methods)
        self.fixed = fixed
        self.per_row = per_row

    def _wrapped(self, method):
        counted = super()._wrapped(method)
        paced = self

        def paid(model, X, *args, **kwargs):
            from vantrel.workflow import stacking

            # a call from outside: one made inside it is paid for already
            if not getattr(paced._inside, "depth", 0):
                stacking.clock.now += paced.fixed + paced.per_row * len(X)
            return counted(model, X, *args, **kwargs)

        paid.__name__ = method.__name__
        return paid


class Calls(NotedRows):
    """A model of a user's own making: notes the rows of each call of its
    ``predict`` (``rows``; a list's append is whole in any thread). Mix it
    in before a scikit-learn estimator class: the class then has a
    ``predict`` of its own, and the analyses treat it as a user's model."""

    def predict(self, X):
        self.__dict__.setdefault("rows", []).append(len(X))
        return super().predict(X)


class FedClock:
    """Seconds that pass only where a test says: a :class:`PacedRidge`'s
    calls move ``now`` on. Set as ``vantrel.workflow.stacking.clock``."""

    def __init__(self):
        self.now = 0.0

    def __call__(self):
        return self.now


class TickingClock:
    """A clock that moves on ``tick`` seconds each time it is read: every
    timed model call lasts ``tick``, whatever its rows, as a model whose
    calls cost a fixed time."""

    def __init__(self, tick=0.5):
        self.tick = tick
        self.now = 0.0

    def __call__(self):
        self.now += self.tick
        return self.now


class PacedRidge(Ridge):
    """A Ridge whose calls take, on the :class:`FedClock` that times
    them (``vantrel.workflow.stacking.clock``), ``fixed`` seconds plus
    ``per_row`` seconds a row, and ``growth`` seconds a row more for
    each row of the call (a kernel model's call builds a matrix of its
    rows by the training rows: the larger the call, the more a row
    costs); ``first`` seconds more on its first call of each row count,
    ``pause`` seconds more on its first call of at least
    ``pause_rows`` rows (first since :meth:`fit` or :meth:`rearm`), and
    ``slow`` seconds more on every call of ``slow_rows`` (low, high)
    rows; ``matrix``: each call builds a matrix of its rows by that many
    columns, as a kernel model's builds one of its rows by the training
    rows. ``calls`` lists the rows of each call."""

    def __init__(self, fixed=0.0, per_row=0.0, growth=0.0, first=0.0, pause=0.0, pause_rows=0,
                 slow=0.0, slow_rows=(0, 0), matrix=0):
        super().__init__()
        self.matrix = matrix
        self.fixed = fixed
        self.per_row = per_row
        self.growth = growth
        self.first = first
        self.pause = pause
        self.pause_rows = pause_rows
        self.slow = slow
        self.slow_rows = slow_rows

    def fit(self, X, y):
        self.rearm()
        return super().fit(X, y)

    def rearm(self):
        self.seen_ = set()
        self.paused_ = False
        self.calls = []

    def predict(self, X):
        from vantrel.workflow import stacking

        rows = len(X)
        self.calls.append(rows)
        seconds = self.fixed + (self.per_row + self.growth * rows) * rows
        if rows not in self.seen_:
            self.seen_.add(rows)
            seconds += self.first
        if self.pause and not self.paused_ and rows >= self.pause_rows:
            self.paused_ = True
            seconds += self.pause
        if self.slow_rows[0] <= rows <= self.slow_rows[1]:
            seconds += self.slow
        stacking.clock.now += seconds
        if self.matrix:
            np.ones((rows, self.matrix)).sum()
        return super().predict(X)
