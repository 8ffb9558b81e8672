"""GAMI-Net: an additive model of per-feature main effects and a few
selected pairwise interactions.

Each main effect is a ReLU subnet of one input whose units break at the
feature's quantiles, so the effect is piecewise linear between those knots
(a categorical feature gets one value per category). Each interaction is a
two-input subnet whose units lie on a grid of knots over the two features
(bilinear between the knots). Only the output weights of the subnets are
learned, which makes every training stage a convex penalised fit:

1. main effects, all features jointly;
2. interaction screening on the residuals: the pairs whose binned cell
   means explain most of them are kept;
3. interactions fitted on the residuals of the main effects;
4. fine-tuning: main effects and interactions refitted jointly, starting
   from the fits of the two stages before.

Every stage goes over the training rows in blocks and sums what it needs
of them (the normal equations, or the loss and its gradient), so that the
memory a fit or a prediction takes beyond the data does not grow with the
number of rows. On a wide table it does not grow with the square of the
features either: the screening goes over the candidate pairs in blocks,
the penalty is kept as its blocks, one per effect, and a regression stage
of fewer rows than weights is solved in the space of the rows.

A level of a categorical feature that no training row holds has no
effect (0, for want of evidence), in its main effect and its interactions.

Monotone features are honoured exactly: the increments of their effect
between neighbouring knots are bounded to one sign, and they take part in
no interaction, so the model's output is monotone in each of them.
"""

import numbers

import numpy as np
from scipy.optimize import minimize
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.utils.multiclass import type_of_target
from sklearn.utils.validation import check_array, check_is_fitted, check_X_y

from vantrel._process_settings import native_threads

from ._checks import (check_layer_sizes, check_nonnegative_float, check_nonnegative_int,
                      check_stage_list, unfitted_on_failure)

_SCREEN_BINS = 4
# Rows per block of the basis design. Every stage goes over the rows block
# by block, so the memory a fit or a prediction needs beyond the data is
# a few blocks of the design, whatever the number of rows.
_ROW_BLOCK = 8192
# A stage's design up to this size is built once and kept while its solver
# goes over it (the iterative solvers go over it hundreds of times);
# larger designs are built afresh, block by block, on every pass.
_KEPT_DESIGN_BYTES = 32 * 2 ** 20
# Normal equations (weights by weights) up to this size are formed as they
# are, and the penalty is kept dense too. Beyond it the penalty is kept as
# its diagonal blocks only, and a penalised regression stage without bounds
# that has fewer rows than weights (a wide table) is solved in the space of
# the rows: dense, both grow with the square of the features (512 MB each
# for 400 features of 20 units).
_GRAM_BYTES = 8 * 2 ** 20
# Rows times candidate pairs of one block of the interaction screening: it
# goes over the pairs block by block and keeps only the best so far, so
# its memory does not hold all pairs (millions for a few thousand features).
_PAIR_BLOCK = 2 ** 20


def _quantile_knots(x, units):
    """At most ``units`` + 1 distinct knots at the quantiles of ``x``."""
    knots = np.unique(np.quantile(x, np.linspace(0.0, 1.0, units + 1)))
    if knots.size < 2:
        knots = np.array([knots[0], knots[0] + 1.0])
    return knots


# The bases below write into ``out`` (rows of ``x`` by basis columns) when it
# is given: a stage's design is filled in place, block by block.

def _ramps(x, knots, out=None):
    """Increment basis: column k rises from 0 to 1 between knots k and k+1,
    so a weight vector is the effect's rise over each knot interval."""
    lo, hi = knots[:-1], knots[1:]
    out = np.subtract(x[:, None], lo, out=out)
    np.divide(out, hi - lo, out=out)
    return np.clip(out, 0.0, 1.0, out=out)


def _hat_position(x, knots):
    """The knot interval of each value (clipped to the outer knots) and how
    far along it the value lies, from 0 to 1."""
    x = np.clip(x, knots[0], knots[-1])
    idx = np.clip(np.searchsorted(knots, x, side="right") - 1, 0, knots.size - 2)
    return idx, (x - knots[idx]) / (knots[idx + 1] - knots[idx])


def _hats(x, knots, out=None):
    """Hat basis: column k is 1 at knot k and falls linearly to 0 at its
    neighbours (constant beyond the outer knots)."""
    idx, frac = _hat_position(x, knots)
    if out is None:
        out = np.zeros((x.size, knots.size))
    else:
        out[...] = 0.0
    rows = np.arange(x.size)
    out[rows, idx] = 1.0 - frac
    out[rows, idx + 1] += frac
    return out


