"""Population stability index and the PSI chart of ResilienceSingle."""

import pathlib
import runpy

import numpy as np
import pytest
from sklearn.datasets import load_diabetes
from sklearn.ensemble import RandomForestRegressor
from sklearn.linear_model import LinearRegression

R = pytest.importorskip("vantrel.diagnoser.resilience")
import matplotlib.pyplot as plt  # noqa: E402


# The numpy reference is kept once, beside the benchmark that also uses it.
_reference = runpy.run_path(
    str(pathlib.Path(__file__).resolve().parents[2] / "benchmarks" / "numpy_resilience.py")
)


@pytest.fixture(scope="module")
def diabetes():
    return load_diabetes(return_X_y=True)


@pytest.fixture(scope="module")
def linear(diabetes):
    return LinearRegression().fit(*diabetes)


@pytest.fixture(scope="module")
def forest(diabetes):
    return RandomForestRegressor(n_estimators=15, max_depth=4, random_state=0).fit(*diabetes)


@pytest.fixture
def psi():
    return R.ResilienceSingle(None).calculate_psi


ref_psi = _reference["psi"]


@pytest.mark.parametrize("buckettype", ["bins", "quantiles", "raw"])
@pytest.mark.parametrize("buckets", [1, 7, 10, 20])
def test_psi_matches_reference_exactly(psi, buckettype, buckets):
    rng = np.random.default_rng(buckets)
    e = rng.normal(50, 20, 700)
    a = np.r_[rng.normal(60, 25, 90), e[:30]]
    value = psi(e, a, buckettype, buckets)
    assert isinstance(value, np.float64)
    assert value == ref_psi(e, a, buckettype, buckets)


def test_worked_examples():
    psi = R.ResilienceSingle(None).calculate_psi
    tenth = 0.1 - 0.0001
    cases = [
        # identical samples
        (psi(np.arange(100.0), np.arange(100.0)), 0.0),
        (psi(np.arange(100.0), np.arange(100.0), "quantiles"), 0.0),
        # 0..99 against values all in the first bucket
        (psi(np.arange(100.0), np.linspace(0, 9.8, 30)), 9 * tenth * np.log(1000) + (0.1 - 1) * np.log(0.1)),
        # constant reference: everything in the last bucket
        (psi(np.full(50, 5.0), np.arange(3.0)), (1 - 0.0001) * np.log(1 / 0.0001)),
        (psi(np.full(50, 5.0), np.full(4, 5.0)), 0.0),
        # the reference maximum is counted: halves at -2 and at 0.3
        (psi(np.array([-2.0, 0.3]), np.full(10, 0.3)),
         (0.5 - 0.0001) * np.log(0.5 / 0.0001) + (0.5 - 1) * np.log(0.5)),
        # an actual sample wholly outside the reference's range
        (psi(np.arange(100.0), np.full(5, 500.0)), 10 * (0.1 - 0.0001) * np.log(0.1 / 0.0001)),
    ]
    for got, expected in cases:
        assert got == pytest.approx(expected, rel=1e-12, abs=1e-15)
    assert psi(np.arange(100.0), np.linspace(0, 9.8, 30)) == pytest.approx(8.2831, abs=1e-4)


def test_tied_quantile_edges_give_zero_terms(psi):
    e = np.r_[np.zeros(80), np.arange(20.0)]
    assert psi(e, e, "quantiles") == 0.0
    a = np.arange(20.0)
    assert psi(e, a, "quantiles") == ref_psi(e, a, "quantiles")


def test_two_dimensional_inputs(psi):
    rng = np.random.default_rng(0)
    e = rng.normal(size=(1000, 5))
    a = rng.normal(0.3, 1, size=(400, 5))
    by_column = psi(e, a)
    assert by_column.shape == (5,)
    np.testing.assert_array_equal(by_column, [ref_psi(e[:, i], a[:, i]) for i in range(5)])
    by_row = psi(e, e[:, ::-1], axis=1)
    assert by_row.shape == (1000,)
    np.testing.assert_array_equal(by_row, [ref_psi(e[i], e[i, ::-1]) for i in range(1000)])


