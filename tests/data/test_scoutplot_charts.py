"""The chart classes, checked through the artists they draw."""

import datetime
import random

import numpy as np
import pandas as pd
import pytest
from matplotlib import pyplot as plt
from matplotlib.collections import LineCollection, PathCollection, QuadMesh
from matplotlib.colors import LinearSegmentedColormap
from sklearn.datasets import load_iris

from vantrel.data.scoutplot import (BarPlot, BivariatePlot, BoxHorizontalPlot, BoxVerticalPlot,
                                    CorrelationGraphPlot, HeatmapPlot, MatrixPlot, ScatterPlot, StackbarPlot,
                                    _HisDensityPlot)


@pytest.fixture(scope="module")
def iris():
    frame = load_iris(as_frame=True).frame
    frame["species"] = np.array(["setosa", "versicolor", "virginica"])[frame["target"]]
    return frame


# The shared column charts

@pytest.mark.parametrize("cls", [_HisDensityPlot, BarPlot, StackbarPlot, BoxVerticalPlot, BoxHorizontalPlot,
                                 ScatterPlot, MatrixPlot])
def test_column_charts_keep_their_frame_and_labels(cls):
    frame = pd.DataFrame({"a": [1, 2], "b": ["x", "y"]})
    chart = cls(frame)
    assert vars(chart).keys() == {"data", "columns"}
    # the frame itself, not a copy of its values as one array of objects
    assert chart.data is frame
    np.testing.assert_array_equal(chart.columns, ["a", "b"])
    with pytest.raises(TypeError, match=cls.__name__ + " expects a pandas DataFrame as data, got builtins.NoneType"):
        cls()
    with pytest.raises(TypeError, match="got numpy.ndarray"):
        cls(frame.values)


def test_unknown_name_raises_before_any_figure(iris):
    for call in (lambda: _HisDensityPlot(iris).plot(feature_name="nope"),
                 lambda: BarPlot(iris).plot(),
                 lambda: StackbarPlot(iris).plot("species", "nope"),
                 lambda: ScatterPlot(iris).plot("nope", "species"),
                 lambda: MatrixPlot(iris).plot(["species", "nope"])):
        with pytest.raises(IndexError, match="is not a column of the data"):
            call()
    assert plt.get_fignums() == []


def test_lookup_takes_the_first_of_duplicate_labels_and_integer_labels_by_number(shown):
    frame = pd.DataFrame([[1, 5, 7], [1, 6, 7], [2, 6, 8]], columns=["d", "d", 3])
    BarPlot(frame).plot(feature_name="d")
    assert [p.get_height() for p in plt.gca().patches] == [2, 1]
    BarPlot(frame).plot(feature_name=3)
    assert [t.get_text() for t in plt.gca().get_xticklabels()] == ["7", "8"]
    with pytest.raises(IndexError):
        BarPlot(frame).plot(feature_name="3")
    text_labels = pd.DataFrame([[1, 2]], columns=[0, "a"])
    assert BarPlot(text_labels).columns.dtype == object
    BarPlot(text_labels).plot(feature_name=0)


# Density histogram and count bar chart

@pytest.mark.parametrize("kwargs, bins, size", [({}, 10, (8, 6)), ({"bins": 20, "figsize": (6, 6)}, 20, (6, 6))])
def test_density_histogram(iris, shown, kwargs, bins, size):
    _HisDensityPlot(iris).plot(feature_name="petal length (cm)", **kwargs)
    assert len(shown) == 1
    fig = shown[0]
    ax = fig.axes[0]
    assert tuple(fig.get_size_inches()) == size
    bars = ax.patches
    assert len(bars) == bins
    assert sum(b.get_height() * b.get_width() for b in bars) == pytest.approx(1.0)
    (curve,) = ax.lines
    assert curve.get_color() == "red" and curve.get_linestyle() == "--"
    x = curve.get_xdata()
    col = iris["petal length (cm)"]
    assert len(x) == 100 and x[0] == col.min() and x[-1] == col.max()
    assert ax.get_xlabel() == "petal length (cm)"