def _roughness(size, smooth):
    """Penalty matrix of one axis: squared differences of neighbouring
    weights for a smooth axis, plain ridge for categories."""
    if not smooth or size < 2:
        return np.eye(size)
    diff = np.diff(np.eye(size), axis=0)
    return diff.T @ diff + 1e-3 * np.eye(size)


def _top_eigenvalue(mat, iters=50):
    v = np.ones(mat.shape[0]) / np.sqrt(mat.shape[0])
    val = 0.0
    for _ in range(iters):
        u = mat @ v
        val = float(np.linalg.norm(u))
        if val == 0.0:
            return 0.0
        v = u / val
    return val * 1.05


def _normal_solution(gram, rhs):
    """The solution of ``gram @ w = rhs``; without a penalty (``reg_lambda``
    0) a feature of one value leaves ``gram`` singular, and the shortest
    of the solutions gives that feature no effect."""
    try:
        return np.linalg.solve(gram, rhs)
    except np.linalg.LinAlgError:
        return np.linalg.lstsq(gram, rhs, rcond=None)[0]


def _box_quadratic(gram, rhs, lo, hi, max_iter, start=None):
    """Minimise w'Gw/2 - rhs'w within the bounds lo <= w <= hi by accelerated
    projected gradient, started from ``start`` (or the projected unbounded
    solution)."""
    w = np.clip(_normal_solution(gram, rhs) if start is None else start, lo, hi)
    step = 1.0 / max(_top_eigenvalue(gram), 1e-12)
    z, w_prev, t = w.copy(), w, 1.0
    for _ in range(max_iter):
        w_new = np.clip(z - step * (gram @ z - rhs), lo, hi)
        if np.max(np.abs(w_new - w_prev)) < 1e-10:
            return w_new
        t_new = 0.5 * (1.0 + np.sqrt(1.0 + 4.0 * t * t))
        z = w_new + ((t - 1.0) / t_new) * (w_new - w_prev)
        w_prev, t = w_new, t_new
    return w_prev


def _block_diag(blocks):
    size = sum(b.shape[0] for b in blocks)
    out = np.zeros((size, size))
    at = 0
    for b in blocks:
        out[at:at + b.shape[0], at:at + b.shape[0]] = b
        at += b.shape[0]
    return out


class _Penalty:
    """A block-diagonal penalty matrix, one block per effect, kept as its
    blocks (and also dense while that is small)."""

    def __init__(self, blocks):
        self.blocks = list(blocks)
        self.offsets = np.cumsum([0] + [b.shape[0] for b in self.blocks])
        self.size = int(self.offsets[-1])
        self._dense = _block_diag(self.blocks) if self.size ** 2 * 8 <= _GRAM_BYTES else None

    def __add__(self, other):
        return _Penalty(self.blocks + other.blocks)

    def __matmul__(self, w):
        if self._dense is not None:
            return self._dense @ w
        return np.concatenate([b @ w[self.offsets[t]:self.offsets[t + 1]] for t, b in enumerate(self.blocks)]
                              + [np.zeros(0)])

    def add_to(self, gram, lam):
        """``gram[:size, :size] += lam * penalty``, in place."""
        if self._dense is not None:
            gram[:self.size, :self.size] += lam * self._dense
            return
        for t, b in enumerate(self.blocks):
            at = slice(self.offsets[t], self.offsets[t + 1])
            gram[at, at] += lam * b


def _indicators(x, levels, out=None):
    if out is None:
        return (x[:, None] == levels[None, :]).astype(float)
    return np.equal(x[:, None], levels[None, :], out=out)


def _row_blocks(n):
    block = int(_ROW_BLOCK)
    return [slice(start, min(start + block, n)) for start in range(0, n, block)]


