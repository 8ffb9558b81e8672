"""EBM: the explainable boosting machines of interpret-core, used as they are."""

from interpret.glassbox import ExplainableBoostingClassifier, ExplainableBoostingRegressor

__all__ = ["ExplainableBoostingRegressor", "ExplainableBoostingClassifier", "ebm_feature_types"]


def ebm_feature_types(feature_types):
    """EBM's own type names for "categorical"/"numerical" column types."""
    return ["nominal" if t == "categorical" else "continuous" for t in feature_types]
