"""ReLU-DNN: a multilayer network of ReLU units whose prediction at each
sample is exactly a local linear model, given by the sample's activation
pattern."""

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.utils.multiclass import type_of_target
from sklearn.utils.validation import check_array, check_is_fitted, check_X_y

from vantrel._process_settings import native_threads

from ._checks import check_layer_sizes, check_nonnegative_float, check_positive_int, unfitted_on_failure

# Reduce-on-plateau schedule: how often the step size is cut, and by what.
_STEP_CUTS = 2
_STEP_CUT_FACTOR = 0.1


class TrainingFailedError(FloatingPointError):
    """Training of a ReLU network failed: its loss became non-finite, or the
    trained network fits its training rows worse than a constant
    prediction of their mean (of their class shares for a classifier)."""


class _ReluDNN(BaseEstimator):
    """Shared life cycle of the ReLU-DNN regressor and classifier.

    Parameters
    ----------
    hidden_layer_sizes : sequence of int
        Number of ReLU units of each hidden layer.
    max_epochs : int
        Largest number of passes over the training rows.
    learning_rate : float
        Initial step size of the Adam optimiser.
    batch_size : int
        Rows per gradient step (capped at the number of training rows).
    l1_reg : float
        L1 penalty on every connection weight (biases are not penalised).
    early_stop_thres : int
        Patience, in epochs, on the validation loss. When it has not
        improved for this many epochs, training goes back to the weights
        of the best epoch so far and goes on at a tenth of the step size;
        the third time, training stops. The weights of the best epoch are
        kept.
    val_ratio : float
        Share of the training rows held out to watch the validation loss.
    random_state : int
        Seed of the weight initialisation, the validation split and the
        batch order.

    Training starts from a network that predicts the training mean (the
    class shares for the classifier): the output layer starts at zero and
    its bias at that constant. ``fit`` raises :class:`TrainingFailedError`
    when the loss becomes non-finite, or when the trained network fits
    the training rows worse than that constant prediction. A fit that
    raises leaves the estimator unfitted, also when it was fitted before.
    """

    # Scale of the hidden layers' initial weights relative to He's.
    _hidden_init_scale = 1.0

    def __init__(self, hidden_layer_sizes=(40, 40), max_epochs=1000, learning_rate=1e-3,
                 batch_size=500, l1_reg=1e-5, early_stop_thres=20, val_ratio=0.2, random_state=0):
        self.hidden_layer_sizes = hidden_layer_sizes
        self.max_epochs = max_epochs
        self.learning_rate = learning_rate
        self.batch_size = batch_size
        self.l1_reg = l1_reg
        self.early_stop_thres = early_stop_thres
        self.val_ratio = val_ratio
        self.random_state = random_state

    # ---- settings ------------------------------------------------------
    def _check_settings(self):
        sizes = check_layer_sizes(self.hidden_layer_sizes, "hidden_layer_sizes")
        check_positive_int(self.max_epochs, "max_epochs")
        check_positive_int(self.batch_size, "batch_size")
        check_positive_int(self.early_stop_thres, "early_stop_thres")
        check_nonnegative_float(self.l1_reg, "l1_reg")
        lr = check_nonnegative_float(self.learning_rate, "learning_rate")
        if lr == 0:
            raise ValueError("learning_rate must be positive, got %r" % (self.learning_rate,))
        if not 0 <= float(self.val_ratio) < 1:
            raise ValueError("val_ratio must lie in [0, 1), got %r" % (self.val_ratio,))
        return sizes

    # ---- network -------------------------------------------------------
    def _forward(self, z, params):
        """Outputs of the network on standardised inputs, and the hidden
        activations of every layer (kept for the backward pass)."""
        acts = [z]
        h = z
        for w, b in params[:-1]:
            h = np.maximum(h @ w + b, 0.0)
            acts.append(h)
        w, b = params[-1]
        return h @ w + b, acts

    def _train(self, z, t, n_out):
        # small matrices: threaded BLAS only adds contention; an overflow is
        # not warned about row by row but ends training through its loss
        with native_threads(1, user_api="blas"), np.errstate(over="ignore", invalid="ignore"):
            self._run_training(z, t, n_out)

    def _initial_params(self, rng, widths, constant):
        params = [(rng.normal(0.0, self._hidden_init_scale * np.sqrt(2.0 / a), size=(a, b)), np.zeros(b))
                  for a, b in zip(widths[:-2], widths[1:-1])]
        params.append((np.zeros((widths[-2], widths[-1])), constant.copy()))
        return params

    def _run_training(self, z, t, n_out):
        sizes = self._check_settings()
        rng = np.random.default_rng(self.random_state)
        constant = self._constant_output(t)
        params = self._initial_params(rng, [z.shape[1]] + sizes + [n_out], constant)
        n = z.shape[0]
        order = rng.permutation(n)
        n_val = int(round(n * float(self.val_ratio)))
        if n_val < 1 or n - n_val < 1:
            val, fit = order[:0], order
        else:
            val, fit = order[:n_val], order[n_val:]
        batch = min(int(self.batch_size), fit.size)
        lr, l1 = float(self.learning_rate), float(self.l1_reg)
        beta1, beta2, eps = 0.9, 0.999, 1e-8
        flat = [p for pair in params for p in pair]
        m = [np.zeros_like(p) for p in flat]
        v = [np.zeros_like(p) for p in flat]
        step = 0
        cuts_left = _STEP_CUTS
        watch = val if val.size else fit
        best_loss, best, stale = np.inf, [p.copy() for p in flat], 0
        self.n_epochs_ = 0
        for epoch in range(int(self.max_epochs)):
            perm = fit[rng.permutation(fit.size)]
            for start in range(0, perm.size, batch):
                rows = perm[start:start + batch]
                out, acts = self._forward(z[rows], params)
                delta = self._output_gradient(out, t[rows]) / rows.size
                grads = []
                for layer in range(len(params) - 1, -1, -1):
                    w, b = params[layer]
                    gw = acts[layer].T @ delta + l1 * np.sign(w)
                    gb = delta.sum(axis=0)
                    grads.append((gw, gb))
                    if layer:
                        delta = (delta @ w.T) * (acts[layer] > 0)
                grads = [g for pair in reversed(grads) for g in pair]
                step += 1
                for k, (p, g) in enumerate(zip(flat, grads)):
                    m[k] = beta1 * m[k] + (1 - beta1) * g
                    v[k] = beta2 * v[k] + (1 - beta2) * g * g
                    p -= lr * (m[k] / (1 - beta1 ** step)) / (np.sqrt(v[k] / (1 - beta2 ** step)) + eps)
            self.n_epochs_ = epoch + 1
            out, _ = self._forward(z[watch], params)
            loss = self._loss(out, t[watch])
            if not np.isfinite(loss):
                raise TrainingFailedError(
                    "training diverged: the loss became non-finite at epoch %d; lower learning_rate "
                    "(it is %g)" % (epoch + 1, float(self.learning_rate)))
            if loss < best_loss - 1e-7:
                best_loss, best, stale = loss, [p.copy() for p in flat], 0
                continue
            stale += 1
            if stale < int(self.early_stop_thres):
                continue
            if not cuts_left:
                break
            # Adam's moments belong to the steps that led away from the
            # best weights: start them afresh from there
            cuts_left -= 1
            lr *= _STEP_CUT_FACTOR
            stale, step = 0, 0
            for k, p in enumerate(flat):
                p[...] = best[k]
                m[k][...] = 0.0
                v[k][...] = 0.0
        kept = list(zip(best[0::2], best[1::2]))
        self._check_better_than_constant(kept, z, t, constant)
        self.coefs_ = [w for w, _ in kept]
        self.intercepts_ = [b for _, b in kept]
        self.best_loss_ = float(best_loss)

    def _check_better_than_constant(self, params, z, t, constant):
        out, _ = self._forward(z, params)
        loss = self._loss(out, t)
        baseline = self._loss(np.broadcast_to(constant, t.shape), t)
        if not np.isfinite(loss):
            raise TrainingFailedError(
                "training diverged: the loss on the training rows is non-finite; lower learning_rate "
                "(it is %g)" % float(self.learning_rate))
        # rounding aside, a network that only learnt the constant is no failure
        if loss > baseline * (1 + 1e-9) + 1e-12:
            raise TrainingFailedError(
                "training failed: after %d epoch%s the network fits the training rows worse than "
                "predicting %s (loss %.6g against %.6g); lower learning_rate (it is %g)"
                % (self.n_epochs_, "" if self.n_epochs_ == 1 else "s", self._constant_name, loss, baseline,
                   float(self.learning_rate)))

    def _standardise(self, X):
        self.x_mean_ = X.mean(axis=0)
        scale = X.std(axis=0)
        self.x_scale_ = np.where(scale > 0, scale, 1.0)
        return (X - self.x_mean_) / self.x_scale_

    def _check_fitted(self):
        check_is_fitted(self, "coefs_")

    def _raw_output(self, X):
        """The network's last-layer output in the target's units (the
        regressor's prediction, the classifier's logits)."""
        self._check_fitted()
        X = check_array(X, dtype=float)
        if X.shape[1] != self.n_features_in_:
            raise ValueError("X has %d features, but the model was fitted on %d"
                             % (X.shape[1], self.n_features_in_))
        params = list(zip(self.coefs_, self.intercepts_))
        out, _ = self._forward((X - self.x_mean_) / self.x_scale_, params)
        return out * self.out_scale_ + self.out_shift_

    def local_linear_models(self, X):
        """The exact local linear model of each row of ``X``.

        Returns ``(weights, bias, pattern)``: ``weights`` of shape
        (n_rows, n_outputs, n_features) and ``bias`` of shape
        (n_rows, n_outputs) such that ``weights[i] @ X[i] + bias[i]``
        equals the network's output at row i (the prediction of the
        regressor, the logits of the classifier), and ``pattern``, the
        activation pattern of each row as one boolean row per sample.
        """
        check_is_fitted(self, "coefs_")
        X = check_array(X, dtype=float)
        n = X.shape[0]
        # the map from raw inputs to the first pre-activation is affine
        jac = np.broadcast_to(np.diag(1.0 / self.x_scale_), (n,) + (self.n_features_in_,) * 2)
        off = np.broadcast_to(-self.x_mean_ / self.x_scale_, (n, self.n_features_in_))
        h = (X - self.x_mean_) / self.x_scale_
        patterns = []
        for w, b in zip(self.coefs_[:-1], self.intercepts_[:-1]):
            pre = h @ w + b
            on = pre > 0
            patterns.append(on)
            h = np.where(on, pre, 0.0)
            jac = np.einsum("hk,nhf->nkf", w, jac) * on[:, :, None]
            off = (off @ w + b) * on
        w, b = self.coefs_[-1], self.intercepts_[-1]
        jac = np.einsum("hk,nhf->nkf", w, jac)
        off = off @ w + b
        scale = np.asarray(self.out_scale_, dtype=float).reshape(1, -1)
        weights = jac * scale[:, :, None]
        bias = off * scale + np.asarray(self.out_shift_, dtype=float).reshape(1, -1)
        pattern = np.hstack(patterns) if patterns else np.zeros((n, 0), dtype=bool)
        return weights, bias, pattern


