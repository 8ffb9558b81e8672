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

A class that calls a model it was given (a pipeline, a column transformer,
an ensemble, a search, a selector that predicts with its model) is on the
list where it is named and every model it calls is. A subclass of a named
class is on it only where the classes it adds (mixins included) define no
code but how the model is made and fitted (``__init__``, ``fit``,
``partial_fit``, ``fit_*``, and the ``set_*_request`` setters scikit-learn
adds itself), and its instance holds no attribute in place of a method:
any other method may run in a call, and what it computes is the user's.
"""

import importlib
import re
import types

__all__ = ["memory_per_row_known"]

# Methods a call of a model or of a step inside it runs: an instance that
# holds one of them computes something of its own.
_CALLED = frozenset(("predict", "predict_proba", "predict_log_proba", "decision_function", "transform",
                     "_transform", "__call__"))

# Methods a class may add and still compute in its calls what the class it
# derives from computes: how the model is made and fitted, and the setters
# of the metadata a method is routed, which scikit-learn adds to every
# subclass itself.
_FITTING = ("__init__", "fit", "partial_fit")
_ROUTING_SETTER = re.compile(r"set_\w+_request\Z")

# Every linear model of scikit-learn but RANSACRegressor, which predicts
# with whatever model it was given (see the composites below).
_LINEAR = ["ARDRegression", "BayesianRidge", "ElasticNet", "ElasticNetCV", "GammaRegressor", "HuberRegressor",
           "Lars", "LarsCV", "Lasso", "LassoCV", "LassoLars", "LassoLarsCV", "LassoLarsIC", "LinearRegression",
           "LogisticRegression", "LogisticRegressionCV", "MultiTaskElasticNet", "MultiTaskElasticNetCV",
           "MultiTaskLasso", "MultiTaskLassoCV", "OrthogonalMatchingPursuit", "OrthogonalMatchingPursuitCV",
           "PassiveAggressiveClassifier", "PassiveAggressiveRegressor", "Perceptron", "PoissonRegressor",
           "QuantileRegressor", "Ridge", "RidgeCV", "RidgeClassifier", "RidgeClassifierCV", "SGDClassifier",
           "SGDOneClassSVM", "SGDRegressor", "TheilSenRegressor", "TweedieRegressor"]

# (module, class names, why)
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
    ("sklearn.linear_model", _LINEAR, "one product of a row with the coefficients"),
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
                                   "SelectFdr", "SelectFwe", "GenericUnivariateSelect"],
     "a subset of the features, chosen at fitting"),
    ("sklearn.feature_selection", ["SelectFromModel", "SequentialFeatureSelector"],
     "a subset of the features: their model is called in fitting only (the first reads its fitted "
     "importances at each call, never predicts with it), and they have no predicting method"),
]


def _steps(pipeline):
    return [step for _, step in pipeline.steps]


def _fitted(*attributes):
    """A reader of the fitted members held in ``attributes``: None where
    one is missing (the composite not fitted)."""
    def members(estimator):
        if not all(hasattr(estimator, name) for name in attributes):
            return None
        return [getattr(estimator, name) for name in attributes]
    return members


def _column_transformers(transformer):
    if not hasattr(transformer, "transformers_"):
        return None
    return [step for _, step, _ in transformer.transformers_]


def _union(union):
    return [step for _, step in union.transformer_list]


def _ensemble(ensemble):
    return list(getattr(ensemble, "estimators_", None) or []) or None


def _stacked(ensemble):
    members = _ensemble(ensemble)
    if members is None or not hasattr(ensemble, "final_estimator_"):
        return None
    return members + [ensemble.final_estimator_]


def _sparse_one_hot(encoder):
    return [] if getattr(encoder, "sparse_output", getattr(encoder, "sparse", False)) else None


def _identity(transformer):
    # scikit-learn fits a column transformer's "passthrough" entries and
    # remainder, and a union's, as such a transformer, and a target
    # transformed by no transformer or function
    return [] if transformer.func is None and transformer.inverse_func is None else None


def _handed_on(estimator):
    return [estimator.estimator]


# Composites: on the list where every model they call is, read by the
# reader given (None where the members cannot be read: not fitted, or of a
# kind not known).
_COMPOSITES = [
    ("sklearn.pipeline", ["Pipeline"], _steps, "its steps in turn"),
    ("sklearn.pipeline", ["FeatureUnion"], _union, "its transformers side by side, their outputs joined"),
    ("sklearn.compose", ["ColumnTransformer"], _column_transformers,
     "its transformers side by side, their outputs joined"),
    ("sklearn.compose", ["TransformedTargetRegressor"], _fitted("regressor_", "transformer_"),
     "its regressor, then the target's inverse"),
    ("sklearn.ensemble", ["BaggingRegressor", "BaggingClassifier", "VotingRegressor", "VotingClassifier"],
     _ensemble, "its members' outputs by the row, averaged"),
    ("sklearn.ensemble", ["StackingRegressor", "StackingClassifier"], _stacked,
     "its members' outputs by the row, then its final model on them"),
    ("sklearn.linear_model", ["RANSACRegressor"], _fitted("estimator_"), "the model it fitted on the inliers"),
    ("sklearn.feature_selection", ["RFE", "RFECV"], _fitted("estimator_"),
     "a subset of the features, then its model on them"),
    ("sklearn.model_selection", ["GridSearchCV", "RandomizedSearchCV"], _fitted("best_estimator_"),
     "its best model, refitted"),
    ("sklearn.model_selection._search_successive_halving", ["HalvingGridSearchCV", "HalvingRandomSearchCV"],
     _fitted("best_estimator_"), "its best model, refitted"),
    ("sklearn.preprocessing", ["OneHotEncoder"], _sparse_one_hot,
     "a stored value a feature, where its output is sparse"),
    ("sklearn.preprocessing", ["FunctionTransformer"], _identity, "the rows as they are, where it has no function"),
    ("vantrel.workflow.pipeline", ["NamedColumns", "NamedColumnsClassifier", "NamedColumnsRegressor"],
     _handed_on, "the rows as a frame, then the model it stands for"),
    ("vantrel.explainer._column_dtypes", ["_ColumnDtypes", "_ClassifierColumnDtypes", "_RegressorColumnDtypes"],
     _handed_on, "some columns in their own dtypes, then the model it stands for"),
]


def _classes(entries):
    """The classes named in ``entries``, each with what follows its names
    (the reader of a composite's members) where there is more than a why."""
    found = {}
    for module_name, names, *rest in entries:
        try:
            module = importlib.import_module(module_name)
        except ImportError:
            continue
        for name in names:
            cls = getattr(module, name, None)
            if isinstance(cls, type):
                found[cls] = rest[0] if len(rest) > 1 else None
    return found


_listed = None
_composites = None


def _tables():
    global _listed, _composites
    if _listed is None:
        _composites = _classes(_COMPOSITES)
        _listed = _classes(_LISTED)
    return _listed, _composites


def _runs_code(value):
    """Whether a class attribute holds code: a method of any kind, a
    property or another descriptor, or anything callable (the slots of an
    instance's dict and weak references hold none)."""
    if isinstance(value, (types.GetSetDescriptorType, types.MemberDescriptorType)):
        return False
    return callable(value) or hasattr(type(value), "__get__")


def _makes_or_fits(name):
    return name in _FITTING or name.startswith("fit_") or _ROUTING_SETTER.match(name) is not None


def _reading(kind, listed, composites):
    """How instances of the class ``kind`` are read: (the listed or
    composite class they are named by, where every class ``kind`` adds to it
    defines no code but how a model is made and fitted, else None; the
    names of ``kind``'s attributes that hold code, which an instance's own
    attribute may not stand in place of)."""
    mro = kind.__mro__
    named = next((cls for cls in mro if cls in listed or cls in composites), None)
    if named is not None and any(added not in named.__mro__
                                 and any(_runs_code(value) and not _makes_or_fits(name)
                                         for name, value in vars(added).items())
                                 for added in mro):
        named = None
    code = frozenset(name for cls in mro for name, value in vars(cls).items() if _runs_code(value))
    return named, code


def _gradient_boosting_init(estimator, read):
    # gradient boosting's first estimate is a model too, which may be a
    # user's own
    init = getattr(estimator, "init_", None)
    return init is None or isinstance(init, str) or _known(init, read)


def memory_per_row_known(estimator):
    """Whether a call of ``estimator`` holds a small, known amount of memory
    by the row beside its rows and its output, so that the copies of many
    rows may be stacked into one call: whether it is one of the listed
    models or transformers, a class of theirs that adds nothing a call
    runs, or a composite of such models only. A step that passes its rows
    through ("passthrough", "drop", None) is one."""
    return _known(estimator, {})


def _known(estimator, read):
    """:func:`memory_per_row_known`, each class read once in ``read`` (an
    ensemble holds hundreds of members of one class)."""
    if estimator is None or isinstance(estimator, str):
        return True
    listed, composites = _tables()
    kind = type(estimator)
    if kind not in read:
        read[kind] = _reading(kind, listed, composites)
    cls, code = read[kind]
    own = getattr(estimator, "__dict__", {})
    if cls is None or not _CALLED.isdisjoint(own) or not code.isdisjoint(own):
        return False
    if cls in listed:
        return _gradient_boosting_init(estimator, read) if cls.__name__.startswith("GradientBoosting") else True
    members = composites[cls](estimator)
    return members is not None and all(_known(member, read) for member in members)
