"""The native searches give what the plain numpy formulation gives, and the
slicers find weak regions planted in real data for real models."""

import importlib.util
import pathlib

import numpy as np
import pytest
from sklearn.dummy import DummyRegressor
from sklearn.tree import DecisionTreeRegressor

from vantrel.diagnoser.frailscan import HDRSlicing, HistogramSlicing

# ---------------------------------------------------- numpy formulation


def _load_numpy_slicing():
    path = pathlib.Path(__file__).resolve().parents[2] / "benchmarks" / "numpy_slicing.py"
    spec = importlib.util.spec_from_file_location("numpy_slicing", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


_reference = _load_numpy_slicing()
numpy_hist_1d, numpy_hdr_1d, numpy_regions = _reference.numpy_hist_1d, _reference.numpy_hdr_1d, _reference.numpy_regions


def numpy_search(s, x, y, fnames, search):
    """The regions of fit(x, y, fnames), computed the plain numpy way on a
    slicer whose threshold is already set."""
    return numpy_regions(s, x, y, [s.feature_names.index(n) for n in dict.fromkeys(fnames)], search)


SEARCHES = [(HistogramSlicing, numpy_hist_1d), (HDRSlicing, numpy_hdr_1d)]


@pytest.mark.parametrize(
    "cls, search, n_bins",
    [(HistogramSlicing, numpy_hist_1d, 5), (HistogramSlicing, numpy_hist_1d, 10),
     (HistogramSlicing, numpy_hist_1d, 25), (HDRSlicing, numpy_hdr_1d, 4)],
)
@pytest.mark.parametrize("fnames", [["X0"], ["X3"], ["X0", "X4"], ["X4", "X0"]])
def test_native_search_equals_numpy_formulation(friedman_weak, cls, search, fnames, n_bins):
    d = friedman_weak.two
    x, y = d.test_x[:1500], d.test_y[:1500]
    s = cls(d.linear, n_bins=n_bins, min_support=20)
    s.fit(x, y, fnames)
    assert s.weak_region == numpy_search(s, x, y, fnames, search)
    assert s.weak_region or fnames == ["X3"]


@pytest.mark.parametrize("cls, search", SEARCHES)
def test_native_search_equals_numpy_on_ties_and_integers(cls, search, stub_classifier):
    rng = np.random.default_rng(5)
    x = rng.integers(0, 7, size=(3000, 4)).astype(float) / 6
    x[:, 1] = np.round(x[:, 1] * 3) / 3
    y = (x[:, 0] + x[:, 1] > 1).astype(int)
    for fnames in (["X0"], ["X1"], ["X0", "X1"], ["X1", "X2"]):
        s = cls(stub_classifier, min_support=5, n_bins=4)
        s.fit(x[:1000], y[:1000], fnames)
        assert s.weak_region == numpy_search(s, x[:1000], y[:1000], fnames, search), fnames


def test_hdr_levels_scale_free():
    rng = np.random.default_rng(6)
    x = rng.normal(size=3000)
    s = HDRSlicing(DecisionTreeRegressor())
    prob = np.linspace(5, 100, 20)[::-1]
    base = s.hdr(x, prob, 0.1 * np.ptp(x))
    scaled = s.hdr(x * 1e5, prob, 0.1 * np.ptp(x * 1e5))
    assert list(base) == list(scaled) and len(base) == 20
    for p in base:
        np.testing.assert_allclose(scaled[p], base[p] * 1e5, rtol=1e-6)
        assert len(base[p]) == 2 and x.min() <= base[p][0] < base[p][1] <= x.max()
    nested = list(base.values())
    assert all(a[0] <= b[0] and b[1] <= a[1] for a, b in zip(nested, nested[1:]))


def test_hdr_level_cases():
    s = HDRSlicing(DecisionTreeRegressor(), kde_subsample_size=400)
    rng = np.random.default_rng(7)
    two_humps = np.r_[rng.normal(-4, 0.5, 1000), rng.normal(4, 0.5, 1000)]
    levels = s.hdr(two_humps, [0, 60], bandwidth=0.5)
    assert list(levels) == [60] and len(levels[60]) == 4
    assert s.kde.bandwidth == 0.5
    again = s.hdr(two_humps, [0, 60], bandwidth=0.5)
    np.testing.assert_array_equal(again[60], levels[60])
    # A level above the density everywhere gives two points around the peak.
    peak = s.hdr(np.array([0.0, 0.0, 0.0, 1.0]), [100], bandwidth=0.05)
    assert len(peak[100]) == 2 and peak[100][0] == 0.0


def test_scaled_feature_gives_the_same_regions_scaled(stub_regressor, uniform_data):
    d = uniform_data
    found = []
    for scale in (1.0, 1e5):
        x = d.test_x.copy()
        x[:, 0] *= scale
        s = HDRSlicing(ScaledInput(stub_regressor, scale), min_support=20)
        s.analyze(d.train_x * [scale, 1, 1, 1], d.train_y, x, d.test_y, ["X0"])
        found.append([(r["lb1"] / scale, r["ub1"] / scale, r["#Test"]) for r in s.weak_region_stats])
    assert found[0] and len(found[0]) == len(found[1])
    values = np.unique(d.test_x[:, 0])
    for a, b in zip(*found):
        # A density level is the density at a sampled row, so a crossing can
        # fall on a row to rounding; only such a row may change sides, and the
        # bound, halfway between the values it separates, moves past it.
        moved = 0
        for p, q in zip(a[:2], b[:2]):
            between = values[(values > min(p, q) * (1 - 1e-9)) & (values < max(p, q) * (1 + 1e-9))]
            assert np.isclose(p, q, rtol=1e-6) or len(between) == 1
            moved += 0 if np.isclose(p, q, rtol=1e-6) else (d.test_x[:, 0] == between[0]).sum()
        assert abs(a[2] - b[2]) <= moved


class ScaledInput:
    _estimator_type = "regressor"

    def __init__(self, inner, scale):
        self.inner, self.scale = inner, scale

    def __sklearn_tags__(self):
        return self.inner.__sklearn_tags__()

    def predict(self, x):
        x = np.array(x, dtype=float)
        x[:, 0] /= self.scale
        return self.inner.predict(x)


def test_shell_search_short_range_and_empty():
    s = HDRSlicing(DecisionTreeRegressor(), threshold=0.0, min_support=1)
    s.fidx = [0]
    assert s.fit1d(np.full(10, 3.0), np.zeros(10), np.zeros(10)) == []
    assert not hasattr(s, "kde")


# ------------------------------------------------------ planted regions


def overlaps(lo, hi, box_lo, box_hi):
    return lo < box_hi and box_lo < hi


def upper(row, name):
    """A region's upper bound on feature `name`, open or closed."""
    return row[name + ")"] if name + ")" in row and not np.isnan(row[name + ")"]) else row[name + "]"]


@pytest.mark.parametrize("cls", [HistogramSlicing, HDRSlicing])
@pytest.mark.parametrize("model", ["linear", "tree"])
def test_planted_region_found_on_friedman(friedman_weak, cls, model):
    d = friedman_weak.one
    s = cls(getattr(d, model), min_support=30)
    table = s.analyze(d.train_x, d.train_y, d.test_x, d.test_y, ["X3"])
    (_, lo, hi), = d.box
    worst = table.loc[table["test_MSE"].idxmax()]
    assert overlaps(worst["[X3"], upper(worst, "X3"), lo, hi)


@pytest.mark.parametrize("cls", [HistogramSlicing, HDRSlicing])
def test_planted_box_found_in_two_features(friedman_weak, cls):
    d = friedman_weak.two
    s = cls(d.linear, min_support=20)
    table = s.analyze(d.train_x, d.train_y, d.test_x, d.test_y, ["X0", "X4"])
    (_, lo1, hi1), (_, lo2, hi2) = d.box
    top = table.loc[table["test_MSE"].idxmax()]
    assert overlaps(top["[X0"], upper(top, "X0"), lo1, hi1) and overlaps(top["[X4"], upper(top, "X4"), lo2, hi2)


@pytest.mark.parametrize("cls", [HistogramSlicing, HDRSlicing])
def test_planted_region_found_on_diabetes(diabetes_weak, cls):
    d = diabetes_weak
    s = cls(d.model, feature_names=d.feature_names, min_support=10)
    table = s.analyze(d.train_x, d.train_y, d.test_x, d.test_y, ["bmi"])
    assert not isinstance(table, str)
    worst = max(range(len(table)), key=lambda k: table.iloc[k]["test_MSE"])
    assert upper(table.iloc[worst], "bmi") > d.box[0][1]


@pytest.mark.parametrize("cls", [HistogramSlicing, HDRSlicing])
def test_planted_region_found_for_classifier(cancer_weak, cls):
    d = cancer_weak
    s = cls(d.model, feature_names=d.feature_names, min_support=10)
    table = s.analyze(d.train_x, d.train_y, d.test_x, d.test_y, ["mean radius"])
    assert s.score_name == "ACC" and s._sign == 1
    assert not isinstance(table, str)
    (_, lo, hi), = d.box
    assert any(overlaps(r["lb1"], r["ub1"], lo, hi) for r in s.weak_region_stats)
    assert all(r["test_ACC"] <= s.threshold for r in s.weak_region_stats)


def test_equal_width_edges_fall_on_the_values_they_round_to():
    # np.linspace(0, 1, 6) puts its fourth edge at 0.6000000000000001: the
    # rows at 0.6 would fall below it, out of a region printed from 0.6.
    x = np.repeat(np.round(np.arange(11) * 0.1, 1), 40)[:, None]
    y = np.where(np.isin(x[:, 0], [0.6, 0.7]), 1.0, 0.0)
    model = DummyRegressor(constant=0.0, strategy="constant").fit(x, y)
    s = HistogramSlicing(model, threshold=0.5, min_support=10, n_bins=5)
    s.analyze(x, y, x, y, ["X0"])
    assert s.bins1d.tolist() == [0.0, 0.2, 0.4, 0.6, 0.8, 1.0]
    assert [(r["lb1"], r["ub1"], r["#Test"], r["test_MSE"]) for r in s.weak_region_stats] == [(0.6, 0.8, 80, 1.0)]


# ----------------------------------------- density shells on repeated values


class FixedLevels(HDRSlicing):
    """A density slicer whose levels fall on the values of a coded feature."""

    levels = {100.0: np.array([0.0, 10.0]), 95.0: np.array([2.0, 8.0]), 90.0: np.array([4.0, 6.0])}

    def hdr(self, x, prob, bandwidth=0.1):
        return dict(self.levels)


def test_density_shells_share_no_rows_at_an_inner_edge():
    # Eleven codes, fifty rows each; only the rows at code 8 are badly
    # predicted.  The shells [6, 8) and [8, 10] meet at the code 8: closed at
    # 8, the inner one would hold those rows too, both would pass the test on
    # them and their join [6, 10] would not.
    x = np.repeat(np.arange(11.0), 50)[:, None]
    y = np.where(x[:, 0] == 8, 1.0, 0.0)
    model = DummyRegressor(constant=0.0, strategy="constant").fit(x, y)
    s = FixedLevels(model, threshold=0.25, min_support=10)
    s.analyze(x, y, x, y, ["X0"])
    assert [(r["lb1"], r["ub1"], r["#Test"]) for r in s.weak_region_stats] == [(7.5, 10.0, 150)]
    assert all(r["test_MSE"] >= s.threshold for r in s.weak_region_stats)


def test_overlapping_weak_shells_are_shown_only_when_weak_together():
    # Levels that are not nested give overlapping shells: [0, 6) and [4, 10]
    # are weak each (one bad code in six and in seven), their join is not.
    class Overlapping(FixedLevels):
        levels = {100.0: np.array([0.0, 10.0]), 95.0: np.array([0.0, 6.0]), 90.0: np.array([4.0, 10.0])}

    x = np.repeat(np.arange(11.0), 50)[:, None]
    y = np.where(x[:, 0] == 5, 1.0, 0.0)
    model = DummyRegressor(constant=0.0, strategy="constant").fit(x, y)
    s = Overlapping(model, threshold=0.14, min_support=10)
    assert s.analyze(x, y, x, y, ["X0"]) == "No weak regions detected."
    s = Overlapping(model, threshold=0.09, min_support=10)
    s.analyze(x, y, x, y, ["X0"])
    assert [(r["lb1"], r["ub1"], r["#Test"]) for r in s.weak_region_stats] == [(0.0, 10.0, 550)]


def test_density_regions_of_codes_are_bounded_between_codes():
    # A coded feature: each bound of a region is an end of the codes' range
    # or lies halfway between two neighbouring codes, never at a fraction of
    # the way into one.
    rng = np.random.default_rng(8)
    codes = rng.choice(np.arange(5.0), 2000)
    x = np.c_[codes, rng.normal(size=2000)]
    y = np.where(codes >= 3, rng.normal(size=2000) * 3, rng.normal(size=2000) * 0.1)
    model = DummyRegressor(constant=0.0, strategy="constant").fit(x, y)
    s = HDRSlicing(model, min_support=20)
    table = s.analyze(x, y, x, y, ["X0"])
    assert not isinstance(table, str)
    allowed = {0.0, 4.0, 0.5, 1.5, 2.5, 3.5}
    assert all(r["lb1"] in allowed and r["ub1"] in allowed for r in s.weak_region_stats)
    assert [(r["lb1"], r["ub1"]) for r in s.weak_region_stats] == [(2.5, 4.0)]
    assert s.weak_region_stats[0]["#Test"] == (codes >= 3).sum()


# ------------------------------------------- density levels, scikit-learn way


def sklearn_hdr(x, prob, bandwidth, size=500, seed=0):
    """The density levels of hdr with every density from KernelDensity.score_samples."""
    import scipy.optimize
    from sklearn.neighbors import KernelDensity

    np.random.seed(seed)
    kde = KernelDensity(kernel="gaussian", bandwidth=bandwidth).fit(x.reshape(-1, 1))
    dens = lambda p: np.exp(kde.score_samples(np.asarray(p, dtype=float).reshape(-1, 1)))
    sample = dens(np.random.choice(x.ravel(), size))
    grid = np.linspace(x.min() - 5 * bandwidth, x.max() + 5 * bandwidth, size)
    out, seen = {}, []
    for p in prob:
        if p == 0:
            continue
        level = np.quantile(sample, 1 - p / 100)
        if round(level * (x.max() - x.min()), 5) in seen:
            continue
        seen.append(round(level * (x.max() - x.min()), 5))
        f = dens(grid) - level
        pts = list(grid[f == 0]) + [scipy.optimize.brentq(lambda t: dens([t])[0] - level, grid[i], grid[i + 1])
                                    for i in np.where(f[:-1] * f[1:] < 0)[0]]
        out[p] = np.clip(np.array(pts), x.min(), x.max())
    return out, kde


@pytest.mark.parametrize("n", [50, 3000])
def test_density_levels_match_scikit_learn(n):
    rng = np.random.default_rng(n)
    x = np.r_[rng.normal(size=n), rng.normal(4, 0.5, size=n // 3)]
    prob = np.linspace(5, 100, 20)[::-1]
    s = HDRSlicing(DecisionTreeRegressor())
    got = s.hdr(x, prob, 0.1 * np.ptp(x))
    state = np.random.get_state()[1].copy()
    want, kde = sklearn_hdr(x, prob, 0.1 * np.ptp(x))
    assert np.array_equal(state, np.random.get_state()[1])
    assert list(got) == list(want)
    for p in want:
        np.testing.assert_allclose(got[p], want[p], rtol=1e-9, atol=1e-12)
    grid = np.linspace(x.min(), x.max(), 200)[:, None]
    reference = np.exp(kde.score_samples(grid))
    np.testing.assert_allclose(np.exp(s.kde.score_samples(grid)), reference, rtol=1e-10)


def test_density_curve_of_the_plot_matches_scikit_learn(friedman_weak):
    import matplotlib.pyplot as plt

    d = friedman_weak.two
    s = HDRSlicing(d.linear, min_support=20)
    s.analyze(d.train_x, d.train_y, d.test_x, d.test_y, ["X3"])
    assert s.weak_region_stats
    s.global_visualize(grid=300)
    line = plt.gca().get_lines()[0]
    expected = np.exp(s.kde.score_samples(line.get_xdata()[:, None]))
    np.testing.assert_allclose(line.get_ydata(), expected, rtol=1e-10)
    plt.close("all")
