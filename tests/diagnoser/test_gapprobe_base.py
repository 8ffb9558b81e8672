"""BaseDetector: score set-up, nearest-neighbour gap, region statistics, table."""

import numpy as np
import pandas as pd
import pytest
from sklearn.cluster import KMeans
from sklearn.dummy import DummyRegressor
from sklearn.linear_model import LinearRegression, LogisticRegression

gapprobe = pytest.importorskip("vantrel.diagnoser.gapprobe")


@pytest.fixture(scope="module")
def linear_data():
    rng = np.random.RandomState(3)
    x = rng.normal(size=(400, 3))
    y = x[:, 0] ** 2 + x[:, 1] + rng.normal(scale=0.3, size=400)
    model = LinearRegression().fit(x[:200], y[:200])
    return model, x[:200], y[:200], x[200:], y[200:]


@pytest.fixture(scope="module")
def classifier():
    rng = np.random.RandomState(0)
    x = rng.normal(size=(60, 2))
    return LogisticRegression().fit(x, (x[:, 0] > 0).astype(int))


def label_score(label, pred):
    """Per-sample score = label - prediction; with a zero predictor, the label."""
    return np.ravel(label) - np.ravel(pred)


LABEL_CONFIG = {"score_name": "S", "greater_is_better": False, "score_func": label_score}


class HandSearch(gapprobe.BaseDetector):
    """A detector whose search returns the regions it is given."""

    regions = []
    fidx_given = [0]

    def fit(self, x, y, fnames):
        self.x, self.y = x, y
        self.feature_names = list(self.feature_names)
        self.fidx = list(self.fidx_given)
        self.detected_region = [dict(r) for r in self.regions]


def zero_model():
    return DummyRegressor(strategy="constant", constant=0.0).fit([[0.0]], [0.0])


@pytest.mark.parametrize(
    "kind, mode, ratio, sign, stored_ratio, name",
    [
        ("reg", "Overfit", 1.3, -1, 1.3, "MSE"),
        ("reg", "Underfit", 1.3, 1, 1 / 1.3, "MSE"),
        ("reg", "overfit", 1.3, 1, 1 / 1.3, "MSE"),
        ("reg", "Underfit", 0, 1, 0, "MSE"),
        ("reg", "Underfit", -2, 1, -2, "MSE"),
        ("clf", "Overfit", 1.3, 1, 1 / 1.3, "ACC"),
        ("clf", "Underfit", 1.3, -1, 1.3, "ACC"),
    ],
)
def test_sign_and_ratio_follow_score_and_mode(linear_data, classifier, kind, mode, ratio, sign, stored_ratio, name):
    est = linear_data[0] if kind == "reg" else classifier
    d = gapprobe.BaseDetector(est, mode=mode, threshold_ratio=ratio)
    assert (d._sign, d.score_name, d.mode) == (sign, name, mode)
    assert d.threshold_ratio == stored_ratio
    assert list(vars(d))[:7] == ["mode", "estimator", "feature_names", "threshold", "n_neighbors",
                                 "min_support", "score_config"]


def test_builtin_scores_and_score_config():
    reg = gapprobe.BaseDetector(zero_model())
    np.testing.assert_array_equal(reg.scoring(np.array([[1.0], [3.0]]), np.array([0.0, 1.0])), [1.0, 4.0])
    assert reg.scoring.__name__ == "squared_error_score"
    cfg = gapprobe.BaseDetector(None, score_config={"score_name": "AUC", "greater_is_better": 1,
                                                    "score_func": label_score})
    assert (cfg.score_name, cfg._sign, cfg.scoring) == ("AUC", 1, label_score)


def test_equality_score_is_integer(classifier):
    d = gapprobe.BaseDetector(classifier)
    out = d.scoring(np.array(["a", "b", "c"]), np.array([["a"], ["x"], ["c"]]))
    assert out.dtype.kind == "i" and out.tolist() == [1, 0, 1]


def test_estimator_of_neither_kind_and_incomplete_config_fail():
    with pytest.raises(AttributeError, match="_sign"):
        gapprobe.BaseDetector(KMeans())
    with pytest.raises(KeyError, match="score_func"):
        gapprobe.BaseDetector(None, score_config={"score_name": "S", "greater_is_better": True})


@pytest.mark.parametrize("k", [1, 3, 9, 20])
def test_gap_is_score_minus_mean_neighbour_score(linear_data, k):
    model, trx, tr_y, tex, te_y = linear_data
    d = gapprobe.HistogramDetector(model, n_neighbors=k)
    d.analyze(trx, tr_y, tex, te_y, ["X0"])
    idx = d.neigh.kneighbors(tex)[1]
    assert d.neigh.n_neighbors == k and idx.shape == (200, k)
    np.testing.assert_array_equal(d.test_score, (te_y - model.predict(tex)) ** 2)
    expected = d.test_score - d.train_score[idx].mean(axis=1)
    assert np.array_equal(d.y, expected)  # bit for bit, as numpy computes it


