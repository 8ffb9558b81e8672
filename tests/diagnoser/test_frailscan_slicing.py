"""Slicer settings and scores, the slice primitives, the histogram bin search,
the fitting entry and the two-feature search."""

import numpy as np
import pytest
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.cluster import KMeans
from sklearn.linear_model import LinearRegression, LogisticRegression

from vantrel.diagnoser.frailscan import BaseSlicing, HDRSlicing, HistogramSlicing


@pytest.fixture(scope="module")
def regressor():
    return LinearRegression().fit([[0.0], [1.0]], [0.0, 1.0])


@pytest.fixture(scope="module")
def classifier():
    return LogisticRegression().fit([[0.0], [1.0]], [0, 1])


# ---------------------------------------------------------------- settings


def test_default_scores_by_estimator_kind(regressor, classifier):
    reg = BaseSlicing(regressor)
    assert (reg.score_name, reg._sign, reg.threshold_ratio, reg.threshold, reg.min_support) == ("MSE", -1, 1.3, None, 30)
    np.testing.assert_array_equal(reg.scoring(np.array([1, 2, 3]), np.array([[1.5], [2], [5]])), [0.25, 0, 4])
    clf = BaseSlicing(classifier)
    assert (clf.score_name, clf._sign, clf.threshold_ratio) == ("ACC", 1, 0.7692307692307692)
    acc = clf.scoring(np.array([0, 1, 1]), np.array([0, 0, 1]))
    assert acc.dtype.kind == "i" and acc.tolist() == [1, 0, 1]


@pytest.mark.parametrize(
    "greater, ratio, sign, effective",
    [(1, 1.3, 1, 1 / 1.3), ("yes", 2, 1, 0.5), (True, 0, 1, 0), (1, -2, 1, -2),
     (0, 1.3, -1, 1.3), (None, 0.5, -1, 0.5), ("", 2, -1, 2), (False, 1.3, -1, 1.3)],
)
def test_score_config_sets_sign_and_ratio_for_any_estimator(greater, ratio, sign, effective):
    func = lambda label, pred: np.abs(label - pred)  # noqa: E731
    config = {"score_name": "MAE", "greater_is_better": greater, "score_func": func}
    s = HistogramSlicing(KMeans(), threshold_ratio=ratio, score_config=config)
    assert (s.score_name, s._sign, s.threshold_ratio, s.scoring) == ("MAE", sign, effective, func)


def test_bad_score_setups(classifier):
    with pytest.raises(KeyError, match="score_func"):
        BaseSlicing(classifier, score_config={"score_name": "x", "greater_is_better": True})
    with pytest.raises(AttributeError, match="_sign"):
        BaseSlicing(KMeans())
    assert BaseSlicing(classifier, threshold_ratio=-2).threshold_ratio == -2
    with pytest.raises(AttributeError, match="fit"):
        BaseSlicing(classifier).analyze(np.zeros((2, 1)), [0, 1], np.zeros((2, 1)), [0, 1], ["X0"])


def test_subclass_constructors_pass_settings(regressor):
    h = HistogramSlicing(regressor)
    assert h.n_bins == 10 and h.feature_names is None and h.score_config is None
    d = HDRSlicing(regressor, None, 1.1, 2.0, 5, 7, 99, None, 3)
    assert (d.threshold_ratio, d.threshold, d.min_support, d.n_bins, d.kde_subsample_size, d.random_state) == (
        1.1, 2.0, 5, 7, 99, 3)


# ------------------------------------------------------------- primitives


def primed(cls, estimator, fidx=(0,), threshold=1.0, sign=-1):
    s = cls(estimator, threshold=threshold)
    s.fidx = list(fidx)
    s._sign = sign
    return s


@pytest.mark.parametrize("cls", [HistogramSlicing, HDRSlicing])
def test_get_index_bounds(cls, regressor):
    s = primed(cls, regressor)
    x = np.array([0.0, 1.0, 1.5, 2.0, 2.0, np.nan, 3.0])
    assert s.get_index(x, 1.0, 2.0).tolist() == [1, 2]
    assert s.get_index(x, 1.0, 2.0, right=np.True_).tolist() == [1, 2, 3, 4]
    s.fidx = [0, 1]
    assert s.get_index(x, None, None, 1.0, 2.0, right=True).tolist() == [1, 2, 3, 4]


