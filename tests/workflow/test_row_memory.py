"""Which models stack their copies by the block: those named for memory by
the row known and small, their classes that add nothing a call runs, and
composites of such models only, a library's class that predicts with a
model it was given among them; everything else, a library's kernel model
or neighbours, a user's class, wrapper or subclass, is bounded by the rows
it was handed."""

import numpy as np
import pytest
from lightgbm import LGBMRegressor
from sklearn.compose import ColumnTransformer, TransformedTargetRegressor
from sklearn.decomposition import PCA
from sklearn.ensemble import (BaggingRegressor, GradientBoostingRegressor, HistGradientBoostingClassifier,
                              HistGradientBoostingRegressor, RandomForestRegressor, StackingRegressor,
                              VotingRegressor)
from sklearn.feature_selection import RFE, RFECV, SelectKBest, f_regression
from sklearn.gaussian_process import GaussianProcessRegressor
from sklearn.kernel_ridge import KernelRidge
from sklearn.linear_model import LinearRegression, LogisticRegression, RANSACRegressor, Ridge
from sklearn.model_selection import GridSearchCV
from sklearn.neighbors import KNeighborsRegressor
from sklearn.neural_network import MLPRegressor
from sklearn.pipeline import FeatureUnion, make_pipeline
from sklearn.preprocessing import FunctionTransformer, OneHotEncoder, PolynomialFeatures, StandardScaler
from sklearn.svm import SVR
from sklearn.tree import DecisionTreeRegressor
from xgboost import XGBRegressor

from vantrel._testing import own_models
from vantrel.explainer._column_dtypes import with_column_dtypes
from vantrel.workflow.models import ExplainableBoostingRegressor
from vantrel.workflow.models.reludnn import ReluDNNClassifier
from vantrel.workflow.pipeline import NamedColumnsRegressor
from vantrel.workflow.row_memory import memory_per_row_known
from vantrel.workflow.stacking import most_rows_of


class ForestOfMine(RandomForestRegressor):
    """A forest whose predictions are a user's own."""

    def predict(self, X):
        return super().predict(X) + 1.0


class QuietForest(RandomForestRegressor):
    """A forest subclass that only changes a default: what it computes is
    the forest's."""

    def __init__(self, n_estimators=10, **kwargs):
        super().__init__(n_estimators=n_estimators, **kwargs)


class CallScaledRidge(Ridge):
    """A ridge regression whose rows are scaled by the largest of their
    call, on a private route of its own."""

    def _decision_function(self, X):
        X = np.asarray(X, dtype=float)
        return super()._decision_function(X / np.abs(X).max())


class RawScoresOfMine(HistGradientBoostingRegressor):
    """Histogram boosting whose raw scores a user's method of its own
    makes."""

    def _raw_predict(self, X, n_threads=None):
        return super()._raw_predict(X, n_threads) + 1.0


class Helping:
    """A user's mixin with a method of its own."""

    def rounded(self, X):
        return np.round(self.predict(X))


class HelpedForest(RandomForestRegressor, Helping):
    pass


class Wrapper:
    """A user's wrapper that calls a forest inside."""

    def __init__(self, model):
        self.model = model

    def predict(self, X):
        return self.model.predict(X)


def rows(n=120, width=4, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, width))
    return x, x[:, 0] - 2 * x[:, 1] + rng.normal(0, 0.1, n)


def fitted(model):
    x, y = rows()
    return model.fit(x, y)


def with_instance_predict():
    model = fitted(Ridge())
    model.predict = lambda X: Ridge.predict(model, X) * 2
    return model


def with_instance_route():
    model = fitted(Ridge())
    model._decision_function = lambda X: Ridge._decision_function(model, X / np.abs(X).max())
    return model


def scaled_then_passed(model, **passed):
    """A scaler on the first column, the others passed through: as entries
    named "passthrough", or as the remainder."""
    x, y = rows()
    entries = [("scaled", StandardScaler(), [0])]
    if passed.get("remainder") is None:
        entries.append(("as they are", "passthrough", [1, 2, 3]))
    columns = ColumnTransformer(entries, **passed)
    return make_pipeline(columns, model).fit(x, y)


