"""Which models' calls hold a small, known amount of memory by the row.

The analyses that predict many changed copies of a set of rows stack the
copies into few calls (see :mod:`vantrel.workflow.stacking`). That is safe
only for a model whose call holds, beside its rows and its output, little
more by the row: a tree walks each row down its nodes, a linear model takes
one product per row. A kernel model builds a matrix of the call's rows by
its training rows, nearest neighbours one of distances, and a model of a
user's own may do anything, in its own threads, processes or libraries,
where nothing can see it. So the models that stack freely are named here,
by what they are, as scikit-learn names the trees its fast partial
dependence takes; every other model is never called on more rows at once
than it was handed whole.

A class is on the list with everything it inherits; a subclass of it that
defines a predicting method of its own (``predict`` and the like) is not,
nor is a model whose instance holds such a method: what it computes is the
user's. A composite (a pipeline, a column transformer, an ensemble, a
search) is on the list where it is and every model inside it is.
"""

import importlib

__all__ = ["memory_per_row_known"]

# The methods a call of the model or of a step inside it runs: a class that
# defines one of them again computes something of its own.
_CALLED = ("predict", "predict_proba", "predict_log_proba", "decision_function", "transform",
           "_transform", "__call__")

# (module, class names or None for every class the module exports, why)
_LISTED = [
    ("sklearn.tree", ["DecisionTreeRegressor", "DecisionTreeClassifier", "ExtraTreeRegressor",
                      "ExtraTreeClassifier"],
     "a row walks down one tree: a node index and the output by the row"),
    ("sklearn.ensemble", ["RandomForestRegressor", "RandomForestClassifier", "ExtraTreesRegressor",
                          "ExtraTreesClassifier"],
     "each tree's output by the row, summed into one array; the threads share the rows"),
    ("sklearn.ensemble", ["GradientBoostingRegressor", "GradientBoostingClassifier",
                          "HistGradientBoostingRegressor", "HistGradientBoostingClassifier"],
     "a raw score by the row and class, trees added into it in turn (the histogram trees bin "
     "the rows first: one byte a value)"),
    ("sklearn.linear_model", None, "one product of a row with the coefficients"),
    ("sklearn.dummy", ["DummyRegressor", "DummyClassifier"],
     "a constant by the row (gradient boosting's first estimate)"),
    ("lightgbm", ["LGBMRegressor", "LGBMClassifier", "LGBMModel"],
     "the booster's trees over a copy of the rows, a score by the row and class"),
    ("xgboost", ["XGBRegressor", "XGBClassifier", "XGBRFRegressor", "XGBRFClassifier", "XGBModel"],
     "the booster's trees over a copy of the rows, a score by the row and class"),
    ("interpret.glassbox", ["ExplainableBoostingRegressor", "ExplainableBoostingClassifier"],
     "a bin by the row and feature and one lookup each, the pairs' as well"),
    ("vantrel.workflow.models.reludnn", ["ReluDNNRegressor", "ReluDNNClassifier"],
     "a dense network: the hidden layers' widths by the row"),
    ("vantrel.workflow.models.gaminet", ["GAMINetRegressor", "GAMINetClassifier"],
     "a small network per feature and pair: their widths by the row"),
    # transformers inside pipelines and column transformers: none widens its
    # rows beyond their features (a one-hot encoding only where sparse)
    ("sklearn.preprocessing", ["StandardScaler", "MinMaxScaler", "MaxAbsScaler", "RobustScaler",
                               "Normalizer", "QuantileTransformer", "PowerTransformer", "Binarizer",
                               "OrdinalEncoder"],
     "a value for a value"),
    ("sklearn.impute", ["SimpleImputer", "MissingIndicator"], "a value, or a flag, for a value"),
    ("sklearn.decomposition", ["PCA", "TruncatedSVD"], "at most as many components as features"),
    ("sklearn.feature_selection", ["VarianceThreshold", "SelectKBest", "SelectPercentile", "SelectFpr",
                                   "SelectFdr", "SelectFwe", "GenericUnivariateSelect", "SelectFromModel",
                                   "RFE", "RFECV", "SequentialFeatureSelector"],
     "a subset of the features"),
]

