"""Conformal intervals of ResidualConformalRegressor and its charts."""

import functools
import warnings

import lightgbm
import matplotlib.pyplot as plt
import numpy as np
import pytest
from sklearn.datasets import load_diabetes, make_regression
from sklearn.linear_model import LinearRegression
from sklearn.model_selection import train_test_split

tb = pytest.importorskip("vantrel.diagnoser.trustband")


@pytest.fixture(autouse=True)
def _two_lightgbm_threads(monkeypatch):
    """LightGBM trains on every core by default and crawls when the machine
    is busy with other work; two threads keep these small fits quick."""
    monkeypatch.setattr(tb, "LGBMRegressor", functools.partial(lightgbm.LGBMRegressor, n_jobs=2))


@pytest.fixture(scope="module")
def diabetes():
    x, y = load_diabetes(return_X_y=True)
    return x, y


@pytest.fixture(scope="module")
def small():
    x, y = make_regression(260, 3, noise=5.0, random_state=3)
    model = LinearRegression().fit(x[:160], y[:160])
    return model, x[:160], y[:160], x[160:], y[160:]


@pytest.fixture
def quantile_models(monkeypatch):
    """Every LightGBM model the engine builds, with the keywords it was given."""
    made = []

    def build(**kwargs):
        model = lightgbm.LGBMRegressor(**kwargs)
        made.append((kwargs, model))
        return model

    monkeypatch.setattr(tb, "LGBMRegressor", build)
    return made


@pytest.fixture
def shown(displays):
    return displays(tb)


@pytest.mark.parametrize("make, levels", [
    (lambda: tb.ResidualConformalRegressor(), [0.025, 0.5, 0.975]),
    (lambda: tb.ResidualConformalRegressor(alpha=0.1, depth=3, rand=5), [0.05, 0.5, 0.95]),
])
def test_quantile_models_settings(small, quantile_models, make, levels):
    model, *data = small
    eng = make()
    eng.fit(model, *data)
    assert [kw["alpha"] for kw, _ in quantile_models] == levels
    for kw, _ in quantile_models:
        # Small training sets are boosted on one thread.
        assert list(kw) == ["alpha", "objective", "metric", "max_depth", "boosting_type", "random_state",
                            "verbosity", "n_jobs"]
        assert kw["n_jobs"] == 1
        assert (kw["objective"], kw["metric"], kw["boosting_type"], kw["verbosity"]) == (
            "quantile", "quantile", "gbdt", -1)
        assert (kw["max_depth"], kw["random_state"]) == (eng.depth, eng.rand)


def raw_tails(models, x):
    return [m.predict(x) for _, m in models]


@pytest.mark.parametrize("n_calib, alpha, level", [
    (40, 0.1, 0.9 * 41 / 40),
    (20, 0.05, 0.95 * 21 / 20),
    (19, 0.05, 1.0),
    (18, 0.05, 1.0),  # would exceed 1 without clipping
    (5, 0.1, 1.0),
])
def test_correction_is_the_conformal_quantile_of_the_scores(small, quantile_models, n_calib, alpha, level):
    model, xtr, ytr, xte, yte = small
    xca, yca = xte[:n_calib], yte[:n_calib]
    eng = tb.ResidualConformalRegressor(alpha=alpha)
    eng.fit(model, xtr, ytr, xte, yte, xca, yca)
    low, mid, up = raw_tails(quantile_models, xca)
    resid = yca - model.predict(xca)
    q = np.quantile(np.maximum(resid - up, low - resid), level)
    t_low, t_mid, t_up = raw_tails(quantile_models, xte)
    np.testing.assert_array_equal(eng.pred_test_residual[2], t_up + q)
    np.testing.assert_array_equal(eng.pred_test_residual[0], t_low - q)
    np.testing.assert_array_equal(eng.pred_test_residual[1], t_mid)
    np.testing.assert_array_equal(eng.pred_calib_residual[2], up + q)
    pred = model.predict(xte)
    np.testing.assert_array_equal(eng.pred_up, pred + (t_up + q))
    np.testing.assert_array_equal(eng.pred_low, pred + (t_low - q))
    np.testing.assert_array_equal(eng.calib_low, model.predict(xca) + (low - q))
    covered = (eng.pred_up - yte > 0) & (eng.pred_low - yte < 0)
    assert eng.coverage == covered.sum() / len(yte)
    np.testing.assert_array_equal(eng.width, np.abs(eng.pred_up - eng.pred_low))


