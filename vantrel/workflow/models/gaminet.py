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

Monotone features are honoured exactly: the increments of their effect
between neighbouring knots are bounded to one sign, and they take part in
no interaction, so the model's output is monotone in each of them.
"""

import numbers

import numpy as np
from scipy.optimize import minimize
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from threadpoolctl import threadpool_limits
from sklearn.utils.multiclass import type_of_target
from sklearn.utils.validation import check_array, check_is_fitted, check_X_y

from ._checks import (check_layer_sizes, check_nonnegative_float, check_nonnegative_int,
                      check_stage_list)

_SCREEN_BINS = 4


def _quantile_knots(x, units):
    """At most ``units`` + 1 distinct knots at the quantiles of ``x``."""
    knots = np.unique(np.quantile(x, np.linspace(0.0, 1.0, units + 1)))
    if knots.size < 2:
        knots = np.array([knots[0], knots[0] + 1.0])
    return knots


def _ramps(x, knots):
    """Increment basis: column k rises from 0 to 1 between knots k and k+1,
    so a weight vector is the effect's rise over each knot interval."""
    lo, hi = knots[:-1], knots[1:]
    return np.clip((x[:, None] - lo) / (hi - lo), 0.0, 1.0)


def _hats(x, knots):
    """Hat basis: column k is 1 at knot k and falls linearly to 0 at its
    neighbours (constant beyond the outer knots)."""
    x = np.clip(x, knots[0], knots[-1])
    idx = np.clip(np.searchsorted(knots, x, side="right") - 1, 0, knots.size - 2)
    frac = (x - knots[idx]) / (knots[idx + 1] - knots[idx])
    out = np.zeros((x.size, knots.size))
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


def _box_quadratic(gram, rhs, lo, hi, max_iter, start=None):
    """Minimise w'Gw/2 - rhs'w within the bounds lo <= w <= hi by accelerated
    projected gradient, started from ``start`` (or the projected unbounded
    solution)."""
    w = np.clip(np.linalg.solve(gram, rhs) if start is None else start, lo, hi)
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