# Composites: on the list where every model they call is (their attributes
# holding the fitted members, read after fitting).
_COMPOSITES = [
    ("sklearn.pipeline", ["Pipeline"], "its steps in turn"),
    ("sklearn.compose", ["ColumnTransformer"], "its transformers side by side, their outputs joined"),
    ("sklearn.compose", ["TransformedTargetRegressor"], "its regressor, then the target's inverse"),
    ("sklearn.ensemble", ["BaggingRegressor", "BaggingClassifier", "VotingRegressor", "VotingClassifier",
                          "StackingRegressor", "StackingClassifier"],
     "its members' outputs by the row, averaged or stacked"),
    ("sklearn.model_selection", ["GridSearchCV", "RandomizedSearchCV"], "its best model, refitted"),
    ("sklearn.model_selection._search_successive_halving", ["HalvingGridSearchCV", "HalvingRandomSearchCV"],
     "its best model, refitted"),
    ("sklearn.preprocessing", ["OneHotEncoder"], "a stored value a feature, where its output is sparse"),
    ("vantrel._handed_rows", ["RowsHandedOn"], "the rows as a frame, then the model it stands for"),
]


def _classes(entries):
    found = {}
    for module_name, names, _ in entries:
        try:
            module = importlib.import_module(module_name)
        except ImportError:
            continue
        if names is None:
            names = [name for name in getattr(module, "__all__", dir(module)) if name[:1].isupper()]
        for name in names:
            cls = getattr(module, name, None)
            if isinstance(cls, type):
                found[cls] = module_name
    return found


_listed = None
_composites = None


def _tables():
    global _listed, _composites
    if _listed is None:
        _composites = _classes(_COMPOSITES)
        _listed = _classes(_LISTED)
    return _listed, _composites


def _named_class(estimator, table):
    """The class of ``table`` the estimator is an instance of, where no
    class before it (a user's subclass) defines a called method of its own,
    and the instance holds none; None otherwise."""
    if any(name in vars(estimator) for name in _CALLED if hasattr(estimator, "__dict__")):
        return None
    for cls in type(estimator).__mro__:
        if cls in table:
            return cls
        if any(name in vars(cls) for name in _CALLED):
            return None
    return None


def _members(estimator, cls):
    """The fitted models a composite calls, or None where they cannot be
    read (not fitted, or of a kind not known)."""
    name = cls.__name__
    if name == "Pipeline":
        return [step for _, step in estimator.steps]
    if name == "ColumnTransformer":
        if not hasattr(estimator, "transformers_"):
            return None
        return [step for _, step, _ in estimator.transformers_]
    if name == "TransformedTargetRegressor":
        if not hasattr(estimator, "regressor_"):
            return None
        members = [estimator.regressor_]
        target = getattr(estimator, "transformer_", None)
        # with neither a transformer nor functions given, the target is
        # kept as it is
        if not (type(target).__name__ == "FunctionTransformer"
                and target.func is None and target.inverse_func is None):
            members.append(target)
        return members
    if name.startswith(("Bagging", "Voting", "Stacking")):
        members = list(getattr(estimator, "estimators_", None) or [])
        if name.startswith("Stacking"):
            if not hasattr(estimator, "final_estimator_"):
                return None
            members.append(estimator.final_estimator_)
        return members or None
    if name.endswith("SearchCV"):
        return [estimator.best_estimator_] if hasattr(estimator, "best_estimator_") else None
    if name == "OneHotEncoder":
        return [] if getattr(estimator, "sparse_output", getattr(estimator, "sparse", False)) else None
    if name == "RowsHandedOn":
        return [estimator.estimator]
    return None


def _gradient_boosting_init(estimator):
    # gradient boosting's first estimate is a model too, which may be a
    # user's own
    init = getattr(estimator, "init_", None)
    return init is None or isinstance(init, str) or memory_per_row_known(init)


def memory_per_row_known(estimator):
    """Whether a call of ``estimator`` holds a small, known amount of memory
    by the row beside its rows and its output, so that the copies of many
    rows may be stacked into one call: whether it is one of the listed
    models or transformers, a class of theirs that computes nothing of its
    own, or a composite of such models only. A step that passes its rows
    through ("passthrough", "drop", None) is one."""
    if estimator is None or isinstance(estimator, str):
        return True
    listed, composites = _tables()
    cls = _named_class(estimator, listed)
    if cls is not None:
        return _gradient_boosting_init(estimator) if cls.__name__.startswith("GradientBoosting") else True
    cls = _named_class(estimator, composites)
    if cls is None:
        return False
    members = _members(estimator, cls)
    return members is not None and all(memory_per_row_known(member) for member in members)
