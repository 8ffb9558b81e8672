"""Explanations of registered models: effects, importance, local explanations.

Every number comes from a fitted engine or library: partial dependence as
:class:`vantrel.explainer.meaneffect.Meaneffect` computes it (the averaged
prediction at each grid point, :func:`partial_dependence`, a categorical
feature's grid being its levels, at most the ``EFFECT_LEVELS`` most
frequent), averaged for one feature over a seeded sample of at most about
``FEATURE_SAMPLE`` rows of the data set (fewer, down to ``EFFECT_SAMPLE``,
for a model whose calls cost by the row) and for a pair over one of at most
about ``EFFECT_SAMPLE`` (all its rows, the data set's own array, when it has
no more), accumulated local effects from
:class:`vantrel.explainer.ale.ALE` over all rows of the data set's own
feature array, permutation importance from scikit-learn
(:func:`permutation_importance`), and the local explanations from the
``shap`` and ``lime`` packages.
"""

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin, is_classifier, is_regressor
from sklearn.utils.metaestimators import available_if

from vantrel._charts import chart, chart_text, chart_texts
from vantrel._process_settings import EVERY_WARNING, quiet_warnings
from vantrel.workflow import stacking
from vantrel.workflow.stacking import most_rows_of, stacked_predictions, stacking_pays

METHODS = ("SHAP", "LIME")
# Rows of the training split that stand for "the data" in SHAP's masker; a
# larger background costs time linearly and changes the values little.
SHAP_BACKGROUND = 100
# The background rows are drawn at random from all training rows: tables often
# come sorted (by the target, by a category), and their first rows would make
# E[f(X)] the mean prediction of one corner of the data. They are drawn
# across the target, not anywhere: a hundred rows drawn anywhere from a table
# of 12% positives hold anything from 6 to 18 of them, and E[f(X)] moves with
# that count. A fixed seed keeps a model's explanations the same from one
# drawing to the next.
SHAP_BACKGROUND_SEED = 0


class ProbabilityOf:
    """The probability of one class as a regression-style ``predict``: what
    the effect explainers and SHAP read off a classifier."""

    def __init__(self, estimator, column):
        self.estimator = estimator
        self.column = column

    def predict(self, X):
        return np.asarray(self.estimator.predict_proba(X))[:, self.column]

    __call__ = predict


def class_column(estimator):
    """The class whose probability is explained: the positive class of a binary
    classifier, the first class otherwise (as scikit-learn's partial
    dependence does)."""
    classes = getattr(estimator, "classes_", None)
    return 1 if classes is not None and len(classes) == 2 else 0


# Partial dependence predicts every averaged row once per grid point, 400
# times for a pair: beyond this many rows a pair's average is taken over a
# sample.
EFFECT_SAMPLE = 1000
# One feature has at most 20 grid points (or EFFECT_LEVELS levels), predicted
# stacked into few calls: it averages all rows of a table of up to this many,
# where a sample of 1,000 rows moves a forest's curve by up to a third of its
# span, and a sample of this many rows of a larger table; fewer (never fewer
# than EFFECT_SAMPLE) for a model whose calls cost by the row, see
# feature_sample_size.
FEATURE_SAMPLE = 10_000
EFFECT_GRID = 20
EFFECT_SEED = 0

# A one-feature curve keeps all its rows (up to FEATURE_SAMPLE) while the
# model's calls of all of them cost at most this many seconds a row beyond
# their fixed part: at 10,000 rows a wait of about 4.4 seconds and the
# fixed part of its calls. On this scale (see
# benchmarks/bench_effect_rows.py and bench_kernel_curves.py, calls of all
# the rows of a table of 20 features) a linear model, an MLP or gradient
# boosting pay about 1 microsecond a row, a forest with n_jobs about 5,
# nearest neighbours a few on 6,000 rows (on a busy machine their calls
# cost mostly a fixed time instead), an SVR 110 on 6,000 rows and 160 on
# 10,000, kernel ridge regression 30 to 60 and a Gaussian process 90 to
# 120 on 6,000 rows: at three times their costs a forest and nearest
# neighbours of 6,000 rows keep all rows, and on a machine half again as
# fast the kernel models are still sampled, each the same way every time.
CHEAP_ROW_SECONDS = 20e-6
# A curve of all rows that costs at most this many seconds keeps them too,
# whatever a row costs: a short wait on the dashboard, on a table of little
# more than EFFECT_SAMPLE rows.
CHEAP_CURVE_SECONDS = 1.5
# Otherwise a curve may cost at most this multiple of the one averaged over
# EFFECT_SAMPLE rows: for a model that pays by the row that is the smaller
# sample itself, once rounded down to CURVE_ROW_STEP rows; more rows for a
# model whose calls cost mostly a fixed time.
CURVE_GROWTH = 1.25
# Row counts between EFFECT_SAMPLE and all rows are multiples of this. Of
# the costs measured at a model's first curve, only their ratio sizes a
# sample, so a machine faster or slower by the same factor for the fixed
# and the per-row part gives it the same count; where they change apart (a
# busy machine slows threaded calls more) the count may move by a step. A
# model whose rows cost about CHEAP_ROW_SECONDS keeps all rows on one
# machine and is sampled on a slower one.
CURVE_ROW_STEP = 500
# The per-row cost that sizes a curve is read from calls of all the rows a
# curve would average (up to FEATURE_SAMPLE), the calls such a curve makes:
# a kernel model's call builds a matrix of its rows by the training rows,
# and pays more a row in a call of 6,000 rows than in one of 1,000. Before
# a curve averages fewer than all rows, a second such call is timed and the
# quicker of the two read: a pause in one call, or a model's first call of
# a new row count, then cannot take rows away. (An SVR's first curve of
# 6,000 rows predicts its 1,000 rows 22 times for the curve and all rows
# twice for these: 5.7 predictions of all rows.) Calls too short to time
# take no rows away: a curve is sampled only where the quicker call of all
# its rows costs more than CHEAP_ROW_SECONDS a row beyond the fixed part
# and its curve more than CHEAP_CURVE_SECONDS, so each such call lasts more
# than 68 ms (1.5 s over the curve's 22 copies).
CONFIRM_CALLS = 2
# Copies of the averaged rows a curve predicts beyond one per grid point: the
# two copies predicted alone and again in the first stacked call (none where
# a call holds one copy, and every copy is predicted alone).
CHECK_COPIES = 2