def test_fit_stores_inputs_and_returns_the_stored_results(small):
    model, xtr, ytr, xte, yte = small
    eng = tb.ResidualConformalRegressor()
    out = eng.fit(model, xtr, ytr.reshape(-1, 1), xte, yte.reshape(-1, 1), xtr[:30], ytr[:30, None])
    assert out[0] is eng.coverage and out[1] is eng.width
    assert eng.test_x is xte and eng.test_y.shape == (100,) and eng.calib_y.shape == (30,)
    assert eng.calib_x.shape == (30, 3)
    assert isinstance(eng.coverage, float) and eng.width.shape == (100,)


def test_without_calibration_data_a_tenth_of_the_training_rows_calibrates(small):
    model, xtr, ytr, xte, yte = small
    eng = tb.ResidualConformalRegressor()
    np.random.seed(0)
    eng.fit(model, xtr, ytr, xte, yte, xtr[:5], None)
    assert eng.calib_x.shape == (16, 3)
    first = eng.calib_y.copy()
    eng.fit(model, xtr, ytr, xte, yte)
    assert not np.array_equal(first, eng.calib_y)  # the split is drawn anew


def test_held_out_calibration_covers_the_target_on_diabetes(diabetes):
    x, y = diabetes
    coverages = []
    for seed in range(4):
        xtr, xte, ytr, yte = train_test_split(x, y, test_size=0.3, random_state=seed)
        xtr, xca, ytr, yca = train_test_split(xtr, ytr, test_size=0.3, random_state=seed)
        model = LinearRegression().fit(xtr, ytr)
        front = tb.Reliability(model)
        front.fit(xtr, ytr, xte, yte, xca, yca)
        coverages.append(front.reliability.coverage)
    # 4 x 133 held-out rows: within three binomial standard deviations of 0.9.
    assert abs(np.mean(coverages) - 0.9) <= 3 * np.sqrt(0.09 / (4 * 133))


def bare_engine(**attrs):
    eng = tb.ResidualConformalRegressor()
    for k, v in attrs.items():
        setattr(eng, k, v)
    return eng


def test_diagnose_orders_rows_by_true_response():
    eng = bare_engine(test_y=np.array([3.0, 1.0, 2.0]), pred_low=np.array([0.0, 1.0, 2.0]),
                      pred_up=np.array([10.0, 11.0, 12.0]), pred_test=np.array([5.0, 6.0, 7.0]))
    res = eng.diagnose()
    assert list(res) == ["index", "Lower Bound", "Upper Bound", "Point Prediction", "True Response"]
    assert res["index"] == range(0, 3)
    assert res["True Response"].tolist() == [1, 2, 3]
    assert res["Lower Bound"].tolist() == [1, 2, 0]
    assert res["Upper Bound"].tolist() == [11, 12, 10]
    assert res["Point Prediction"].tolist() == [6, 7, 5]


@pytest.mark.parametrize("method", ["diagnose", "plot"])
def test_unfitted_engine_raises_missing_attribute(method):
    with pytest.raises(AttributeError, match="test_y"):
        getattr(tb.ResidualConformalRegressor(), method)()


@pytest.mark.parametrize("figsize", [(8, 6), (10, 4)])
def test_plot_draws_intervals_bandwidth_histogram_and_results(small, shown, figsize):
    model, *data = small
    eng = tb.ResidualConformalRegressor(depth=5)
    eng.fit(model, *data)
    before = set(plt.get_fignums())
    eng.plot(figsize=figsize) if figsize != (8, 6) else eng.plot()
    first, second = [plt.figure(n) for n in sorted(set(plt.get_fignums()) - before)]
    assert tuple(first.get_size_inches()) == figsize and tuple(second.get_size_inches()) == (figsize[0], 2)
    ax = first.axes[0]
    assert ax.get_title() == "ResCQR with Depth-5 LGBM" and ax.title.get_size() == 15
    assert [c.get_label() for c in ax.collections] == ["Lower Bound", "Upper Bound", "Point Prediction",
                                                       "True Response"]
    res = eng.diagnose()
    np.testing.assert_array_equal(ax.collections[3].get_offsets()[:, 1], res["True Response"])
    np.testing.assert_array_equal(ax.collections[0].get_offsets()[:, 0], np.arange(100))
    assert (ax.get_xlabel(), ax.get_ylabel()) == ("Sorted Index", "Testing Response y")
    hist = second.axes[0]
    assert hist.get_title() == "Histogram of Bandwidth" and len(hist.patches) == 10
    assert hist.lines[0].get_xdata()[0] == np.mean(eng.width)
    assert [w.value for w in shown] == [
        "<b>Results:</b>",
        f"Empirical Coverage: {np.round(eng.coverage, 6)}",
        f"Average Bandwidth: {np.round(np.mean(eng.width), 6)}",
    ]