def test_density_histogram_of_numbers_in_a_frame_with_text(iris, shown):
    _HisDensityPlot(iris).plot(feature_name="sepal width (cm)")
    assert len(shown[0].axes[0].patches) == 10


@pytest.mark.parametrize("values", [[3.0, 3.0, 3.0], [np.nan, np.nan, np.nan], [3.0, np.nan, 3.0],
                                    ["a", "b", "c"], 3.0 + np.arange(3) * np.spacing(3.0)],
                         ids=["one value", "all missing", "one value and missing", "text",
                              "equal to rounding"])
def test_density_histogram_shows_a_message_when_no_density_fits(values, shown, displayed):
    frame = pd.DataFrame({"x": values, "y": [1, 2, 3]})
    assert _HisDensityPlot(frame).plot(feature_name="x") is None
    assert shown == [] and plt.get_fignums() == []
    (message,) = displayed
    assert type(message).__name__ == "HTML" and message.value == "The data of this feature is unavailable"


K = np.arange(12) % 4
NOT_NUMBERS = {
    "interval category": (pd.cut(pd.Series(K + 0.5), bins=np.arange(5)), "intervals", "each interval's middle"),
    "intervals": (pd.Series(pd.arrays.IntervalArray.from_breaks(np.arange(13))), "intervals",
                  "each interval's middle"),
    "complex objects": (pd.Series([complex(v, 1) for v in K], dtype=object), "complex numbers",
                        "each one's real part or magnitude"),
    "periods": (pd.Series(pd.period_range("2024-01", periods=12, freq="M")), "periods",
                "each period's start as days since a date"),
    "dates": (pd.Series(pd.date_range("2024-01-01", periods=12)), "dates", "days since a date"),
    "dates with a zone": (pd.Series(pd.date_range("2024-01-01", periods=12, tz="UTC")), "dates",
                          "days since a date"),
    "dates as objects": (pd.Series(list(pd.date_range("2024-01-01", periods=12)), dtype=object), "dates",
                         "days since a date"),
    "times of day": (pd.Series([datetime.time(k + 1, 30) for k in K], dtype=object), "dates",
                     "days since a date"),
    "durations": (pd.Series(pd.to_timedelta(K, unit="D")), "durations", "each one's length in days"),
}


@pytest.mark.parametrize("kind", list(NOT_NUMBERS))
def test_density_histogram_of_values_that_are_not_numbers_says_what_the_column_holds(kind, shown, displayed):
    column, held, as_numbers = NOT_NUMBERS[kind]
    frame = pd.DataFrame({"x": column, "y": np.arange(12.0)})
    assert _HisDensityPlot(frame).plot(feature_name="x") is None
    assert shown == [] and plt.get_fignums() == []
    (message,) = displayed
    assert type(message).__name__ == "HTML"
    assert message.value == ("The data of this feature is unavailable: column 'x' holds %s, which cannot be "
                             "numerical: give it as numbers (%s, say)" % (held, as_numbers))


def test_density_histogram_message_shows_the_column_name_as_text(displayed):
    frame = pd.DataFrame({"<b>x</b> & y": NOT_NUMBERS["intervals"][0]})
    _HisDensityPlot(frame).plot(feature_name="<b>x</b> & y")
    (message,) = displayed
    assert "column '&lt;b&gt;x&lt;/b&gt; &amp; y' holds intervals" in message.value


@pytest.mark.parametrize("missing,note", [(1, "mass: 1 missing value left out"),
                                          (1200, "mass: 1,200 missing values left out")])
def test_density_histogram_is_drawn_from_the_present_values(shown, displayed, missing, note):
    rng = np.random.default_rng(0)
    mass = rng.uniform(2700, 6300, 2000)
    mass[rng.choice(2000, missing, replace=False)] = np.nan
    frame = pd.DataFrame({"mass": mass, "species": "Adelie"})
    _HisDensityPlot(frame).plot(bins=20, feature_name="mass")
    assert displayed == []
    ax = shown[0].axes[0]
    present = mass[~np.isnan(mass)]
    assert len(ax.patches) == 20 and ax.patches[0].get_x() == pytest.approx(present.min())
    assert sum(b.get_height() * b.get_width() for b in ax.patches) == pytest.approx(1.0)
    (curve,) = ax.lines
    assert curve.get_xdata()[0] == present.min() and curve.get_xdata()[-1] == present.max()
    assert ax.get_title() == note and ax.get_xlabel() == "mass"


