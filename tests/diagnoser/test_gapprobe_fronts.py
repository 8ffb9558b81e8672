"""OverFit and UnderFit: feature arguments, detector choice, show and diagnose."""

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.neighbors import KNeighborsClassifier, KNeighborsRegressor

gapprobe = pytest.importorskip("vantrel.diagnoser.gapprobe")


@pytest.fixture(scope="module")
def planted():
    """A 1-nearest-neighbour regressor that memorised noise planted where X0 > 0.5."""
    rng = np.random.RandomState(0)
    x = rng.uniform(0, 1, (2000, 3))
    y = np.sin(3 * x[:, 0]) + x[:, 1] + 0.8 * rng.normal(size=2000) * (x[:, 0] > 0.5)
    model = KNeighborsRegressor(n_neighbors=1).fit(x[:1000], y[:1000])
    return model, x[:1000], y[:1000], x[1000:], y[1000:]


@pytest.fixture(scope="module")
def planted_classifier():
    """A 1-nearest-neighbour classifier that memorised labels flipped where X0 > 0.5."""
    rng = np.random.RandomState(1)
    x = rng.uniform(0, 1, (2000, 2))
    y = (x[:, 1] > 0.5).astype(int)
    flip = (x[:, 0] > 0.5) & (rng.uniform(size=2000) < 0.35)
    y[flip] = 1 - y[flip]
    model = KNeighborsClassifier(n_neighbors=1).fit(x[:1000], y[:1000])
    return model, x[:1000], y[:1000], x[1000:], y[1000:]


@pytest.fixture
def shown(displays):
    """What the fronts display, through the module's display looked up at call time."""
    return displays(gapprobe)


def fitted(cls, data, **kw):
    model, trx, tr_y, tex, te_y = data
    front = cls(model, **kw)
    front.fit(trx, tr_y, tex, te_y)
    return front


NAMES = ["a", "b", "c"]


@pytest.mark.parametrize(
    "args, expected",
    [
        (("b", None, None, None), ["b"]),
        ((None, None, 2, None), ["c"]),
        ((None, None, -1, None), ["c"]),
        (("a", None, 5, None), ["a"]),
        (("a", "zz", None, 0), ["a", "zz"]),
        ((None, None, 0, 0), ["a", "a"]),
        ((None, "b", 1, 2), ["b", "b"]),
    ],
)
def test_parse_params(args, expected):
    front = gapprobe.OverFit(None, feature_names=NAMES)
    front.feature_names = list(NAMES)
    assert front.parse_params(*args) == expected


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((None, "b", None, 1), ValueError, "^Please specify feature_name0 or feature_id0.$"),
        ((None, None, 3, None), IndexError, "feature_id0=3 is out of range for 3 features"),
        (("a", None, None, -4), IndexError, "feature_id1=-4 is out of range"),
    ],
)
def test_parse_params_errors(args, error, message):
    front = gapprobe.UnderFit(None)
    front.feature_names = list(NAMES)
    with pytest.raises(error, match=message):
        front.parse_params(*args)
    with pytest.raises(TypeError):
        gapprobe.UnderFit(None).parse_params(None, None, 0, None)  # no names before fit


def test_constructor_stores_settings(planted):
    front = gapprobe.UnderFit(planted[0], ("p", "q", "r"), 1.5, 3, "histogram", 7, 4, 11)
    assert list(vars(front).items()) == [
        ("estimator", planted[0]), ("feature_names", ("p", "q", "r")), ("threshold_ratio", 1.5),
        ("n_neighbors", 3), ("method", "histogram"), ("n_bins", 7), ("max_depth", 4), ("min_support", 11)]


@pytest.mark.parametrize(
    "cls, method, kind, mode",
    [
        (gapprobe.OverFit, "tree", gapprobe.TreeDetector, "Overfit"),
        (gapprobe.OverFit, "histogram", gapprobe.HistogramDetector, "Overfit"),
        (gapprobe.UnderFit, "tree", gapprobe.TreeDetector, "Underfit"),
        (gapprobe.UnderFit, "histogram", gapprobe.HistogramDetector, "Underfit"),
    ],
)
def test_fit_builds_the_named_detector(planted, cls, method, kind, mode):
    front = fitted(cls, planted, method=method, n_bins=7, max_depth=2, min_support=15, n_neighbors=2,
                   threshold_ratio=1.4)
    d = front.diag
    assert type(d) is kind and d.mode == mode and d.threshold is None and d.score_config is None
    assert d.feature_names is front.feature_names == ["X0", "X1", "X2"]
    assert (d.min_support, d.n_neighbors) == (15, 2)
    if kind is gapprobe.TreeDetector:
        assert d.tree_estimator.max_depth == 2 and d.tree_estimator.min_samples_leaf == 15
    else:
        assert d.n_bins == 7
    assert front.test_x is planted[3] and front.train_y is planted[2]


def test_names_are_copied_and_kept_across_fits(planted):
    model, trx, tr_y, tex, te_y = planted
    names = ["u", "v", "w"]
    front = gapprobe.OverFit(model, feature_names=names)
    front.fit(trx, tr_y, tex, te_y)
    names[0] = "changed"
    assert front.feature_names == ["u", "v", "w"]
    front.fit(trx[:, :2], tr_y, tex[:, :2], te_y)
    assert front.feature_names == ["u", "v", "w"]
    front = gapprobe.OverFit(model, feature_names=("u", "v", "w"))
    front.fit(trx, tr_y, tex, te_y)
    assert front.feature_names == ["u", "v", "w"]