@pytest.mark.parametrize("cls", [HistogramSlicing, HDRSlicing])
def test_evaluate_slice_signed_test(cls, regressor):
    calls = []

    def score(label, pred):
        calls.append(len(label))
        return label - pred

    s = cls(regressor, threshold=1.0, score_config={"score_name": "d", "greater_is_better": False, "score_func": score})
    s.fidx = [0]
    x = np.array([0.0, 1.0, 2.0, 3.0])
    y = np.array([1.0, 2.0, 0.0, 5.0])
    pred = np.zeros(4)
    assert s.evaluate_slice(x, y, pred, 5.0, 6.0) == [] and calls == []
    assert s.evaluate_slice(x, y, pred, 0.0, 1.0) == [{"lb1": 0.0, "ub1": 1.0}]  # mean equals threshold
    assert s.evaluate_slice(x, y, pred, 2.0, 3.0) == []
    s._sign = 1
    assert s.evaluate_slice(x, y, pred, 0.0, 1.0) == [{"lb1": 0.0, "ub1": 1.0}]
    assert s.evaluate_slice(x, y * np.nan, pred, 0.0, 2.0) == []
    s.fidx = [1, 0]
    assert s.evaluate_slice(x, y, pred, None, "b", 0.0, 1.0) == [{"lb1": None, "ub1": "b", "lb2": 0.0, "ub2": 1.0}]


# -------------------------------------------------------------- bin search


def test_bin_edges_layouts(stub_regressor):
    s = primed(HistogramSlicing, stub_regressor, threshold=-1.0)  # nothing is weak
    ints = np.arange(100)
    _, edges = s.fit1d(ints, ints * 1.0, ints * 1.0)
    np.testing.assert_array_equal(edges, np.linspace(0, 99, 11))
    x = np.array([1, 2, 4, 4])
    _, edges = s.fit1d(x, x, x)
    np.testing.assert_array_equal(edges, [0.5, 1.5, 3.0, 5.0])
    ten = np.arange(10.0)
    assert len(s.fit1d(ten, ten, ten)[1]) == 11 and s.fit1d(np.arange(11.0), np.arange(11.0), np.arange(11.0))[1][-1] == 10
    regions, edges = s.fit1d(np.array([3.0, 3.0]), np.zeros(2), np.zeros(2))
    assert regions == [] and edges.size == 0


def score_config(calls):
    def score(label, pred):
        calls.append(len(label))
        return (label - pred) ** 2

    return {"score_name": "MSE", "greater_is_better": False, "score_func": score}


def test_per_value_bins_merge_and_clip_to_data(regressor):
    s = HistogramSlicing(regressor, threshold=1.0, min_support=2)
    s.fidx = [0]
    x = np.array([1, 1, 2, 2, 4, 4])
    y = np.array([0, 0, 0, 0, 0, 0.0])
    pred = np.array([3, 3, 3, 3, 0, 0.0])
    regions, edges = s.fit1d(x, y, pred)
    assert regions == [{"lb1": 1, "ub1": 3.0}]
    assert type(regions[0]["lb1"]) is np.int64  # the data's own smallest value


@pytest.mark.parametrize("support, expected", [(4, 1), (5, 0)])
def test_support_filter_counts_merged_interval(regressor, support, expected):
    s = HistogramSlicing(regressor, threshold=1.0, min_support=support, n_bins=4)
    s.fidx = [0]
    x = np.array([0.0, 0.5, 1.0, 1.5, 2.5, 3.5, 4.0])
    err = np.array([2, 2, 2, 2, 0, 0, 0.0])
    regions, edges = s.fit1d(x, np.zeros(7), err)
    np.testing.assert_array_equal(edges, [0, 1, 2, 3, 4])
    assert len(regions) == expected
    if expected:
        assert regions[0] == {"lb1": 0.0, "ub1": 2.0}


def test_weak_bins_apart_stay_apart_and_top_bin_is_closed(regressor):
    s = HistogramSlicing(regressor, threshold=1.0, min_support=1, n_bins=4)
    s.fidx = [0]
    x = np.array([0.0, 0.5, 1.5, 2.5, 4.0])  # 4.0 is the largest value: inside the last bin
    err = np.array([2, 2, 0, 0, 2.0])
    regions, edges = s.fit1d(x, np.zeros(5), err)
    np.testing.assert_array_equal(edges, [0, 1, 2, 3, 4])
    assert [(r["lb1"], r["ub1"]) for r in regions] == [(0.0, 1.0), (3.0, 4.0)]


