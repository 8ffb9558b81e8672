"""Module set-up of the reliability module and its front class Reliability."""

import functools
import inspect

import lightgbm
import numpy as np
import pytest
from sklearn.cluster import KMeans
from sklearn.datasets import make_classification, make_regression
from sklearn.linear_model import LinearRegression, LogisticRegression

tb = pytest.importorskip("vantrel.diagnoser.trustband")


@pytest.fixture(autouse=True)
def _two_lightgbm_threads(monkeypatch):
    """LightGBM trains on every core by default and crawls when the machine
    is busy with other work; two threads keep these small fits quick."""
    monkeypatch.setattr(tb, "LGBMRegressor", functools.partial(lightgbm.LGBMRegressor, n_jobs=2))

CLASSES = ["Reliability", "AdaptiveConformalClassifier", "ResidualConformalRegressor",
           "Reliability_without_uncertain"]


@pytest.fixture(scope="module")
def regression_data():
    x, y = make_regression(300, 4, noise=10.0, random_state=0)
    model = LinearRegression().fit(x[:200], y[:200])
    return model, x[:200], y[:200], x[200:], y[200:]


@pytest.fixture(scope="module")
def classification_data():
    x, y = make_classification(300, 4, random_state=0)
    model = LogisticRegression().fit(x[:200], y[:200])
    return model, x[:200], y[:200], x[200:], y[200:]


def test_module_binds_libraries_then_classes_in_order(monkeypatch):
    monkeypatch.undo()
    names = [k for k in vars(tb) if not k.startswith("__")]
    assert names == ["np", "plt", "widgets", "display", "train_test_split", "pd", "LGBMRegressor",
                     "is_regressor", "is_classifier", "sns"] + CLASSES
    import matplotlib.pyplot
    assert tb.plt is matplotlib.pyplot and tb.LGBMRegressor is lightgbm.LGBMRegressor


@pytest.mark.parametrize("name", CLASSES)
def test_classes_are_plain_python_classes(name):
    cls = getattr(tb, name)
    assert type(cls) is type and cls.__bases__ == (object,)
    assert cls.__module__ == "vantrel.diagnoser.trustband" and cls.__doc__ is None
    type(name + "Sub", (cls,), {})  # subclassable


@pytest.mark.parametrize("cls, method, signature", [
    ("Reliability", "__init__", "(self, estimator, alpha=0.1, depth=7, feature_names=[])"),
    ("Reliability", "fit", "(self, train_x, train_y, test_x, test_y, calib_x=None, calib_y=None)"),
    ("AdaptiveConformalClassifier", "plot_single", "(self, index, figsize=(8, 6))"),
    ("ResidualConformalRegressor", "__init__", "(self, alpha=0.05, depth=7, rand=0, feature_names=[])"),
    ("ResidualConformalRegressor", "plot_feature", "(self, feature_name, bins=10, figsize=(8, 6))"),
    ("Reliability_without_uncertain", "__init__", "(self, estimator, significance_level=0.95)"),
])
def test_signatures(cls, method, signature):
    assert str(inspect.signature(getattr(getattr(tb, cls), method))) == signature


def test_names_become_an_array_of_their_own_and_the_shared_default_stays_empty():
    shared = tb.Reliability.__init__.__defaults__[2]
    assert tb.Reliability.__init__.__defaults__ == (0.1, 7, [])
    a, b = tb.Reliability(None), tb.Reliability(None)
    assert isinstance(a.feature_names, np.ndarray) and a.feature_names.size == 0
    assert a.feature_names is not b.feature_names
    assert tb.Reliability.__init__.__defaults__[2] is shared and shared == []
    named = tb.Reliability(None, feature_names=["a", "b"])
    assert named.feature_names.tolist() == ["a", "b"]


class Names(list):
    pass


@pytest.mark.parametrize("names", [("a", "b"), np.array(["a", "b"]), Names(["a", "b"])])
def test_other_name_containers_are_kept_as_given(names):
    assert tb.Reliability(None, feature_names=names).feature_names is names


