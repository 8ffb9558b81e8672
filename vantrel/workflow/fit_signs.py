"""Signs, read at registration, that a fitted model reads the prepared
features otherwise than they are meant: warnings, not refusals, since a
sound model may show the same sign now and then.

- A model that scores its own training rows clearly better as they were
  before scaling than as prepared was most likely fitted on the data set's
  unscaled columns, and every analysis would be built on inputs it never
  saw.
- An EBM that reads a categorical feature of more than two levels as
  continuous treats the codes 0, 1, ... of its levels as quantities: their
  order and spacing are the sorting of the level names, not a measure.
"""

import warnings

import numpy as np
from scipy.stats import rankdata
from sklearn.base import is_classifier

from vantrel._process_settings import EVERY_WARNING, quiet_warnings
from vantrel.workflow.pipeline import taking_arrays
from vantrel.workflow.row_memory import memory_per_row_known

# the training rows read in each form: the sign is a gross one, and a fixed
# spread of rows shows it as well as all of them (a classifier's are
# spread over each class's rows, half of them at most from either class)
SIGN_ROWS = 1000

# "clearly better" is read on the same rows in both forms, row by row: the
# two forms' figures move together over the rows (a hard row is hard in
# both), so their difference is known far more closely than either figure
# alone, and the bar is that difference, by at least ``PAIRED_ERRORS`` of
# its standard errors. For a classifier, of the ROC AUC (by DeLong's
# placements of each row among the other class's rows) or of the balanced
# accuracy. For a regressor, of the squared errors' mean difference, or of
# Wilcoxon's signed-rank statistic of the absolute errors' differences:
# where a heavy-tailed target gives a few rows huge squared errors, their
# spread swamps the mean difference, while the signed ranks read each row's
# gain by its rank; where the gain lies in a few far rows (a skewed count
# whose many small values a constant predicts as well), the mean difference
# shows it. A model fitted on the prepared rows scores them, as a rule, far
# better than the unscaled ones, which it reads as values far off its
# training range; one fitted on the unscaled columns the other way round.
PAIRED_ERRORS = 3.0
# the least gains told: a classifier's ROC AUC or balanced accuracy, a
# regressor's R2
RANKING_GAIN = 0.02
R2_GAIN = 0.1
# A regressor's R2 gain alone is no sign. A linear model's unscaled form is
# the same model with each weight multiplied by its feature's spread and an
# offset added; a strong penalty shrinks the weights and a far quantile
# offsets every prediction, and either can make that other form score
# better by squared error. What a slope and an intercept can mend decides
# nothing, so each form is also read after the best increasing affine map
# of its predictions onto the targets (its squared correlation with them):
# the unscaled form must then rank the rows better by ``RECALIBRATED_GAIN``
# of R2, or need no such map itself (its R2 at least ``CALIBRATED_SHARE`` of
# its recalibrated one, as a model fitted by squared error on those very
# rows has) while its errors less their mean are smaller by ``SPREAD_GAIN``
# of the target's variance: two forms that differ by a constant offset
# alone (a quantile model's intended offset cancelled by the shift that the
# unscaled columns add, each weight times its feature's mean) decide
# nothing. A constant prediction (a tree that puts every unscaled row in
# one leaf) ranks nothing.
RECALIBRATED_GAIN = 0.05
CALIBRATED_SHARE = 0.9
SPREAD_GAIN = 0.02
# A model fitted for a quantile (scikit-learn's quantile losses and
# QuantileRegressor, LightGBM's and xgboost's quantile objectives) is read
# by what it minimises: its pinball loss at that quantile, row by row, in
# place of the squared error, and its D2 (one less its mean pinball loss
# over that of the training rows' own quantile, a constant) in place of
# R2, under the same bars. By squared error a 0.1-quantile fit sits far
# below the mean by design, and an unscaled form that puts every row in a
# tree's top bins can score a higher R2 while being a worse quantile. Each
# form is recalibrated by the increasing affine map of its predictions that
# is best by that pinball loss, and its errors are shifted by their own
# quantile where the squared errors' are by their mean.
#
# what the warning adds of the other cause its scores may have, read from
# the model's own parameters: a linear model's unscaled form is the same
# model re-weighted, which can rank the rows better than a penalised fit
# does, and a quantile other than the median offsets every prediction; an
# unpenalised fit with its intercept is the best linear model of the
# prepared rows by its own loss, and its unscaled form is another linear
# model of them: it cannot score better, and its warning adds nothing (nor
# does one without an intercept, whose unscaled form adds an offset: no
# penalty is at work there). As a penalty of any size is read as one that
# may be strong, a quantile other than 0.5 is read as one that may be far,
# save in an unpenalised linear fit, which no quantile lets score so.
PENALTY_TOO = "a linear model fitted with a strong penalty can score so too"
FAR_QUANTILE_TOO = "a model fitted for a far quantile can score so too"
LINEAR_TOO = "a linear model fitted with a strong penalty or for a far quantile can score so too"
# what the warning adds for a penalised linear classifier: the penalty
# shrinks the weights most along directions of small spread among the
# prepared features (a contrast of measures that grow together), and the
# unscaled form multiplies each weight by its feature's range or spread
# back, which can rank the rows better; the default penalty of a logistic
# regression (C=1) is strong on a few hundred rows of such features
PENALISED_TOO = ("a linear classifier fitted with a strong penalty (its default one can be, on few rows or "
                 "narrow features) can score so too")