class _Design:
    """The basis design of some effects (``terms``) over the rows of ``X``,
    with a last column of ones for the intercept, produced one block of
    rows at a time."""

    def __init__(self, model, X, terms):
        self.model, self.X, self.terms = model, X, terms
        self.offsets = np.cumsum([0] + [model._term_width(t) for t in terms])
        self.width = int(self.offsets[-1]) + 1
        self.n = X.shape[0]
        # built on the first pass that needs it: a stage solved in the
        # space of the rows never goes over its design
        self._keep = self.n * self.width * 8 <= _KEPT_DESIGN_BYTES
        self._kept_blocks = None
        self._intervals = {}

    @property
    def _kept(self):
        if self._keep and self._kept_blocks is None:
            self._kept_blocks = [(rows, self._block(self.X[rows], np.empty((rows.stop - rows.start, self.width))))
                                 for rows in _row_blocks(self.n)]
        return self._kept_blocks

    def _build(self):
        # one buffer for every block: a fresh array of this size per block
        # and pass costs more than filling it
        blocks = _row_blocks(self.n)
        buffer = np.empty((blocks[0].stop - blocks[0].start, self.width)) if blocks else None
        for rows in blocks:
            yield rows, self._block(self.X[rows], buffer[: rows.stop - rows.start])

    def _block(self, xb, out):
        for t, term in enumerate(self.terms):
            self.model._term_basis(term, xb, out[:, self.offsets[t]:self.offsets[t + 1]])
        out[:, -1] = 1.0
        return out

    def __iter__(self):
        return iter(self._kept) if self._kept is not None else self._build()

    def output(self, w):
        """``design @ w`` over all rows."""
        out = np.empty(self.n)
        for rows, block in self._kept_blocks or self._build():
            out[rows] = block @ w
        return out

    def loss_and_gradient(self, w, block_loss):
        """The sum over the blocks of rows of ``block_loss(rows, eta)``, which
        gives a block's loss and its derivative by ``eta``, the block's
        ``design @ w``; returns that loss and its gradient by ``w``."""
        loss, grad = 0.0, np.zeros(self.width)
        if self._kept is not None:
            for rows, block in self._kept:
                part, deriv = block_loss(rows, block @ w)
                loss += part
                grad += block.T @ deriv
            return loss, grad
        # Building the dense blocks on every pass would cost several times
        # the products themselves: a row has only a few nonzero hat-basis
        # entries per term, and a ramp basis is a running sum of hats.
        for rows in _row_blocks(self.n):
            entries = self._hat_entries(rows)
            eta = np.full(rows.stop - rows.start, w[-1])
            for t, term_entries in enumerate(entries):
                v = self._hat_weights(t, w[self.offsets[t]:self.offsets[t + 1]])
                for col, val in term_entries:
                    eta += v[col] if val is None else v[col] * val
            part, deriv = block_loss(rows, eta)
            loss += part
            grad[-1] += deriv.sum()
            for t, term_entries in enumerate(entries):
                size = self.offsets[t + 1] - self.offsets[t] + self._is_ramp(t)
                g = np.zeros(size)
                for col, val in term_entries:
                    g += np.bincount(col, weights=deriv if val is None else deriv * val, minlength=size)
                grad[self.offsets[t]:self.offsets[t + 1]] += np.cumsum(g[::-1])[::-1][1:] if self._is_ramp(t) else g
        return loss, grad

    def _is_ramp(self, t):
        term = self.terms[t]
        return term[0] == "main" and self.model.feature_types_[term[1]] == "continuous"

    def _hat_weights(self, t, w):
        """Weights of term ``t`` on its hat basis: ramp k is the sum of the
        hats of the knots above k."""
        return np.concatenate([[0.0], np.cumsum(w)]) if self._is_ramp(t) else w

    def _interval(self, j, grid):
        """Of every row, the category of feature ``j``, or its knot interval
        on the main-effect (``grid`` "main") or the interaction grid, in the
        smallest integer type that holds them (a byte a row, as a rule).
        The solvers' passes share them: finding the intervals costs about
        as much as all the rest of a pass."""
        if (j, grid) not in self._intervals:
            model = self.model
            categorical = model.feature_types_[j] == "categorical"
            levels = model.categories_[j] if categorical else (model.knots_ if grid == "main"
                                                                else model.inter_grid_)[j]
            out = np.empty(self.n, dtype=np.min_scalar_type(levels.size))
            for rows in _row_blocks(self.n):
                x = self.X[rows, j]
                out[rows] = np.searchsorted(levels, x) if categorical else _hat_position(x, levels)[0]
            self._intervals[j, grid] = out
        return self._intervals[j, grid]

    def _hat_entries(self, rows):
        """Per term, the nonzero entries of each row of its hat basis as
        (column, value) pairs of arrays, value None for ones."""
        model, axes = self.model, {}

        def axis(j, grid):
            if (j, grid) not in axes:
                idx = self._interval(j, grid)[rows].astype(np.intp)
                if model.feature_types_[j] == "categorical":
                    axes[j, grid] = [(idx, None)]
                else:
                    knots = (model.knots_ if grid == "main" else model.inter_grid_)[j]
                    x = np.clip(self.X[rows, j], knots[0], knots[-1])
                    frac = (x - knots[idx]) / (knots[idx + 1] - knots[idx])
                    axes[j, grid] = [(idx, 1.0 - frac), (idx + 1, frac)]
            return axes[j, grid]

        out = []
        for t in self.terms:
            if t[0] == "main":
                out.append(axis(t[1], "main"))
                continue
            kb = model._axis_size(t[2])
            out.append([(ca * kb + cb, vb if va is None else va if vb is None else va * vb)
                        for ca, va in axis(t[1], "pair") for cb, vb in axis(t[2], "pair")])
        return out


