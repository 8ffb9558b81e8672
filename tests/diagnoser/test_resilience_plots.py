"""Distribution views of ResilienceSingle: both panels, the full-test panel
and the worst-sample panel."""

import matplotlib.pyplot as plt
import numpy as np
import pytest
from sklearn.datasets import load_breast_cancer, load_diabetes
from sklearn.dummy import DummyRegressor
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

R = pytest.importorskip("vantrel.diagnoser.resilience")


@pytest.fixture(scope="module")
def diabetes():
    return load_diabetes(return_X_y=True)


@pytest.fixture(scope="module")
def fitted(diabetes):
    x, y = diabetes
    rs = R.ResilienceSingle(LinearRegression().fit(x, y), alpha=0.1)
    rs.fit(x, y, feature_id=2)
    return rs


def zero_model(n_features):
    return DummyRegressor(strategy="constant", constant=0.0).fit(np.zeros((2, n_features)), [0.0, 0.0])


@pytest.fixture
def few_values():
    """Feature x0 holds 5 distinct values; the worst rows hold 0.5, 1.5 and 2.7."""
    x0 = np.r_[np.full(20, 0.5), np.full(20, 1.5), np.full(20, 2.7), np.full(20, 3.25), np.full(20, 4.12345)]
    x1 = np.linspace(0, 1, 100)
    y = np.ones(100)
    y[[0, 20, 40]] = [50, 40, 30]
    rs = R.ResilienceSingle(zero_model(2), alpha=0.03)
    rs.fit(np.column_stack([x0, x1]), y)
    return rs


def bar_labels(ax):
    return [t.get_text() for t in ax.get_xticklabels()]


def test_two_panels_with_histograms_and_density(fitted, diabetes):
    x, _ = diabetes
    fitted.show(plot_density=True)
    fig = plt.gcf()
    left, right = fig.axes
    assert tuple(fig.get_size_inches()) == (16, 6)
    col = x[:, 2]
    worst = col[fitted.worst_sample_ind]
    assert sum(p.get_height() for p in left.patches) * (col.max() - col.min()) / 10 == pytest.approx(1)
    assert [p.get_label() for p in left.patches][:1] == ["raw"] and right.patches[0].get_label() == "worst"
    for ax, rows in ((left, col), (right, worst)):
        (curve,) = ax.get_lines()
        assert curve.get_color() == "red" and curve.get_linestyle() == "--"
        np.testing.assert_allclose(curve.get_xdata(), np.linspace(rows.min(), rows.max(), 100))
        assert ax.get_xlabel() == "x2" and ax.xaxis.label.get_fontsize() == 12
        assert len(ax.patches) == 10
    assert left.get_title() == "100% Testing Data: MSE=" + str(np.round(fitted.p, 6))
    assert right.get_title() == "10.0%-WorstSample: MSE=" + str(np.round(fitted.wsp, 6))
    assert left.title.get_fontsize() == 15


def test_bars_when_few_distinct_values(few_values):
    few_values.show(x_feature_id=0, plot_density=True)
    left, right = plt.gcf().axes
    assert bar_labels(left) == ["0.5", "1.5", "2.7", "3.25", "4.1234"]
    assert [p.get_height() for p in left.patches] == [20] * 5
    assert bar_labels(right) == ["0.0", "2.0", "3.0"]  # whole numbers, halves to even
    assert left.get_lines() == [] and right.get_lines() == []  # counts, never a density curve


@pytest.mark.parametrize("plot_bins, kind", [(None, "bars"), (6, "bars"), (5, "histogram"), (3, "histogram")])
def test_chart_kind_follows_distinct_values_of_all_rows(few_values, plot_bins, kind):
    few_values.show_worst(x_feature_name="x0", plot_bins=plot_bins)
    ax = plt.gca()
    labels = bar_labels(ax)
    if kind == "bars":
        assert labels == ["0.0", "2.0", "3.0"]
    else:
        assert len(ax.patches) == plot_bins and ax.patches[0].get_label() == "worst"


def test_show_test_keeps_view_limits_and_show_worst_uses_the_same_features_range(fitted, diabetes):
    x, _ = diabetes
    fitted.show_test(x_feature_name="x2", plot_density=True, figsize=(7, 5))
    ax = plt.gca()
    assert fitted.x_lim == ax.get_xlim()
    assert tuple(plt.gcf().get_size_inches()) == (7, 5)
    assert ax.get_title().startswith("100% Testing Data: MSE=")
    test_lim = fitted.x_lim
    # a full-test panel of another feature in between does not move the worst panel
    fitted.show_test(x_feature_id=5)
    fitted.show_worst(x_feature_name="x2", plot_density=True)
    assert plt.gca().get_xlim() == pytest.approx(test_lim)
    # nor is a full-test panel needed first
    fresh = R.ResilienceSingle(fitted.estimator, alpha=0.1)
    fresh.fit(x, load_diabetes().target, feature_id=2)
    fresh.show_worst()
    assert plt.gca().get_xlim() == pytest.approx(test_lim)
    assert not hasattr(fresh, "x_lim")


