"""A model fitted again in place makes the calls of a model fitted once on
the same rows, whether it is registered again or analysed again under its
registration, and wherever it keeps what it learnt: the calls' size follows
what a call of one copy allocates, which a kernel model's training rows
set."""

import warnings

import numpy as np
import pytest
from lightgbm import LGBMRegressor
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.kernel_ridge import KernelRidge

from vantrel._testing import own_models
from vantrel.workflow import Experiment


class KernelWrapper(RegressorMixin, BaseEstimator):
    """A user's own model: kernel ridge regression held in a plain
    attribute, made anew at each fit or (``in_place``) fitted again in
    place. ``rows`` records the rows of each call."""

    def __init__(self, in_place=False):
        self.in_place = in_place

    def fit(self, X, y):
        if self.in_place and hasattr(self, "inner"):
            self.inner.fit(X, y)
        else:
            self.inner = KernelRidge(kernel="rbf", gamma=0.5).fit(X, y)
        return self

    def __sklearn_is_fitted__(self):
        return hasattr(self, "inner")

    def predict(self, X):
        self.rows.append(len(X))
        return self.inner.predict(X)


class KernelEnsemble(RegressorMixin, BaseEstimator):
    """A user's own ensemble: the mean of kernel ridge regressions of two
    widths held in a list or a dict (``held``), which a fit again in place
    refits where they are. ``rows`` records the rows of each call."""

    def __init__(self, held="list"):
        self.held = held

    def fit(self, X, y):
        if not hasattr(self, "parts_"):
            parts = [KernelRidge(kernel="rbf", gamma=gamma) for gamma in (0.2, 1.0)]
            self.parts_ = parts if self.held == "list" else dict(zip("ab", parts))
        for part in (self.parts_ if self.held == "list" else self.parts_.values()):
            part.fit(X, y)
        return self

    def predict(self, X):
        self.rows.append(len(X))
        parts = self.parts_ if self.held == "list" else self.parts_.values()
        return np.mean([part.predict(X) for part in parts], axis=0)


class PlainRows(own_models.PlainRows):
    """A user's own kernel regression keeping its training rows and weights
    in plain attributes; ``rows`` records the rows of each call."""

    def predict(self, X):
        self.rows.append(len(X))
        return super().predict(X)


class SlotsHolder(own_models.SlotsHolder):
    """A user's own model holding its booster, kept in slots and made anew
    at each fit, in a plain attribute; ``rows`` records the rows of each
    call."""

    def predict(self, X):
        self.rows.append(len(X))
        return super().predict(X)


class SlotsRows(RegressorMixin, BaseEstimator):
    """A user's own kernel regression keeping its training rows and weights
    in slots declared beside the ``__dict__`` its base class gives it;
    ``rows`` records the rows of each call."""

    __slots__ = ("xt", "a")

    def fit(self, X, y):
        self.xt, self.a = own_models.rbf_weights(X, y)
        return self

    def __sklearn_is_fitted__(self):
        return hasattr(self, "xt")

    def predict(self, X):
        self.rows.append(len(X))
        return own_models.rbf_predict(X, self.xt, self.a)


class ListedRows(RegressorMixin, BaseEstimator):
    """A user's own kernel regression keeping its training rows and weights
    in a list made anew at each fit, where the list of the fit before lay
    (it is let go first); ``rows`` records the rows of each call."""

    def fit(self, X, y):
        rows, weights = own_models.rbf_weights(X, y)
        self.__dict__.pop("state", None)
        self.state = [rows, weights]
        return self

    def __sklearn_is_fitted__(self):
        return hasattr(self, "state")

    def predict(self, X):
        self.rows.append(len(X))
        return own_models.rbf_predict(X, *self.state)


class RecordedBooster(LGBMRegressor):
    """LightGBM, which keeps what it learnt in its private ``_Booster``;
    ``rows`` records the rows of each call."""

    def predict(self, X, *args, **kwargs):
        self.rows.append(len(X))
        return super().predict(X, *args, **kwargs)


MODELS = {
    "own wrapper, a new model at each fit": lambda: KernelWrapper(),
    "own wrapper, its model fitted again in place": lambda: KernelWrapper(in_place=True),
    "own ensemble, kernel models in a list": lambda: KernelEnsemble("list"),
    "own ensemble, kernel models in a dict": lambda: KernelEnsemble("dict"),
    "own model, its rows in plain attributes": lambda: PlainRows(),
    "own model, its booster kept in slots": lambda: SlotsHolder(),
    "own model, its rows in slots of its own": lambda: SlotsRows(),
    "own model, its rows in a list made at each fit": lambda: ListedRows(),
    "LightGBM": lambda: RecordedBooster(n_estimators=30, min_child_samples=5, n_jobs=1, verbose=-1),
}


