"""Worst-sample selection of ResilienceSingle and the module's set-up."""

import os
import pathlib
import runpy
import subprocess
import sys

import numpy as np
import pytest
from sklearn.cluster import KMeans
from sklearn.datasets import load_breast_cancer, load_diabetes
from sklearn.dummy import DummyRegressor
from sklearn.ensemble import RandomForestRegressor
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.metrics import mean_squared_error, roc_auc_score
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

R = pytest.importorskip("vantrel.diagnoser.resilience")
ResilienceSingle = R.ResilienceSingle


# The numpy reference is kept once, beside the benchmark that also uses it.
_reference = runpy.run_path(
    str(pathlib.Path(__file__).resolve().parents[2] / "benchmarks" / "numpy_resilience.py")
)


# ---- fixtures: real models on bundled data ----

@pytest.fixture(scope="module")
def diabetes():
    x, y = load_diabetes(return_X_y=True)
    return x, y


@pytest.fixture(scope="module")
def linear(diabetes):
    return LinearRegression().fit(*diabetes)


@pytest.fixture(scope="module")
def forest(diabetes):
    return RandomForestRegressor(n_estimators=15, max_depth=4, random_state=0).fit(*diabetes)


@pytest.fixture(scope="module")
def cancer():
    x, y = load_breast_cancer(return_X_y=True)
    model = make_pipeline(StandardScaler(), LogisticRegression(max_iter=2000)).fit(x, y)
    return x, y, model


def zero_model(n_features=1):
    """A real regressor that predicts 0, so each residual is |y|."""
    return DummyRegressor(strategy="constant", constant=0.0).fit(np.zeros((2, n_features)), [0.0, 0.0])


# ---- short numpy reference of the selection ----

ref_worst = _reference["worst_rows"]
ref_worst_in_groups = _reference["worst_rows_in_groups"]


@pytest.mark.parametrize("alpha", [0.1, 0.35, 1.0, 1.7])
def test_worst_rows_and_scores_match_reference(diabetes, forest, alpha):
    x, y = diabetes
    rs = ResilienceSingle(forest, alpha=alpha)
    rs.fit(x, y)
    pred = forest.predict(x)
    residual = np.abs(y - pred)
    expected = ref_worst(residual, alpha)
    assert isinstance(rs.worst_sample_ind, np.ndarray)
    np.testing.assert_array_equal(rs.worst_sample_ind, expected)
    np.testing.assert_array_equal(rs.residual, residual)
    assert rs.wsp == mean_squared_error(y[expected], pred[expected])
    assert rs.p == mean_squared_error(y, pred)
    assert rs.test_x is x and rs.score is mean_squared_error and rs.feature_name is None
    assert not hasattr(rs, "test_y")
    if alpha >= 1:
        assert rs.wsp == rs.p


@pytest.mark.parametrize("bins", [3, 10, 40])
@pytest.mark.parametrize("alpha", [0.1, 0.5])
def test_groups_of_an_immutable_feature_match_reference(bins, alpha):
    rng = np.random.default_rng(bins)
    n = 301
    # integer residuals and a few feature values: many ties on both
    x = np.column_stack([rng.normal(size=n), rng.integers(0, 12, n).astype(float)])
    y = rng.integers(-5, 6, n).astype(float)
    rs = ResilienceSingle(zero_model(2), alpha=alpha, bins=bins)
    rs.fit(x, y, feature_name="x1")
    assert isinstance(rs.worst_sample_ind, list)
    assert rs.worst_sample_ind == ref_worst_in_groups(np.abs(y), x[:, 1], alpha, bins)
    assert len(set(rs.worst_sample_ind)) == len(rs.worst_sample_ind)
    assert rs.feature_name == "x1"


def test_classifier_residual_uses_indicator_of_last_class(cancer):
    x, y, model = cancer
    prob = model.predict_proba(x)[:, 1]
    rs01 = ResilienceSingle(model, alpha=0.2)
    rs01.fit(x, y)
    np.testing.assert_array_equal(rs01.residual, np.abs(y - prob))
    assert rs01.score is roc_auc_score
    assert rs01.wsp == roc_auc_score(y[rs01.worst_sample_ind], prob[rs01.worst_sample_ind])
    # the same task with labels {1, 2} and with text labels selects the same rows
    for labels in (y + 1, np.where(y == 1, "malignant", "benign")):
        other = make_pipeline(StandardScaler(), LogisticRegression(max_iter=2000)).fit(x, labels)
        rs = ResilienceSingle(other, alpha=0.2)
        rs.fit(x, labels)
        np.testing.assert_allclose(rs.residual, rs01.residual, rtol=0, atol=1e-12)
        assert rs.p == pytest.approx(rs01.p)