def test_show_leaves_x_lim_alone(few_values):
    few_values.show_test(x_feature_id=0)
    lim = few_values.x_lim
    assert lim == plt.gca().get_xlim()  # category positions in the bar form
    few_values.show(x_feature_id=1)
    assert few_values.x_lim == lim


@pytest.fixture
def equal_to_rounding(numpy_cannot_cut):
    """Feature x0 holds ten values of 0.1 apart in their last bits only (a
    histogram of ten bars, which numpy cannot cut their range into); the three
    worst rows hold two of them."""
    x0 = 0.1 + np.arange(100) % 10 * np.spacing(0.1)
    assert numpy_cannot_cut(x0, 10)
    y = np.ones(100)
    y[[0, 1, 10]] = [50, 40, 30]
    rs = R.ResilienceSingle(zero_model(2), alpha=0.03)
    rs.fit(np.column_stack([x0, np.linspace(0, 1, 100)]), y)
    return rs


@pytest.mark.parametrize("method, panels", [("show", [100, 3]), ("show_test", [100]), ("show_worst", [3])])
def test_rows_equal_to_rounding_are_one_bar(equal_to_rounding, method, panels):
    getattr(equal_to_rounding, method)(x_feature_id=0)
    axes = plt.gcf().axes
    assert len(axes) == len(panels)
    for ax, rows in zip(axes, panels):
        heights = [p.get_height() for p in ax.patches]
        assert len(heights) == 10 and sorted(heights)[-2:] == [0, rows]
        bar = ax.patches[int(np.argmax(heights))]
        assert abs(bar.get_x() + bar.get_width() / 2 - 0.1) <= bar.get_width()  # at the value, to a bar
        assert ax.get_xlim()[0] < 0.1 < ax.get_xlim()[1]


def test_classifier_titles():
    x, y = load_breast_cancer(return_X_y=True)
    model = make_pipeline(StandardScaler(), LogisticRegression(max_iter=2000)).fit(x, y)
    rs = R.ResilienceSingle(model, alpha=0.25)
    rs.fit(x, y, feature_id=0)
    rs.show()
    left, right = plt.gcf().axes
    assert left.get_title() == "100% Testing Data: AUC=" + str(np.round(rs.p, 6))
    assert right.get_title() == "25.0%-WorstSample: AUC=" + str(np.round(rs.wsp, 6))


@pytest.mark.parametrize(
    "method, kwargs, error, match",
    [
        ("show", {}, IndexError, "fit held no immutable feature"),
        ("show_test", {"x_feature_name": "age"}, IndexError, "'age' is not one of the feature names"),
        ("show_worst", {"x_feature_id": 40}, IndexError, "out of bounds"),
    ],
)
def test_bad_feature_fails_before_any_figure(diabetes, method, kwargs, error, match):
    x, y = diabetes
    rs = R.ResilienceSingle(LinearRegression().fit(x, y))
    rs.fit(x, y)
    with pytest.raises(error, match=match):
        getattr(rs, method)(**kwargs)
    assert plt.get_fignums() == []


def test_views_need_one_fitted_model(diabetes):
    x, y = diabetes
    model = LinearRegression().fit(x, y)
    with pytest.raises(AttributeError, match="show_test needs a fitted object"):
        R.ResilienceSingle(model).show_test(x_feature_id=0)
    rs = R.ResilienceSingle({"a": model, "b": model})
    rs.fit(x, y)
    for method in ("show", "show_test", "show_worst"):
        with pytest.raises(TypeError, match="draws one model only"):
            getattr(rs, method)(x_feature_id=0)
    assert plt.get_fignums() == []


@pytest.mark.parametrize("worst", [1, 2])
def test_a_worst_share_of_one_value_draws_its_bar_without_a_density_curve(worst):
    # a small test split: the worst share may be one row, or rows of one
    # value; no density can be estimated from them
    n = 30
    x0 = np.r_[np.full(worst, 3.0), np.linspace(0, 2, n - worst)]
    y = np.ones(n)
    y[:worst] = 40.0
    rs = R.ResilienceSingle(zero_model(2), alpha=worst / n)
    rs.fit(np.column_stack([x0, np.linspace(0, 1, n)]), y)
    assert sorted(rs.worst_sample_ind) == list(range(worst))
    rs.show(x_feature_id=0, plot_density=True)
    left, right = plt.gcf().axes
    assert len(left.get_lines()) == 1
    assert right.get_lines() == []
    heights = [p.get_height() for p in right.patches]
    assert np.count_nonzero(heights) == 1