class ThroughMethods(HistogramSlicing):
    """Sends every slice test through Python, as a user subclass would."""

    def evaluate_slice(self, *args, **kwargs):
        return super().evaluate_slice(*args, **kwargs)


class HdrThroughMethods(HDRSlicing):
    def get_index(self, *args, **kwargs):
        return super().get_index(*args, **kwargs)


@pytest.mark.parametrize("fnames", [["X0"], ["X1"], ["X0", "X1"], ["X2", "X0"]])
@pytest.mark.parametrize("native, python", [(HistogramSlicing, ThroughMethods), (HDRSlicing, HdrThroughMethods)])
def test_native_search_equals_search_through_methods(uniform_data, stub_regressor_2d, fnames, native, python):
    d = uniform_data
    results = []
    for cls in (native, python):
        s = cls(stub_regressor_2d, min_support=15, threshold_ratio=1.1)
        s.fit(d.test_x, d.test_y, fnames)
        results.append((s.weak_region, s.threshold))
    assert results[0] == results[1]
    assert results[0][0]


def test_user_score_with_one_value_per_call_still_searches(regressor):
    # A score that does not give one value per row cannot be cut per row:
    # the search falls back to the slicer's own slice tests.
    config = {"score_name": "m", "greater_is_better": False,
              "score_func": lambda label, pred: np.array([np.mean((label - pred) ** 2)])}
    s = HistogramSlicing(regressor, threshold=1.0, min_support=1, n_bins=2, score_config=config)
    s.fidx = [0]
    regions, _ = s.fit1d(np.array([0.0, 1.0, 2.0]), np.zeros(3), np.array([2.0, 0, 0]))
    assert regions == [{"lb1": 0.0, "ub1": 1.0}]


# ----------------------------------------------------------- fitting entry


def test_fit_sets_threshold_once_and_names(uniform_data, stub_regressor):
    d = uniform_data
    s = HistogramSlicing(stub_regressor, threshold_ratio=1.5)
    assert s.fit(d.test_x, d.test_y, ["X0"]) is None
    expected = 1.5 * ((d.test_y - stub_regressor.predict(d.test_x)) ** 2).mean()
    assert s.threshold == expected
    assert s.feature_names == ["X0", "X1", "X2", "X3"] and s.fidx == [0] and s.x is d.test_x and s.y is d.test_y
    s.fit(d.train_x[:500], d.train_y[:500] + 1, ["X1", "X0", "X1"])
    assert s.threshold == expected and s.fidx == [1, 0]
    s.fit(d.test_x, d.test_y, ["X3", "X3"])
    assert s.fidx == [3]
    t = HistogramSlicing(stub_regressor, feature_names=("a", "b", "c", "d"), threshold=0.5)
    t.fit(d.test_x, d.test_y, ["c"])
    assert t.feature_names == ["a", "b", "c", "d"] and t.threshold == 0.5 and t.fidx == [2]


@pytest.mark.parametrize("cls", [HistogramSlicing, HDRSlicing])
@pytest.mark.parametrize(
    "x_of, fnames, error, match",
    [
        (lambda x: x, ["X9"], ValueError, "'X9'"),
        (lambda x: x, ["X0", "X1", "X2"], ValueError, "Only Support at most two slicing features."),
        (lambda x: x, [], ValueError, "one or two"),
        (lambda x: np.where(np.arange(len(x))[:, None] == 3, np.nan, x), ["X1"], ValueError, "'X1' holds NaN"),
        (lambda x: x[:, 0], ["X0"], ValueError, "two-dimensional"),
    ],
)
def test_fit_refuses_bad_input(uniform_data, stub_regressor, cls, x_of, fnames, error, match):
    d = uniform_data
    x = x_of(d.test_x.copy())
    s = cls(stub_regressor)
    with pytest.raises(error, match=match):
        s.fit(x, d.test_y, fnames)


def test_fit_refuses_non_numeric_column(uniform_data, stub_regressor):
    x = uniform_data.test_x.astype(object)
    x[0, 2] = "a"
    s = HistogramSlicing(PassThrough(stub_regressor))
    with pytest.raises(ValueError, match="'X2' is not numeric"):
        s.fit(x, uniform_data.test_y, ["X2"])
    with pytest.raises(ValueError, match="different numbers of rows"):
        s.fit(uniform_data.test_x, uniform_data.test_y[:-1], ["X0"])