def table_case(name):
    """The worked numbers: counts, slice bounds and groups."""
    if name == "95 rows at 0.1":
        rs = ResilienceSingle(zero_model(), alpha=0.1)
        rs.fit(np.zeros((95, 1)), np.arange(95.0))
        return len(rs.worst_sample_ind)
    if name == "90 rows at 0.7":
        rs = ResilienceSingle(zero_model(), alpha=0.7)
        rs.fit(np.zeros((90, 1)), np.arange(90.0))
        return len(rs.worst_sample_ind)
    if name == "groups of 9 and 25 rows at 0.1":
        feature = np.r_[np.zeros(9), np.ones(25)]
        rs = ResilienceSingle(zero_model(), alpha=0.1)
        rs.fit(feature[:, None], np.arange(34.0), feature_id=0)
        return rs.worst_sample_ind
    if name in ("9 distinct values", "10 distinct values"):
        distinct = int(name.split()[0])
        feature = np.r_[np.zeros(100 - distinct + 1), np.arange(1.0, distinct)]
        rs = ResilienceSingle(zero_model(), alpha=0.1, bins=10)
        rs.fit(feature[:, None], np.arange(100.0), feature_id=0)
        return len(rs.worst_sample_ind)
    if name.startswith("slice bounds"):
        n, bins = map(int, name.split()[2:])
        rs = ResilienceSingle(zero_model(), alpha=1.0, bins=bins)
        rs.fit(np.arange(float(n))[:, None], np.arange(1.0, n + 1), feature_id=0)
        # residuals grow with the row, so each slice is listed from its top row down
        ind = rs.worst_sample_ind
        return [0] + [i + 1 for i in range(len(ind)) if i + 1 == len(ind) or ind[i + 1] > ind[i]]
    if name == "fit_for_robust counts on 25 rows":
        rs = ResilienceSingle(zero_model(), alpha=0.1)
        y = np.arange(1.0, 26.0)
        scores = rs.fit_for_robust(np.zeros((25, 1)), y)
        # the worst k rows are 25, 24, ... so the mean square identifies k
        return [next(k for k in range(1, 26) if np.isclose(np.mean(y[::-1][:k] ** 2), s)) for s in scores]
    raise AssertionError(name)


@pytest.mark.parametrize(
    "name, expected",
    [
        ("95 rows at 0.1", 9),
        ("90 rows at 0.7", 62),
        # a share smaller than one row of a group takes the group's worst row
        ("groups of 9 and 25 rows at 0.1", [8, 33, 32]),
        ("9 distinct values", 9 + 8),  # 92 rows of one value, eight of one row each
        ("10 distinct values", 10),  # ten equal-count slices: one row each
        ("slice bounds 25 10", [0, 2, 5, 7, 10, 12, 15, 17, 20, 22, 25]),
        ("slice bounds 7 3", [0, 2, 4, 7]),  # the largest value is not dropped
        ("fit_for_robust counts on 25 rows", [2, 5, 7, 10, 12, 15, 17, 20, 22, 25]),
    ],
)
def test_worked_numbers(name, expected):
    assert table_case(name) == expected


def test_nan_feature_values_are_never_selected_in_groups_by_value():
    feature = np.array([0.0, 1.0, np.nan, 1.0, np.nan, 0.0])
    rs = ResilienceSingle(zero_model(), alpha=1.0)
    rs.fit(feature[:, None], np.arange(1.0, 7.0), feature_id=0)
    assert rs.worst_sample_ind == [5, 0, 3, 1]


def test_a_feature_without_values_selects_no_row_and_says_why():
    rs = ResilienceSingle(zero_model(), alpha=0.5)
    with pytest.raises(ValueError, match="alpha=0.5 selects no row of the 4 test rows in any group of feature 'x0': "
                                         "no row has a value of it to be grouped by"):
        rs.fit(np.full((4, 1), np.nan), np.arange(1.0, 5.0), feature_id=0)