def test_empty_actual_gives_nan(psi):
    assert np.isnan(psi(np.arange(10.0), np.array([])))


@pytest.mark.parametrize(
    "args, match",
    [
        ((np.array([]), np.arange(3.0)), "expected holds no values"),
        ((np.array([1.0, np.nan]), np.arange(3.0)), "expected holds NaN"),
        ((np.arange(3.0), np.array([np.inf])), "actual holds NaN"),
        ((np.arange(3.0), np.ones((2, 2))), "actual must be one-dimensional"),
        ((np.ones((4, 2)), np.ones((4, 3))), "expected has 2 variables along axis 0 but actual has 3"),
        ((np.ones((4, 2)), np.ones((4, 2)), "bins", 10, 2), "axis must be 0"),
        ((np.arange(3.0), np.arange(3.0), "bins", 0), "buckets must be a positive integer"),
    ],
)
def test_bad_psi_input(psi, args, match):
    with pytest.raises(ValueError, match=match):
        psi(*args)


# ---- PSI chart ----

def bars_of(ax):
    return [p for p in ax.patches]


def test_psi_chart_for_one_model(diabetes, forest):
    x, y = diabetes
    names = [f"feature number {i}" for i in range(10)]
    short = {n: f"f{i}" for i, n in enumerate(names[:7])}  # three names without a short form
    rs = R.ResilienceSingle(forest, alpha=0.1, feature_names=names, truncated_columns_dict=short)
    rs.fit(x, y)
    rs.show_psi()
    ax = plt.gca()
    expected = [ref_psi(x[:, i], x[rs.worst_sample_ind, i]) for i in range(10)]
    order = np.argsort(expected)[::-1][:10]
    heights = [b.get_height() for b in bars_of(ax)]
    np.testing.assert_array_equal(heights, np.round(np.asarray(expected)[order], 4))
    assert [t.get_text() for t in ax.get_xticklabels()] == [short.get(names[i], names[i]) for i in order]
    assert ax.get_title() == "Distribution Shift: 10.0% Worst vs Full"
    assert ax.title.get_fontsize() == 15
    assert ax.get_xlabel() == "Feature Name" and ax.get_ylabel() == "PSI"
    assert all(t.get_rotation() == 45 for t in ax.get_xticklabels())


def test_psi_chart_without_short_names_uses_full_names(diabetes):
    x, y = diabetes
    model = LinearRegression().fit(x[:, :4], y)
    rs = R.ResilienceSingle(model, alpha=0.3)
    rs.fit(x[:, :4], y)
    rs.show_psi(figsize=(5, 4))
    ax = plt.gca()
    assert len(bars_of(ax)) == 4
    assert sorted(t.get_text() for t in ax.get_xticklabels()) == ["x0", "x1", "x2", "x3"]
    assert tuple(plt.gcf().get_size_inches()) == (5, 4)


def test_psi_chart_for_several_models(diabetes, linear, forest):
    x, y = diabetes
    models = {"lin": linear, "rf": forest}
    rs = R.ResilienceSingle(models, alpha=0.2, truncated_columns_dict={f"x{i}": f"s{i}" for i in range(10)})
    rs.fit(x, y)
    rs.show_psi()
    ax = plt.gca()
    first = [ref_psi(x[:, i], x[rs.worst_sample_ind["lin"], i]) for i in range(10)]
    order = np.argsort(first)[::-1][:10]
    assert [t.get_text() for t in ax.get_xticklabels()] == [f"s{i}" for i in order]
    assert [t.get_text() for t in ax.get_legend().get_texts()] == ["lin", "rf"]
    assert ax.get_xlabel() == "" and ax.get_ylabel() == "PSI"
    heights = sorted(round(b.get_height(), 4) for b in ax.patches if b.get_height() > 0)
    second = [ref_psi(x[:, i], x[rs.worst_sample_ind["rf"], i]) for i in range(10)]
    assert heights == sorted(np.round(np.r_[first, second], 4).tolist())
    assert ax.get_title() == "Distribution Shift: 20.0% Worst vs Full"