def test_density_histogram_of_complete_values_has_no_note(iris, shown):
    _HisDensityPlot(iris).plot(feature_name="sepal width (cm)")
    assert shown[0].axes[0].get_title() == ""


@pytest.mark.parametrize("bins", [3, 50])
def test_count_bar_chart(shown, bins):
    frame = pd.DataFrame({"code": [10, 1, 2, 2, 10, 10], "t": list("bcaabb")})
    BarPlot(frame).plot(bins=bins, feature_name="code")
    ax = shown[0].axes[0]
    assert [t.get_text() for t in ax.get_xticklabels()] == ["1", "2", "10"]
    assert [p.get_height() for p in ax.patches] == [1, 2, 3]
    assert ax.get_xlabel() == "code" and tuple(shown[0].get_size_inches()) == (8, 6)
    BarPlot(frame).plot(feature_name="t")
    assert [t.get_text() for t in plt.gca().get_xticklabels()] == ["a", "b", "c"]


# Stacked bars

def segments(ax):
    """(label, heights, bottoms) per bar container, in drawing order."""
    return [(c.get_label(), [p.get_height() for p in c.patches], [p.get_y() for p in c.patches])
            for c in ax.containers]


def test_stacked_bars(shown):
    frame = pd.DataFrame({"shape": list("aabbbc"), "colour": [1, 2, 1, 1, 3, 3]})
    StackbarPlot(frame).plot("shape", "colour")
    ax = shown[0].axes[0]
    assert [t.get_text() for t in ax.get_xticklabels()] == ["a", "b", "c"]
    assert segments(ax) == [
        ("1", [1, 2, 0], [0, 0, 0]),
        ("2", [1, 0, 0], [1, 2, 0]),
        ("3", [0, 1, 1], [2, 2, 0]),
    ]
    legend = ax.get_legend()
    assert legend.get_title().get_text() == "colour"
    assert [t.get_text() for t in legend.get_texts()] == ["1", "2", "3"]
    assert ax.get_xlabel() == "shape" and ax.get_ylabel() == "count"
    colours = [c.patches[0].get_facecolor() for c in ax.containers]
    assert len(set(colours)) == 3


def test_stacked_bars_missing_numbers_and_float_levels(shown):
    frame = pd.DataFrame({"a": [1.0, 1.0, 2.0, np.nan], "b": [0.0, np.nan, 1.0, 1.0]})
    StackbarPlot(frame).plot(feature_name0="a", feature_name1="b")
    ax = shown[0].axes[0]
    assert [t.get_text() for t in ax.get_xticklabels()] == ["1.0", "2.0", "nan"]
    # the rows whose stacking value is missing fall in no segment: "nan" has
    # nothing drawn and no legend entry
    assert segments(ax) == [
        ("0.0", [1, 0, 0], [0, 0, 0]),
        ("1.0", [0, 1, 0], [1, 0, 0]),
    ]
    assert [t.get_text() for t in ax.get_legend().get_texts()] == ["0.0", "1.0"]


@pytest.mark.parametrize("stack, drawn", [
    ([0.0, np.nan, 1.0, 1.0, np.nan, 0.0], ["0.0", "1.0"]),
    (["no", None, "yes", "yes", None, "no"], ["no", "yes"]),
    (pd.Series(["no", None, "yes", "yes", None, "no"], dtype="string"), ["no", "yes"]),
    ([np.nan] * 6, []),
], ids=["numbers", "text", "string dtype", "all missing"])
def test_stacked_bars_have_a_legend_entry_only_for_what_is_drawn(shown, stack, drawn, recwarn):
    frame = pd.DataFrame({"shape": list("aabbcc"), "answer": stack})
    StackbarPlot(frame).plot("shape", "answer")
    ax = shown[0].axes[0]
    assert [t.get_text() for t in ax.get_legend().get_texts()] == drawn
    assert [c.get_label() for c in ax.containers] == drawn
    assert all(sum(p.get_height() for p in c.patches) > 0 for c in ax.containers)
    assert ax.get_legend().get_title().get_text() == "answer"
    assert [str(w.message) for w in recwarn] == []


