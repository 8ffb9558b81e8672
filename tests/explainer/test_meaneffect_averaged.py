"""The partial-dependence curve is the model's averaged prediction over the
grid (the positive-class probability for a classifier), whatever the
estimator: gradient boosting included, whose tree recursion would leave out
the initial prediction and give log-odds."""

import numpy as np
import pytest
from sklearn.datasets import load_breast_cancer, load_diabetes
from sklearn.ensemble import (GradientBoostingClassifier, GradientBoostingRegressor, RandomForestClassifier,
                              RandomForestRegressor)

from vantrel.explainer.meaneffect import Meaneffect
from vantrel.workflow.models import (ExplainableBoostingClassifier, ExplainableBoostingRegressor,
                                     GAMINetClassifier, GAMINetRegressor, ReluDNNClassifier,
                                     ReluDNNRegressor)

MODELS = {
    "gbm": (lambda: GradientBoostingRegressor(n_estimators=40, random_state=0),
            lambda: GradientBoostingClassifier(n_estimators=40, random_state=0)),
    "rf": (lambda: RandomForestRegressor(n_estimators=20, random_state=0),
           lambda: RandomForestClassifier(n_estimators=20, random_state=0)),
    "ebm": (lambda: ExplainableBoostingRegressor(interactions=0, outer_bags=1, n_jobs=1, random_state=0),
            lambda: ExplainableBoostingClassifier(interactions=0, outer_bags=1, n_jobs=1, random_state=0)),
    "gaminet": (lambda: GAMINetRegressor(interact_num=1), lambda: GAMINetClassifier(interact_num=1)),
    "reludnn": (lambda: ReluDNNRegressor(hidden_layer_sizes=[16, 16], max_epochs=60),
                lambda: ReluDNNClassifier(hidden_layer_sizes=[16, 16], max_epochs=60)),
}


@pytest.fixture(scope="module")
def diabetes():
    data = load_diabetes()
    return data.data[:200, :5], data.target[:200], list(data.feature_names[:5])


@pytest.fixture(scope="module")
def breast_cancer():
    data = load_breast_cancer()
    cols = [0, 1, 2, 3, 7]
    return data.data[:250][:, cols], data.target[:250], [str(data.feature_names[j]) for j in cols]


def averaged_prediction(model, X, column, grid, classifier):
    out = []
    for value in grid:
        rows = np.array(X, dtype=float, copy=True)
        rows[:, column] = value
        pred = model.predict_proba(rows)[:, 1] if classifier else model.predict(rows)
        out.append(np.mean(pred))
    return np.array(out)


@pytest.mark.parametrize("task", ["regression", "classification"])
@pytest.mark.parametrize("family", list(MODELS))
def test_curve_is_the_averaged_prediction(family, task, diabetes, breast_cancer):
    classifier = task == "classification"
    X, y, names = breast_cancer if classifier else diabetes
    model = MODELS[family][classifier]().fit(X, y)
    explainer = Meaneffect(model, names, grid=8)
    explainer.fit(X)
    feature = "mean perimeter" if classifier else "bmi"
    column = names.index(feature)
    result = explainer.explain(feature)
    grid = result["values"][0]
    curve = result["average"][0]
    assert curve.shape == grid.shape == (8,)
    np.testing.assert_allclose(curve, averaged_prediction(model, X, column, grid, classifier), rtol=1e-6,
                               atol=1e-9)
    if classifier:
        assert ((curve >= 0) & (curve <= 1)).all()


def test_pair_surface_is_the_averaged_prediction(diabetes):
    X, y, names = diabetes
    model = GradientBoostingRegressor(n_estimators=40, random_state=0).fit(X, y)
    explainer = Meaneffect(model, names, grid=5)
    explainer.fit(X)
    result = explainer.explain("bmi", "age")
    grid_bmi, grid_age = result["values"]
    surface = result["average"][0]
    for a, bmi in enumerate(grid_bmi):
        for b, age in enumerate(grid_age):
            rows = np.array(X, dtype=float, copy=True)
            rows[:, names.index("bmi")] = bmi
            rows[:, names.index("age")] = age
            assert surface[a, b] == pytest.approx(model.predict(rows).mean(), rel=1e-9)
