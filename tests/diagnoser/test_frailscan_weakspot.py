"""The WeakSpot front: argument parsing, slicer choice, cut-off line and display."""

import matplotlib.pyplot as plt
import numpy as np
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression

from vantrel.diagnoser import frailscan
from vantrel.diagnoser.frailscan import WeakSpot

NAMES = ["X0", "X1", "X2", "X3", "X4", "X5"]


@pytest.fixture(scope="module")
def small_regression():
    rng = np.random.default_rng(11)
    x = rng.uniform(0, 10, size=(200, 3))
    y = x[:, 0] + rng.normal(0, 1, 200)
    return LinearRegression().fit(x, y), x, y


@pytest.mark.parametrize(
    "args, expected",
    [
        (("X3", None, None, None), ["X3"]),
        ((None, None, 2, None), ["X2"]),
        (("X2", None, 5, None), ["X2"]),
        ((None, None, 0, None), ["X0"]),
        (("", None, None, None), [""]),
        ((None, "X1", 4, 5), ["X4", "X1"]),
        ((None, None, 4, 0), ["X4", "X0"]),
        (("X1", "X1", None, None), ["X1", "X1"]),
        ((None, None, -1, None), ["X5"]),
    ],
)
def test_parse_params(args, expected):
    assert WeakSpot(None, feature_names=NAMES).parse_params(*args) == expected


@pytest.mark.parametrize(
    "args, error, match",
    [
        ((None, "X1", None, 1), ValueError, "Please specify feature_name0 or feature_id0."),
        ((None, None, 6, None), IndexError, "feature_id0 6"),
        (("X0", None, None, -7), IndexError, "feature_id1 -7"),
    ],
)
def test_parse_params_errors(args, error, match):
    with pytest.raises(error, match=match):
        WeakSpot(None, feature_names=NAMES).parse_params(*args)


def test_constructor_stores_settings():
    w = WeakSpot("est")
    assert (w.estimator, w.feature_names, w.threshold_ratio, w.method) == ("est", None, 1.2, "tree")
    assert (w.n_bins, w.max_depth, w.n_estimators, w.min_support) == (10, 3, 50, 20)
    assert WeakSpot.__doc__ is None


@pytest.mark.parametrize("method", ["Tree", "gbdt", None])
def test_fit_refuses_an_unknown_method(small_regression, method):
    model, x, y = small_regression
    w = WeakSpot(model, method=method)
    with pytest.raises(ValueError, match="'tree', 'hdr', 'xgb' or 'histogram'"):
        w.fit(x, y, x, y)
    assert not hasattr(w, "diag") and not hasattr(w, "train_x")


@pytest.mark.parametrize(
    "shapes, match",
    [
        (((200, 3), 199, (200, 3), 200), "train_x has 200 rows but train_y has 199"),
        (((200, 3), 200, (50, 3), 40), "test_x has 50 rows but test_y has 40"),
        (((200, 3), 200, (50, 2), 50), "train_x has 3 columns but test_x has 2"),
        (((200,), 200, (50, 3), 50), "train_x must be a two-dimensional array"),
    ],
)
def test_fit_refuses_mismatched_arrays(small_regression, shapes, match):
    model = small_regression[0]
    arrays = [np.zeros(s) for s in shapes]
    with pytest.raises(ValueError, match=match):
        WeakSpot(model).fit(*arrays)


# Running the four slicers through the front.


METHODS = ["tree", "hdr", "xgb", "histogram"]


def fitted_front(model, data, method, **settings):
    w = WeakSpot(model, method=method, **settings)
    w.fit(*data)
    if method == "xgb":
        # The booster's default thread pool spins badly on a busy machine.
        w.diag.tree_estimator.set_params(n_jobs=1)
    return w


@pytest.fixture(scope="module")
def planted():
    # Noise planted where 4 < X1 < 6 and X2 > 5.
    rng = np.random.default_rng(0)
    x = rng.uniform(0, 10, size=(6000, 3))
    noisy = (x[:, 1] > 4) & (x[:, 1] < 6) & (x[:, 2] > 5)
    y = x[:, 0] + rng.normal(size=6000) * (0.5 + 5 * noisy)
    model = LinearRegression().fit(x[:3000], y[:3000])
    return model, (x[:3000], y[:3000], x[3000:], y[3000:])


@pytest.fixture(autouse=True)
def shown(displays):
    # What the front hands to IPython's display, looked up at call time.
    return displays(frailscan)


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("fnames", [["X1"], ["X1", "X2"]])
def test_every_method_finds_the_planted_noise(planted, method, fnames):
    model, data = planted
    w = fitted_front(model, data, method, n_estimators=10)
    result = w.diagnose(*fnames)
    assert set(result) == {"threshold", "score_name", "regions"}
    assert result["score_name"] == "MSE" and result["threshold"] == w.diag.threshold
    table = result["regions"]
    assert not isinstance(table, str)
    worst = table.sort_values("test_MSE").iloc[-1]
    # an upper bound is printed under ")" or, where closed, "]"
    assert worst["[X1"] < 6 and np.nanmax(worst.filter(["X1)", "X1]"])) > 4
    if len(fnames) == 2:
        assert np.nanmax(worst.filter(["X2)", "X2]"])) > 5
    assert plt.get_fignums() == []