# A categorical feature of thousands of levels (an identifier) would predict
# the averaged rows once per level, and a pair once per pair of levels: each
# feature keeps its most frequent levels.
EFFECT_LEVELS = 40
PAIR_LEVELS = EFFECT_LEVELS


def effect_sample(x, y, size=EFFECT_SAMPLE, grid=EFFECT_GRID, seed=EFFECT_SEED):
    """The rows of ``x`` that partial dependence is averaged over: ``x``
    itself when it has at most ``size`` rows; otherwise, in row order, one
    row from each of ``size`` equal runs of the rows ordered by the target
    ``y`` (drawn with the generator seeded by ``seed``), where the rows that
    give each feature the grid it has over all rows take the place of the
    drawn rows of the nearest runs.

    Drawing across the range of the target, rather than anywhere, keeps the
    level of the averaged prediction close to that over all rows; so does
    putting each grid row in place of a drawn row of about the same target
    (a feature's extremes often have extreme targets)."""
    rows = x.shape[0]
    if rows <= size:
        return x
    rng = np.random.default_rng(seed)
    drawn, by_target, bounds = spread_over(np.arange(rows), np.asarray(y), size, rng)
    levels = [np.unique(column, return_index=True) for column in x.T]
    needed = grid_ends(levels, grid)
    rank = np.empty(rows, dtype=int)
    rank[by_target] = np.arange(rows)
    replaced = nearest_free_runs(np.searchsorted(bounds, rank[needed], side="right") - 1, size)
    chosen = np.union1d(drawn[~replaced], needed)
    return x[np.union1d(chosen, missing_grid_values(x, chosen, levels, grid))]


def spread_over(positions, key, size, rng):
    """One of ``positions`` from each of ``size`` equal runs of them ordered
    by ``key`` (ties in random order), each drawn at random with ``rng``:
    the drawn positions, the positions in that order and the runs' bounds
    in it."""
    ordered = positions[np.lexsort((rng.random(positions.size), key[positions]))]
    bounds = np.arange(size + 1) * positions.size // size
    return ordered[bounds[:-1] + (rng.random(size) * np.diff(bounds)).astype(int)], ordered, bounds


def nearest_free_runs(runs, size):
    """Which of ``size`` runs give up their drawn row when rows of the
    given ``runs`` join: each joining row takes its own run or, once that
    is taken, the nearest one still free (all runs when more join)."""
    taken = np.zeros(size, dtype=bool)
    for run in np.sort(runs):
        free = np.flatnonzero(~taken)
        if free.size == 0:
            break
        taken[free[np.argmin(np.abs(free - run))]] = True
    return taken


def grid_ends(levels, grid):
    """Rows that pin each column's grid (``levels``: its distinct values and
    the first row of each): every level of a column with fewer than
    ``grid`` of them, the smallest and the largest value of the others."""
    rows = [first if values.shape[0] < grid else first[[0, -1]] for values, first in levels]
    return np.unique(np.concatenate(rows))


def missing_grid_values(x, rows, levels, grid):
    """Further rows that a column with ``grid`` or more distinct values needs
    among ``rows`` to keep its grid of ``grid`` evenly spaced points, which
    it only gets with at least that many distinct values."""
    extra = [np.zeros(0, dtype=int)]
    for column, (values, first) in zip(x.T, levels):
        if values.shape[0] < grid:
            continue
        present = np.isin(values, column[rows])
        if present.sum() < grid:
            extra.append(first[~present][: grid - int(present.sum())])
    return np.concatenate(extra)


def numeric_grid(column, grid=EFFECT_GRID):
    """The partial-dependence grid of a numeric column, as the partial
    dependence engine makes it over the whole range (percentiles 0 and 1):
    its distinct values when it has fewer than ``grid`` of them, otherwise
    ``grid`` evenly spaced points from its smallest to its largest value."""
    from scipy.stats.mstats import mquantiles

    column = np.asarray(column, dtype=float)
    values = np.unique(column)
    if values.shape[0] < grid:
        return values
    low, high = mquantiles(column, prob=(0.0, 1.0), axis=0)
    if np.allclose(low, high):
        raise ValueError("the values of the feature lie too close together to make a grid of %d "
                         "points (from %r to %r)" % (grid, low, high))
    return np.linspace(low, high, num=grid, endpoint=True)


def partial_dependence(estimator, x, columns, grids, block_cells=None, stack=None, timed=None, first=None,
                       handed_rows=None):
    """Partial dependence of ``estimator`` on the ``columns`` of ``x`` over
    the given ``grids`` (one array per column): at each point of the grids'
    product (the first column's grid varying slowest) the prediction of the
    rows of ``x`` with those columns set to the point, averaged over the rows.

    The result and its averages are those of scikit-learn's brute-force
    partial dependence on the same grid (class probabilities for a
    classifier, the positive class alone for two classes; the key "values"
    holds the grids as "grid_values" does). The rows of many grid points are
    predicted in one call (``stack`` False: one call per point; see
    :func:`vantrel.workflow.stacking.stacked_predictions`): after the copies
    of ``x`` of the first two grid points are predicted alone, a call holds
    as many copies as ``block_cells`` values hold (by default
    ``vantrel.workflow.stacking.BLOCK_CELLS``) where the model's memory by
    the row is known; any other model is called on no more rows at once
    than the larger of ``x``'s and ``handed_rows`` (the rows it was handed
    whole, where more than ``x``). Given a list ``timed``, each model call
    adds its (rows, seconds) to it. ``first``: the output of the model's
    call on the rows of the first grid point and its seconds, where that
    call is made already."""
    from sklearn.utils import Bunch
    from sklearn.utils.extmath import cartesian
    from sklearn.utils.validation import check_is_fitted

    check_is_fitted(estimator)
    binary = False
    if is_regressor(estimator):
        predict = estimator.predict
    elif is_classifier(estimator):
        predict = estimator.predict_proba
        # of two classes, the probability of the positive one (the last)
        binary = len(estimator.classes_) == 2
    else:
        raise ValueError("the estimator must be a fitted regressor or classifier, got %s"
                         % (type(estimator).__name__,))
    if timed is not None:
        predict = _timing(predict, timed)
    x = np.asarray(x, dtype=float)
    most_rows = most_rows_of(estimator, max(x.shape[0], handed_rows or 0))
    grids = [np.asarray(g) for g in grids]
    points = cartesian(grids)

    def set_point(rows, point):
        rows[:, columns] = point

    # each grid point's rows averaged on their own, as one call per point
    # averages them
    averaged = [np.average(p[:, 1] if binary else p, axis=0)
                for p in stacked_predictions(predict, x, points, set_point, block_cells, stack, first,
                                             most_rows)]
    averaged = np.array(averaged).T
    if averaged.ndim == 1:
        averaged = averaged.reshape(1, -1)
    averaged = averaged.reshape(-1, *[g.shape[0] for g in grids])
    if not np.all(np.isfinite(averaged)):
        raise ValueError("The partial dependence holds NaN or infinite values: the model's predictions "
                         "on X are not finite numbers (values too large for the model?)")
    return Bunch(grid_values=grids, values=grids, average=averaged)