def _indicators(x, levels):
    return (x[:, None] == levels[None, :]).astype(float)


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
    def _main_basis(self, j, x):
        if self.feature_types_[j] == "categorical":
            return _indicators(x, self.categories_[j])
        return _ramps(x, self.knots_[j])

    def _axis_basis(self, j, x):
        if self.feature_types_[j] == "categorical":
            return _indicators(x, self.categories_[j])
        return _hats(x, self.inter_grid_[j])

    def _axis_size(self, j):
        return (self.categories_[j] if self.feature_types_[j] == "categorical" else self.inter_grid_[j]).size

    def _pair_basis(self, i, j, xi, xj):
        a, b = self._axis_basis(i, xi), self._axis_basis(j, xj)
        return (a[:, :, None] * b[:, None, :]).reshape(xi.size, -1)

    # ---- convex stages -------------------------------------------------
    def _solve(self, basis, penalty, target, offset, bounds, max_iter, start=None):
        """Penalised fit of ``target`` by ``basis @ w + intercept`` on top of
        ``offset``, the iterative solvers started from ``start`` (weights
        then intercept); returns (w, intercept)."""
        n, k = basis.shape
        lam = self.reg_lambda_ / n
        lo = np.concatenate([bounds[0], [-np.inf]])
        hi = np.concatenate([bounds[1], [np.inf]])
        design = np.hstack([basis, np.ones((n, 1))])
        bounded = not (np.all(np.isinf(lo)) and np.all(np.isinf(hi)))
        if not self._is_classifier:
            resid = target - offset
            gram = design.T @ design / n
            gram[:k, :k] += lam * penalty
            gram[k, k] += 1e-12
            rhs = design.T @ resid / n
            if not bounded:
                w = np.linalg.solve(gram, rhs)
            else:
                w = _box_quadratic(gram, rhs, lo, hi, int(max_iter), start)
            return w[:-1], float(w[-1])

        def objective(w):
            eta = offset + design @ w
            if self._is_classifier:
                p = 1.0 / (1.0 + np.exp(-np.clip(eta, -500, 500)))
                loss = np.mean(np.logaddexp(0.0, eta) - target * eta)
                grad = design.T @ (p - target) / n
            else:
                r = eta - target
                loss = np.mean(r * r)
                grad = 2.0 * design.T @ r / n
            pw = penalty @ w[:-1]
            loss += lam * (w[:-1] @ pw)
            grad[:-1] += 2.0 * lam * pw
            return loss, grad

        box = [(None if np.isinf(a) else a, None if np.isinf(b) else b) for a, b in zip(lo, hi)]
        w = minimize(objective, np.zeros(k + 1) if start is None else start, jac=True, method="L-BFGS-B", bounds=box,
                     options={"maxiter": int(max_iter)}).x
        return w[:-1], float(w[-1])

    def _main_penalty(self, j, size):
        return _roughness(size, self.feature_types_[j] == "continuous")

    def _pair_penalty(self, i, j, a, b):
        pa = _roughness(a, self.feature_types_[i] == "continuous")
        pb = _roughness(b, self.feature_types_[j] == "continuous")
        return np.kron(pa, np.eye(b)) + np.kron(np.eye(a), pb)

    def _main_design(self, X):
        blocks = [self._main_basis(j, X[:, j]) for j in range(X.shape[1])]
        return np.hstack(blocks), np.cumsum([0] + [b.shape[1] for b in blocks])

    def _main_bounds(self, sizes):
        lo, hi = [], []
        for j, size in enumerate(np.diff(sizes)):
            s = self.monotone_[j]
            lo.append(np.full(size, 0.0 if s > 0 else -np.inf))
            hi.append(np.full(size, 0.0 if s < 0 else np.inf))
        return np.concatenate(lo), np.concatenate(hi)

    def _screen(self, X, resid):
        """Pairs ranked by how much of ``resid`` their binned cell means explain."""
        codes = []
        for j in range(X.shape[1]):
            if self.feature_types_[j] == "categorical":
                codes.append(np.searchsorted(self.categories_[j], X[:, j]))
            else:
                edges = np.unique(np.quantile(X[:, j], np.linspace(0, 1, _SCREEN_BINS + 1))[1:-1])
                codes.append(np.searchsorted(edges, X[:, j], side="right"))
        free = [j for j in range(X.shape[1]) if self.monotone_[j] == 0]
        scored = []
        for a in range(len(free)):
            for b in range(a + 1, len(free)):
                i, j = free[a], free[b]
                cell = codes[i] * (codes[j].max() + 1) + codes[j]
                counts = np.bincount(cell)
                sums = np.bincount(cell, weights=resid)
                keep = counts > 0
                gain = np.sum(sums[keep] ** 2 / counts[keep])
                # the marginal parts belong to the main effects, not to the pair
                for c in (codes[i], codes[j]):
                    cc, cs = np.bincount(c), np.bincount(c, weights=resid)
                    gain -= np.sum(cs[cc > 0] ** 2 / cc[cc > 0])
                scored.append((gain, i, j))
        scored.sort(key=lambda t: (-t[0], t[1], t[2]))
        return [(i, j) for _, i, j in scored[: self.interact_num_]]

    def _fit_additive(self, X, target):
        n, p = X.shape
        self.n_features_in_ = p
        self.categories_ = {j: np.unique(X[:, j]) for j in range(p) if self.feature_types_[j] == "categorical"}
        self.knots_ = {j: _quantile_knots(X[:, j], self.main_units_)
                       for j in range(p) if self.feature_types_[j] == "continuous"}
        self.inter_grid_ = {j: _quantile_knots(X[:, j], self.inter_knots_ - 1)
                            for j in range(p) if self.feature_types_[j] == "continuous"}
        main, sizes = self._main_design(X)
        bounds = self._main_bounds(sizes)
        main_pen = _block_diag([self._main_penalty(j, sizes[j + 1] - sizes[j]) for j in range(p)])
        zero = np.zeros(n)
        w_main, b0 = self._solve(main, main_pen, target, zero, bounds, self.max_epochs_[0])
        fitted = main @ w_main + b0
        if self._is_classifier:
            resid = target - 1.0 / (1.0 + np.exp(-fitted))
        else:
            resid = target - fitted
        self.interactions_ = self._screen(X, resid) if self.interact_num_ else []
        if self.interactions_:
            blocks = [self._pair_basis(i, j, X[:, i], X[:, j]) for i, j in self.interactions_]
            inter = np.hstack(blocks)
            isizes = np.cumsum([0] + [b.shape[1] for b in blocks])
            inter_pen = _block_diag([self._pair_penalty(i, j, self._axis_size(i), self._axis_size(j))
                                     for i, j in self.interactions_])
            free = (np.full(inter.shape[1], -np.inf), np.full(inter.shape[1], np.inf))
            w_inter, b1 = self._solve(inter, inter_pen, target, fitted, free, self.max_epochs_[1])
            both = np.hstack([main, inter])
            w, b0 = self._solve(both, _block_diag([main_pen, inter_pen]), target, zero,
                                (np.concatenate([bounds[0], free[0]]), np.concatenate([bounds[1], free[1]])),
                                self.max_epochs_[2], start=np.concatenate([w_main, w_inter, [b0 + b1]]))
            w_main, w_inter = w[: main.shape[1]], w[main.shape[1]:]
        else:
            isizes, w_inter = [0], np.zeros(0)
        self.main_weights_ = [w_main[sizes[j]:sizes[j + 1]] for j in range(p)]
        self.interaction_weights_ = [w_inter[isizes[k]:isizes[k + 1]] for k in range(len(self.interactions_))]
        # each effect is centred on the training rows; its mean moves to the intercept
        self.main_shift_ = [float(np.mean(self._main_raw(j, X[:, j]))) for j in range(p)]
        self.interaction_shift_ = [float(np.mean(self._pair_raw(k, X[:, i], X[:, j])))
                                   for k, (i, j) in enumerate(self.interactions_)]
        self.intercept_ = b0 + sum(self.main_shift_) + sum(self.interaction_shift_)
        contrib = self.contributions(X)
        var = contrib.var(axis=0)
        total = var.sum()
        share = var / total if total > 0 else np.zeros_like(var)
        self.main_effect_importances_ = share[:p]
        self.interaction_importances_ = share[p:]

    def _main_raw(self, j, x):
        return self._main_basis(j, np.asarray(x, dtype=float)) @ self.main_weights_[j]

    def _pair_raw(self, k, xi, xj):
        i, j = self.interactions_[k]
        return self._pair_basis(i, j, np.asarray(xi, dtype=float), np.asarray(xj, dtype=float)) \
            @ self.interaction_weights_[k]

    # ---- fitted effects ------------------------------------------------
    def main_effect(self, j, x):
        """The centred main effect of feature ``j`` at the values ``x``."""
        check_is_fitted(self, "main_weights_")
        return (self._main_raw(j, np.ravel(x)) - self.main_shift_[j]) * self._scale

    def interaction_effect(self, k, xi, xj):
        """The centred ``k``-th interaction at the paired values ``xi``, ``xj``."""
        check_is_fitted(self, "main_weights_")
        return (self._pair_raw(k, np.ravel(xi), np.ravel(xj)) - self.interaction_shift_[k]) * self._scale

    def contributions(self, X):
        """Per-row contribution of every effect: one column per feature's
        main effect, then one per interaction, in ``interactions_`` order.
        Their row sum plus ``intercept_`` (times the target scale, plus its
        shift, for regressors) is the model's output."""
        X = self._check_X(X)
        cols = [self.main_effect(j, X[:, j]) for j in range(X.shape[1])]
        cols += [self.interaction_effect(k, X[:, i], X[:, j]) for k, (i, j) in enumerate(self.interactions_)]
        return np.column_stack(cols) if cols else np.zeros((X.shape[0], 0))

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

    def _output(self, X):
        check_is_fitted(self, "main_weights_")
        return self.contributions(X).sum(axis=1) + self.intercept_value_


