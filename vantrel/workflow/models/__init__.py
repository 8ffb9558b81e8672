"""The trainable model families, addressed by their keys:

- "ebm": explainable boosting machines (:class:`ExplainableBoostingRegressor`,
  :class:`ExplainableBoostingClassifier` of interpret-core);
- "gaminet": :class:`GAMINetRegressor`, :class:`GAMINetClassifier`;
- "reludnn": :class:`ReluDNNRegressor`, :class:`ReluDNNClassifier`.

The family of a fitted estimator is told by its class name.
"""

from collections import OrderedDict

from .ebm import ExplainableBoostingClassifier, ExplainableBoostingRegressor
from .gaminet import GAMINetClassifier, GAMINetRegressor
from .reludnn import ReluDNNClassifier, ReluDNNRegressor

#: model key -> (regressor class, classifier class), in the order of the keys
FAMILIES = OrderedDict([
    ("ebm", (ExplainableBoostingRegressor, ExplainableBoostingClassifier)),
    ("gaminet", (GAMINetRegressor, GAMINetClassifier)),
    ("reludnn", (ReluDNNRegressor, ReluDNNClassifier)),
])

MODEL_KEYS = tuple(FAMILIES)

_BY_CLASS_NAME = {cls.__name__: key for key, pair in FAMILIES.items() for cls in pair}


def family_of(estimator):
    """The model key of ``estimator``'s family ("ebm", "gaminet", "reludnn"),
    told by its class name; None for any other estimator."""
    return _BY_CLASS_NAME.get(type(estimator).__name__)


def family_class(key, task_type):
    """The estimator class of family ``key`` for "Regression" or "Classification"."""
    if key not in FAMILIES:
        raise ValueError("unknown model family %r; choose one of %s" % (key, list(FAMILIES)))
    if task_type not in ("Regression", "Classification"):
        raise ValueError("task_type must be 'Regression' or 'Classification', got %r" % (task_type,))
    return FAMILIES[key][0 if task_type == "Regression" else 1]


__all__ = ["FAMILIES", "MODEL_KEYS", "family_of", "family_class",
           "ExplainableBoostingRegressor", "ExplainableBoostingClassifier",
           "GAMINetRegressor", "GAMINetClassifier", "ReluDNNRegressor", "ReluDNNClassifier"]