@pytest.mark.parametrize("method", ["hdr", "xgb", "Tree"])
def test_unknown_method_is_refused(planted, method):
    front = gapprobe.OverFit(planted[0], method=method)
    with pytest.raises(ValueError, match=f"unknown method '{method}'; the methods are 'tree' and 'histogram'"):
        front.fit(*planted[1:])
    assert not hasattr(front, "diag") and not hasattr(front, "train_x")


@pytest.mark.parametrize("method", ["tree", "histogram"])
def test_overfit_show_finds_the_planted_region(planted, shown, capsys, method):
    front = fitted(gapprobe.OverFit, planted, method=method)
    front.diagnose(feature_name0="X0")
    # a memorising model has no training error: the derived threshold is 0
    assert front.diag.threshold == 0
    front.diag.threshold = 0.5
    front.show(feature_name0="X0", figsize=(5, 4))
    out = capsys.readouterr().out
    assert out == "Overfit Regions cut-off at test - train MSE gap: 0.50000\n"
    (table,) = shown
    assert isinstance(table, pd.DataFrame)
    assert table["[X0"].min() == pytest.approx(0.5, abs=0.02) and table["X0]"].max() == planted[3][:, 0].max()
    fig = plt.gcf()
    assert tuple(fig.get_size_inches()) == (5, 4) and fig.axes[0].get_title() == "Overfit Regions"


@pytest.mark.parametrize(
    "threshold, line",
    [(0.2, "Overfit Regions cut-off at test - train MSE gap: 0.20000"),
     (-1 / 6, "Overfit Regions cut-off at test - train MSE gap: -0.16667")],
)
def test_cutoff_line_format(planted, shown, capsys, threshold, line):
    front = fitted(gapprobe.OverFit, planted, method="histogram")
    front.diag.threshold = threshold
    front.show(feature_id0=1)
    assert capsys.readouterr().out == line + "\n"


def test_no_region_shows_the_paragraph(planted, shown, capsys):
    front = fitted(gapprobe.UnderFit, planted, method="tree")
    front.diag.threshold = -100.0
    before = plt.get_fignums()
    front.show(feature_name0="X1", feature_id1=2)
    assert capsys.readouterr().out == "Underfit Regions cut-off at test - train MSE gap: -100.00000\n"
    assert plt.get_fignums() == before
    (paragraph,) = shown
    assert type(paragraph).__name__ == "HTML"
    assert paragraph.value == "<p class='notification info'>No Underfit regions detected.</p>"


def test_show_without_a_feature_does_nothing(planted, shown, capsys):
    front = fitted(gapprobe.OverFit, planted)
    with pytest.raises(ValueError, match="Please specify feature_name0 or feature_id0."):
        front.show()
    assert capsys.readouterr().out == "" and shown == [] and plt.get_fignums() == []
    with pytest.raises(AttributeError, match="call fit first"):
        gapprobe.OverFit(planted[0], feature_names=NAMES).show("a")


def test_classifier_overfit_has_negative_accuracy_gap(planted_classifier, shown):
    front = fitted(gapprobe.OverFit, planted_classifier, method="histogram")
    out = front.diagnose(feature_name0="X0")
    assert set(out) == {"threshold", "score_name", "regions"}
    assert out["score_name"] == "ACC" and front.diag._sign == 1
    assert out["threshold"] == pytest.approx(1 / 1.2 - 1)
    table = out["regions"]
    assert (table["Gap"] <= out["threshold"]).all() and (table["[X0"] >= 0.49).all()
    # the region reaching the largest value is closed and printed so
    assert table.iloc[-1]["X0]"] == planted_classifier[3][:, 0].max()
    assert shown == [] and plt.get_fignums() == []  # diagnose draws and shows nothing


def test_underfit_regressor_diagnose(planted):
    front = fitted(gapprobe.UnderFit, planted, method="tree")
    out = front.diagnose(feature_id0=0)
    assert out["regions"] == "No Underfit regions detected." and out["score_name"] == "MSE"
    assert front.diag._sign == 1 and front.diag.threshold_ratio == 1 / 1.2


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("front", ["OverFit", "UnderFit"])
@pytest.mark.parametrize("method", ["tree", "histogram"])
def test_frames_are_predicted_with_their_column_names(front, method, frame_and_array_models, capsys):
    """A model fitted on a DataFrame gets frames of the same columns: no
    "X does not have valid feature names" warning, and the same regions as
    on the plain arrays."""
    data = frame_and_array_models
    results, shown = [], []
    for model, train_x, test_x in data.models:
        engine = getattr(gapprobe, front)(model, data.names, method=method, min_support=5)
        engine.fit(train_x, data.train_y, test_x, data.test_y)
        results.append(engine.diagnose("alpha", "beta"))
        engine.show("alpha")
        plt.close("all")
        shown.append(capsys.readouterr().out)
    assert shown[0] == shown[1] and "cut-off at test - train MSE gap: " in shown[0]
    assert repr(results[0]) == repr(results[1])