def test_stacked_bars_on_objects(iris, shown):
    StackbarPlot(iris).plot("species", "target")
    ax = shown[0].axes[0]
    assert [h for _, h, _ in segments(ax)] == [[50, 0, 0], [0, 50, 0], [0, 0, 50]]


# Columns with many levels: the 50 most frequent are drawn

def many_levels(n_levels):
    """An identifier column "id" whose levels 12 and up are each more frequent
    than the last, while levels 0 to 11 tie at three rows; "x" numbers and a
    three-level "c" beside it."""
    counts = [3] * 12 + [10 + k for k in range(12, n_levels)]
    ids = np.repeat(["id%02d" % k for k in range(n_levels)], counts)
    rng = np.random.default_rng(0)
    return pd.DataFrame({"id": ids, "x": rng.normal(size=len(ids)), "c": rng.choice(list("pqr"), len(ids))})


# Of 60 levels, the 48 frequent ones and the first two of the tied ones.
KEPT = ["id00", "id01"] + ["id%02d" % k for k in range(12, 60)]
NOTE = "id: the 50 most frequent of 60 levels shown, 10 left out"


def tick_texts(ticks):
    return [t.get_text() for t in ticks]


@pytest.mark.parametrize("draw, drawn_levels", [
    (lambda f: BarPlot(f).plot(feature_name="id"), lambda ax: tick_texts(ax.get_xticklabels())),
    (lambda f: StackbarPlot(f).plot("id", "c"), lambda ax: tick_texts(ax.get_xticklabels())),
    (lambda f: StackbarPlot(f).plot("c", "id"),
     lambda ax: [t for t in tick_texts(ax.get_legend().get_texts()) if t != "other levels"]),
    (lambda f: BoxVerticalPlot(f).plot("id", "x"), lambda ax: tick_texts(ax.get_xticklabels())),
    (lambda f: BoxHorizontalPlot(f).plot("x", "id"), lambda ax: tick_texts(ax.get_yticklabels())),
], ids=["bars", "stacked bars", "stacked levels", "vertical boxes", "horizontal boxes"])
def test_charts_draw_the_50_most_frequent_levels_and_say_how_many_were_left_out(shown, draw, drawn_levels):
    draw(many_levels(60))
    ax = shown[0].axes[0]
    assert drawn_levels(ax) == KEPT
    # the name in the note is the user's text, never read as mathematics
    assert ax.get_title() == NOTE and not ax.title.get_parse_math()

    draw(many_levels(50))
    ax = shown[1].axes[0]
    assert drawn_levels(ax) == ["id%02d" % k for k in range(50)] and ax.get_title() == ""


def bar_heights_of(fig):
    return [p.get_height() for p in fig.axes[0].patches]


def test_left_out_levels_leave_the_drawn_counts_unchanged(shown):
    frame = many_levels(60)
    BarPlot(frame).plot(feature_name="id")
    assert bar_heights_of(shown[0]) == [3, 3] + [10 + k for k in range(12, 60)]
    StackbarPlot(frame).plot("id", "c")
    ax = shown[1].axes[0]
    totals = np.sum([[p.get_height() for p in c.patches] for c in ax.containers], axis=0)
    assert totals.tolist() == bar_heights_of(shown[0])
    # both features over the limit: one line each
    frame["id2"] = frame["id"].str.replace("id", "other")
    StackbarPlot(frame).plot("id", "id2")
    ax = shown[2].axes[0]
    assert ax.get_title() == NOTE + "\n" + NOTE.replace("id:", "id2:")
    # the stacking levels left out lie only in the bars left out: nothing of
    # them is drawn, so no "other levels" segment or legend entry
    assert len(ax.containers) == 50 and len(ax.containers[0].patches) == 50
    assert "other levels" not in tick_texts(ax.get_legend().get_texts())
    # the rows of the stacking levels left out are the last segment
    StackbarPlot(frame).plot("c", "id")
    ax = shown[3].axes[0]
    assert len(ax.containers) == 51 and ax.containers[-1].get_label() == "other levels"
    totals = np.sum([[p.get_height() for p in c.patches] for c in ax.containers], axis=0)
    assert totals.tolist() == frame["c"].value_counts().sort_index().tolist()


