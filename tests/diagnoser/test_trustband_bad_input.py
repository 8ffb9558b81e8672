"""The reliability front on bad data and before fit."""

import re

import numpy as np
import pandas as pd
import pytest
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, LogisticRegression

tb = pytest.importorskip("vantrel.diagnoser.trustband")

RNG = np.random.default_rng(0)
X = RNG.normal(size=(300, 3))
Y = X[:, 0] + RNG.normal(size=300)
LABELS = (Y > 0).astype(int)


@pytest.fixture(scope="module")
def models():
    return {"regressor": (LinearRegression().fit(X, Y), Y), "classifier": (LogisticRegression().fit(X, LABELS), LABELS)}


def with_value(value):
    out = X[200:].copy()
    out[5, 0] = value
    return out


BAD = [
    # (case, test_x, test_y (None: the model's own), error, message)
    ("nan", with_value(np.nan), None, ValueError, "Input X contains NaN"),
    ("inf", with_value(np.inf), None, ValueError, "Input X contains infinity"),
    ("empty", X[:0], "empty", ValueError, "test_x has no rows"),
    ("lengths", X[200:], "short", ValueError, "test_x has 100 rows but test_y has 50 values"),
    ("1-D", X[200:, 0], None, ValueError, "test_x must be a two-dimensional array"),
    ("text", X[200:].astype(str), None, ValueError, "bytes/strings"),
    ("nan target", X[200:], "nan", ValueError, "test_y contains NaN at position 3"),
]


@pytest.mark.parametrize("kind", ["regressor", "classifier"])
@pytest.mark.parametrize("case, test_x, test_y, error, message", BAD, ids=[b[0] for b in BAD])
def test_bad_test_data_is_refused(models, kind, case, test_x, test_y, error, message):
    model, y = models[kind]
    y_test = {None: y[200:], "empty": y[:0], "short": y[200:250],
              "nan": np.where(np.arange(100) == 3, np.nan, y[200:])}[test_y]
    with pytest.raises(error, match=message):
        tb.Reliability(model).fit(X[:200], y[:200], test_x, y_test)


@pytest.mark.parametrize("kind", ["regressor", "classifier"])
@pytest.mark.parametrize("case, scale", [("integers", None), ("constant", 0.0), ("1e300", 1e300)])
def test_unusual_but_valid_data_gives_finite_results(models, kind, case, scale):
    model, y = models[kind]
    test_x = np.round(X[200:]).astype(int) if scale is None else X[200:] * scale
    front = tb.Reliability(model)
    front.fit(X[:200], y[:200], test_x, y[200:])
    result = front.diagnose()
    numbers = [np.asarray(v, dtype=float) for k, v in result.items() if k != "index" and np.asarray(v).dtype.kind in "fiu"]
    assert numbers and all(np.isfinite(v).all() for v in numbers)


@pytest.mark.parametrize("kind", ["regressor", "classifier"])
def test_frames_and_series_are_read_by_position(models, kind):
    model, y = models[kind]
    index = RNG.permutation(300) + 7
    frame, target = pd.DataFrame(X, index=index, columns=list("abc")), pd.Series(y, index=index)
    np.random.seed(0)
    a = tb.Reliability(model)
    a.fit(frame[:200], target[:200], frame[200:], target[200:])
    np.random.seed(0)
    b = tb.Reliability(model)
    b.fit(X[:200], y[:200], X[200:], y[200:])
    for key, value in b.diagnose().items():
        got, expected = np.asarray(a.diagnose()[key]), np.asarray(value)
        if expected.dtype.kind == "f":
            # the same up to the last bits: the frame's columns reach the
            # model in another memory order, which some BLAS builds sum in
            # another order
            np.testing.assert_allclose(got, expected, rtol=1e-13, atol=0)
        else:
            np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("make, method", [
    (lambda: tb.Reliability(LinearRegression()), "show"),
    (lambda: tb.Reliability(LinearRegression()), "diagnose"),
    (lambda: tb.AdaptiveConformalClassifier(), "plot"),
    (lambda: tb.AdaptiveConformalClassifier(), "diagnose"),
    (lambda: tb.ResidualConformalRegressor(), "plot"),
    (lambda: tb.ResidualConformalRegressor(), "diagnose"),
    (lambda: tb.Reliability_without_uncertain(LinearRegression()), "plot"),
])
def test_drawing_before_fit_names_fit(make, method):
    obj = make()
    with pytest.raises(NotFittedError, match=f"This {type(obj).__name__} is not fitted yet .*: call fit before {method}"):
        getattr(obj, method)()