@pytest.mark.parametrize(
    "kwargs, feature_names, expected",
    [
        ({"feature_name": "b", "feature_id": 0}, ["a", "b", "c"], "b"),
        ({"feature_id": -1}, ["a", "b", "c"], "c"),
        ({"feature_id": 2}, None, "x2"),
    ],
)
def test_feature_choice(diabetes, linear, kwargs, feature_names, expected):
    x, y = diabetes
    x3 = x[:, :3]
    model = LinearRegression().fit(x3, y)
    rs = ResilienceSingle(model, feature_names=feature_names)
    rs.fit(x3, y, **kwargs)
    assert rs.feature_name == expected
    assert list(rs.feature_names) == (feature_names or ["x0", "x1", "x2"])
    assert isinstance(rs.feature_names, np.ndarray)


def test_mapping_of_models_with_shared_and_per_model_data(diabetes, linear, forest):
    x, y = diabetes
    models = {"lin": linear, "rf": forest}
    shared = ResilienceSingle(models, alpha=0.2)
    shared.fit(x, y, feature_id=3)
    assert shared.test_x is x and shared.test_y is y
    per = ResilienceSingle(models, alpha=0.2)
    part = {"lin": x[:200], "rf": x[100:]}
    part_y = {"lin": y[:200], "rf": y[100:]}
    per.fit(part, part_y, feature_id=3)
    assert per.test_x is part
    for name, model in models.items():
        for rs, xs, ys in ((shared, x, y), (per, part[name], part_y[name])):
            one = ResilienceSingle(model, alpha=0.2)
            one.fit(xs, ys, feature_id=3)
            assert rs.worst_sample_ind[name] == one.worst_sample_ind
            assert rs.wsp[name] == one.wsp and rs.p[name] == one.p
    # residual and scoring function are the last model's
    np.testing.assert_array_equal(per.residual, np.abs(part_y["rf"] - forest.predict(part["rf"])))


@pytest.mark.parametrize(
    "fit_args, error, match",
    [
        (lambda x, y: (x, y, "nope"), IndexError, "'nope' is not one of the feature names"),
        (lambda x, y: (x, y, None, 12), IndexError, "out of bounds"),
        (lambda x, y: (x, y[:-1]), ValueError, "test_y has 441 values but test_x has 442 rows"),
        (lambda x, y: (x[:, 0], y), ValueError, "two-dimensional"),
        (lambda x, y: ({"lin": x}, y), ValueError, "two-dimensional"),
    ],
)
def test_bad_input_is_refused_clearly(diabetes, linear, fit_args, error, match):
    x, y = diabetes
    rs = ResilienceSingle(linear)
    with pytest.raises(error, match=match):
        rs.fit(*fit_args(x, y))


@pytest.mark.parametrize(
    "estimator, alpha, error, match",
    [
        (KMeans(n_clusters=2, n_init=1), 0.1, TypeError, "regressor or classifier, got KMeans"),
        ("linear", 0.0, ValueError, "alpha must be a positive number"),
        ("linear", -0.2, ValueError, "alpha must be a positive number"),
        ("linear", 0.001, ValueError, "alpha=0.001 selects no row of the 442 test rows"),
        ({}, 0.1, ValueError, "empty dict"),
    ],
)
def test_bad_settings_are_refused_and_earlier_results_stay(diabetes, linear, estimator, alpha, error, match):
    x, y = diabetes
    rs = ResilienceSingle(linear, alpha=0.1)
    rs.fit(x, y)
    before = rs.wsp, rs.p
    rs.estimator = linear if estimator == "linear" else estimator
    rs.alpha = alpha
    with pytest.raises(error, match=match):
        rs.fit(x, y)
    assert (rs.wsp, rs.p) == before


def test_mapping_errors(diabetes, linear):
    x, y = diabetes
    rs = ResilienceSingle({"a": linear, "b": linear})
    with pytest.raises(TypeError, match="test_y must be a dict"):
        rs.fit({"a": x, "b": x}, y)
    with pytest.raises(KeyError, match="test_x has no entry for the model 'b'"):
        rs.fit({"a": x}, {"a": y})
    assert list(rs.wsp) == ["a"]  # the models before the failing one keep their entries
    with pytest.raises(TypeError, match="regressor or classifier, got dict"):
        ResilienceSingle({"a": linear}).fit_for_robust(x, y)


def test_two_column_predictions_are_refused(diabetes):
    x, y = diabetes
    model = LinearRegression().fit(x, y[:, None])
    with pytest.raises(ValueError, match=r"one value per row of test_x \(442 rows\), got shape \(442, 1\)"):
        ResilienceSingle(model).fit(x, y)


def test_bins_must_be_positive_when_grouping(diabetes, linear):
    x, y = diabetes
    with pytest.raises(ValueError, match="bins must be a positive integer, got 0"):
        ResilienceSingle(linear, bins=0).fit(x, y, feature_id=0)