# Box and scatter charts

@pytest.mark.parametrize("cls, names, horizontal", [
    (BoxVerticalPlot, ("species", "petal width (cm)"), False),
    (BoxHorizontalPlot, ("petal width (cm)", "species"), True),
])
def test_box_charts(iris, shown, cls, names, horizontal):
    cls(iris).plot(*names)
    ax = shown[0].axes[0]
    assert ax.get_xlabel() == names[0] and ax.get_ylabel() == names[1]
    ticks = ax.get_yticklabels() if horizontal else ax.get_xticklabels()
    assert [t.get_text() for t in ticks] == ["setosa", "versicolor", "virginica"]
    assert len(ax.patches) == 3  # one box per species


# no row holds a level and a number together: a column with no value at all
# on either side, or numbers only in rows whose level is missing
@pytest.mark.parametrize("levels, numbers", [
    ([None] * 6, [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]),
    (["a", "b"] * 3, [np.nan] * 6),
    (["a", None] * 3, [np.nan, 1.0] * 3),
], ids=["no level", "no number", "apart"])
@pytest.mark.parametrize("horizontal", [False, True])
def test_box_charts_of_columns_with_no_pair_of_values_draw_no_box_and_say_so(shown, levels, numbers, horizontal):
    frame = pd.DataFrame({"comment": pd.Series(levels, dtype=object), "mass": numbers})
    if horizontal:
        BoxHorizontalPlot(frame).plot("mass", "comment")
    else:
        BoxVerticalPlot(frame).plot("comment", "mass")
    (fig,) = shown
    ax = fig.axes[0]
    assert len(ax.patches) == len(ax.lines) == 0
    names = ("mass", "comment") if horizontal else ("comment", "mass")
    assert (ax.get_xlabel(), ax.get_ylabel()) == names
    assert ax.get_title() == "no row holds values of both %s and %s" % names


# A row whose level is missing draws in no box, whatever missing value the
# level column holds; a missing number is left out of its box.  Rows 2 and 6
# have no level (their numbers would move any median they fell into), row 7
# no number: "yes" boxes 1, 3, 5 (median 3), "no" boxes 2, 6 (median 4).
def box_levels(yes, no, missing, dtype):
    return pd.Series([yes, no, missing, yes, no, yes, missing, no], dtype=dtype)


BOXED = [1.0, 2.0, 30.0, 3.0, 6.0, 5.0, 40.0, np.nan]
TYPES = {"kind": {"type": "categorical"}, "mass": {"type": "numerical"}}


@pytest.mark.parametrize("levels, labels, medians", [
    (box_levels(True, False, pd.NA, "boolean"), ["False", "True"], [4, 3]),
    (box_levels(1, 2, pd.NA, "Int64"), ["1", "2"], [3, 4]),
    (box_levels(1.5, 2.5, pd.NA, "Float64"), ["1.5", "2.5"], [3, 4]),
    (box_levels("yes", "no", pd.NA, "string"), ["yes", "no"], [3, 4]),
    (box_levels("yes", "no", np.nan, "category"), ["no", "yes"], [4, 3]),
    (box_levels("yes", "no", None, object), ["yes", "no"], [3, 4]),
    (box_levels(True, False, None, object), ["False", "True"], [4, 3]),
    (box_levels(1, 2, None, object), ["1", "2"], [3, 4]),
], ids=["boolean", "Int64", "Float64", "string", "category", "text with None", "bools with None",
        "numbers with None"])