def test_default_threshold_is_derived_once(linear_data):
    model, trx, tr_y, tex, te_y = linear_data
    d = gapprobe.HistogramDetector(model)
    d.analyze(trx, tr_y, tex, te_y, ["X0"])
    first = d.threshold
    assert first == (1.3 - 1) * np.mean((tr_y - model.predict(trx)) ** 2)
    d.analyze(tex, te_y, trx, tr_y, ["X1"])
    assert d.threshold == first
    under = gapprobe.HistogramDetector(model, mode="Underfit")
    under.analyze(trx, tr_y, tex, te_y, ["X0"])
    assert under.threshold == pytest.approx(-0.3 / 1.3 * np.mean(under.train_score))
    fixed = gapprobe.HistogramDetector(model, threshold=7.5)
    fixed.analyze(trx, tr_y, tex, te_y, ["X0"])
    assert fixed.threshold == 7.5
    one = gapprobe.HistogramDetector(model, threshold_ratio=1)
    one.analyze(trx, tr_y, tex, te_y, ["X0"])
    assert one.threshold == 0


def _labelled(train_x, train_y, test_x, test_y, regions, fidx=(0,), threshold=0.0, mode="Overfit"):
    HandSearch.regions = regions
    HandSearch.fidx_given = list(fidx)
    d = HandSearch(zero_model(), ["a", "b", "c"], score_config=LABEL_CONFIG, threshold=threshold, mode=mode)
    out = d.analyze(np.asarray(train_x, float), np.asarray(train_y, float),
                    np.asarray(test_x, float), np.asarray(test_y, float), ["a"])
    return d, out


def test_region_closed_at_the_largest_test_value():
    # test column 0..4; training rows 0..5
    test_x = [[v, 0, 0] for v in range(5)]
    train_x = [[v, 0, 0] for v in range(6)]
    d, out = _labelled(train_x, [1] * 6, test_x, [5] * 5,
                       [{"lb1": 2.0, "ub1": 4.0}, {"lb1": 0.0, "ub1": 2.0}], threshold=-100.0)
    closed, open_ = d.detected_region_stats  # equal gaps: the search's order
    assert (closed["lb1"], closed["#Test"], closed["#Train"]) == (2.0, 3, 3)  # 2, 3, 4 but not 5
    assert (open_["#Test"], open_["#Train"]) == (2, 2)  # 0, 1: the row at 2 is outside
    # a bound above every test value is open: the training row at 5 stays outside
    d, _ = _labelled(train_x, [1] * 6, test_x, [5] * 5, [{"lb1": 3.0, "ub1": 5.0}], threshold=-100.0)
    assert d.detected_region_stats[0]["#Train"] == 2


def test_second_feature_closed_at_its_largest_value_inside_the_first_interval():
    test_x = [[0, 1, 0], [0, 2, 0], [5, 9, 0]]
    train_x = [[0, 2, 0], [0, 3, 0]]
    d, _ = _labelled(train_x, [0, 0], test_x, [1, 1, 1],
                     [{"lb1": 0.0, "ub1": 1.0, "lb2": 1.0, "ub2": 2.0}], fidx=(0, 1), threshold=-100.0)
    rec = d.detected_region_stats[0]
    assert (rec["#Test"], rec["#Train"]) == (2, 1)


def test_region_statistics_keep_signed_and_sorted():
    train_x = [[v, 0, 0] for v in range(6)]
    test_x = [[v, 0, 0] for v in range(6)]
    train_y = [0, 0, 0, 0, 0, 0]
    test_y = [0.5, 0.5, 2, 2, 1, 1]
    regions = [{"lb1": 0.0, "ub1": 2.0, "tag": "a"}, {"lb1": 2.0, "ub1": 4.0, "tag": "b"},
               {"lb1": 4.0, "ub1": 5.0, "tag": "c"}]
    d, out = _labelled(train_x, train_y, test_x, test_y, regions, threshold=0.5)
    # sign -1: a region is kept when its gap is at least the threshold; equality passes
    assert [r["tag"] for r in d.detected_region_stats] == ["b", "c", "a"]
    rec = d.detected_region_stats[2]
    assert list(rec) == ["lb1", "ub1", "tag", "#Train", "#Test", "test_S All", "test_S", "train_S All",
                         "train_S", "Gap"]
    assert rec["Gap"] == 0.5 and rec["test_S All"].tolist() == [0.5, 0.5]
    assert "Gap" not in d.detected_region[0]
    # [4, 5] reaches the largest test value: its upper bound is printed closed
    assert list(out.columns) == ["[a", "a)", "a]", "#Test", "#Train", "test_S", "train_S", "Gap"]
    assert out["a]"].tolist()[1] == 5.0 and out["a)"].isna().tolist() == [False, True, False]
    assert out.index.tolist() == [0, 1, 2] and out["Gap"].tolist() == [2.0, 1.0, 0.5]
    d, out = _labelled(train_x, train_y, test_x, test_y, regions, threshold=1.5)
    assert [r["tag"] for r in d.detected_region_stats] == ["b"]