def test_regressor_engine_gets_the_front_settings(regression_data):
    model, *data = regression_data
    front = tb.Reliability(model, feature_names=["a", "b", "c", "d"])
    np.random.seed(0)
    front.fit(*data)
    engine = front.reliability
    assert type(engine) is tb.ResidualConformalRegressor
    assert (engine.alpha, engine.depth, engine.rand) == (0.1, 7, 0)
    assert engine.feature_names is front.feature_names
    assert front.diagnose() is not front.diagnose()  # a new dict per call
    assert list(front.diagnose()) == ["index", "Lower Bound", "Upper Bound", "Point Prediction",
                                      "True Response"]


def test_classifier_engine_gets_alpha_only_and_a_refit_replaces_it(classification_data):
    model, *data = classification_data
    front = tb.Reliability(model, alpha=0.2, depth=3)
    front.fit(*data)
    first = front.reliability
    assert type(first) is tb.AdaptiveConformalClassifier and vars(first)["alpha"] == 0.2
    assert not hasattr(first, "depth")
    front.fit(*data)
    assert front.reliability is not first
    result = front.diagnose()
    assert set(result) == {"number of class", "sample count"}
    assert result["sample count"].sum() == 100


def test_fit_hands_none_calibration_to_the_engine(classification_data, monkeypatch):
    model, *data = classification_data
    seen = {}

    class Recorder(tb.AdaptiveConformalClassifier):
        def fit(self, *args):
            seen["args"] = args

    monkeypatch.setattr(tb, "AdaptiveConformalClassifier", Recorder)
    tb.Reliability(model).fit(*data)
    assert len(seen["args"]) == 7 and seen["args"][0] is model
    assert seen["args"][5] is None and seen["args"][6] is None


def test_show_draws_the_engine_plot_and_returns_none(classification_data):
    import matplotlib.pyplot as plt
    model, *data = classification_data
    front = tb.Reliability(model)
    front.fit(*data)
    assert front.show() is None
    assert tuple(plt.gcf().get_size_inches()) == (8.0, 6.0)


@pytest.mark.parametrize("method", ["show", "diagnose"])
def test_unfitted_front_has_no_engine(method):
    with pytest.raises(AttributeError, match="reliability"):
        getattr(tb.Reliability(LinearRegression()), method)()


@pytest.mark.parametrize("alpha", [0, 1, 1.5, -0.1])
def test_alpha_outside_the_unit_interval_is_refused_before_fitting(classification_data, alpha):
    model, *data = classification_data
    front = tb.Reliability(model, alpha=alpha)
    with pytest.raises(ValueError, match="alpha must lie strictly between 0 and 1"):
        front.fit(*data)
    assert not hasattr(front, "reliability")


def test_estimator_of_neither_kind_is_refused(classification_data):
    _, *data = classification_data
    front = tb.Reliability(KMeans(2, n_init=1))
    with pytest.raises(ValueError, match="regressor or classifier"):
        front.fit(*data)
    assert not hasattr(front, "reliability")


@pytest.mark.parametrize("which", ["train", "test", "calib"])
def test_mismatched_lengths_are_refused(regression_data, which):
    model, xtr, ytr, xte, yte = regression_data
    args = {"train": (xtr, ytr), "test": (xte, yte), "calib": (xtr[:50], ytr[:50])}
    x, y = args[which]
    args[which] = (x, y[:-3])
    with pytest.raises(ValueError, match=f"{which}_x has {len(x)} rows but {which}_y has {len(x) - 3} values"):
        tb.Reliability(model).fit(*args["train"], *args["test"], *args["calib"])


@pytest.mark.parametrize("kind", ["regression", "classification"])
@pytest.mark.parametrize("which", ["train_y", "test_y"])
def test_nan_targets_are_refused(request, kind, which):
    model, xtr, ytr, xte, yte = request.getfixturevalue(f"{kind}_data")
    data = {"train_y": ytr.astype(float), "test_y": yte.astype(float)}
    data[which][3] = np.nan
    with pytest.raises(ValueError, match=f"{which} contains NaN at position 3"):
        tb.Reliability(model).fit(xtr, data["train_y"], xte, data["test_y"])


def test_band_refuses_nan_labels_and_a_non_numeric_level(regression_data):
    model, _, _, xte, yte = regression_data
    y = yte.copy()
    y[0] = np.nan
    with pytest.raises(ValueError, match="test_y contains NaN"):
        tb.Reliability_without_uncertain(model).fit(xte, y)
    with pytest.raises(TypeError, match="significance_level must be a number"):
        tb.Reliability_without_uncertain(model, "high").fit(xte, yte)