class GAMINetRegressor(RegressorMixin, _GAMINet):
    __doc__ = "GAMI-Net regressor (squared-error loss).\n" + _GAMINet.__doc__.split("\n", 1)[1]
    _is_classifier = False

    def fit(self, X, y):
        X, y = check_X_y(X, y, dtype=float, y_numeric=True)
        self._check_settings(X.shape[1])
        sd = y.std()
        self._shift, self._scale = float(y.mean()), float(sd if sd > 0 else 1.0)
        # the systems are small: threaded BLAS only adds contention
        with threadpool_limits(limits=1, user_api="blas"):
            self._fit_additive(X, (y - self._shift) / self._scale)
        return self

    def predict(self, X):
        return self._output(X)


class GAMINetClassifier(ClassifierMixin, _GAMINet):
    __doc__ = ("GAMI-Net classifier of two classes (logistic loss; the effects add up\n"
               "to the logit of the second class).\n" + _GAMINet.__doc__.split("\n", 1)[1])
    _is_classifier = True

    def fit(self, X, y):
        X, y = check_X_y(X, y, dtype=float)
        if type_of_target(y) not in ("binary", "multiclass"):
            raise ValueError("GAMINetClassifier needs class labels, got target type %r" % type_of_target(y))
        self.classes_, codes = np.unique(y, return_inverse=True)
        if self.classes_.size != 2:
            raise ValueError("GAMINetClassifier handles two classes, got %d" % self.classes_.size)
        self._check_settings(X.shape[1])
        self._shift, self._scale = 0.0, 1.0
        with threadpool_limits(limits=1, user_api="blas"):
            self._fit_additive(X, codes.astype(float))
        return self

    def decision_function(self, X):
        """The logit of the second class."""
        return self._output(X)

    def predict_proba(self, X):
        p = 1.0 / (1.0 + np.exp(-np.clip(self._output(X), -500, 500)))
        return np.column_stack([1.0 - p, p])

    def predict(self, X):
        return self.classes_[(self._output(X) > 0).astype(int)]