def test_results_lines_use_the_shortest_text_of_the_rounded_numbers(shown):
    eng = bare_engine(test_y=np.array([1.0, 2.0]), pred_low=np.zeros(2), pred_up=np.ones(2),
                      pred_test=np.ones(2), coverage=1.0, width=np.array([1.23456789, 1.23456789]))
    eng.plot()
    assert [w.value for w in shown][1:] == ["Empirical Coverage: 1.0", "Average Bandwidth: 1.234568"]


def equal_to_rounding(value, n, cannot_cut):
    """``n`` values of ``value`` apart in their last bits only, as the widths of
    intervals between two constant tails around the predictions come out:
    numpy cannot cut their range into ten bins."""
    values = value + np.arange(n) % 3 * np.spacing(value)
    assert cannot_cut(values, 10)
    return values


def one_bar(ax, values):
    """The histogram holds every value in one bar, drawn where the values lie
    (to a bar's width: they sit on the edge of two bars, as one value does)."""
    heights = np.array([p.get_height() for p in ax.patches])
    assert np.count_nonzero(heights) == 1 and heights.sum() == len(values)
    bar = ax.patches[int(np.argmax(heights))]
    assert abs(bar.get_x() + bar.get_width() / 2 - values.mean()) <= bar.get_width()
    return heights


def test_widths_equal_to_rounding_are_drawn_as_one_bar(shown, numpy_cannot_cut):
    n = 12
    width = equal_to_rounding(7.3, n, numpy_cannot_cut)
    eng = bare_engine(test_y=np.arange(n, dtype=float), pred_low=np.zeros(n), pred_up=width,
                      pred_test=np.ones(n), coverage=1.0, width=width)
    eng.plot()
    hist = plt.gcf().axes[0]
    assert hist.get_title() == "Histogram of Bandwidth" and len(hist.patches) == 10
    heights = one_bar(hist, width)
    # the picture of widths that are exactly equal
    eng.width = np.full(n, width.mean())
    eng.plot()
    np.testing.assert_array_equal([p.get_height() for p in plt.gcf().axes[0].patches], heights)
    assert [w.value for w in shown][2] == f"Average Bandwidth: {np.round(np.mean(width), 6)}"


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_close_widths_numpy_bins_apart_keep_their_bars(shown, dtype):
    # forty units in the last place apart in float64, a ten-thousandth in float32
    n = 12
    step = 40 * np.spacing(7.3) if dtype == np.float64 else 1e-4
    width = (7.3 + np.arange(n) % 3 * step).astype(dtype)
    eng = bare_engine(test_y=np.arange(n, dtype=float), pred_low=np.zeros(n), pred_up=width,
                      pred_test=np.ones(n), coverage=1.0, width=width)
    eng.plot()
    heights = [p.get_height() for p in plt.gcf().axes[0].patches]
    assert heights == np.histogram(width, bins=10)[0].tolist() and np.count_nonzero(heights) == 3


def test_a_feature_equal_to_rounding_is_one_bar_of_its_histogram(numpy_cannot_cut):
    n = 30
    x = np.column_stack([np.linspace(0, 1, n), equal_to_rounding(0.1, n, numpy_cannot_cut)])
    eng = bare_engine(test_x=x, test_y=np.arange(n, dtype=float), pred_test=np.arange(n, dtype=float),
                      width=np.ones(n), feature_names=np.array(["a", "b"]))
    eng.plot_feature("b", 4)
    hist = plt.gcf().axes[0]
    assert hist.get_title() == "Histogram of b" and len(hist.patches) == 4
    one_bar(hist, x[:, 1])