def _at_first_point(rows, columns, grids):
    """A float copy of ``rows`` with the ``columns`` set to the first point
    of their ``grids``: the rows of a curve's first call."""
    at = np.array(rows, dtype=float, copy=True)
    at[:, columns] = [grid[0] for grid in grids]
    return at


def _prediction_method(estimator):
    """The method partial dependence calls: ``predict_proba`` of a
    classifier, ``predict`` otherwise."""
    return estimator.predict_proba if is_classifier(estimator) else estimator.predict


def _timing(predict, timed):
    """``predict``, adding the rows and seconds of each call to ``timed``."""
    def timed_predict(X):
        output, seconds = stacking.timed_call(predict, X)
        timed.append((len(X), seconds))
        return output

    return timed_predict


def call_costs(calls):
    """The fixed part (seconds per call) and the per-row part (seconds per
    row) of a model's calls, from ``calls``: (rows, seconds) of each call
    timed. The quickest call of the fewest rows and the quickest of each
    size of at least twice as many rows give the per-row part, the least of
    what those sizes show (a busy machine, or a model's first call of a row
    count, only ever slows a call); None when no call has twice the fewest
    rows, too close to tell the parts apart."""
    if not calls:
        return None
    fewest = min(rows for rows, _ in calls)
    small = min(seconds for rows, seconds in calls if rows == fewest)
    quickest = {}
    for rows, seconds in calls:
        if rows >= 2 * fewest:
            quickest[rows] = min(seconds, quickest.get(rows, seconds))
    if not quickest:
        return None
    per_row = max(0.0, min((seconds - small) / (rows - fewest) for rows, seconds in quickest.items()))
    return max(0.0, small - per_row * fewest), per_row


def curve_seconds(rows, width, fixed, per_row, grid=EFFECT_GRID, block_cells=None, stacked=True,
                  most_rows=None):
    """About how long a one-feature curve of ``grid`` points averaged over
    ``rows`` rows of ``width`` features takes, for a model whose calls cost
    ``fixed`` seconds plus ``per_row`` seconds a row: where its copies are
    ``stacked`` (as the model's calls of a curve allow), every grid point's
    rows and ``CHECK_COPIES`` copies more are predicted, in the calls of
    :func:`vantrel.workflow.stacking.stacked_calls` of at most ``most_rows``
    rows where given; otherwise in one call per point."""
    per_call = stacking.copies_per_call((rows, width), block_cells, most_rows)
    calls = stacking.stacked_calls(grid, per_call if stacked else 1)
    copies = grid + (CHECK_COPIES if calls < grid else 0)
    return calls * fixed + copies * rows * per_row


def feature_sample_size(rows, width, fixed, per_row, grid=EFFECT_GRID, block_cells=None, stacked=True,
                        most_rows=None):
    """How many of ``rows`` rows (of ``width`` features) a one-feature curve
    averages, for a model whose calls cost ``fixed`` seconds plus
    ``per_row`` seconds a row, its copies ``stacked`` or not, in calls of at
    most ``most_rows`` rows (:func:`curve_seconds`): all of them, up to
    ``FEATURE_SAMPLE``, where a row costs at most ``CHEAP_ROW_SECONDS``,
    where their curve costs at most ``CHEAP_CURVE_SECONDS``, or at most
    ``CURVE_GROWTH`` times the curve of ``EFFECT_SAMPLE`` rows (calls that
    cost mostly a fixed time); otherwise
    the largest multiple of ``CURVE_ROW_STEP`` rows whose curve costs at
    most ``CURVE_GROWTH`` times that of ``EFFECT_SAMPLE`` rows, never fewer
    than ``EFFECT_SAMPLE``."""
    most = min(rows, FEATURE_SAMPLE)
    if most <= EFFECT_SAMPLE:
        return most

    def cost(n):
        return curve_seconds(n, width, fixed, per_row, grid, block_cells, stacked, most_rows)

    allowed = CURVE_GROWTH * cost(EFFECT_SAMPLE)
    if per_row <= CHEAP_ROW_SECONDS or cost(most) <= max(allowed, CHEAP_CURVE_SECONDS):
        return most
    size = EFFECT_SAMPLE
    for n in range(EFFECT_SAMPLE + CURVE_ROW_STEP, most, CURVE_ROW_STEP):
        if cost(n) > allowed:
            break
        size = n
    return size


def most_frequent_levels(column, levels, keep):
    """The ``keep`` levels of the sorted ``levels`` that most rows of
    ``column`` hold, in the order of ``levels`` (ties to the smaller
    level)."""
    # counted once over the column, not once per level: a column of
    # thousands of levels is an identifier, and its table has many rows
    values, held = np.unique(column, return_counts=True)
    at = np.minimum(np.searchsorted(values, levels), values.shape[0] - 1)
    counts = np.where(values[at] == levels, held[at], 0)
    chosen = np.sort(np.argsort(-counts, kind="stable")[:keep])
    return levels[chosen]