def test_equal_gaps_keep_search_order_and_two_feature_table():
    x = [[0, 0, 0], [1, 1, 0]]
    regions = [{"lb1": 0.0, "ub1": 1.0, "lb2": 0.0, "ub2": 1.0, "tag": 1},
               {"lb1": 0.0, "ub1": 1.0, "lb2": 0.0, "ub2": 1.0, "tag": 2}]
    d, out = _labelled(x, [0, 0], x, [1, 1], regions, fidx=(1, 0), threshold=0.0)
    assert [r["tag"] for r in d.detected_region_stats] == [1, 2]
    assert list(out.columns) == ["[b", "b]", "[a", "a]", "#Test", "#Train", "test_S", "train_S", "Gap"]


def test_regions_without_rows_never_reach_the_estimator():
    test_x = [[0, 0, 0], [1, 0, 0]]
    train_x = [[5, 0, 0]]
    # LinearRegression-style estimators refuse zero rows; the detector never asks.
    model = LinearRegression().fit([[0.0, 0, 0], [1, 0, 0]], [0.0, 1.0])
    HandSearch.regions = [{"lb1": 0.0, "ub1": 1.0}, {"lb1": 3.0, "ub1": 4.0}]
    HandSearch.fidx_given = [0]
    d = HandSearch(model, ["a", "b", "c"], threshold=-100.0)
    out = d.analyze(np.array(train_x, float), np.array([0.0]), np.array(test_x, float), np.array([0.0, 1.0]), ["a"])
    assert out == "No Overfit regions detected."
    assert d.detected_region_stats == []


def test_no_region_retained_gives_the_mode_message():
    d, out = _labelled([[0, 0, 0]], [0], [[0, 0, 0]], [0], [{"lb1": 0.0, "ub1": 0.0}], threshold=-5.0,
                       mode="Underfit")
    assert out == "No Underfit regions detected." and d.detected_region_stats == []
    assert d.diagnose() == {"threshold": -5.0, "score_name": "S", "regions": "No Underfit regions detected."}


def test_diagnose_returns_threshold_score_and_table(linear_data):
    model, trx, tr_y, tex, te_y = linear_data
    d = gapprobe.HistogramDetector(model, threshold=0.0, min_support=5)
    table = d.analyze(trx, tr_y, tex, te_y, ["X0"])
    out = d.diagnose()
    assert set(out) == {"threshold", "score_name", "regions"}
    assert out["threshold"] == 0.0 and out["score_name"] == "MSE"
    pd.testing.assert_frame_equal(out["regions"], table)


def test_plain_base_has_no_search(linear_data):
    model, trx, tr_y, tex, te_y = linear_data
    d = gapprobe.BaseDetector(model)
    with pytest.raises(AttributeError, match="fit"):
        d.analyze(trx, tr_y, tex, te_y, ["X0"])
    assert d.detected_region_stats == []


@pytest.mark.parametrize(
    "change, error, message",
    [
        (lambda a: {**a, "train_y": a["train_y"][:-1]}, ValueError, "train_y has 199 rows but train_x has 200"),
        (lambda a: {**a, "test_y": a["test_y"][:10]}, ValueError, "test_y has 10 rows but test_x has 200"),
        (lambda a: {**a, "train_x": a["train_x"][:, 0]}, ValueError, "train_x must be a two-dimensional"),
        (lambda a: {**a, "test_x": a["test_x"][:, :2]}, ValueError, "same columns"),
        (lambda a: {**a, "fnames": ["X0", "X9"]}, ValueError, "unknown feature name 'X9'"),
        (lambda a: {**a, "fnames": "X0"}, TypeError, "list of one or two feature names"),
        (lambda a: {**a, "train_x": a["train_x"][:3], "train_y": a["train_y"][:3]}, ValueError,
         r"n_neighbors=5 is larger than the number of training rows \(3\)"),
    ],
)
def test_bad_input_is_refused_before_any_fitting(linear_data, change, error, message):
    model, trx, tr_y, tex, te_y = linear_data
    args = change({"train_x": trx, "train_y": tr_y, "test_x": tex, "test_y": te_y, "fnames": ["X0"]})
    d = gapprobe.TreeDetector(model, n_neighbors=5)
    with pytest.raises(error, match=message):
        d.analyze(**args)
    assert not hasattr(d, "neigh") and not hasattr(d, "test_score")


def test_pandas_inputs_are_taken_by_position(linear_data):
    model, trx, tr_y, tex, te_y = linear_data
    cols = ["X0", "X1", "X2"]
    model_df = LinearRegression().fit(pd.DataFrame(trx, columns=cols), tr_y)
    tex_df = pd.DataFrame(tex, columns=cols, index=np.arange(1000, 1200))
    te_y_s = pd.Series(te_y, index=np.arange(1000, 1200))
    a = gapprobe.HistogramDetector(model_df, threshold=0.0, min_support=5)
    got = a.analyze(pd.DataFrame(trx, columns=cols), pd.Series(tr_y), tex_df, te_y_s, ["X0"])
    b = gapprobe.HistogramDetector(model, threshold=0.0, min_support=5)
    ref = b.analyze(trx, tr_y, tex, te_y, ["X0"])
    pd.testing.assert_frame_equal(got, ref)
