"""The three resilience classes on bad data: a clear error, or a sensible
result, never a NaN score or an error from inside seaborn."""

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression

R = pytest.importorskip("vantrel.diagnoser.resilience")

RNG = np.random.default_rng(0)
X = RNG.normal(size=(100, 3))
Y = X[:, 0] + RNG.normal(size=100)
LABELS = (X[:, 0] > 0).astype(int)


@pytest.fixture(scope="module")
def regressor():
    return LinearRegression().fit(X, Y)


@pytest.fixture(scope="module")
def classifier():
    return LogisticRegression().fit(X, LABELS)


def with_value(value):
    out = X.copy()
    out[4, 1] = value
    return out


def fit_single(model, x, y, **fit_args):
    r = R.ResilienceSingle(model, alpha=0.2)
    r.fit(x, y, **fit_args)
    return r.wsp


def fit_sweep(model, x, y, **fit_args):
    r = R.Resilience(model)
    r.fit(x, y, **fit_args)
    return r.res_list


def fit_perturb(model, x, y, **fit_args):
    r = R.PerturbResilience({"m": model})
    r.fit({"m": x}, {"m": y}, **fit_args)
    return r.res_list


FITS = [fit_single, fit_sweep, fit_perturb]

BAD = [
    # (case, x, y, error, message)
    ("nan", with_value(np.nan), Y, ValueError, "Input X contains NaN"),
    ("inf", with_value(np.inf), Y, ValueError, "Input X contains infinity"),
    ("empty", X[:0], Y[:0], ValueError, "test_x has no rows"),
    ("one row", X[:1], Y[:1], ValueError, "selects no row of the 1 test rows"),
    ("lengths", X, Y[:50], ValueError, "test_y has 50 values but test_x has 100 rows"),
    ("1-D", X[:, 0], Y, ValueError, "test_x must be a two-dimensional array"),
    ("text", X.astype(str), Y, ValueError, "bytes/strings"),
    ("nan target", X, np.where(np.arange(100) == 3, np.nan, Y), ValueError, "test_y holds NaN or infinite values"),
    ("1e300", X * 1e300, Y, ValueError, "the MSE of the test rows is inf"),
]


@pytest.mark.parametrize("fit", FITS)
@pytest.mark.parametrize("case, x, y, error, message", BAD, ids=[b[0] for b in BAD])
def test_bad_data_is_refused(regressor, fit, case, x, y, error, message):
    with pytest.raises(error, match=message):
        fit(regressor, x, y)


@pytest.mark.parametrize("fit", FITS)
def test_labels_of_one_class_are_refused(classifier, fit):
    with pytest.raises(ValueError, match=r"test_y holds a single class \(0\): the AUC"):
        fit(classifier, X, np.zeros(100, int))


def fit_for_robust(model, x, y, **fit_args):
    return R.ResilienceSingle(model).fit_for_robust(x, y)


@pytest.mark.parametrize("fit", FITS + [fit_for_robust])
@pytest.mark.parametrize("test_labels", ["its three classes", "two of its classes"])
def test_a_classifier_of_three_classes_is_refused_by_its_class_count(fit, test_labels):
    three = np.digitize(X[:, 0], [-0.5, 0.5])
    model = LogisticRegression().fit(X, three)
    # Labels 0 and 2 alone would give an AUC of the last class against the first.
    y = three if test_labels == "its three classes" else np.where(three == 1, 0, three)
    with pytest.raises(ValueError, match=r"^LogisticRegression is a classifier of 3 classes: resilience scores "
                                         r"classifiers of two classes, by ROC AUC, and regressors, by MSE$"):
        fit(model, X, y)


def test_one_class_perturbation_never_reaches_the_box_plot(classifier):
    r = R.PerturbResilience({"m": classifier})
    with pytest.raises(ValueError, match="single class"):
        r.fit({"m": X}, {"m": np.ones(100, int)})
    with pytest.raises(AttributeError, match="PerturbResilience.show needs a fitted object: call fit first"):
        r.show()


@pytest.mark.parametrize("case, x", [
    ("integers", np.round(X * 2).astype(int)),
    ("constant columns", np.ones_like(X)),
])
@pytest.mark.parametrize("fit", FITS)
def test_thin_data_gives_finite_scores(regressor, fit, case, x):
    scores = fit(regressor, x, Y)
    values = [s["m"] if isinstance(s, dict) else s for s in np.atleast_1d(scores)]
    assert np.isfinite(values).all()


@pytest.mark.parametrize("fit", FITS)
@pytest.mark.parametrize("fit_args", [{}, {"feature_id": 1}])
def test_a_data_frame_and_series_are_read_by_position(regressor, fit, fit_args):
    index = RNG.permutation(100) + 1000
    frame = pd.DataFrame(X, columns=["a", "b", "c"], index=index)
    by_frame = fit(regressor, frame, pd.Series(Y, index=index), **fit_args)
    by_array = fit(regressor, X, Y, **fit_args)
    # the same up to the last bits: the frame's columns reach the model in
    # another memory order, which some BLAS builds sum in another order
    np.testing.assert_allclose(_numbers(by_frame), _numbers(by_array), rtol=1e-13, atol=0)


def _numbers(result):
    """The numbers of a result (scores, lists of them, dicts of them), in order."""
    if isinstance(result, dict):
        return [value for key in sorted(result) for value in _numbers(result[key])]
    if isinstance(result, (list, tuple, np.ndarray)):
        return [value for item in result for value in _numbers(item)]
    return [float(result)]


@pytest.mark.parametrize("make, setting, message", [
    (lambda m, v: R.ResilienceSingle(m, alpha=v), 0, "alpha must be a positive number, got 0"),
    (lambda m, v: R.ResilienceSingle(m, alpha=v), float("nan"), "alpha must be a positive number"),
    (lambda m, v: R.Resilience(m, alpha_step=v), 0.001, "gives the worst-sample ratio 0.0 at step 1"),
    (lambda m, v: R.PerturbResilience({"m": m}, perturb_alpha=v), -1, "perturb_alpha must be a finite number of at least 0"),
    (lambda m, v: R.PerturbResilience({"m": m}, perturb_alpha=v), np.inf, "perturb_alpha must be a finite number"),
    (lambda m, v: R.PerturbResilience({"m": m}, perturb_alpha=v), 1e300, "the MSE of the test rows is inf"),
])
def test_bad_settings_are_refused(regressor, make, setting, message):
    r = make(regressor, setting)
    x, y = ({"m": X}, {"m": Y}) if isinstance(r, R.PerturbResilience) else (X, Y)
    with pytest.raises(ValueError, match=message):
        r.fit(x, y)


def test_unknown_feature_and_bad_bins_are_named(regressor):
    with pytest.raises(IndexError, match="feature 'zz' is not one of the feature names"):
        R.ResilienceSingle(regressor, alpha=0.2).fit(X, Y, "zz")
    with pytest.raises(ValueError, match="bins must be a positive integer, got 0"):
        R.ResilienceSingle(regressor, alpha=0.2, bins=0).fit(X, Y, None, 0)