def categories_then(model, sparse):
    x, y = rows()
    columns = ColumnTransformer([("levels", OneHotEncoder(sparse_output=sparse), [0]),
                                 ("scaled", StandardScaler(), [1, 2, 3])])
    return make_pipeline(columns, model).fit(np.column_stack([np.round(x[:, :1]), x[:, 1:]]), y)


def gradient_boosting_started_by(init):
    return fitted(GradientBoostingRegressor(n_estimators=5, init=init))


KNOWN = {
    "tree": lambda: DecisionTreeRegressor(),
    "forest": lambda: RandomForestRegressor(),
    "histogram boosting": lambda: HistGradientBoostingClassifier(),
    "gradient boosting": lambda: gradient_boosting_started_by(None),
    "gradient boosting from a linear model": lambda: gradient_boosting_started_by(LinearRegression()),
    "linear": lambda: LinearRegression(),
    "logistic": lambda: LogisticRegression(),
    "LightGBM": lambda: LGBMRegressor(),
    "xgboost": lambda: XGBRegressor(),
    "EBM": lambda: ExplainableBoostingRegressor(),
    "ReLU-DNN": lambda: ReluDNNClassifier(),
    "a forest's subclass computing nothing of its own": lambda: QuietForest(),
    "scaler and forest": lambda: fitted(make_pipeline(StandardScaler(), RandomForestRegressor(n_estimators=5))),
    "a sparse one-hot and a forest": lambda: categories_then(RandomForestRegressor(n_estimators=5), True),
    "voting of a forest and a ridge": lambda: fitted(VotingRegressor([("f", RandomForestRegressor(n_estimators=5)),
                                                                      ("r", Ridge())])),
    "stacking of trees into a ridge": lambda: fitted(StackingRegressor([("t", DecisionTreeRegressor())],
                                                                       final_estimator=Ridge(), cv=2)),
    "bagging of trees": lambda: fitted(BaggingRegressor(DecisionTreeRegressor(), n_estimators=3)),
    "a search over forests": lambda: fitted(GridSearchCV(RandomForestRegressor(n_estimators=5),
                                                         {"max_depth": [2, 3]}, cv=2)),
    "a target transformed for a ridge": lambda: fitted(TransformedTargetRegressor(Ridge())),
    "a target scaled for a ridge": lambda: fitted(TransformedTargetRegressor(Ridge(), transformer=StandardScaler())),
    "passthrough entries before a forest": lambda: scaled_then_passed(RandomForestRegressor(n_estimators=5)),
    "a passthrough remainder before a forest": lambda: scaled_then_passed(RandomForestRegressor(n_estimators=5),
                                                                          remainder="passthrough"),
    "an identity function before a ridge": lambda: fitted(make_pipeline(FunctionTransformer(), Ridge())),
    "a union of listed transformers before a forest": lambda: fitted(make_pipeline(
        FeatureUnion([("scaled", StandardScaler()), ("components", PCA(2)), ("as they are", "passthrough"),
                      ("dropped", "drop")]), RandomForestRegressor(n_estimators=5))),
    "RANSAC around a linear model": lambda: fitted(RANSACRegressor(random_state=0)),
    "RFE around a ridge": lambda: fitted(RFE(Ridge(), n_features_to_select=2)),
    "RFECV around a forest": lambda: fitted(RFECV(RandomForestRegressor(n_estimators=5), cv=2)),
    "a selection before a forest": lambda: fitted(make_pipeline(SelectKBest(f_regression, k=2),
                                                                RandomForestRegressor(n_estimators=5))),
    "the experiment's named columns": lambda: NamedColumnsRegressor(
        fitted(RandomForestRegressor(n_estimators=5)), ["a", "b", "c", "d"]),
    "the explainer's column dtypes": lambda: with_column_dtypes(fitted(Ridge()), {0: np.float32}),
}