@pytest.mark.parametrize("method", METHODS)
def test_show_draws_prints_the_cut_off_and_displays_the_table(planted, method, capsys, shown):
    model, data = planted
    w = fitted_front(model, data, method, n_estimators=10)
    w.show(feature_name0="X1", figsize=(5, 4))
    out = capsys.readouterr().out
    mse = ((data[3] - model.predict(data[2])) ** 2).mean()
    assert out == "Weak Regions cut-off at test MSE: %s\n" % format(1.2 * mse, "0.5f")
    (table,) = shown
    assert list(table.columns[:2]) == ["[X1", "X1)"]
    assert tuple(plt.gcf().get_size_inches()) == (5, 4)


def test_show_without_regions_prints_and_displays_the_notice(planted, capsys, shown):
    model, data = planted
    w = fitted_front(model, data, "tree")
    w.diag.threshold = 1e9  # nothing is that good
    w.show(feature_id0=0)
    assert plt.get_fignums() == []
    assert capsys.readouterr().out == "Weak Regions cut-off at test MSE: 1000000000.00000\n"
    (notice,) = shown
    assert type(notice).__name__ == "HTML"
    assert notice.value == "<p class='notification info'>No weak regions detected.</p>"


def test_classifier_cut_off_is_accuracy_over_the_ratio(capsys, shown):
    rng = np.random.default_rng(3)
    x = rng.normal(size=(1600, 3))
    y = ((x[:, 0] > 0) ^ ((x[:, 1] > 1) & (rng.uniform(size=1600) < 0.7))).astype(int)
    model = LogisticRegression().fit(x[:800], y[:800])
    w = fitted_front(model, (x[:800], y[:800], x[800:], y[800:]), "tree")
    w.show(feature_name0="X1")
    acc = (model.predict(x[800:]) == y[800:]).mean()
    assert capsys.readouterr().out == "Weak Regions cut-off at test ACC: %s\n" % format(acc / 1.2, "0.5f")
    result = w.diagnose("X1")
    assert result["score_name"] == "ACC" and result["threshold"] == pytest.approx(acc / 1.2)


@pytest.mark.parametrize(
    "method, cls, settings",
    [
        ("tree", "TreeSlicing", {"max_depth": 3, "min_support": 20, "threshold_ratio": 1.2}),
        ("hdr", "HDRSlicing", {"n_bins": 10, "min_support": 20}),
        ("xgb", "EnsembleTreeSlicing", {"n_estimators": 50, "min_support": 20}),
        ("histogram", "HistogramSlicing", {"n_bins": 10, "min_support": 20}),
    ],
)
def test_fit_builds_the_slicer_with_the_front_defaults(small_regression, method, cls, settings):
    model, x, y = small_regression
    w = WeakSpot(model, method=method)
    w.fit(x, y, x[:50], y[:50])
    assert type(w.diag).__name__ == cls
    for k, v in settings.items():
        assert getattr(w.diag, k) == v
    assert w.diag.threshold is None and w.diag.feature_names == ["X0", "X1", "X2"]
    assert w.train_x is x and w.train_y is y


@pytest.mark.parametrize("method, bins", [("histogram", 20), ("hdr", 10)])
def test_n_bins_reaches_the_histogram_slicer_only(small_regression, method, bins):
    model, x, y = small_regression
    w = WeakSpot(model, method=method, n_bins=20, max_depth=5, n_estimators=7)
    w.fit(x, y, x, y)
    assert w.diag.n_bins == bins


def test_names_are_listed_and_a_new_fit_replaces_the_slicer(small_regression):
    model, x, y = small_regression
    w = WeakSpot(model, feature_names=("a", "b", "c"))
    w.fit(x, y, x, y)
    first = w.diag
    assert w.feature_names == ["a", "b", "c"]
    assert w.parse_params(None, None, 1, None) == ["b"]
    w.fit(x, y, x, y)
    assert w.diag is not first
    w.method = "Tree"
    with pytest.raises(ValueError):
        w.fit(x, y, x, y)
    assert w.diag is not first and type(w.diag).__name__ == "TreeSlicing"


def test_show_before_fit_and_unknown_names(small_regression):
    model, x, y = small_regression
    with pytest.raises(AttributeError, match="call fit first"):
        WeakSpot(model, feature_names=["a"]).show("a")
    w = WeakSpot(model)
    w.fit(x, y, x, y)
    with pytest.raises(ValueError, match="'nope'"):
        w.show("nope")
    assert plt.get_fignums() == []


def test_example_step_writes_its_figures(tmp_path):
    import importlib.util
    from pathlib import Path

    path = Path(__file__).resolve().parents[2] / "examples" / "step_frailscan_tree.py"
    spec = importlib.util.spec_from_file_location("step_frailscan_tree", path)
    step = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(step)
    import xgboost

    with xgboost.config_context(nthread=1):
        results = step.main(tmp_path)
    assert set(results) == {"diabetes tree", "diabetes xgb", "breast cancer tree"}
    for result in results.values():
        assert not isinstance(result["diagnosis"]["regions"], str)
        assert result["figures"] and all(p.exists() for p in result["figures"])


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("method", ["tree", "hdr", "xgb", "histogram"])
def test_frames_are_predicted_with_their_column_names(method, frame_and_array_models, capsys):
    """A model fitted on a DataFrame gets frames of the same columns: no
    "X does not have valid feature names" warning, and the same regions as
    on the plain arrays."""
    data = frame_and_array_models
    results, shown = [], []
    for model, train_x, test_x in data.models:
        front = WeakSpot(model, data.names, method=method, min_support=5)
        front.fit(train_x, data.train_y, test_x, data.test_y)
        results.append(front.diagnose("alpha", "beta"))
        front.show("alpha")
        plt.close("all")
        shown.append(capsys.readouterr().out)
    assert shown[0] == shown[1] and shown[0].startswith("Weak Regions cut-off at test MSE: ")
    assert repr(results[0]) == repr(results[1])