class ReluDNNRegressor(RegressorMixin, _ReluDNN):
    __doc__ = "A ReLU network regressor (squared-error loss).\n" + _ReluDNN.__doc__.split("\n", 1)[1]

    def fit(self, X, y):
        with unfitted_on_failure(self):
            X, y = check_X_y(X, y, dtype=float, y_numeric=True)
            self.n_features_in_ = X.shape[1]
            z = self._standardise(X)
            sd = y.std()
            self.out_shift_, self.out_scale_ = float(y.mean()), float(sd if sd > 0 else 1.0)
            self._train(z, ((y - self.out_shift_) / self.out_scale_)[:, None], 1)
        return self

    # Measured on small tabular sets (benchmarks/bench_model_families.py):
    # from smaller starting weights, early stopping finds smoother
    # regression fits; classification does best from He's own scale.
    _hidden_init_scale = 0.5
    _constant_name = "the training mean"

    @staticmethod
    def _constant_output(t):
        return t.mean(axis=0)

    @staticmethod
    def _output_gradient(out, t):
        return 2.0 * (out - t)

    @staticmethod
    def _loss(out, t):
        return float(np.mean((out - t) ** 2))

    def predict(self, X):
        return self._raw_output(X)[:, 0]


class ReluDNNClassifier(ClassifierMixin, _ReluDNN):
    __doc__ = ("A ReLU network classifier (cross-entropy loss; one logit for two\n"
               "classes, one per class otherwise).\n" + _ReluDNN.__doc__.split("\n", 1)[1])

    def fit(self, X, y):
        with unfitted_on_failure(self):
            X, y = check_X_y(X, y, dtype=float)
            if type_of_target(y) not in ("binary", "multiclass"):
                raise ValueError("ReluDNNClassifier needs class labels, got target type %r" % type_of_target(y))
            self.classes_, codes = np.unique(y, return_inverse=True)
            if self.classes_.size < 2:
                raise ValueError("ReluDNNClassifier needs two classes or more, got %d" % self.classes_.size)
            self.n_features_in_ = X.shape[1]
            z = self._standardise(X)
            self.out_shift_, self.out_scale_ = 0.0, 1.0
            if self.classes_.size == 2:
                t = codes[:, None].astype(float)
                self._train(z, t, 1)
            else:
                t = np.eye(self.classes_.size)[codes]
                self._train(z, t, self.classes_.size)
        return self

    _constant_name = "the class shares of the training rows"

    @staticmethod
    def _constant_output(t):
        """The logits whose probabilities are the class shares of ``t``."""
        share = np.clip(t.mean(axis=0), 1e-12, 1.0 - 1e-12)
        return np.log(share / (1.0 - share)) if t.shape[1] == 1 else np.log(share)

    def _output_gradient(self, out, t):
        return self._probabilities(out) - t

    def _loss(self, out, t):
        p = np.clip(self._probabilities(out), 1e-12, 1.0)
        if out.shape[1] == 1:
            return float(-np.mean(t * np.log(p) + (1 - t) * np.log(np.clip(1 - p, 1e-12, 1.0))))
        return float(-np.mean(np.sum(t * np.log(p), axis=1)))

    @staticmethod
    def _probabilities(out):
        if out.shape[1] == 1:
            return 1.0 / (1.0 + np.exp(-np.clip(out, -500, 500)))
        e = np.exp(out - out.max(axis=1, keepdims=True))
        return e / e.sum(axis=1, keepdims=True)

    def decision_function(self, X):
        """The logits: one per row for two classes, one per class otherwise."""
        out = self._raw_output(X)
        return out[:, 0] if out.shape[1] == 1 else out

    def predict_proba(self, X):
        p = self._probabilities(self._raw_output(X))
        return np.hstack([1 - p, p]) if p.shape[1] == 1 else p

    def predict(self, X):
        self._check_fitted()
        return self.classes_[np.argmax(self.predict_proba(X), axis=1)]