class _GAMINet(BaseEstimator):
    """Shared life cycle of the GAMI-Net regressor and classifier.

    Parameters
    ----------
    interact_num : int
        Number of pairwise interactions kept by the screening.
    subnet_size_main_effect : sequence of int
        Layer widths of a main-effect subnet; the widest layer gives the
        number of ReLU units, that is the number of linear pieces of a
        continuous main effect.
    subnet_size_interaction : sequence of int
        Layer widths of an interaction subnet; its units are laid on a square
        grid of knots over the two features (the widest layer, rounded up to
        a square, gives the grid).
    max_epochs : sequence of three int
        Iteration limits of the three stages (main effects, interactions,
        fine-tuning) for the iterative solvers: the logistic loss of the
        classifier, and the regressor's fits with monotone features. A
        regression stage without bounds is solved exactly and needs no
        limit.
    learning_rates : sequence of three float
        Checked and kept, but not used: each stage is solved by a convex
        solver that needs no step size.
    batch_size : int
        Checked and kept, but not used: each stage fits on all training rows
        at once.
    mono_increasing_list, mono_decreasing_list : sequence
        Features (names from ``feature_names`` or column positions) whose
        effect must not decrease, or not increase. Categorical features
        cannot be monotone; a feature cannot be in both lists.
    categorical_features : sequence
        Features (names or column positions) taken as categories.
    feature_names : sequence of str, optional
        Names of the columns; "x0", "x1", ... when not given.
    reg_lambda : float
        Ridge penalty on every subnet output weight, added to the summed
        loss over the training rows (targets of regressors are standardised
        first, so it does not depend on their scale).
    random_state : int
        Kept for a uniform interface; every stage is deterministic.

    A fit that raises leaves the estimator unfitted, also when it was
    fitted before.
    """

    def __init__(self, interact_num=10, subnet_size_main_effect=(20,), subnet_size_interaction=(20, 20),
                 max_epochs=(1000, 1000, 1000), learning_rates=(1e-3, 1e-3, 1e-4), batch_size=1000,
                 mono_increasing_list=(), mono_decreasing_list=(), categorical_features=(),
                 feature_names=None, reg_lambda=10.0, random_state=0):
        self.interact_num = interact_num
        self.subnet_size_main_effect = subnet_size_main_effect
        self.subnet_size_interaction = subnet_size_interaction
        self.max_epochs = max_epochs
        self.learning_rates = learning_rates
        self.batch_size = batch_size
        self.mono_increasing_list = mono_increasing_list
        self.mono_decreasing_list = mono_decreasing_list
        self.categorical_features = categorical_features
        self.feature_names = feature_names
        self.reg_lambda = reg_lambda
        self.random_state = random_state

    # ---- settings ------------------------------------------------------
    def _feature_positions(self, items, name, names):
        out = []
        unknown = []
        for item in list(items or ()):
            if isinstance(item, numbers.Integral) and not isinstance(item, bool):
                if not -len(names) <= item < len(names):
                    unknown.append(item)
                else:
                    out.append(int(item) % len(names))
            elif item in names:
                out.append(names.index(item))
            else:
                unknown.append(item)
        if unknown:
            raise ValueError("%s names unknown features: %s; the features are %s" % (name, unknown, names))
        return out

    def _check_settings(self, n_features):
        if self.feature_names is None:
            names = ["x%d" % j for j in range(n_features)]
        else:
            names = [str(f) for f in self.feature_names]
            if len(names) != n_features:
                raise ValueError("feature_names has %d names, but X has %d columns" % (len(names), n_features))
        self.feature_names_ = names
        self.interact_num_ = check_nonnegative_int(self.interact_num, "interact_num")
        self.main_units_ = max(check_layer_sizes(self.subnet_size_main_effect, "subnet_size_main_effect"))
        inter_units = max(check_layer_sizes(self.subnet_size_interaction, "subnet_size_interaction"))
        self.inter_knots_ = max(2, int(np.ceil(np.sqrt(inter_units))))
        self.max_epochs_ = check_stage_list(self.max_epochs, "max_epochs", "int")
        check_stage_list(self.learning_rates, "learning_rates", "float")
        if isinstance(self.batch_size, bool) or not isinstance(self.batch_size, numbers.Integral) \
                or self.batch_size < 1:
            raise ValueError("batch_size must be a positive whole number, got %r" % (self.batch_size,))
        self.reg_lambda_ = check_nonnegative_float(self.reg_lambda, "reg_lambda")
        cat = set(self._feature_positions(self.categorical_features, "categorical_features", names))
        inc = self._feature_positions(self.mono_increasing_list, "mono_increasing_list", names)
        dec = self._feature_positions(self.mono_decreasing_list, "mono_decreasing_list", names)
        both = sorted(set(inc) & set(dec))
        if both:
            raise ValueError("features cannot be both increasing and decreasing: %s" % [names[j] for j in both])
        bad = sorted((set(inc) | set(dec)) & cat)
        if bad:
            raise ValueError("categorical features cannot be monotone: %s" % [names[j] for j in bad])
        self.feature_types_ = ["categorical" if j in cat else "continuous" for j in range(n_features)]
        self.monotone_ = [1 if j in inc else -1 if j in dec else 0 for j in range(n_features)]

    # ---- bases ---------------------------------------------------------
    def _main_basis(self, j, x, out=None):
        if self.feature_types_[j] == "categorical":
            return _indicators(x, self.categories_[j], out)
        return _ramps(x, self.knots_[j], out)

    def _axis_basis(self, j, x, out=None):
        if self.feature_types_[j] == "categorical":
            return _indicators(x, self.categories_[j], out)
        return _hats(x, self.inter_grid_[j], out)

    def _axis_size(self, j):
        return (self.categories_[j] if self.feature_types_[j] == "categorical" else self.inter_grid_[j]).size

    def _pair_basis(self, i, j, xi, xj, out=None):
        a, b = self._axis_basis(i, xi), self._axis_basis(j, xj)
        if out is None:
            return (a[:, :, None] * b[:, None, :]).reshape(xi.size, -1)
        width = b.shape[1]
        for c in range(a.shape[1]):
            np.multiply(a[:, c:c + 1], b, out=out[:, c * width:(c + 1) * width])
        return out

    # a term is ("main", j) or ("pair", i, j)
    def _term_basis(self, term, xb, out=None):
        if term[0] == "main":
            return self._main_basis(term[1], xb[:, term[1]], out)
        return self._pair_basis(term[1], term[2], xb[:, term[1]], xb[:, term[2]], out)

    def _main_width(self, j):
        if self.feature_types_[j] == "categorical":
            return self.categories_[j].size
        return self.knots_[j].size - 1

    def _term_width(self, term):
        if term[0] == "main":
            return self._main_width(term[1])
        return self._axis_size(term[1]) * self._axis_size(term[2])

    # ---- convex stages -------------------------------------------------
    def _solve(self, design, penalty, target, offset, bounds, max_iter, start=None):
        """Penalised fit of ``target`` by ``design @ w`` (its last weight the
        intercept) on top of ``offset`` (None for none), the iterative
        solvers started from ``start``; returns (w, intercept)."""
        n, k = design.n, design.width - 1
        lam = self.reg_lambda_ / n
        lo = np.concatenate([bounds[0], [-np.inf]])
        hi = np.concatenate([bounds[1], [np.inf]])
        bounded = not (np.all(np.isinf(lo)) and np.all(np.isinf(hi)))
        if not self._is_classifier:
            if not bounded and lam > 0 and n < k and (k + 1) ** 2 * 8 > _GRAM_BYTES:
                return self._solve_in_rows(design, penalty, target if offset is None else target - offset, lam)
            # the normal equations, summed over the blocks of rows (the
            # first block's product taken as it is: one matrix of the size
            # of the equations less)
            gram = None
            rhs = np.zeros(k + 1)
            for rows, block in design:
                if gram is None:
                    gram = block.T @ block
                else:
                    gram += block.T @ block
                rhs += block.T @ (target[rows] if offset is None else target[rows] - offset[rows])
            gram /= n
            rhs /= n
            penalty.add_to(gram, lam)
            gram[k, k] += 1e-12
            if not bounded:
                w = _normal_solution(gram, rhs)
            else:
                w = _box_quadratic(gram, rhs, lo, hi, int(max_iter), start)
            return w[:-1], float(w[-1])

        def block_loss(rows, eta):
            if offset is not None:
                eta = eta + offset[rows]
            t = target[rows]
            p = 1.0 / (1.0 + np.exp(-np.clip(eta, -500, 500)))
            return np.sum(np.logaddexp(0.0, eta) - t * eta), p - t

        def objective(w):
            loss, grad = design.loss_and_gradient(w, block_loss)
            loss /= n
            grad /= n
            pw = penalty @ w[:-1]
            loss += lam * (w[:-1] @ pw)
            grad[:-1] += 2.0 * lam * pw
            return loss, grad

        box = [(None if np.isinf(a) else a, None if np.isinf(b) else b) for a, b in zip(lo, hi)]
        w = minimize(objective, np.zeros(k + 1) if start is None else start, jac=True, method="L-BFGS-B", bounds=box,
                     options={"maxiter": int(max_iter)}).x
        return w[:-1], float(w[-1])

    def _solve_in_rows(self, design, penalty, target, lam):
        """The penalised least-squares fit of ``_solve`` (without bounds) for
        fewer rows than weights, through the equations of the rows: with
        the columns and the target centred (which takes the intercept's
        place), the weights are ``P^-1 D' a`` where ``(D P^-1 D' + n lam I) a
        = t``. ``P`` is block-diagonal, one block per effect, so the matrix
        of the rows sums one small product per effect and neither the
        weights' equations nor the penalty is ever formed whole."""
        n = design.n
        centred = target - target.mean()

        def bases():
            for t, term in enumerate(design.terms):
                basis = self._term_basis(term, design.X)
                mean = basis.mean(axis=0)
                yield t, basis - mean, mean

        rows = np.zeros((n, n))
        for t, basis, _ in bases():
            rows += basis @ np.linalg.solve(penalty.blocks[t], basis.T)
        rows[np.diag_indices(n)] += n * lam
        a = _normal_solution(rows, centred)
        w = np.empty(penalty.size)
        intercept = target.mean()
        for t, basis, mean in bases():
            part = w[penalty.offsets[t]:penalty.offsets[t + 1]]
            part[:] = np.linalg.solve(penalty.blocks[t], basis.T @ a)
            intercept -= mean @ part
        return w, float(intercept)

    def _main_penalty(self, j, size):
        return _roughness(size, self.feature_types_[j] == "continuous")

    def _pair_penalty(self, i, j, a, b):
        pa = _roughness(a, self.feature_types_[i] == "continuous")
        pb = _roughness(b, self.feature_types_[j] == "continuous")
        return np.kron(pa, np.eye(b)) + np.kron(np.eye(a), pb)

    def _main_bounds(self, sizes):
        lo, hi = [], []
        for j, size in enumerate(np.diff(sizes)):
            s = self.monotone_[j]
            lo.append(np.full(size, 0.0 if s > 0 else -np.inf))
            hi.append(np.full(size, 0.0 if s < 0 else np.inf))
        return np.concatenate(lo), np.concatenate(hi)

    def _screen_codes(self, j, x, edges):
        if self.feature_types_[j] == "categorical":
            return np.searchsorted(self.categories_[j], x)
        return np.searchsorted(edges[j], x, side="right")

    def _screen(self, X, resid):
        """Pairs ranked by how much of ``resid`` their binned cell means
        explain, the best ``interact_num_`` of them. The candidate pairs are
        scored block by block, and only the best pairs so far are kept."""
        n, p = X.shape
        edges = {j: np.unique(np.quantile(X[:, j], np.linspace(0, 1, _SCREEN_BINS + 1))[1:-1])
                 for j in range(p) if self.feature_types_[j] == "continuous"}
        sizes = np.array([self.categories_[j].size if j in self.categories_ else edges[j].size + 1
                          for j in range(p)], dtype=np.intp)
        free = np.array([j for j in range(p) if self.monotone_[j] == 0], dtype=np.intp)
        if free.size < 2:
            return []
        # a row of codes per feature: the cells of a block of pairs are read row by row
        codes = np.empty((free.size, n), dtype=np.min_scalar_type(sizes.max()))
        for rows in _row_blocks(n):
            for c, j in enumerate(free):
                codes[c, rows] = self._screen_codes(j, X[rows, j], edges)

        def explained(counts, sums, starts):
            # per segment of cells (one segment a pair); the empty cells explain nothing
            keep = counts > 0
            return np.add.reduceat(sums[keep] ** 2 / counts[keep], np.cumsum(keep)[starts] - keep[starts])

        # the marginal parts belong to the main effects, not to the pair
        marginal = np.empty(free.size)
        for c, j in enumerate(free):
            counts, sums = np.zeros(sizes[j]), np.zeros(sizes[j])
            for rows in _row_blocks(n):
                counts += np.bincount(codes[c, rows], minlength=sizes[j])
                sums += np.bincount(codes[c, rows], weights=resid[rows], minlength=sizes[j])
            marginal[c] = explained(counts, sums, np.zeros(1, dtype=np.intp))[0]

        best = []
        per_block = max(1, int(_PAIR_BLOCK) // max(1, min(n, int(_ROW_BLOCK))))
        for a in range(free.size - 1):
            i = free[a]
            for first in range(a + 1, free.size, per_block):
                partners = np.arange(first, min(first + per_block, free.size))
                width = sizes[i] * sizes[free[partners]]
                starts = np.concatenate([[0], np.cumsum(width)[:-1]])
                counts, sums = np.zeros(int(width.sum())), np.zeros(int(width.sum()))
                for rows in _row_blocks(n):
                    cells = (codes[a, rows].astype(np.intp) * sizes[free[partners]][:, None]
                             + codes[partners, rows] + starts[:, None]).ravel()
                    counts += np.bincount(cells, minlength=counts.size)
                    sums += np.bincount(cells, weights=np.tile(resid[rows], partners.size), minlength=counts.size)
                gain = explained(counts, sums, starts) - marginal[a] - marginal[partners]
                top = np.lexsort((partners, -gain))[: self.interact_num_]
                best.extend((-gain[t], int(i), int(free[partners[t]])) for t in top)
                best.sort()
                del best[self.interact_num_:]
        return [(i, j) for _, i, j in best]

    def _fit_additive(self, X, target):
        n, p = X.shape
        self.n_features_in_ = p
        self.categories_ = {j: np.unique(X[:, j]) for j in range(p) if self.feature_types_[j] == "categorical"}
        self.knots_ = {j: _quantile_knots(X[:, j], self.main_units_)
                       for j in range(p) if self.feature_types_[j] == "continuous"}
        self.inter_grid_ = {j: _quantile_knots(X[:, j], self.inter_knots_ - 1)
                            for j in range(p) if self.feature_types_[j] == "continuous"}
        main_terms = [("main", j) for j in range(p)]
        main = _Design(self, X, main_terms)
        sizes = main.offsets
        bounds = self._main_bounds(sizes)
        main_pen = _Penalty(self._main_penalty(j, sizes[j + 1] - sizes[j]) for j in range(p))
        w_main, b0 = self._solve(main, main_pen, target, None, bounds, self.max_epochs_[0])
        fitted = main.output(np.append(w_main, b0))
        del main
        if self._is_classifier:
            resid = target - 1.0 / (1.0 + np.exp(-fitted))
        else:
            resid = target - fitted
        self.interactions_ = self._screen(X, resid) if self.interact_num_ else []
        del resid
        if self.interactions_:
            pair_terms = [("pair", i, j) for i, j in self.interactions_]
            inter = _Design(self, X, pair_terms)
            isizes = inter.offsets
            inter_pen = _Penalty(self._pair_penalty(i, j, self._axis_size(i), self._axis_size(j))
                                 for i, j in self.interactions_)
            free = (np.full(isizes[-1], -np.inf), np.full(isizes[-1], np.inf))
            w_inter, b1 = self._solve(inter, inter_pen, target, fitted, free, self.max_epochs_[1])
            del inter, fitted
            both = _Design(self, X, main_terms + pair_terms)
            w, b0 = self._solve(both, main_pen + inter_pen, target, None,
                                (np.concatenate([bounds[0], free[0]]), np.concatenate([bounds[1], free[1]])),
                                self.max_epochs_[2], start=np.concatenate([w_main, w_inter, [b0 + b1]]))
            del both
            w_main, w_inter = w[: sizes[-1]], w[sizes[-1]:]
        else:
            isizes, w_inter = [0], np.zeros(0)
        self.main_weights_ = [w_main[sizes[j]:sizes[j + 1]] for j in range(p)]
        self.interaction_weights_ = [w_inter[isizes[k]:isizes[k + 1]] for k in range(len(self.interactions_))]
        # each effect is centred on the training rows; its mean moves to the intercept
        self.main_shift_ = [float(np.mean(self._main_raw(j, X[:, j]))) for j in range(p)]
        self.interaction_shift_ = [float(np.mean(self._pair_raw(k, X[:, i], X[:, j])))
                                   for k, (i, j) in enumerate(self.interactions_)]
        self.intercept_ = b0 + sum(self.main_shift_) + sum(self.interaction_shift_)
        var = np.array([effect.var() for effect in self._effects(X)])
        total = var.sum()
        share = var / total if total > 0 else np.zeros_like(var)
        self.main_effect_importances_ = share[:p]
        self.interaction_importances_ = share[p:]

    def _raw_by_blocks(self, basis, weights, *columns):
        """``basis(*columns) @ weights``, the basis built one block of rows at a time."""
        out = np.empty(columns[0].size)
        for rows in _row_blocks(out.size):
            out[rows] = basis(*(c[rows] for c in columns)) @ weights
        return out

    def _main_raw(self, j, x):
        return self._raw_by_blocks(lambda c: self._main_basis(j, c), self.main_weights_[j],
                                   np.asarray(x, dtype=float))

    def _pair_raw(self, k, xi, xj):
        i, j = self.interactions_[k]
        return self._raw_by_blocks(lambda a, b: self._pair_basis(i, j, a, b), self.interaction_weights_[k],
                                   np.asarray(xi, dtype=float), np.asarray(xj, dtype=float))

    # ---- fitted effects ------------------------------------------------
    def _unseen(self, j, x):
        """Where ``x`` holds a level of categorical feature ``j`` that no
        training row holds (nowhere for a continuous feature)."""
        if self.feature_types_[j] != "categorical":
            return np.zeros(x.size, dtype=bool)
        return ~np.isin(x, self.categories_[j])

    def main_effect(self, j, x):
        """The centred main effect of feature ``j`` at the values ``x``; 0 at
        a level that no training row holds, for which there is no
        evidence."""
        self._check_fitted()
        x = np.asarray(np.ravel(x), dtype=float)
        out = (self._main_raw(j, x) - self.main_shift_[j]) * self._scale
        out[self._unseen(j, x)] = 0.0
        return out

    def interaction_effect(self, k, xi, xj):
        """The centred ``k``-th interaction at the paired values ``xi``, ``xj``;
        0 where either holds a level that no training row holds."""
        self._check_fitted()
        i, j = self.interactions_[k]
        xi, xj = np.asarray(np.ravel(xi), dtype=float), np.asarray(np.ravel(xj), dtype=float)
        out = (self._pair_raw(k, xi, xj) - self.interaction_shift_[k]) * self._scale
        out[self._unseen(i, xi) | self._unseen(j, xj)] = 0.0
        return out

    def contributions(self, X):
        """Per-row contribution of every effect: one column per feature's
        main effect, then one per interaction, in ``interactions_`` order.
        Their row sum plus ``intercept_`` (times the target scale, plus its
        shift, for regressors) is the model's output."""
        self._check_fitted()
        X = self._check_X(X)
        out = np.empty((X.shape[0], X.shape[1] + len(self.interactions_)))
        for col, effect in enumerate(self._effects(X)):
            out[:, col] = effect
        return out

    def _effects(self, X):
        """The centred effects at the rows of ``X``, one array at a time."""
        for j in range(X.shape[1]):
            yield self.main_effect(j, X[:, j])
        for k, (i, j) in enumerate(self.interactions_):
            yield self.interaction_effect(k, X[:, i], X[:, j])

    @property
    def intercept_value_(self):
        """The constant of the output, in the output's units."""
        return self.intercept_ * self._scale + self._shift

    def _check_X(self, X):
        X = check_array(X, dtype=float)
        if hasattr(self, "n_features_in_") and X.shape[1] != self.n_features_in_:
            raise ValueError("X has %d features, but the model was fitted on %d"
                             % (X.shape[1], self.n_features_in_))
        return X

    def _check_fitted(self):
        check_is_fitted(self, "main_weights_")

    def _output(self, X):
        self._check_fitted()
        X = self._check_X(X)
        out = np.full(X.shape[0], self.intercept_value_)
        for effect in self._effects(X):
            out += effect
        return out


class GAMINetRegressor(RegressorMixin, _GAMINet):
    __doc__ = "GAMI-Net regressor (squared-error loss).\n" + _GAMINet.__doc__.split("\n", 1)[1]
    _is_classifier = False

    def fit(self, X, y):
        with unfitted_on_failure(self):
            X, y = check_X_y(X, y, dtype=float, y_numeric=True)
            self._check_settings(X.shape[1])
            sd = y.std()
            self._shift, self._scale = float(y.mean()), float(sd if sd > 0 else 1.0)
            # the systems are small: threaded BLAS only adds contention
            with native_threads(1, user_api="blas"):
                self._fit_additive(X, (y - self._shift) / self._scale)
        return self

    def predict(self, X):
        return self._output(X)


class GAMINetClassifier(ClassifierMixin, _GAMINet):
    __doc__ = ("GAMI-Net classifier of two classes (logistic loss; the effects add up\n"
               "to the logit of the second class).\n" + _GAMINet.__doc__.split("\n", 1)[1])
    _is_classifier = True

    def fit(self, X, y):
        with unfitted_on_failure(self):
            X, y = check_X_y(X, y, dtype=float)
            if type_of_target(y) not in ("binary", "multiclass"):
                raise ValueError("GAMINetClassifier needs class labels, got target type %r" % type_of_target(y))
            self.classes_, codes = np.unique(y, return_inverse=True)
            if self.classes_.size != 2:
                raise ValueError("GAMINetClassifier handles two classes, got %d" % self.classes_.size)
            self._check_settings(X.shape[1])
            self._shift, self._scale = 0.0, 1.0
            with native_threads(1, user_api="blas"):
                self._fit_additive(X, codes.astype(float))
        return self

    def decision_function(self, X):
        """The logit of the second class."""
        return self._output(X)

    def predict_proba(self, X):
        p = 1.0 / (1.0 + np.exp(-np.clip(self._output(X), -500, 500)))
        return np.column_stack([1.0 - p, p])

    def predict(self, X):
        self._check_fitted()
        return self.classes_[(self._output(X) > 0).astype(int)]