def fit_classifier_labels(entry, model, labels, bad):
    """Fits the classifier entry on LABELS recoded as `labels`, the argument
    `bad` alone holding them (the others keep the codes 0 and 1)."""
    coded = {name: LABELS[rows] for name, rows in
             (("train_y", slice(0, 150)), ("calib_y", slice(150, 200)), ("test_y", slice(200, None)))}
    coded[bad] = np.asarray(labels)[coded[bad]]
    calib = (X[150:200], coded["calib_y"]) if bad == "calib_y" else (None, None)
    if entry == "band":
        band = tb.Reliability_without_uncertain(model)
        band.fit(X[200:], coded["test_y"])
        return band
    obj = tb.AdaptiveConformalClassifier() if entry == "engine" else tb.Reliability(model)
    args = (model,) if entry == "engine" else ()
    obj.fit(*args, X[:150], coded["train_y"], X[200:], coded["test_y"], *calib)
    return obj


def classifier_results(obj):
    if isinstance(obj, tb.Reliability_without_uncertain):
        return [obj.pred_0, obj.pred_1, obj.pred_uncertain]
    engine = getattr(obj, "reliability", obj)
    return [*obj.diagnose().values(), engine.q, engine.coverage, engine.width, engine.test_class.tolist()]


LABEL_ENTRIES = [("engine", "train_y"), ("engine", "calib_y"), ("engine", "test_y"),
                 ("front", "train_y"), ("front", "calib_y"), ("front", "test_y"), ("band", "test_y")]
OTHER_LABELS = [
    # (labels standing for the codes 0 and 1, how the message lists them)
    ([1, 2], "[1, 2]"),
    ([5, 6], "[5, 6]"),
    ([-1, 1], "[-1, 1]"),
    ([0.0, 0.5], "[0.0, 0.5]"),
    (["no", "yes"], "['no', 'yes']"),
]


@pytest.mark.parametrize("labels, found", OTHER_LABELS, ids=[f for _, f in OTHER_LABELS])
@pytest.mark.parametrize("entry, bad", LABEL_ENTRIES, ids=["-".join(e) for e in LABEL_ENTRIES])
def test_classifier_labels_other_than_the_class_codes_are_refused_by_name(models, entry, bad, labels, found):
    # A model fitted on the codes: only the labels handed to reliability differ.
    model, _ = models["classifier"]
    with pytest.raises(ValueError, match=re.escape(
            f"{bad} holds the labels {found}, but a classifier's labels must be its class codes 0 and 1")):
        fit_classifier_labels(entry, model, labels, bad)


def test_the_refusal_names_the_codes_of_a_model_of_more_classes():
    three = np.digitize(Y, [-0.5, 0.5])
    model = LogisticRegression().fit(X, three)
    with pytest.raises(ValueError, match=re.escape("test_y holds the labels [1, 2, 3], but a classifier's labels "
                                                   "must be its class codes 0 to 2")):
        tb.Reliability(model).fit(X[:200], three[:200], X[200:], three[200:] + 1)


@pytest.mark.parametrize("entry, bad", LABEL_ENTRIES, ids=["-".join(e) for e in LABEL_ENTRIES])
@pytest.mark.parametrize("labels", [[0.0, 1.0], [False, True]], ids=["floats", "booleans"])
def test_float_and_boolean_class_codes_are_read_as_the_codes(models, entry, bad, labels):
    model, _ = models["classifier"]
    np.random.seed(0)
    got = classifier_results(fit_classifier_labels(entry, model, labels, bad))
    np.random.seed(0)
    expected = classifier_results(fit_classifier_labels(entry, model, [0, 1], bad))
    for a, b in zip(got, expected):
        if isinstance(b, list):
            assert a == b
        else:
            np.testing.assert_array_equal(a, b)
