"""Checks the model families share: of their settings (messages name the
setting), and of their fitted state."""

import numbers
from contextlib import contextmanager

import numpy as np


def check_positive_int(value, name):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) or value < 1:
        raise ValueError("%s must be a positive whole number, got %r" % (name, value))
    return int(value)


def check_nonnegative_int(value, name):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) or value < 0:
        raise ValueError("%s must be a whole number of at least 0, got %r" % (name, value))
    return int(value)


def check_nonnegative_float(value, name):
    if isinstance(value, bool) or not isinstance(value, numbers.Real) or not np.isfinite(value) or value < 0:
        raise ValueError("%s must be a number of at least 0, got %r" % (name, value))
    return float(value)


def check_layer_sizes(value, name):
    """A non-empty list of positive whole numbers (one per layer)."""
    if isinstance(value, numbers.Integral) and not isinstance(value, bool):
        value = [value]
    try:
        sizes = list(value)
    except TypeError:
        raise ValueError("%s must be a list of positive whole numbers, got %r" % (name, value)) from None
    if not sizes or any(isinstance(s, bool) or not isinstance(s, numbers.Integral) or s < 1 for s in sizes):
        raise ValueError("%s must be a non-empty list of positive whole numbers, got %r" % (name, value))
    return [int(s) for s in sizes]


def check_stage_list(value, name, kind):
    """Three values, one per training stage (main effects, interactions,
    fine-tuning)."""
    try:
        items = list(value)
    except TypeError:
        raise ValueError("%s must be a list of three numbers, got %r" % (name, value)) from None
    if len(items) != 3:
        raise ValueError("%s must hold three values (main effects, interactions, fine-tuning), got %r"
                         % (name, value))
    check = check_positive_int if kind == "int" else check_nonnegative_float
    return [check(v, name) for v in items]


@contextmanager
def unfitted_on_failure(estimator):
    """Runs a fit of ``estimator``; when it raises, the estimator is left
    unfitted: every fitted attribute (a name ending in "_") goes, those of
    an earlier fit too, so that no half-new state passes for a fitted model."""
    try:
        yield
    except BaseException:
        for name in [a for a in vars(estimator) if a.endswith("_") and not a.startswith("__")]:
            delattr(estimator, name)
        raise