class _Replay:
    """Stands for a fitted estimator inside scikit-learn's permutation
    importance: first noting the rows each of its calls asks about (as the
    columns that differ from ``x``), answering with placeholders; then, given
    the ``outputs`` of the real estimator on those rows in the same order,
    answering each call with them. A call it did not note is passed to the
    real estimator."""

    def __init__(self, estimator, x, outputs=None, calls=None):
        self.estimator = estimator
        self.x = x
        self.outputs = outputs
        self.calls = [] if calls is None else calls
        self._next = 0
        # a NaN differs from itself: the columns where x holds one are
        # compared again, NaN for NaN
        self._nan_columns = np.flatnonzero(np.isnan(x).any(axis=0)) if outputs is None else None
        if hasattr(estimator, "classes_"):
            self.classes_ = estimator.classes_

    def fit(self, X, y=None):
        raise TypeError("stands for the fitted estimator %s" % (type(self.estimator).__name__,))

    def _changes(self, X):
        X = np.asarray(X)
        if X.shape != self.x.shape:
            return None
        # one pass over the rows: each call of the library changes one column
        columns = np.flatnonzero((X != self.x).any(axis=0))
        if self._nan_columns.size:
            columns = np.array([c for c in columns if c not in self._nan_columns
                                or not np.array_equal(X[:, c], self.x[:, c], equal_nan=True)], dtype=int)
        return columns, X[:, columns].copy()

    def _replayed(self, method, X):
        """The noted output of this call (the calls come in the noted order),
        or None when the call is not the one noted at its place."""
        position, self._next = self._next, self._next + 1
        if position >= len(self.calls):
            return None
        noted_method, columns, values = self.calls[position]
        X = np.asarray(X)
        if noted_method != method or X.shape != self.x.shape \
                or not np.array_equal(X[:, columns], values, equal_nan=True):
            return None
        return self.outputs[position]

    def _answer(self, method, X):
        if self.outputs is not None:
            output = self._replayed(method, X)
            return getattr(self.estimator, method)(X) if output is None else output
        changes = self._changes(X)
        if changes is None:
            return getattr(self.estimator, method)(X)
        self.calls.append((method,) + changes)
        return self._placeholder(method, X.shape[0])

    def _placeholder(self, method, rows):
        classes = getattr(self.estimator, "classes_", None)
        if method == "predict":
            return np.repeat(classes[:1], rows) if classes is not None else np.zeros(rows)
        if method == "predict_proba":
            return np.full((rows, len(classes)), 1.0 / len(classes))
        return np.zeros(rows) if len(classes) == 2 else np.zeros((rows, len(classes)))

    # only the methods the estimator has: scorers choose among them
    @available_if(lambda self: hasattr(self.estimator, "predict"))
    def predict(self, X):
        return self._answer("predict", X)

    @available_if(lambda self: hasattr(self.estimator, "predict_proba"))
    def predict_proba(self, X):
        return self._answer("predict_proba", X)

    @available_if(lambda self: hasattr(self.estimator, "decision_function"))
    def decision_function(self, X):
        return self._answer("decision_function", X)


class ReplayedClassifier(ClassifierMixin, _Replay, BaseEstimator):
    """A :class:`_Replay` that scorers read as a classifier."""


class ReplayedRegressor(RegressorMixin, _Replay, BaseEstimator):
    """A :class:`_Replay` that scorers read as a regressor."""


class Replayed(_Replay, BaseEstimator):
    """A :class:`_Replay` of neither kind."""


def _replay_of(estimator):
    """The :class:`_Replay` class of the estimator's kind, so that scorers
    read its answers as they read the estimator's."""
    if is_classifier(estimator):
        return ReplayedClassifier
    return ReplayedRegressor if is_regressor(estimator) else Replayed


def permutation_importance(estimator, x, y, scoring, n_repeats=5, random_state=0, block_cells=None,
                           stack=None):
    """scikit-learn's ``permutation_importance`` of ``estimator`` on the
    rows ``x`` (a numeric array), its numbers unchanged (to the last bits
    for a model whose rounding depends on the rows a call holds).

    Where the model's memory by the row is known and a call of it costs
    mostly a fixed time (``stack`` None: as
    :func:`vantrel.workflow.stacking.stacking_pays` measures it; True or
    False decide), the permuted copies of ``x`` are predicted many at a
    time: a first run notes the rows each scoring asks for, they are
    predicted in stacked calls of as many copies as ``block_cells`` values
    hold (by default ``stacking.BLOCK_CELLS``; for any other model, told to
    stack, no more rows than ``x``'s), and a second run scores those
    predictions. Otherwise the library's function runs as it is: for a
    model off the list of known memory by the row, with no call of its own
    to time the model."""
    from sklearn.inspection import permutation_importance as library_importance

    x = np.asarray(x, dtype=float)
    most_rows = most_rows_of(estimator, x.shape[0])
    known = None
    if stack is None and most_rows is not None:
        stack = False
    elif stack is None:
        stack, known = _stacking_pays_for(estimator, x, n_repeats, block_cells)
    if not stack:
        return library_importance(estimator, x, y, scoring=scoring, n_repeats=n_repeats,
                                  random_state=random_state)
    kind = _replay_of(estimator)
    noting = kind(estimator, x)
    try:
        # in this thread alone: other threads' warnings are theirs to show
        with quiet_warnings(EVERY_WARNING):
            # the placeholders' scores are thrown away, with what they warn of
            library_importance(noting, x, y, scoring=scoring, n_repeats=n_repeats,
                               random_state=random_state)
    except Exception:
        # a scorer that cannot score placeholders scores the model's own calls
        return library_importance(estimator, x, y, scoring=scoring, n_repeats=n_repeats,
                                  random_state=random_state)
    outputs = _predict_changed(estimator, x, noting.calls, block_cells, known, most_rows)
    return library_importance(kind(estimator, x, outputs, noting.calls), x, y, scoring=scoring,
                              n_repeats=n_repeats, random_state=random_state)


# Stacked permutation importance runs the library's function twice, whose
# own work per call (shuffling a column, scoring) is of the order of a
# millisecond: a model's fixed cost per call must save more than that.
REPLAY_SECONDS = 0.002