def test_fit_for_robust(diabetes, linear):
    x, y = diabetes
    rs = ResilienceSingle(linear)
    scores = rs.fit_for_robust(x, y)
    pred = linear.predict(x)
    order = np.argsort(np.abs(y - pred), kind="stable")[::-1]
    assert scores == [mean_squared_error(y[order[:k]], pred[order[:k]])
                      for k in (int((len(y) * i) * 0.1) for i in range(1, 11))]
    # the same rows in another order: equal up to the order of summation
    assert scores[-1] == pytest.approx(rs.p, rel=1e-12)
    assert not hasattr(rs, "worst_sample_ind")
    with pytest.raises(ValueError, match="give at least 10 test rows"):
        rs.fit_for_robust(x[:9], y[:9])


# ---- module set-up ----

def test_module_binds_libraries_and_classes_in_order():
    public = [k for k in vars(R) if not k.startswith("__")]
    assert public == ["np", "plt", "is_classifier", "is_regressor", "gaussian_kde", "mean_squared_error",
                      "roc_auc_score", "deepcopy", "pd", "sns", "ResilienceSingle", "Resilience",
                      "PerturbResilience"]
    assert R.plt.__name__ == "matplotlib.pyplot"
    assert R.__doc__ is None


@pytest.mark.parametrize(
    "cls, methods",
    [
        ("ResilienceSingle", ["__init__", "calculate_psi", "fit_for_robust", "fit", "show", "show_test",
                              "show_worst", "show_psi"]),
        ("Resilience", ["__init__", "fit", "show_single", "show_single_separated", "show", "diagnose"]),
        ("PerturbResilience", ["__init__", "fit", "show", "diagnose"]),
    ],
)
def test_classes_are_plain_classes(cls, methods):
    c = getattr(R, cls)
    assert type(c) is type and c.__bases__ == (object,) and c.__doc__ is None
    assert c.__module__ == "vantrel.diagnoser.resilience" and c.__qualname__ == cls
    assert [k for k in vars(c) if not k.startswith("__") or k == "__init__"] == methods
    for m in methods:
        assert vars(c)[m].__qualname__ == f"{cls}.{m}"
        assert (vars(c)[m].__doc__ is None) == (m != "calculate_psi")


@pytest.mark.parametrize(
    "method, signature",
    [
        (ResilienceSingle.__init__,
         "(self, estimator, alpha=0.1, bins=10, feature_names=None, truncated_columns_dict=None)"),
        (ResilienceSingle.calculate_psi, "(self, expected, actual, buckettype='bins', buckets=10, axis=0)"),
        (ResilienceSingle.show,
         "(self, x_feature_name=None, x_feature_id=None, plot_bins=None, plot_density=False, figsize=(16, 6))"),
        (ResilienceSingle.show_psi, "(self, figsize=(8, 6))"),
        (R.Resilience.__init__,
         "(self, estimator=None, alpha_step=0.1, bins=10, feature_names=None, truncated_columns_dict=None)"),
        (R.Resilience.show_single_separated,
         "(self, alpha, x_feature_name=None, x_feature_id=None, plot_bins=None, plot_density=False, "
         "plot_type='test', figsize=(8, 6))"),
        (R.PerturbResilience.__init__, "(self, estimator=None, alpha_step=0.1, perturb_alpha=0.1, feature_names=None)"),
    ],
)
def test_signatures(method, signature):
    import inspect

    assert str(inspect.signature(method)) == signature


def test_calculate_psi_documents_its_arguments():
    doc = ResilienceSingle.calculate_psi.__doc__
    for line in ("Args:", "Returns:", "expected: numpy matrix of original values (Training)",
                 "axis: axis by which variables are defined, 0 for vertical, 1 for horizontal",
                 "psi_values: ndarray of psi values for each variable"):
        assert line in doc


def test_import_is_silent_and_draws_nothing(tmp_path):
    # Run where the imported package lives, not from a source checkout that
    # may shadow the installed build.
    import vantrel

    package_root = str(pathlib.Path(vantrel.__file__).resolve().parents[1])
    env = dict(os.environ, PYTHONPATH=package_root)
    code = ("import matplotlib; matplotlib.use('Agg'); import matplotlib.pyplot as plt; "
            "import vantrel.diagnoser.resilience as r, importlib; "
            "assert importlib.import_module('vantrel.diagnoser.resilience') is r; "
            "assert plt.get_fignums() == []")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         cwd=tmp_path, env=env)
    assert out.stdout == "" and out.stderr == ""
