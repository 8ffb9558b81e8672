"""Signs, read at registration, that a fitted model reads the prepared
features otherwise than they are meant: warnings, not refusals, since a
sound model may show the same sign now and then.

- A model that predicts its own training rows worse than a constant would
  has most likely learnt on other values than the prepared ones (the data
  set's raw columns, before scaling), and every analysis would then be built
  on inputs it never saw.
- An EBM that reads a categorical feature as continuous treats the codes
  0, 1, ... of its levels as quantities: their order and spacing are the
  sorting of the level names, not a measure.
"""

import warnings

import numpy as np
from sklearn.base import is_classifier

from vantrel.workflow.pipeline import taking_arrays

# the training rows read at most: the sign is a gross one, a fixed spread of
# rows shows it as well as all of them
SIGN_ROWS = 10_000


def _training_rows(data):
    x, y = np.asarray(data.train_x), np.asarray(data.train_y)
    if x.shape[0] > SIGN_ROWS:
        rows = np.unique(np.linspace(0, x.shape[0] - 1, SIGN_ROWS).round().astype(int))
        x, y = x[rows], y[rows]
    return x, y


def _worse_than_a_constant(y, predicted, classifier):
    """(the model's figure, the constant's figure, the constant) as texts
    where the model does worse on its training rows than a constant a sound
    model may settle on, else None. A figure that is not a number (a model
    predicting NaN) is worse than any.

    A regressor's figure is R2. The constants are those between the
    target's quartiles: a model shrunk to the mean (a ridge with a large
    penalty, a dummy) scores 0, one that settles on the median or on another
    central value (an absolute or quantile loss) a little below 0. A
    classifier's figure is the Brier score of its probability of class 1:
    predicting the prior scores p(1 - p); a model weighting the classes
    evenly settles near a probability of 1/2 (0.25), one always certain of
    the majority class scores the minority's share, and one guessing each
    row's class at random in the classes' shares (a stratified dummy)
    2p(1 - p), as much as the majority's on even classes. Such a guess
    scores that only on average: the figure must exceed the bound by more
    than three standard errors of its rows' mean."""
    if classifier:
        losses = (predicted - y) ** 2
        score = float(np.mean(losses))
        share = float(np.mean(y))
        minority = min(share, 1 - share)
        bound, constant = max((minority, "predicting the majority class for every row"),
                              (0.25, "predicting a probability of 1/2 for every row"),
                              (2 * share * (1 - share), "guessing each row's class at random in the training "
                                                        "rows' shares"))
        spread = 3 * float(np.std(losses)) / np.sqrt(losses.size) if np.isfinite(score) else 0.0
        if np.isfinite(score) and not score > bound * (1 + 1e-9) + spread:
            return None
        return "Brier score %.3g" % score, "%.3g" % bound, constant
    y = np.asarray(y, dtype=float)
    variance = float(np.var(y))
    if variance == 0:
        return None
    mse = float(np.mean((predicted - y) ** 2))
    quartiles = np.quantile(y, [0.25, 0.75])
    costs = [float(np.mean((y - q) ** 2)) for q in quartiles]
    far = int(np.argmax(costs))
    if np.isfinite(mse) and not mse > costs[far] * (1 + 1e-9):
        return None
    constant = "predicting the training target's %s quartile (%.4g) for every row" % (("lower", "upper")[far],
                                                                                     quartiles[far])
    return "R2 %.3g" % (1 - mse / variance), "%.3g" % (1 - costs[far] / variance), constant


def warn_if_worse_than_a_constant(name, estimator, data):
    """Warn when ``estimator`` predicts the prepared training rows worse
    than a constant would: the sign of a model fitted on other values than
    the prepared ones."""
    classifier = is_classifier(estimator)
    if classifier and not hasattr(estimator, "predict_proba"):
        # class labels alone tell no calibrated figure from a threshold choice
        return
    x, y = _training_rows(data)
    # called as every analysis calls it: a model fitted on a named frame gets one
    model = taking_arrays(estimator, data.feature_names)
    try:
        with warnings.catch_warnings():
            # the model's own complaints belong to the analyses, not to this sign
            warnings.simplefilter("ignore")
            if classifier:
                predicted = np.asarray(model.predict_proba(x), dtype=float)[:, 1]
            else:
                predicted = np.asarray(model.predict(x), dtype=float).reshape(-1)
    except Exception:
        return
    if predicted.shape != y.shape:
        # several outputs per row: no one figure to read
        return
    found = _worse_than_a_constant(y, predicted, classifier)
    if found is None:
        return
    text, bound, constant = found
    warnings.warn("model %r (%s) predicts its own training rows (data.train_x) worse than a constant would: %s "
                  "there, against %s for %s. A model fitted on other values than the prepared ones (the data "
                  "set's raw columns, before scaling, say) reads the prepared rows as inputs it never saw, and "
                  "every analysis of it would show that: fit it on data.train_x and data.train_y"
                  % (name, type(estimator).__name__, text, bound, constant), UserWarning, stacklevel=3)


def warn_if_levels_read_as_numbers(name, estimator, data):
    """Warn when an EBM reads categorical features of the data set as
    continuous (its ``feature_types_in_``)."""
    read = getattr(estimator, "feature_types_in_", None)
    features, types = data.feature_names, data.feature_types
    if read is None or len(read) != len(features):
        return
    misread = [f for f, kind, how in zip(features, types, read) if kind == "categorical" and how == "continuous"]
    if not misread:
        return
    many = len(misread) > 1
    warnings.warn("model %r (%s) reads the categorical feature%s %s as continuous (its feature_types_in_): the "
                  "codes 0, 1, ... of %s levels are no quantities, and its effects of %s are curves over "
                  "those codes. Pass the data set's types when building it: feature_types=ebm_feature_types("
                  "data.feature_types), with ebm_feature_types from vantrel.workflow.models.ebm"
                  % (name, type(estimator).__name__, "s" if many else "", ", ".join(repr(f) for f in misread),
                     "their" if many else "its", "them" if many else "it"), UserWarning, stacklevel=3)