def _stacking_pays_for(estimator, x, n_repeats, block_cells=None):
    """Whether the permuted copies of ``x`` are cheaper predicted many at a
    time: when what the two runs record (the permuted columns and every
    copy's output) takes at most half a block, so that with a block of
    stacked copies it costs no more memory than one block beyond the
    library's own run, and the model's calls, timed on the method the
    scorers of its kind mostly call, cost mostly a fixed time, of at least
    ``REPLAY_SECONDS``. Returns that and, where a call was made, its method
    and its output on ``x`` (the library's first call, which scores the
    rows as they are, asks for it)."""
    rows, width = x.shape
    outputs = len(getattr(estimator, "classes_", [0])) if is_classifier(estimator) else 1
    recorded = n_repeats * x.size + (width * n_repeats + 1) * rows * outputs
    if recorded > (stacking.BLOCK_CELLS if block_cells is None else block_cells) // 2:
        return False, None
    method = "predict_proba" if is_classifier(estimator) and hasattr(estimator, "predict_proba") \
        else "predict"
    try:
        predict = getattr(estimator, method)
        output = np.asarray(predict(x))
        return stacking_pays(predict, x, x[::-1], block_cells, REPLAY_SECONDS), (method, output)
    except Exception:
        # the library's own run says what is wrong with the model
        return False, None


def _predict_changed(estimator, x, calls, block_cells=None, known=None, most_rows=None):
    """The output of each noted call (method, changed columns, their values)
    on ``x`` with those columns changed, the copies of one method stacked.
    ``known``: a method and its output on ``x`` itself, a call made
    already."""
    def change(rows, call):
        rows[:, call[1]] = call[2]

    outputs = [None] * len(calls)
    for method in dict.fromkeys(call[0] for call in calls):
        positions = [i for i, call in enumerate(calls) if call[0] == method]
        # the rows as they are, first scored, need no call of their own
        first = None
        if known is not None and known[0] == method and len(calls[positions[0]][1]) == 0:
            first = (known[1], None)
        predicted = stacked_predictions(getattr(estimator, method), x, [calls[i] for i in positions],
                                        change, block_cells, stack=True, first=first, most_rows=most_rows)
        for i, output in zip(positions, predicted):
            outputs[i] = output
    return outputs


class ModelExplanations:
    """What :meth:`ExplanationSteps.explain_single` prepares for one model.
    ``level_names``: per categorical feature, the names of its levels in the
    order of their codes (the values its effect grids hold)."""

    def __init__(self, pipeline, meaneffect, ale, importance, level_names=None):
        self.pipeline = pipeline
        self.meaneffect = meaneffect
        self.ale = ale
        self.importance = importance
        self.level_names = {} if level_names is None else level_names
        self.shap = None
        self.lime = None
        # (preparation_id, rows) of a one-feature curve, decided by the
        # first curve asked for: the same curve every time
        self.feature_rows = None