def reference_segments(feature, width, y, pred, bins):
    n = len(feature)
    order = np.argsort(feature, kind="stable")
    ranks = np.arange(n)
    out = {"width": [], "response": [], "prediction": [], "position": []}
    for i in range(bins):
        lo = int(np.quantile(ranks, i / bins))
        hi = int(np.quantile(ranks, (i + 1) / bins))
        idx = order[ranks >= lo] if i == bins - 1 else order[(ranks >= lo) & (ranks < hi)]
        for key, values in (("width", width), ("response", y), ("prediction", pred)):
            out[key].append(np.mean(values[idx]) if len(idx) else 0)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            out["position"].append(np.median(feature[idx]))
    return {k: np.array(v, dtype=float) for k, v in out.items()}


@pytest.mark.parametrize("n, bins", [(537, 7), (300, 10), (21, 4), (11, 2), (5, 10), (40, 1)])
def test_plot_feature_segments_match_numpy(n, bins):
    rng = np.random.default_rng(n + bins)
    x = rng.normal(size=(n, 3))
    eng = bare_engine(test_x=x, test_y=rng.normal(size=n) * 100, pred_test=rng.normal(size=n) * 100,
                      width=rng.gamma(2.0, size=n) * 10, feature_names=np.array(["a", "b", "c"]))
    eng.plot_feature("b", bins)
    ref = reference_segments(x[:, 1], eng.width, eng.test_y, eng.pred_test, bins)
    first, second = [plt.figure(k) for k in plt.get_fignums()[-2:]]
    ax, ax2 = first.axes
    stem = ax.containers[0]
    np.testing.assert_array_equal(stem.markerline.get_xdata(), ref["position"])
    np.testing.assert_array_equal(stem.markerline.get_ydata(), ref["width"])
    assert stem.stemlines.get_linewidths()[0] == 5
    pred_line, resp_line = ax2.get_lines()
    np.testing.assert_array_equal(pred_line.get_ydata(), ref["prediction"])
    np.testing.assert_array_equal(resp_line.get_ydata(), ref["response"])
    assert (pred_line.get_color(), resp_line.get_color()) == ("green", "red")
    assert [t.get_text() for t in ax2.get_legend().get_texts()] == ["Avg Prediction", "Avg Response"]
    assert ax.get_xlabel() == "b" and ax.get_ylabel() == "Avg Bandwidth" and ax2.get_ylabel() == "Avg Response"
    hist = second.axes[0]
    assert hist.get_title() == "Histogram of b" and len(hist.patches) == bins
    assert tuple(second.get_size_inches()) == (8, 2)


def test_plot_feature_picks_the_first_of_duplicate_names_and_accepts_a_plain_list():
    x = np.column_stack([np.arange(10.0), -np.arange(10.0)])
    eng = bare_engine(test_x=x, test_y=np.arange(10.0), pred_test=np.arange(10.0), width=np.ones(10),
                      feature_names=["a", "a"])
    eng.plot_feature("a", 1)
    stem = plt.figure(plt.get_fignums()[-2]).axes[0].containers[0]
    assert stem.markerline.get_xdata().tolist() == [4.5]


@pytest.mark.parametrize("name, bins, error, message", [
    ("zz", 10, ValueError, "feature_name 'zz' is not one of the engine's feature_names"),
    ("a", 0, ValueError, "bins must be a positive integer"),
    ("a", 2.5, TypeError, "bins must be a positive integer"),
])
def test_plot_feature_refuses_bad_arguments_before_drawing(name, bins, error, message):
    eng = bare_engine(test_x=np.ones((4, 1)), test_y=np.ones(4), pred_test=np.ones(4), width=np.ones(4),
                      feature_names=np.array(["a"]))
    with pytest.raises(error, match=message):
        eng.plot_feature(name, bins)
    assert plt.get_fignums() == []


def test_engine_without_names_refuses_any_feature_name():
    eng = bare_engine(test_x=np.ones((4, 1)), test_y=np.ones(4), pred_test=np.ones(4), width=np.ones(4))
    assert eng.feature_names == []
    with pytest.raises(ValueError, match="is not one of"):
        eng.plot_feature("a")