@pytest.mark.parametrize("numbers", [BOXED, pd.array(BOXED[:-1] + [None], dtype="Float64"),
                                     pd.array([1, 2, 30, 3, 6, 5, 40, None], dtype="Int64")],
                         ids=["float", "Float64", "Int64"])
@pytest.mark.parametrize("draw, horizontal", [
    (lambda f: BoxVerticalPlot(f).plot("kind", "mass"), False),
    (lambda f: BoxHorizontalPlot(f).plot("mass", "kind"), True),
    (lambda f: BivariatePlot(f, TYPES).plot(["kind", "mass"]), False),
    (lambda f: BivariatePlot(f, TYPES).plot(["mass", "kind"]), True),
], ids=["vertical", "horizontal", "bivariate, vertical", "bivariate, horizontal"])
def test_box_charts_leave_out_the_rows_of_a_missing_level(shown, levels, labels, medians, numbers, draw,
                                                           horizontal):
    frame = pd.DataFrame({"kind": levels, "mass": numbers})
    draw(frame)
    # the same chart of the rows that hold a level
    draw(frame[frame["kind"].notna()].reset_index(drop=True))
    drawn, present = (fig.axes[0] for fig in shown)
    for ax in (drawn, present):
        ticks = ax.get_yticklabels() if horizontal else ax.get_xticklabels()
        assert [t.get_text() for t in ticks] == labels
        (boxes,) = ax.containers
        assert len(boxes.boxes) == len(ax.patches) == 2
        at = 0 if horizontal else 1
        assert [line.get_xydata()[0, at] for line in boxes.medians] == medians
        assert ax.get_title() == ""
    assert [line.get_xydata().tolist() for line in drawn.lines] == [
        line.get_xydata().tolist() for line in present.lines]
    assert [p.get_path().vertices.tolist() for p in drawn.patches] == [
        p.get_path().vertices.tolist() for p in present.patches]


def test_scatter_chart(iris, shown):
    ScatterPlot(iris).plot("sepal length (cm)", "petal length (cm)", (5, 4))
    ax = shown[0].axes[0]
    (points,) = ax.collections
    np.testing.assert_array_equal(points.get_offsets(),
                                  iris[["sepal length (cm)", "petal length (cm)"]].to_numpy(float))
    assert ax.get_xlabel() == "sepal length (cm)" and ax.get_ylabel() == "petal length (cm)"
    assert tuple(shown[0].get_size_inches()) == (5, 4)


# a missing date or text among objects, which matplotlib cannot place, is
# left out with its row, as a missing number is
SEEN = pd.Series(pd.Timestamp("2024-03-01") + pd.to_timedelta([0, 5, None, 9, 2], "D"))


@pytest.mark.parametrize("column", [
    SEEN, SEEN.dt.tz_localize("UTC"), pd.Series(["low", None, "high", "low", "mid"], dtype=object),
], ids=["dates", "dates with a time zone", "text"])
@pytest.mark.parametrize("across", [False, True], ids=["vertical", "horizontal"])
def test_scatter_chart_leaves_out_the_rows_of_a_missing_date_or_text(shown, column, across):
    frame = pd.DataFrame({"dose": [1.0, 2.0, 3.0, np.nan, 5.0], "seen": column})
    names = ("seen", "dose") if across else ("dose", "seen")
    ScatterPlot(frame).plot(*names)
    ScatterPlot(frame.dropna().reset_index(drop=True)).plot(*names)
    drawn, expected = (fig.axes[0].collections[0].get_offsets() for fig in shown)
    assert len(drawn) == 3
    np.testing.assert_array_equal(drawn, expected)


# Correlation charts

def test_heatmap_of_numeric_columns(iris, shown):
    chart = HeatmapPlot(iris)
    assert chart.data is iris
    chart.plot()
    ax = shown[0].axes[0]
    mesh = next(c for c in ax.collections if isinstance(c, QuadMesh))
    corr = iris.corr(numeric_only=True)
    np.testing.assert_allclose(np.asarray(mesh.get_array()).reshape(corr.shape), corr.to_numpy())
    assert mesh.cmap.name == "RedGreenRed" and mesh.get_clim() == (-1, 1)
    assert mesh.cmap(0.5)[:3] == pytest.approx((1, 1, 1), abs=0.01)
    assert [t.get_text() for t in ax.get_xticklabels()] == list(corr.columns)
    assert tuple(shown[0].get_size_inches()) == (8, 6)


