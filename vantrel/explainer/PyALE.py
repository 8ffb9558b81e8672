"""Accumulated local effects for the ALE explainer.

``ale`` is a layer over the PyALE package (pinned in constraints.txt): it
calls PyALE's own routine, takes its keywords and returns its results:

* one feature: a data frame indexed by the grid points of the feature, with
  the centred effect in the column ``"eff"`` (and the bin sizes in
  ``"size"``);
* two features: a data frame whose index holds the grid of the first
  feature, whose columns hold the grid of the second, and whose values are
  the centred second-order effect.

What the layer adds:

* PyALE 1.2 sizes the second feature's bins by the first feature's bin
  count when it centres a two-feature effect, so a pair whose second feature
  has more grid points than the first gets a wrongly centred surface.  The
  effect is symmetric in its two features, so such a pair is computed the
  other way round and transposed back (the grid points are counted first,
  so that a pair is computed once).
* PyALE 1.2 steps its two-feature quantile levels with ``np.arange(1/g,
  1 + 1/g, 1/g)``, which for some grid sizes (6, 14, 24, 49, ...) ends just
  below 1 or one step past it; the largest rows then fall outside every bin
  and the call fails.  The levels are cut back to those up to 1 and the last
  one is set to exactly 1, which is what the other grid sizes get anyway.
* PyALE reports any failure of ``model.predict`` as a model that is not
  fitted; one row is predicted first, so that the model's own error (values
  too large for its precision, text columns, ...) reaches the caller.
* PyALE logs the detected feature kind at INFO level on every call and hands
  the model a data frame, which scikit-learn answers with a warning when the
  model was fitted on a plain array.  Neither says anything to the user of
  an explainer, so both are kept quiet in the calling thread for the
  duration of the call (other threads' records and warnings show).

What it cannot help: PyALE's steps combine pandas objects of unlike
indexes, which pandas aligns inside a ``warnings.catch_warnings(record=True)``
of its own.  That block swaps the warning display of the whole process, not
of the thread: while it records, other threads' warnings are warned again
in the ALE's thread, where those it quiets are lost, and ALEs run in
several threads at once can leave the display swapped for good, so that no
later warning shows.  Draw the ALEs of one process from one thread at a
time.
"""

import logging
import types

import numpy as np
import PyALE._src.ALE_2D as _ale_2d
from PyALE import ale as _pyale_ale
from PyALE._src.ALE_2D import plot_2D_continuous_eff as _plot_2d

from vantrel._process_settings import keep_quieting, quiet_logger, quiet_warnings

__all__ = ["ale"]

_LOGGER = logging.getLogger("PyALE._ALE_generic")
_pyale_quantile = _ale_2d.quantile_ied

# sklearn's answer to a frame handed to a model fitted on a plain array;
# an EBM fitted on an array names its columns feature_0000, ... and reads a
# frame of other names by position, as meant here
_QUIETED = (("X has feature names, but", UserWarning),
            ("Pandas dataframe X does not contain all feature names", UserWarning))


def _grid_quantile(x_vec, q):
    """PyALE's quantiles of ``x_vec`` at the levels ``q``, cut back to those
    up to 1, the last one exactly 1."""
    q = np.asarray(q, dtype=float)
    if len(q) > 1:
        q = q[q <= 1 + (q[1] - q[0]) / 2]
        q[-1] = 1.0
    return _pyale_quantile(x_vec, q)


def _calling(function, **names):
    """``function``'s own code, run with the global ``names`` in place of
    its module's: PyALE's module stays as it is for any other caller and
    thread."""
    copy = types.FunctionType(function.__code__, dict(function.__globals__, **names), function.__name__,
                              function.__defaults__, function.__closure__)
    copy.__kwdefaults__ = function.__kwdefaults__
    return copy


# PyALE's ale, whose pair effects read their grids by _grid_quantile
_pyale_ale_exact_grid = _calling(
    _pyale_ale, aleplot_2D_continuous=_calling(_ale_2d.aleplot_2D_continuous, quantile_ied=_grid_quantile))


def ale(X, model, feature, grid_size=20, include_CI=True, plot=True, **options):
    """Accumulated local effect of one feature or a pair of features.

    Parameters
    ----------
    X : pandas.DataFrame
        The data handed to ``model.predict``.
    model : estimator
        A fitted model with a ``predict`` method accepting ``X``.
    feature : list of str
        One or two column names of ``X``.
    grid_size : int, default=20
        Number of intervals each feature's range is divided into.
    include_CI : bool, default=True
        Add confidence-interval columns to a one-feature result.
    plot : bool, default=True
        Draw the effect with PyALE's own figure.
    **options
        Further keywords of ``PyALE.ale`` (``feature_type``, ``C``, ...).

    Returns
    -------
    pandas.DataFrame
    """
    if not isinstance(feature, list) or len(feature) not in (1, 2):
        raise ValueError(
            "feature must be a list of one or two column names, got {!r}".format(feature)
        )
    model = _Requieting(model)
    with quiet_logger(_LOGGER), quiet_warnings(*_QUIETED):
        # PyALE turns any failure of the model into "Please check that your
        # model is fitted"; one row predicted first lets the model's own
        # error reach the caller.
        model.predict(X.iloc[:1])
        if len(feature) == 1:
            return _pyale_ale(
                X=X, model=model, feature=feature, grid_size=grid_size,
                include_CI=include_CI, plot=plot, **options
            )
        drawing = {k: options.pop(k) for k in ("contour", "fig", "ax") if k in options}
        effect = _pair(X, model, feature, grid_size, include_CI, options)
    if plot:
        _plot_2d(effect, **drawing)
    return effect


class _Requieting:
    """The model as PyALE calls it: each call first puts back the warning
    filters that keep this thread's calls quiet, which another thread's
    parallel scikit-learn call may have taken out meanwhile."""

    def __init__(self, model):
        self.model = model

    def predict(self, X):
        keep_quieting()
        return self.model.predict(X)


def _pair(X, model, feature, grid_size, include_CI, options):
    def effect_of(pair):
        return _pyale_ale_exact_grid(
            X=X, model=model, feature=pair, grid_size=grid_size,
            include_CI=include_CI, plot=False, **options
        )

    swapped = [feature[1], feature[0]]
    # Each order predicts every row four times: counting the grid points
    # first asks for the right order at once instead of computing both.
    if _grid_points(X[feature[1]], grid_size) > _grid_points(X[feature[0]], grid_size):
        effect = effect_of(swapped)
        if effect.shape[0] > effect.shape[1]:
            return effect.T
    effect = effect_of(feature)
    if effect.shape[1] > effect.shape[0]:
        effect = effect_of(swapped).T
    return effect


def _grid_points(column, grid_size):
    """The number of grid points PyALE gives ``column`` in a two-feature
    effect: its smallest value and its distinct quantile levels."""
    levels = np.append(0, np.arange(1 / grid_size, 1 + 1 / grid_size, 1 / grid_size))
    return np.unique([column.min()] + _grid_quantile(column, levels).to_list()).shape[0]