UNKNOWN = {
    "kernel ridge": lambda: KernelRidge(),
    "SVR": lambda: SVR(),
    "neighbours": lambda: KNeighborsRegressor(n_jobs=4),
    "a network": lambda: MLPRegressor(),
    "a Gaussian process": lambda: GaussianProcessRegressor(),
    "a user's kernel model": lambda: own_models.PlainRows(),
    "a user's pooled model": lambda: own_models.PooledRows(),
    "a user's wrapper of a forest": lambda: Wrapper(fitted(RandomForestRegressor(n_estimators=5))),
    "a forest's subclass with a predict of its own": lambda: ForestOfMine(),
    "a ridge given a predict of its own": with_instance_predict,
    "a scaler and kernel ridge": lambda: fitted(make_pipeline(StandardScaler(), KernelRidge())),
    "a user's function before a ridge": lambda: fitted(make_pipeline(FunctionTransformer(np.exp), Ridge())),
    "polynomial features before a ridge": lambda: fitted(make_pipeline(PolynomialFeatures(3), Ridge())),
    "a dense one-hot": lambda: categories_then(RandomForestRegressor(n_estimators=5), False),
    "voting with neighbours": lambda: fitted(VotingRegressor([("f", RandomForestRegressor(n_estimators=5)),
                                                              ("k", KNeighborsRegressor())])),
    "bagging of SVRs": lambda: fitted(BaggingRegressor(SVR(), n_estimators=3)),
    "a search over SVRs": lambda: fitted(GridSearchCV(SVR(), {"C": [1.0, 2.0]}, cv=2)),
    "a search not fitted": lambda: GridSearchCV(Ridge(), {"alpha": [1.0]}),
    "gradient boosting from kernel ridge": lambda: gradient_boosting_started_by(KernelRidge()),
    "a target transformed by a user's function": lambda: fitted(TransformedTargetRegressor(
        Ridge(), func=np.arcsinh, inverse_func=np.sinh, check_inverse=False)),
    "the experiment's named columns over kernel ridge": lambda: NamedColumnsRegressor(
        fitted(KernelRidge()), ["a", "b", "c", "d"]),
    "a union with polynomial features": lambda: fitted(make_pipeline(
        FeatureUnion([("scaled", StandardScaler()), ("products", PolynomialFeatures(3))]), Ridge())),
    "passthrough entries before kernel ridge": lambda: scaled_then_passed(KernelRidge()),
    "RANSAC around kernel ridge": lambda: fitted(RANSACRegressor(KernelRidge(), min_samples=20, random_state=0)),
    "RFE around an SVR": lambda: fitted(RFE(SVR(kernel="linear"), n_features_to_select=2)),
    "RFECV around an SVR": lambda: fitted(RFECV(SVR(kernel="linear"), cv=2)),
    "RANSAC not fitted": lambda: RANSACRegressor(),
    "a ridge subclass scaling its rows on a private route": lambda: fitted(CallScaledRidge()),
    "a histogram boosting subclass with raw scores of its own": lambda: fitted(RawScoresOfMine(max_iter=5)),
    "a forest with a user's mixin": lambda: HelpedForest(),
    "a ridge given a private route of its own": with_instance_route,
    "stacking of trees into neighbours": lambda: fitted(StackingRegressor(
        [("t", DecisionTreeRegressor())], final_estimator=KNeighborsRegressor(), cv=2)),
}


@pytest.mark.parametrize("make", list(KNOWN.values()), ids=list(KNOWN))
def test_models_named_for_their_memory_by_the_row_stack_by_the_block(make):
    model = make()
    assert memory_per_row_known(model)
    assert most_rows_of(model, 500) is None


@pytest.mark.parametrize("make", list(UNKNOWN.values()), ids=list(UNKNOWN))
def test_every_other_model_takes_no_more_rows_than_it_was_handed(make):
    model = make()
    assert not memory_per_row_known(model)
    assert most_rows_of(model, 500) == 500