@pytest.fixture
def correlated():
    rng = np.random.RandomState(3)
    a = rng.normal(size=200)
    return pd.DataFrame({
        "a": a,
        "b": a + rng.normal(scale=0.5, size=200),
        "c": -a + rng.normal(scale=2.0, size=200),
        "d": rng.normal(size=200),
        "text": ["x"] * 200,
        "const": np.ones(200),
    })


def drawn_edges(ax, names):
    """Drawn edges as pairs of node names, with their colour values."""
    pos = {n: (np.cos(2 * np.pi * i / len(names)), np.sin(2 * np.pi * i / len(names))) for i, n in enumerate(names)}
    lines = [c for c in ax.collections if isinstance(c, LineCollection)]
    if not lines:
        return [], []
    pairs = []
    for seg in lines[0].get_segments():
        ends = [min(pos, key=lambda n: np.hypot(*(np.asarray(pos[n]) - p))) for p in seg]
        pairs.append(tuple(sorted(ends)))
    return pairs, [tuple(c) for c in lines[0].get_colors()]


@pytest.mark.parametrize("threshold", [-0.1, 0.0, 0.05, 0.2, 0.5, 0.8, 1.0])
def test_correlation_graph_edges_follow_the_cut_off(correlated, shown, threshold):
    chart = CorrelationGraphPlot(correlated)
    names = ["a", "b", "c", "d", "const"]
    assert list(chart.feature_names) == names  # the text column has no correlation and no node
    corr = correlated[names].corr().to_numpy()
    np.testing.assert_array_equal(chart.corr, corr)
    chart.plot(corr_threshold=threshold)
    fig = shown[0]
    ax = fig.axes[0]
    assert ax.get_title() == "Correlation Cut-off at %0.2f" % threshold
    expected = {(names[i], names[j]): corr[i, j] for i in range(5) for j in range(i + 1, 5)
                if abs(corr[i, j]) > threshold}
    pairs, colours = drawn_edges(ax, names)
    assert sorted(pairs) == sorted(expected)
    scale = LinearSegmentedColormap.from_list("RedGreenRed", ["green", "white", "orange"])
    for pair, colour in zip(pairs, colours):
        assert colour == pytest.approx(scale((expected[pair] + 1) / 2), abs=1e-6)
    assert sorted(t.get_text() for t in ax.texts) == sorted(names)


def test_correlation_graph_cut_off_equal_to_a_correlation_adds_no_edge(correlated, shown):
    chart = CorrelationGraphPlot(correlated[["a", "b"]])
    exact = abs(chart.corr[0, 1])
    chart.plot(corr_threshold=exact)
    assert drawn_edges(shown[0].axes[0], ["a", "b"])[0] == []
    chart.plot(corr_threshold=np.nextafter(exact, 0))
    assert drawn_edges(shown[1].axes[0], ["a", "b"])[0] == [("a", "b")]


def test_correlation_graph_colour_bar_stays_on_its_own_figure(correlated, shown):
    other = plt.figure(1)
    other.add_subplot(1, 1, 1).plot([0, 1], [0, 1])
    CorrelationGraphPlot(correlated).plot(figsize=(5, 5))
    fig = shown[0]
    assert fig is not other and len(other.axes) == 1
    assert len(fig.axes) == 3  # the graph, the scale's hidden axes, the colour bar
    cbar_axes = fig.axes[2]
    assert list(cbar_axes.get_position().bounds) == pytest.approx([0.9, 0.15, 0.03, 0.7])
    scale = next(c for c in fig.axes[1].collections if isinstance(c, PathCollection))
    assert scale.get_clim() == (-1, 1) and scale.cmap.name == "RedGreenRed"
    assert tuple(fig.get_size_inches()) == (5, 5)


