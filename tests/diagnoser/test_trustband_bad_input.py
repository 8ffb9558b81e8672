"""The reliability front on bad data and before fit."""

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