class PassThrough(RegressorMixin, BaseEstimator):
    """A regressor that predicts from the numeric columns only."""

    def __init__(self, inner=None):
        self.inner = inner

    def predict(self, x):
        return self.inner.predict(np.asarray(x[:, :2], dtype=float))


# ------------------------------------------------------- two-feature search


def test_fit2d_bins_and_percent_positions(stub_regressor_2d, uniform_data):
    d = uniform_data
    s = HistogramSlicing(stub_regressor_2d, min_support=10)
    s.fit(d.test_x, d.test_y, ["X0", "X1"])
    assert len(s.bin_stats) == 10 and [b["support"] for b in s.bin_stats] == np.histogram(
        d.test_x[:, 0], bins=s.bins1d)[0].tolist()
    np.testing.assert_array_equal(s.bins2d, s.bins1d)
    assert s.bins2d is not s.bins1d
    for r in s.weak_region:
        assert list(r) == ["lb1", "ub1", "lb2", "ub2", "lb2q", "ub2q"]
        rows = (d.test_x[:, 0] >= r["lb1"]) & (d.test_x[:, 0] < r["ub1"])
        v = d.test_x[rows, 1]
        assert r["lb2q"] == 100 * np.mean(v < r["lb2"])
        top = r["ub2"] == v.max()
        assert r["ub2q"] == 100 * np.mean(v <= r["ub2"] if top else v < r["ub2"])
    # The planted box 0.6 <= X0 < 0.8, 0.2 <= X1 < 0.5 is found bin by bin.
    assert sorted(round(r["lb1"], 2) for r in s.weak_region) == [0.6, 0.7]
    for r in s.weak_region:
        assert 0.05 < r["lb2"] <= 0.21 and 0.45 <= r["ub2"] < 0.65


def test_fit2d_two_valued_first_feature_and_empty_bins(stub_regressor):
    x = np.column_stack([np.repeat([1.0, 3.0], 20), np.tile(np.arange(20.0), 2)])
    s = HistogramSlicing(stub_regressor, threshold=-1.0)
    s.fit(x, np.zeros(40), ["X0", "X1"])
    assert [(b["lb1"], b["ub1"], b["support"]) for b in s.bin_stats] == [(1.0, 2.0, 20), (2.0, 3.0, 20)]
    gappy = np.column_stack([np.r_[np.linspace(0, 0.9, 20), np.linspace(9.1, 10, 20), [5.5]], np.arange(41.0)])
    s.fit(gappy, np.zeros(41), ["X0", "X1"])
    supports = [b["support"] for b in s.bin_stats]
    assert supports == [20, 0, 0, 0, 0, 1, 0, 0, 0, 20]
    assert np.isnan(s.bin_stats[1]["lb2"]) and np.isnan(s.bin_stats[1]["ub2"])
    before = s.bin_stats
    regions, e1, e2 = s.fit2d(np.ones((5, 2)), np.zeros(5), np.zeros(5))
    assert regions == [] and e1.size == 0 and e2.size == 0 and s.bin_stats is before


@pytest.mark.parametrize("greater", [True, False])
@pytest.mark.parametrize("step", [-np.inf, 0, np.inf])
def test_threshold_on_a_bin_mean_decides_as_numpy(regressor, greater, step):
    # A threshold equal to a bin's mean, or one float away from it: the
    # native test must decide as numpy's mean of the same rows does.
    rng = np.random.default_rng(11)
    x = rng.uniform(size=5000)
    values = rng.uniform(size=5000) * 1e3 + 1 / 3
    config = {"score_name": "v", "greater_is_better": greater, "score_func": lambda label, pred: label - pred}
    edges = np.linspace(x.min(), x.max(), 11)
    rows = (x >= edges[3]) & (x < edges[4])
    mean = values[rows].mean()
    results = []
    for cls in (HistogramSlicing, ThroughMethods):
        s = cls(regressor, threshold=np.nextafter(mean, step) if step else mean, min_support=1, score_config=config)
        s.fidx = [0]
        results.append(s.fit1d(x, values, np.zeros(5000))[0])
    assert results[0] == results[1]
    covered = any(r["lb1"] <= edges[3] and edges[4] <= r["ub1"] for r in results[0])
    sign = 1 if greater else -1
    assert covered == (sign * mean <= sign * s.threshold)