class ExplanationSteps:
    """Steps of :class:`Experiment`: explanations of registered models."""

    def _init_steps(self):
        """Set the attributes these steps keep (called by Experiment.__init__)."""
        self.per_vi_rank = []
        self.explanations = {}
        # sample size -> (preparation_id, rows) of the partial-dependence samples
        self._effect_sample = {}

    # ---- preparing ------------------------------------------------------
    def explain_single(self, reg_model_name):
        """Prepare the explanations of the registered model ``reg_model_name``:
        fit the partial-dependence explainer on the effect sample of the data
        set's rows (:meth:`effect_rows`) and the ALE explainer on all of them,
        compute its permutation importance and set ``per_vi_rank`` to the
        feature names, least important first. (A feature's curve is averaged
        over the sample of :meth:`effect_rows` of :meth:`feature_rows` rows,
        sized and drawn when the model's first curve is asked for.)"""
        pipeline = self._explainable_pipeline(reg_model_name)
        from vantrel.explainer.ale import ALE
        from vantrel.explainer.meaneffect import Meaneffect

        estimator = pipeline.array_estimator
        names = pipeline.get_feature_names()
        x = self.data.x
        meaneffect = Meaneffect(estimator, feature_names=names, grid=EFFECT_GRID)
        meaneffect.fit(self.effect_rows())
        ale = ALE(self._prediction_of(estimator), feature_names=names)
        ale.fit(x)
        importance = self._permutation_importance(pipeline)
        self.explanations[reg_model_name] = ModelExplanations(pipeline, meaneffect, ale, importance,
                                                              self._level_names(names))
        order = np.argsort(importance[1], kind="stable")
        self.per_vi_rank = [importance[0][i] for i in order]
        return self.explanations[reg_model_name]

    def effect_rows(self, size=EFFECT_SAMPLE):
        """The rows partial dependence is averaged over: :func:`effect_sample`
        of the prepared features of at most about ``size`` rows (those of a
        pair by default; :meth:`feature_rows` for one feature), drawn once per
        preparation of the data (the same rows for as long as
        ``data.preparation_id`` is unchanged)."""
        key = self.data.preparation_id
        kept = self._effect_sample.get(size)
        if kept is None or kept[0] != key:
            kept = (key, effect_sample(self.data.x, self.data.y, size=size))
            self._effect_sample[size] = kept
        return kept[1]

    def _handed_rows(self):
        """The most rows the experiment hands a model whole: its data set's
        (the explainer of accumulated local effects predicts them all at
        once; the training rows are among them)."""
        return self.data.x.shape[0]

    def _explainable_pipeline(self, reg_model_name):
        pipeline = self.get_pipeline(reg_model_name)
        estimator = pipeline.estimator
        if is_classifier(estimator) and not hasattr(estimator, "predict_proba"):
            raise TypeError(
                "model %r is a classifier without predict_proba (%s); its explanations need "
                "class probabilities" % (reg_model_name, type(estimator).__name__))
        return pipeline

    def _prepared(self, reg_model_name):
        """The model's prepared explanations, prepared again when the name now
        stands for another pipeline."""
        pipeline = self._explainable_pipeline(reg_model_name)
        entry = self.explanations.get(reg_model_name)
        if entry is None or entry.pipeline is not pipeline:
            entry = self.explain_single(reg_model_name)
        return entry

    @staticmethod
    def _prediction_of(estimator):
        if is_classifier(estimator):
            return ProbabilityOf(estimator, class_column(estimator))
        return estimator

    def _permutation_importance(self, pipeline):
        data = self.data
        scorer = next(iter(data.scoring.values()))
        test_x, test_y = pipeline.test_data(data)
        result = permutation_importance(
            pipeline.array_estimator, test_x, test_y,
            scoring=scorer, n_repeats=5, random_state=0)
        names = pipeline.get_feature_names()
        order = np.argsort(-result.importances_mean, kind="stable")
        return [[names[i] for i in order], result.importances_mean[order]]

    def _feature(self, entry, name, argument):
        names = entry.pipeline.get_feature_names()
        if name not in names:
            raise ValueError("%s %r is not a feature of model %r; its features are %s"
                             % (argument, name, entry.pipeline.name, names))
        return name

    def _pair(self, entry, feature0, feature1):
        self._feature(entry, feature0, "feature0")
        if feature1 is not None:
            self._feature(entry, feature1, "feature1")
            if feature1 == feature0:
                raise ValueError("feature0 and feature1 must be two different features, got %r twice"
                                 % (feature0,))

    # ---- global explanations ----------------------------------------------
    def meaneffect_explain(self, reg_model_name, feature0, feature1=None):
        """Partial dependence of the model on ``feature0``, averaged over
        :meth:`effect_rows` of :meth:`feature_rows` rows, or on the pair
        (``feature0``, ``feature1``), averaged over those of the fitted
        explainer: what ``Meaneffect.explain`` returns, with the grid of a
        categorical feature made of its levels, at most the
        ``EFFECT_LEVELS`` most frequent (which is printed when levels are
        left out), and the keys "averaged_rows" (the rows averaged) and
        "data_rows" (the data set's rows); a curve averaged over a sample
        of the rows says so in a printed line."""
        entry = self._prepared(reg_model_name)
        self._pair(entry, feature0, feature1)
        names = list(entry.pipeline.get_feature_names())
        features = [feature0] if feature1 is None else [feature0, feature1]
        columns = [names.index(name) for name in features]
        decided = None
        if feature1 is not None:
            sample = entry.meaneffect.X
        else:
            decided = self._decided_feature_rows(entry)
            sample = self.effect_rows(EFFECT_SAMPLE if decided is None else decided)
        grids = self._effect_grids(features, columns, sample, feature1 is None)
        estimator = entry.meaneffect.estimator
        if feature1 is None and decided is None and sample.shape[0] < self.data.x.shape[0]:
            result, sample = self._first_curve(entry, estimator, sample, columns, grids)
        else:
            result = partial_dependence(estimator, sample, columns, grids, handed_rows=self._handed_rows())
        rows = self.data.x.shape[0]
        result["averaged_rows"], result["data_rows"] = sample.shape[0], rows
        if sample.shape[0] < rows:
            print("The partial dependence of %s is averaged over %s of %s rows."
                  % (" and ".join(repr(name) for name in features), format(sample.shape[0], ","),
                     format(rows, ",")))
        return result

    def feature_rows(self, reg_model_name):
        """How many rows a one-feature curve of the model is averaged over
        (about: :func:`effect_sample` may add a few that a grid needs), or
        None before its first curve decides it. All rows up to
        ``FEATURE_SAMPLE`` where a curve of them is cheap; fewer, never
        fewer than ``EFFECT_SAMPLE``, for a model whose calls cost by the
        row, as :func:`feature_sample_size` sizes them at the model's first
        curve: from its call of the first grid point over all the rows (all
        of them at once where that call is cheap), and otherwise from the
        calls of that curve averaged over the ``EFFECT_SAMPLE`` rows and a
        second call of all the rows before they are fewer: the count follows
        the machine's speed at that curve. Kept
        with the model's explanations for as long as the data's preparation
        is unchanged, so that the same model gives the same curve."""
        return self._decided_feature_rows(self._prepared(reg_model_name))

    def _decided_feature_rows(self, entry):
        rows = self.data.x.shape[0]
        if min(rows, FEATURE_SAMPLE) <= EFFECT_SAMPLE:
            return min(rows, FEATURE_SAMPLE)
        # (an entry pickled before it kept the count has none)
        kept = getattr(entry, "feature_rows", None)
        if kept is None or kept[0] != self.data.preparation_id:
            return None
        return kept[1]

    def _first_curve(self, entry, estimator, sample, columns, grids):
        """The model's first one-feature curve, which sizes its curves, and
        the rows it averages. A call of all the rows a curve would average
        (up to ``FEATURE_SAMPLE``) at the first grid point is timed: where it
        costs at most ``CHEAP_ROW_SECONDS`` a row, its fixed part and all,
        the curve averages them, that call's output its first point's, as it
        does where a call of ``sample`` (the ``EFFECT_SAMPLE`` rows) shows
        that the rows cost at most that beyond a fixed part of the calls
        (:meth:`_rows_cheap_beyond_fixed`); otherwise the curve over
        ``sample`` times the model's calls and :meth:`_decide_feature_rows`
        sizes the curves."""
        predict = _prediction_method(estimator)
        most = min(self.data.x.shape[0], FEATURE_SAMPLE)
        full = self.effect_rows(most)
        output, seconds = stacking.timed_call(predict, _at_first_point(full, columns, grids))
        keep, sample_call = True, None
        if seconds > CHEAP_ROW_SECONDS * most:
            keep, sample_call = self._rows_cheap_beyond_fixed(predict, sample, columns, grids, most, seconds)
        if keep:
            entry.feature_rows = (self.data.preparation_id, most)
        else:
            timed = [(sample.shape[0], sample_call[1])]
            result = partial_dependence(estimator, sample, columns, grids, timed=timed, first=sample_call,
                                        handed_rows=self._handed_rows())
            if self._decide_feature_rows(entry, sample, timed, seconds) == EFFECT_SAMPLE:
                return result, sample
            if entry.feature_rows[1] < most:
                sample = self.effect_rows(entry.feature_rows[1])
                return partial_dependence(estimator, sample, columns, grids,
                                          handed_rows=self._handed_rows()), sample
        result = partial_dependence(estimator, full, columns, grids, first=(output, seconds),
                                    handed_rows=self._handed_rows())
        return result, full

    def _rows_cheap_beyond_fixed(self, predict, sample, columns, grids, rows, seconds):
        """Whether the model's calls cost at most ``CHEAP_ROW_SECONDS`` a row
        beyond their fixed part, as a call of the ``sample`` rows at the first
        grid point shows beside the call of ``rows`` rows that took
        ``seconds`` (a forest with n_jobs pays mostly to start its threads):
        its curves then average all rows without a curve of the sample first.
        A pause only ever slows a call, and one in the sample's call would
        make the rows look cheap: they are kept only where a second call of
        the sample shows it too. Returns that and the sample's call (its
        output and the quicker seconds), the first point of the sample's
        curve."""
        small = _at_first_point(sample, columns, grids)
        output, quickest = stacking.timed_call(predict, small)
        cheap = False
        for k in range(CONFIRM_CALLS):
            if k:
                quickest = min(quickest, stacking.timed_call(predict, small)[1])
            per_row = (seconds - quickest) / max(1, rows - small.shape[0])
            cheap = per_row <= CHEAP_ROW_SECONDS
            if not cheap:
                break
        return cheap, (output, quickest)

    def _decide_feature_rows(self, entry, sample, timed, seconds):
        """Size the one-feature curves of the model: the fixed part of its
        calls from the ``timed`` calls of its curve over ``sample`` (and two
        calls of a tenth of the sample where those were all of one size),
        the part per row from the ``seconds`` of a call of all the rows a
        curve would average, as the curve calls the model, and from a second
        such call before the curves average fewer than all rows (the quicker
        of the two: one slow call then takes no rows away). The curves are
        costed with stacked calls where the sample's curve made them (a
        model that reads a call's rows together makes none), of as many
        rows as the model's calls may hold."""
        estimator = entry.meaneffect.estimator
        predict = _prediction_method(estimator)
        stacked = any(n > sample.shape[0] for n, _ in timed)
        timed = list(timed)
        if call_costs(timed) is None:
            part = np.array(sample[:max(1, sample.shape[0] // 10)], dtype=float)
            timed += [(part.shape[0], stacking.timed_call(predict, part)[1]) for _ in range(2)]
        rows, width = self.data.x.shape[0], sample.shape[1]
        most = min(rows, FEATURE_SAMPLE)
        full = np.asarray(self.effect_rows(most), dtype=float)
        size = most
        for k in range(CONFIRM_CALLS):
            if k:
                seconds = stacking.timed_call(predict, full)[1]
            timed.append((full.shape[0], seconds))
            costs = call_costs(timed)
            fixed = 0.0 if costs is None else costs[0]
            quickest = min(seconds for n, seconds in timed if n == full.shape[0])
            size = feature_sample_size(rows, width, fixed, max(0.0, (quickest - fixed) / full.shape[0]),
                                       stacked=stacked, most_rows=most_rows_of(estimator, self._handed_rows()))
            if size >= most:
                break
        entry.feature_rows = (self.data.preparation_id, size)
        return size

    def _effect_grids(self, features, columns, sample, single):
        """The grid of each feature: a numeric feature's from ``sample``, a
        categorical feature's levels, at most the ``EFFECT_LEVELS`` most
        frequent (printed when levels are left out)."""
        grids = []
        for name, column in zip(features, columns):
            levels = self._effect_levels(name, column)
            if levels is None:
                grids.append(numeric_grid(sample[:, column], EFFECT_GRID))
                continue
            if levels.shape[0] > EFFECT_LEVELS:
                if single:
                    print("The partial dependence of %r is shown at the %d most frequent of its %d levels."
                          % (name, EFFECT_LEVELS, levels.shape[0]))
                else:
                    print("The partial dependence of %r and %r is shown at the %d most frequent of the "
                          "%d levels of %r." % (features[0], features[1], EFFECT_LEVELS, levels.shape[0],
                                                name))
                levels = most_frequent_levels(self.data.x[:, column], levels, EFFECT_LEVELS)
            grids.append(levels)
        return grids

    def _effect_levels(self, name, column):
        """The levels of a categorical feature, as the codes its rows hold
        (all rows, so that a level the sample lacks is on the grid too);
        None for a feature prepared as numerical, whatever its type now."""
        prepared = dict(zip(self.data.feature_names, self.data.feature_types))
        if prepared.get(name) != "categorical":
            return None
        levels = np.unique(self.data.x[:, column])
        # (see _lime_categories for a data set pickled with numbers here)
        if not np.all((levels >= 0) & (levels == np.floor(levels))):
            return None
        return levels

    def ale_explain(self, reg_model_name, feature0, feature1=None):
        """Accumulated local effects of the model on ``feature0``, or on the
        pair: what ``ALE.explain`` returns (None when the pair shows no
        interaction effect); the curve of a categorical feature runs over
        every one of its levels."""
        entry = self._prepared(reg_model_name)
        self._pair(entry, feature0, feature1)
        ale = entry.ale
        if feature1 is None:
            column = list(entry.pipeline.get_feature_names()).index(feature0)
            levels = self._effect_levels(feature0, column)
            if levels is not None:
                # The grid is cut at quantiles of the feature, k / grid for
                # k = 0 .. grid: steps no wider than the rarest level's share
                # of the rows put every level on it.
                counts = np.unique(self.data.x[:, column], return_counts=True)[1]
                grid = max(ale.grid, int(np.ceil(self.data.x.shape[0] / counts.min())))
                if grid != ale.grid:
                    from vantrel.explainer.ale import ALE

                    ale = ALE(ale.estimator, feature_names=ale.feature_names, grid=grid)
                    ale.fit(entry.ale.X)
        return ale.explain(feature0, feature1)

    def permutation_vi(self, reg_model_name):
        """Permutation importance on the test rows: [feature names, mean
        importances], most important first."""
        entry = self.explanations.get(reg_model_name)
        pipeline = self.get_pipeline(reg_model_name)
        if entry is not None and entry.pipeline is pipeline:
            return [list(entry.importance[0]), entry.importance[1].copy()]
        names, values = self._permutation_importance(pipeline)
        return [names, values]

    # ---- local explanations -----------------------------------------------
    def local_explain(self, reg_model_name=None, method="SHAP", sample_index=0):
        """Draw the ``method`` ("SHAP" or "LIME") explanation of row
        ``sample_index`` of the data set into the current output."""
        if method not in METHODS:
            raise ValueError("method must be 'SHAP' or 'LIME', got %r" % (method,))
        entry = self._prepared(reg_model_name)
        rows = self.data.x.shape[0]
        if isinstance(sample_index, (bool, np.bool_)) or not isinstance(sample_index, (int, np.integer)):
            raise TypeError("sample_index must be an integer, got %r" % (sample_index,))
        if not 0 <= sample_index < rows:
            raise IndexError("sample_index %d is out of range: the data has %d rows (0 to %d)"
                             % (sample_index, rows, rows - 1))
        row = self.data.x[int(sample_index)]
        if method == "SHAP":
            self._draw_shap(entry, row)
        else:
            self._draw_lime(entry, row)

    @chart
    def _draw_shap(self, entry, row):
        import matplotlib.pyplot as plt
        import shap

        if entry.shap is None:
            estimator = entry.pipeline.array_estimator
            predict = self._prediction_of(estimator).predict
            background = self._shap_background(*entry.pipeline.train_data(self.data), predict,
                                                classifier=is_classifier(estimator))
            entry.shap = shap.Explainer(
                predict, shap.maskers.Independent(background, max_samples=background.shape[0]),
                feature_names=chart_texts(entry.pipeline.get_feature_names()), seed=0)
        explanation = entry.shap(row[np.newaxis, :], silent=True)[0]
        explanation.display_data = self._shap_display_values(entry.pipeline.get_feature_names(), row)
        shap.plots.waterfall(explanation, show=False)
        plt.show()

    def _shap_display_values(self, names, row):
        """The values the waterfall writes beside each feature of ``row``: a
        categorical feature's level by its name, as LIME's chart and the
        effect charts name it, and every other feature's number as it is."""
        levels = self._level_names(names)
        shown = np.empty(len(names), dtype=object)
        for j, name in enumerate(names):
            value = float(row[j])
            shown[j] = chart_text(levels[name][int(value)]) if name in levels else value
        return shown

    @chart
    def _draw_lime(self, entry, row):
        import matplotlib.pyplot as plt
        from lime.lime_tabular import LimeTabularExplainer

        estimator = entry.pipeline.array_estimator
        # the explainer's names only label the chart
        names = chart_texts(entry.pipeline.get_feature_names())
        classifier = is_classifier(estimator)
        if entry.lime is None:
            positions, levels = self._lime_categories(entry.pipeline.get_feature_names())
            entry.lime = LimeTabularExplainer(
                entry.pipeline.train_data(self.data)[0], feature_names=names,
                categorical_features=positions, categorical_names=levels,
                mode="classification" if classifier else "regression",
                discretize_continuous=True, random_state=0)
        kwargs = {"num_features": min(10, len(names))}
        if classifier:
            label = class_column(estimator)
            explanation = entry.lime.explain_instance(row, estimator.predict_proba,
                                                      labels=(label,), **kwargs)
            explanation.as_pyplot_figure(label=label)
        else:
            explanation = entry.lime.explain_instance(row, estimator.predict, **kwargs)
            explanation.as_pyplot_figure()
        plt.show()

    def _lime_categories(self, names):
        """The positions of the categorical features among ``names`` and, per
        position, the chart texts of its levels in the order of its codes:
        LIME then reads a feature as one level ("species=Gentoo"), not as a
        number ("species <= 0.00")."""
        labels = self._level_names(names)
        positions = [j for j, name in enumerate(names) if name in labels]
        return positions, {j: chart_texts(labels[names[j]]) for j in positions}

    def _level_names(self, names):
        """Per categorical feature among ``names``, the names of its levels in
        the order of their codes, as the interpretation steps name the same
        codes (the missing values' level included)."""
        labels = self._category_labels(names)
        x = self.data.x
        out = {}
        for j, name in enumerate(names):
            # A data set pickled before it kept the types of its preparation
            # gives the types of now: a feature typed categorical after that
            # preparation holds its prepared numbers, no codes of its levels.
            if name in labels and self._is_code_column(x[:, j], len(labels[name])):
                out[name] = labels[name]
        return out

    @staticmethod
    def _shap_background(train, target, predict, classifier):
        """SHAP's background: ``SHAP_BACKGROUND`` training rows (all of them
        when there are fewer), in row order, drawn across the ``target``
        with the generator seeded by ``SHAP_BACKGROUND_SEED``. For a
        classifier each class has rows in proportion to its rows, and every
        class at least one; within a class they are spread over the order of
        the explained output ``predict`` (a class's rows differ in nothing
        else the draw could follow). For a regressor they are spread over the
        target's order."""
        n = train.shape[0]
        if n <= SHAP_BACKGROUND:
            return train
        rng = np.random.default_rng(SHAP_BACKGROUND_SEED)
        target = np.asarray(target).ravel()
        if not classifier:
            return train[np.sort(spread_over(np.arange(n), target, SHAP_BACKGROUND, rng)[0])]
        output = np.asarray(predict(train), dtype=float).ravel()
        _, codes, counts = np.unique(target, return_inverse=True, return_counts=True)
        quota = ExplanationSteps._class_quota(counts, SHAP_BACKGROUND)
        rows = [spread_over(np.flatnonzero(codes == k), output, q, rng)[0]
                for k, q in enumerate(quota) if q > 0]
        return train[np.sort(np.concatenate(rows))]

    @staticmethod
    def _class_quota(counts, size):
        """How many of ``size`` rows each class of ``counts`` rows gets: in
        proportion (largest remainders first), and at least one while a
        larger class can give one up."""
        share = size * counts / counts.sum()
        quota = np.floor(share).astype(int)
        quota[np.argsort(-(share - quota), kind="stable")[:size - quota.sum()]] += 1
        for k in np.flatnonzero(quota == 0):
            largest = int(np.argmax(quota))
            if quota[largest] <= 1:
                break
            quota[largest] -= 1
            quota[k] = 1
        return quota

    @staticmethod
    def _is_code_column(values, n_levels):
        """Whether every value is a level code: a whole number from 0 to
        ``n_levels - 1``."""
        return bool(np.all((values >= 0) & (values < n_levels) & (values == np.floor(values))))

    # ---- the dashboard ----------------------------------------------------
    def model_explain(self, reg_model_name):
        """Display the explanation dashboard of the registered model."""
        from IPython.display import display

        from vantrel.dashboard.reasonboard import Reasonboard

        self.get_pipeline(reg_model_name)
        board = Reasonboard(self, reg_model_name, list(self.data.feature_names), self.platform)
        display(board.explain_all_panel())