def test_correlation_graph_reseeds_both_generators(correlated, shown):
    CorrelationGraphPlot(correlated).plot(random_state=7)
    after = (random.random(), np.random.random())
    random.seed(7)
    np.random.seed(7)
    assert after == (random.random(), np.random.random())


def test_correlation_graph_of_one_column(shown):
    CorrelationGraphPlot(pd.DataFrame({"only": [1.0, 2.0, 4.0]})).plot()
    ax = shown[0].axes[0]
    assert [t.get_text() for t in ax.texts] == ["only"]
    assert drawn_edges(ax, ["only"])[0] == []
    assert len(shown[0].axes) == 3


# Pair-plot matrix

@pytest.mark.parametrize("names, height", [
    (["petal length (cm)"], 10.0),
    (["petal length (cm)", "sepal width (cm)"], 5.0),
    (["petal length (cm)", "sepal width (cm)", "petal length (cm)"], 10 / 3),
])
def test_matrix_plot_draws_a_sample_and_leaves_the_figure_open(iris, shown, names, height):
    big = pd.concat([iris] * 20, ignore_index=True)  # 3000 rows, sampled to 300
    assert MatrixPlot(big).plot(names) is None
    assert shown == []
    fig = plt.gcf()
    axes = np.array(fig.axes[: len(names) ** 2]).reshape(len(names), len(names))
    assert fig.get_size_inches()[1] == pytest.approx(10)
    assert [ax.get_ylabel() for ax in axes[:, 0]] == names
    assert [ax.get_xlabel() for ax in axes[-1, :]] == names
    if len(names) > 1:
        (points,) = axes[1, 0].collections
        assert len(points.get_offsets()) == 300


def test_matrix_plot_with_no_names_is_refused(iris):
    with pytest.raises(ValueError, match="feature_name_list is empty"):
        MatrixPlot(iris).plot([])


def test_missing_numbers_next_to_text_form_one_level(shown):
    # a text column makes every column generic objects, where numpy would
    # give each missing number a level (and a bar) of its own
    frame = pd.DataFrame({"x": [2.0, np.nan, 1.0, np.nan, 2.0, np.nan], "t": list("abcabc")})
    assert frame.values.dtype == object
    BarPlot(frame).plot(feature_name="x")
    ax = shown[0].axes[0]
    assert [t.get_text() for t in ax.get_xticklabels()] == ["1.0", "2.0", "nan"]
    assert [p.get_height() for p in ax.patches] == [1, 2, 3]
    StackbarPlot(frame).plot("t", "x")
    ax = shown[1].axes[0]
    assert [t.get_text() for t in ax.get_legend().get_texts()] == ["1.0", "2.0"]
    assert segments(ax) == [
        ("1.0", [0, 0, 1], [0, 0, 0]),
        ("2.0", [1, 1, 0], [0, 0, 1]),
    ]


def test_density_histogram_of_booleans(shown):
    frame = pd.DataFrame({"flag": [True, False, True, True], "x": [1.0, 2.0, 3.0, 5.0]})
    _HisDensityPlot(frame).plot(feature_name="flag", bins=2)
    ax = shown[0].axes[0]
    assert [p.get_height() * p.get_width() for p in ax.patches] == pytest.approx([0.25, 0.75])
    assert ax.lines[0].get_xdata()[[0, -1]].tolist() == [0.0, 1.0]


@pytest.mark.parametrize("draw, note", [
    (lambda f: BarPlot(f).plot(feature_name="mix"), "while drawing column 'mix'"),
    (lambda f: StackbarPlot(f).plot("x", "mix"), "while drawing columns 'x' and 'mix'"),
    (lambda f: ScatterPlot(f).plot("mix", "x"), "while drawing columns 'mix' and 'x'"),
])
def test_values_that_cannot_be_drawn_raise_naming_the_columns(draw, note):
    frame = pd.DataFrame({"mix": pd.Series(["a", 1, 2.5, "b"], dtype=object), "x": [1.0, 2.0, 3.0, 5.0]})
    with pytest.raises(TypeError) as info:
        draw(frame)
    assert info.value.__notes__ == [note]