# the same for a classifier whose default penalty is 0 (xgboost's linear
# booster): a penalty it holds was given, and its default says nothing
PENALISED_GIVEN_TOO = "a linear classifier fitted with a strong penalty can score so too"
# xgboost's names of the L2 and L1 penalties on a linear booster's weights
# (``booster="gblinear"``, the only one of its boosters with a ``coef_``),
# as its estimators take them and as its own aliases. LightGBM's penalties
# (``reg_lambda``, ``lambda_l2``, ...) are not read: its models, linear trees
# included, have no ``coef_`` and split their rows by thresholds that the
# unscaled rows cross otherwise; they are read as trees are, a far quantile
# their only other cause
BOOSTER_PENALTIES = ("reg_lambda", "lambda", "reg_alpha", "alpha")


def _sign_positions(data, classifier):
    """Positions in the training split of the rows the sign reads: evenly
    spread, per class for a classifier; None when a class has no row."""
    count = len(data.train_idx)
    if not classifier:
        return np.unique(np.linspace(0, count - 1, min(count, SIGN_ROWS)).round().astype(np.intp))
    y = data.train_y
    parts = []
    for label in (0, 1):
        at = np.flatnonzero(y == label)
        if at.size == 0:
            return None
        parts.append(at[np.unique(np.linspace(0, at.size - 1, min(at.size, SIGN_ROWS // 2)).round()
                                  .astype(np.intp))])
    return np.sort(np.concatenate(parts))


def _outputs(model, classifier, rows):
    """What the sign reads of the model on ``rows``: class 1's probability
    or decision score (and the figure "ROC AUC"), the predicted classes
    ("balanced accuracy") or the predictions ("R2")."""
    if not classifier:
        return np.asarray(model.predict(rows), dtype=float), "R2"
    if hasattr(model, "predict_proba"):
        proba = np.asarray(model.predict_proba(rows), dtype=float)
        return (proba[:, 1] if proba.ndim == 2 and proba.shape[1] == 2 else proba), "ROC AUC"
    if hasattr(model, "decision_function"):
        return np.asarray(model.decision_function(rows), dtype=float), "ROC AUC"
    return np.asarray(model.predict(rows), dtype=float), "balanced accuracy"


def _paired_z(gains):
    """The mean of the per-row ``gains`` in its standard errors (infinite
    where every row gains alike, and gains)."""
    mean = float(np.mean(gains))
    spread = float(np.std(gains, ddof=1)) if gains.size > 1 else 0.0
    if spread <= 1e-12 * max(1.0, abs(mean)):
        return np.inf if mean > 0 else 0.0
    return mean / (spread / np.sqrt(gains.size))


def _signed_rank_z(gains):
    """Wilcoxon's signed-rank statistic of the per-row ``gains`` in its
    standard errors under no gain (rows that gain nothing left out, tied
    gains given their mean rank); 0 where no row gains or loses."""
    gains = gains[gains != 0]
    count = gains.size
    if count == 0:
        return 0.0
    ranks = rankdata(np.abs(gains))
    _, ties = np.unique(ranks, return_counts=True)
    variance = count * (count + 1) * (2 * count + 1) / 24.0 - float(np.sum(ties ** 3 - ties)) / 48.0
    return (float(ranks[gains > 0].sum()) - count * (count + 1) / 4.0) / np.sqrt(variance)


def _recalibrated_r2(predicted, y):
    """The R2 of ``predicted`` after the best increasing affine map onto
    ``y``: their squared correlation where it is positive, else 0 (and 0 for
    a constant prediction, which ranks nothing)."""
    centred = predicted - predicted.mean()
    spread = float(np.dot(centred, centred))
    if spread <= predicted.size * (1e-12 * max(1.0, float(np.abs(predicted).max()))) ** 2:
        return 0.0
    target = y - y.mean()
    moment = float(np.dot(centred, target))
    if moment <= 0:
        return 0.0
    return moment * moment / (spread * float(np.dot(target, target)))


def _pinball_losses(errors, quantile):
    """Each row's pinball loss at ``quantile`` of its ``errors`` (target less
    prediction)."""
    return np.where(errors >= 0, quantile * errors, (quantile - 1.0) * errors)


def _least_pinball(values, quantile):
    """The least mean pinball loss at ``quantile`` of ``values`` less a
    constant: the constant is their lower ``quantile``, a minimiser."""
    at = min(values.size - 1, max(0, int(np.ceil(values.size * quantile)) - 1))
    shifted = values - np.partition(values, at)[at]
    # a row's pinball loss is ``quantile`` times its value less its negative part
    return quantile * float(np.mean(shifted)) - float(np.mean(np.minimum(shifted, 0.0)))


def _recalibrated_pinball(predicted, y, quantile):
    """The least mean pinball loss at ``quantile`` of ``y`` less an
    increasing affine map of ``predicted`` (a constant prediction's is the
    training rows' own quantile's, as any map of it is a constant)."""
    base = _least_pinball(y, quantile)
    spread = float(np.std(predicted))
    if spread <= 1e-12 * max(1.0, float(np.abs(predicted).max())) or base == 0:
        return base

    def loss(slope):
        return _least_pinball(y - slope * predicted, quantile)

    # the loss after the best intercept is convex in the slope: a bracket
    # by doubling from the slope of like spreads, then golden sections
    slopes, losses = [0.0, max(float(np.std(y)), 1e-300) / spread], [base]
    losses.append(loss(slopes[1]))
    while losses[-1] < losses[-2] and len(slopes) < 64:
        slopes.append(2 * slopes[-1])
        losses.append(loss(slopes[-1]))
    # the loss fell from the last slope but two to the last but one
    a, b = (slopes[-3] if len(slopes) > 2 else 0.0), slopes[-1]
    ratio = (np.sqrt(5.0) - 1) / 2
    c, d = b - ratio * (b - a), a + ratio * (b - a)
    fc, fd = loss(c), loss(d)
    # to a ten-millionth of the slope: the losses then agree far closer than
    # any bar reads them. A best slope of 0 (a form that ranks the rows the
    # wrong way, as the prepared form of a model fitted on the unscaled
    # columns often does) keeps ``a`` at 0, where no share of the slope is
    # ever reached: a billionth of the first bracket stops there, where the
    # loss moves by a billionth of the spread the bracket's slopes give the
    # predictions
    least = 1e-9 * (b - a)
    while b - a > max(1e-7 * b, least):
        if fc <= fd:
            b, d, fd = d, c, fc
            c = b - ratio * (b - a)
            fc = loss(c)
        else:
            a, c, fc = c, d, fd
            d = a + ratio * (b - a)
            fd = loss(d)
    return min(min(losses), fc, fd)


def _placements(score, positive):
    """DeLong's placements: for each row of class 1, the share of class 0's
    rows it ranks above (ties half), and for each row of class 0 the share
    of class 1's rows ranked above it; either's mean is the ROC AUC."""
    n1 = int(positive.sum())
    n0 = positive.size - n1
    everywhere = rankdata(score)
    ones = (everywhere[positive] - rankdata(score[positive])) / n0
    zeros = 1.0 - (everywhere[~positive] - rankdata(score[~positive])) / n1
    return ones, zeros


def _auc_gain(y, prepared, unscaled):
    """(the unscaled rows' ROC AUC, the prepared rows', the gain in its
    paired standard errors)."""
    positive = y == 1
    ones_p, zeros_p = _placements(prepared, positive)
    ones_u, zeros_u = _placements(unscaled, positive)
    gain = float(np.mean(ones_u) - np.mean(ones_p))
    # the AUC is a mean over the rows of either class: its paired variance
    # is the two classes' variances of the placements' differences
    variance = sum(np.var(u - p, ddof=1) / u.size if u.size > 1 else 0.0
                   for u, p in ((ones_u, ones_p), (zeros_u, zeros_p)))
    spread = np.sqrt(variance)
    z = (np.inf if gain > 0 else 0.0) if spread <= 1e-12 else gain / spread
    return float(np.mean(ones_u)), float(np.mean(ones_p)), z


def _balanced_accuracy_gain(y, prepared, unscaled):
    """(the unscaled rows' balanced accuracy, the prepared rows', the gain
    in its paired standard errors): the mean of the two classes' shares of
    rows told right, and a row told right in one form only counts for the
    form."""
    scores, variance = np.zeros(2), 0.0
    for label in (0, 1):
        at = y == label
        right = np.stack([prepared[at] == label, unscaled[at] == label]).astype(float)
        scores += right.mean(axis=1) / 2
        if at.sum() > 1:
            variance += np.var(right[1] - right[0], ddof=1) / at.sum() / 4
    gain = scores[1] - scores[0]
    spread = np.sqrt(variance)
    z = (np.inf if gain > 0 else 0.0) if spread <= 1e-12 else gain / spread
    return float(scores[1]), float(scores[0]), z


def _clearly_better(y, prepared, unscaled, figure, quantile=None):
    """(the unscaled rows' figure, the prepared rows') where the unscaled
    rows score clearly better, else None; a regressor fitted for
    ``quantile`` is read by its pinball D2 at it."""
    if quantile is not None:
        return _clearly_better_quantile(y, prepared, unscaled, quantile)
    if figure == "R2":
        variance = float(np.var(y))
        if variance == 0:
            return None
        errors = [p - y for p in (prepared, unscaled)]
        scores = [1 - float(np.mean(e ** 2)) / variance for e in errors]
        # better than the mean, by R2_GAIN at least and by PAIRED_ERRORS
        # standard errors of the squared errors' difference or of the signed
        # ranks of the absolute errors' differences
        if not (scores[1] > 0 and scores[1] - scores[0] >= R2_GAIN
                and (_paired_z(errors[0] ** 2 - errors[1] ** 2) >= PAIRED_ERRORS
                     or _signed_rank_z(np.abs(errors[0]) - np.abs(errors[1])) >= PAIRED_ERRORS)):
            return None
        ranked = [_recalibrated_r2(p, y) for p in (prepared, unscaled)]
        calibrated = (scores[1] >= CALIBRATED_SHARE * ranked[1]
                      and np.var(errors[0]) - np.var(errors[1]) >= SPREAD_GAIN * variance)
        if not (ranked[1] - ranked[0] >= RECALIBRATED_GAIN or calibrated):
            return None
        return scores[1], scores[0]
    if figure == "ROC AUC":
        unscaled_score, prepared_score, z = _auc_gain(y, prepared, unscaled)
    else:
        unscaled_score, prepared_score, z = _balanced_accuracy_gain(y, prepared, unscaled)
    if not (unscaled_score - prepared_score >= RANKING_GAIN and z >= PAIRED_ERRORS):
        return None
    return unscaled_score, prepared_score


def _clearly_better_quantile(y, prepared, unscaled, quantile):
    """(the unscaled rows' pinball D2 at ``quantile``, the prepared rows')
    where the unscaled rows score clearly better, read as R2 is read with
    the squared errors, else None."""
    constant = _least_pinball(y, quantile)
    if constant == 0:
        return None
    errors = [y - p for p in (prepared, unscaled)]
    losses = [_pinball_losses(e, quantile) for e in errors]
    scores = [1 - float(np.mean(loss)) / constant for loss in losses]
    gains = losses[0] - losses[1]
    if not (scores[1] > 0 and scores[1] - scores[0] >= R2_GAIN
            and (_paired_z(gains) >= PAIRED_ERRORS or _signed_rank_z(gains) >= PAIRED_ERRORS)):
        return None
    ranked = [1 - _recalibrated_pinball(p, y, quantile) / constant for p in (prepared, unscaled)]
    calibrated = (scores[1] >= CALIBRATED_SHARE * ranked[1]
                  and _least_pinball(errors[0], quantile) - _least_pinball(errors[1], quantile)
                  >= SPREAD_GAIN * constant)
    if not (ranked[1] - ranked[0] >= RECALIBRATED_GAIN or calibrated):
        return None
    return scores[1], scores[0]


def _sign_of(model, classifier, y, rows, unscaled=None, quantile=None):
    """((the unscaled rows' figure, the prepared rows'), the figure's name)
    where the unscaled rows score clearly better, else None: ``rows`` holds
    the prepared rows and then the unscaled ones, or, given ``unscaled``,
    the prepared rows alone, each form then predicted in a call of its own;
    a regressor fitted for ``quantile`` is read by its pinball D2 at it."""
    try:
        with quiet_warnings(EVERY_WARNING):
            # the model's own complaints belong to the analyses, not to this sign
            out, figure = _outputs(model, classifier, rows)
            if unscaled is not None:
                out = np.concatenate([out, _outputs(model, classifier, unscaled)[0]])
    except Exception:
        return None
    if out.shape != (2 * y.size,) or not np.isfinite(out).all():
        # several outputs per row, or values no figure reads
        return None
    if figure == "R2" and quantile is not None:
        figure = "%g-quantile pinball D2" % quantile
    found = _clearly_better(y, out[:y.size], out[y.size:], figure, quantile)
    return None if found is None else (found, figure)


def warn_if_fitted_before_scaling(name, estimator, data):
    """Warn when ``estimator`` scores its training rows clearly better as
    they were before scaling than as prepared: the sign of a model fitted
    on the data set's unscaled columns. Read on about ``SIGN_ROWS``
    training rows in each form; a model that fails on them, predicts
    several outputs or values that are not finite gives no sign."""
    if data.normalize_strategy is None:
        return
    classifier = is_classifier(estimator)
    quantile = None if classifier else _quantile_of(estimator)
    positions = _sign_positions(data, classifier)
    if positions is None or positions.size < 2:
        return
    prepared, unscaled, y = data._training_sample(positions)
    if np.allclose(prepared, unscaled, rtol=1e-6, atol=1e-9):
        # scaling changed nothing a model could tell apart
        return
    # called as every analysis calls it: a model fitted on a named frame gets one
    model = taking_arrays(estimator, data.feature_names)
    # Both forms in one call first, so that a model's fixed cost per call
    # (threads, checks) is paid once, where its memory by the row is known:
    # any other model is called on no more rows than it was handed. A
    # model may read a row by the other rows of its call (a layer
    # normalised over them), and beside unscaled rows the prepared ones
    # read as neither form: a sign is confirmed in a call per form before
    # it is told.
    found = True
    if memory_per_row_known(model):
        found = _sign_of(model, classifier, y, np.concatenate([prepared, unscaled]), quantile=quantile)
    if found is not None:
        found = _sign_of(model, classifier, y, prepared, unscaled, quantile)
    if found is None:
        return
    (unscaled_score, prepared_score), figure = found
    message = ("model %r (%s) scores its training rows better as they were before scaling (%s %.3g) than as "
               "prepared (data.train_x: %s %.3g): it was most likely fitted on the unscaled columns, and every "
               "analysis gives it the prepared ones: fit it on data.train_x and data.train_y"
               % (name, type(estimator).__name__, figure, unscaled_score, figure, prepared_score))
    other = _other_cause(estimator, classifier)
    if other is not None:
        message += "; " + other
    warnings.warn(message, UserWarning, stacklevel=3)


def _other_cause(estimator, classifier):
    """What a warning about ``estimator`` (or a pipeline's last step) adds
    of the other cause its scores may have, read from its own parameters:
    for a classifier, ``PENALISED_TOO`` where it is a penalised linear one
    (``PENALISED_GIVEN_TOO`` where its default penalty is 0);
    for a regressor, ``PENALTY_TOO`` where it is a penalised linear one
    (weights of the features, a ``coef_``), ``FAR_QUANTILE_TOO`` where it
    is fitted for a quantile other than the median (of any family but an
    unpenalised linear one), both (``LINEAR_TOO``) where both hold; None
    for any other model."""
    estimator = _last_step(estimator)
    linear = getattr(estimator, "coef_", None) is not None
    penalised = linear and _penalised(estimator)
    if classifier:
        if not penalised:
            return None
        return PENALISED_GIVEN_TOO if _is_booster(estimator) else PENALISED_TOO
    quantile = _quantile_of(estimator)
    # an unpenalised linear fit is the best linear model of the prepared
    # rows by its own pinball loss, whatever its quantile
    far = quantile is not None and quantile != 0.5 and (penalised or not linear)
    if penalised and far:
        return LINEAR_TOO
    if penalised:
        return PENALTY_TOO
    return FAR_QUANTILE_TOO if far else None


def _last_step(estimator):
    """A pipeline's last step, else the model itself."""
    steps = getattr(estimator, "steps", None)
    return steps[-1][1] if steps else estimator


def _quantile_of(estimator):
    """The quantile a regressor (or a pipeline's last step) is fitted for,
    read from its own parameters: a loss "quantile" (scikit-learn's
    boosting: ``quantile``, else ``alpha``), an objective "quantile"
    (LightGBM: ``alpha``, 0.9 where not given, as LightGBM reads it) or
    "reg:quantileerror" (xgboost: a single ``quantile_alpha``), or a
    ``quantile`` without a loss (``QuantileRegressor``; a dummy of the
    "quantile" strategy); None for any other model, or for several
    quantiles at once (outputs the sign does not read)."""
    estimator = _last_step(estimator)
    try:
        params = estimator.get_params(deep=False)
    except Exception:
        return None
    objective = getattr(estimator, "objective_", None)
    if not isinstance(objective, str):
        objective = params.get("objective")
    if "loss" in params:
        value = (params.get("quantile", params.get("alpha")) if params["loss"] == "quantile" else None)
    elif isinstance(objective, str):
        value = {"quantile": params.get("alpha", 0.9),
                 "reg:quantileerror": params.get("quantile_alpha")}.get(objective)
    elif params.get("strategy", "quantile") == "quantile":
        value = params.get("quantile")
    else:
        value = None
    try:
        value = np.asarray(value, dtype=float).reshape(-1)
    except (TypeError, ValueError):
        return None
    if value.size != 1 or not 0 < value[0] < 1:
        return None
    return float(value[0])


def _penalised(estimator):
    """Whether a linear model's fitted parameters shrink its weights: for
    xgboost's linear booster, an L2 or L1 penalty above 0
    (``BOOSTER_PENALTIES``); else a penalty that is not None or "none"
    (where the model names one), with a finite C (the one chosen by
    cross-validation, ``C_``, where there is one) or else an alpha above 0
    (``alpha_`` likewise). A model with none of them (a plain least-squares
    or discriminant fit) is unpenalised."""
    if _is_booster(estimator):
        # its settings, and the aliases among the other keyword arguments it
        # keeps, as its get_params reads them (2 microseconds against 150); the
        # booster's saved configuration reports 0 for a penalty given too
        given = dict(getattr(estimator, "kwargs", None) or {})
        given.update((name, getattr(estimator, name, None)) for name in ("reg_lambda", "reg_alpha"))
        # a penalty not given (None) is xgboost's default, 0 on a linear
        # booster's weights (1 is its trees' L2 default, on leaf values)
        return any(float(given.get(name) or 0) > 0 for name in BOOSTER_PENALTIES)
    penalty = getattr(estimator, "penalty", "given")
    if penalty is None or (isinstance(penalty, str) and penalty.lower() == "none"):
        return False
    for name in ("C_", "C"):
        value = getattr(estimator, name, None)
        if value is not None:
            return bool(np.all(np.isfinite(np.asarray(value, dtype=float))))
    for name in ("alpha_", "alpha"):
        value = getattr(estimator, name, None)
        if value is not None:
            return bool(np.all(np.asarray(value, dtype=float) > 0))
    return False


def _is_booster(estimator):
    """Whether ``estimator`` is one of xgboost's, whose linear booster's
    penalties are its own settings, 0 where not given."""
    return hasattr(estimator, "get_xgb_params")


def warn_if_levels_read_as_numbers(name, estimator, data):
    """Warn when an EBM reads categorical features of the data set with
    more than two levels (a level for missing values counted) as continuous
    (its ``feature_types_in_``)."""
    read = getattr(estimator, "feature_types_in_", None)
    features, types = data.feature_names, data.feature_types
    if read is None or len(read) != len(features):
        return
    # two levels read as numbers split once between their codes, as levels
    # would: the same model
    misread = [f for j, (f, kind, how) in enumerate(zip(features, types, read))
               if kind == "categorical" and how == "continuous" and np.unique(data.x[:, j]).size > 2]
    if not misread:
        return
    many = len(misread) > 1
    warnings.warn("model %r (%s) reads the categorical feature%s %s as continuous (its feature_types_in_): the "
                  "codes 0, 1, ... of %s levels are no quantities, and its effects of %s are curves over "
                  "those codes. Pass the data set's types when building it: feature_types=ebm_feature_types("
                  "data.feature_types), with ebm_feature_types from vantrel.workflow.models.ebm"
                  % (name, type(estimator).__name__, "s" if many else "", ", ".join(repr(f) for f in misread),
                     "their" if many else "its", "them" if many else "it"), UserWarning, stacklevel=3)