def registered(data, model):
    experiment = Experiment(data)
    with warnings.catch_warnings():
        # a model fitted on a few of the training rows may be warned about
        warnings.simplefilter("ignore")
        experiment.register_model(model, name="m")
    return experiment


def heat_map(experiment, model):
    """The pair heat map of the first and third features, and the rows of
    the model's largest call in it."""
    names = experiment.data.feature_names
    model.rows.clear()
    result = experiment.meaneffect_explain("m", names[0], names[2])
    return result, max(model.rows)


@pytest.mark.parametrize("again", ["registered in a new experiment", "under its registration"])
@pytest.mark.parametrize("kind", list(MODELS), ids=list(MODELS))
def test_a_model_fitted_again_in_place_makes_the_calls_of_one_fitted_once(diabetes, traced, kind, again):
    """Fitted on 30 rows, analysed, then fitted again in place on all 353
    training rows, twice (an object made anew at a fit may then lie where
    the one of the fit before lay): a kernel model's copy then builds a matrix twelve times
    larger, and its heat map's calls hold as many rows as those of the same
    model fitted once on those rows (not the 133,484 rows a call that the
    30 rows' measure allowed: 389 MB)."""
    train_x, train_y = diabetes.train_x, diabetes.train_y
    once = MODELS[kind]().fit(train_x, train_y)
    once.rows = []
    expected, rows_once = heat_map(registered(diabetes, once), once)

    model = MODELS[kind]().fit(train_x[:30], train_y[:30])
    model.rows = []
    experiment = registered(diabetes, model)
    heat_map(experiment, model)
    model.fit(train_x, train_y)
    model.fit(train_x, train_y)
    if again == "registered in a new experiment":
        experiment = registered(diabetes, model)
    got, rows = heat_map(experiment, model)
    assert rows <= 1.5 * rows_once, (rows, rows_once)
    np.testing.assert_allclose(got["average"], expected["average"], rtol=1e-9)


def test_the_very_same_pipeline_registered_twice_keeps_its_analyses(diabetes, traced):
    """Registering the very same pipeline again under its name is a no-op for
    its analyses: the same explanations, the same calls of a model fitted
    once, the same numbers."""
    model = KernelWrapper().fit(diabetes.train_x, diabetes.train_y)
    model.rows = []
    experiment = registered(diabetes, model)
    pipeline = experiment.get_pipeline("m")
    first, rows = heat_map(experiment, model)
    entry = experiment.explanations["m"]
    assert experiment.register_model(pipeline, name="m") is pipeline
    second, rows_again = heat_map(experiment, model)
    assert experiment.explanations["m"] is entry
    assert rows_again == rows
    np.testing.assert_array_equal(second["average"], first["average"])


def test_a_stacking_ensemble_is_measured_no_more_often_than_a_voting_one(diabetes, traced, monkeypatch):
    """scikit-learn's stacking ensemble rebinds a private count of its
    members' outputs at every call: its later curves measure their calls
    as often as a voting ensemble of the same members does."""
    from sklearn.ensemble import StackingRegressor, VotingRegressor
    from sklearn.linear_model import Ridge
    from sklearn.neighbors import KNeighborsRegressor

    from vantrel.workflow import stacking

    measured = []
    allocated_call = stacking.allocated_call

    def counted(predict, x, timed=False):
        measured.append(len(x))
        return allocated_call(predict, x, timed)

    monkeypatch.setattr(stacking, "allocated_call", counted)
    members = [("ridge", Ridge()), ("neighbours", KNeighborsRegressor())]
    names = diabetes.feature_names
    traced_calls = {}
    for kind, model in [("voting", VotingRegressor(members)), ("stacking", StackingRegressor(members, cv=3))]:
        experiment = registered(diabetes, model.fit(diabetes.train_x, diabetes.train_y))
        experiment.meaneffect_explain("m", names[0])
        measured.clear()
        for name in names[1:7]:
            experiment.meaneffect_explain("m", name)
        traced_calls[kind] = len(measured)
    assert traced_calls["stacking"] <= traced_calls["voting"], traced_calls
