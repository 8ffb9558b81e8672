"""Which levels the bar, stacked-bar and box charts draw of a column with more
than 50 levels: one rule for every chart, whatever the order of the rows."""

import numpy as np
import pandas as pd
import pytest
from matplotlib import pyplot as plt

from vantrel.data.scoutplot import BarPlot, BoxHorizontalPlot, BoxVerticalPlot, StackbarPlot


# Levels 0 to 44 are each more frequent than the one before; levels 45 to 59
# tie at four rows each, across the 50th place, so five of them are drawn:
# the five first in the levels' ascending order.
FREQUENT, TIED, TIED_ROWS = 45, 15, 4
NOTE = "id: the 50 most frequent of 60 levels shown, 10 left out"


def tied_levels(kind, missing=30, seed=0):
    """A shuffled frame whose column "id" has the levels above and `missing`
    missing entries (as many as a drawn level has rows); "x" numbers, "c" a
    three-level column and "id2" a second column of 60 levels beside it.
    `kind` "text" names the levels L00 ... L59, "categorical" holds those
    names as a pandas Categorical (with one category no row holds), "codes"
    numbers them 0 ... 59 in an all-numeric frame."""
    counts = [10 + k for k in range(FREQUENT)] + [TIED_ROWS] * TIED
    codes = np.repeat(np.arange(FREQUENT + TIED), counts).astype(float)
    codes = np.concatenate([codes, np.full(missing, np.nan)])
    rng = np.random.default_rng(seed)
    rng.shuffle(codes)
    frame = pd.DataFrame({"id": codes, "x": rng.normal(size=len(codes)), "c": rng.integers(0, 3, len(codes)),
                          "id2": rng.integers(0, 60, len(codes))})
    if kind in ("text", "categorical"):
        names = np.array(["L%02d" % k for k in range(FREQUENT + TIED)], dtype=object)
        frame["id"] = np.where(np.isnan(codes), np.nan, names[np.nan_to_num(codes).astype(int)])
        frame["c"] = np.array(["p", "q", "r"])[frame["c"]]
        if kind == "categorical":
            frame["id"] = pd.Categorical(frame["id"], categories=list(names) + ["L99"])
    else:
        frame["c"] = frame["c"].astype(float)
    return frame


def level_text(kind, k):
    return str(float(k)) if kind == "codes" else "L%02d" % k


def drawn_set(kind):
    return {level_text(kind, k) for k in range(FREQUENT + 5)}


def left_out_rows(frame, kind):
    codes = range(FREQUENT + 5, FREQUENT + TIED)
    return frame["id"].isin(list(codes) if kind == "codes" else ["L%02d" % k for k in codes])


def texts(ticks):
    return [t.get_text() for t in ticks]


def levels_drawn(ticks):
    """The level texts of a chart, without its missing-value position and
    its segment of left-out levels."""
    return {t for t in texts(ticks) if t not in ("nan", "other levels")}


CHARTS = {
    "bars": (lambda f: BarPlot(f).plot(feature_name="id"), lambda ax: ax.get_xticklabels()),
    "stacked bars": (lambda f: StackbarPlot(f).plot("id", "c"), lambda ax: ax.get_xticklabels()),
    "stacked levels": (lambda f: StackbarPlot(f).plot("c", "id"), lambda ax: ax.get_legend().get_texts()),
    "vertical boxes": (lambda f: BoxVerticalPlot(f).plot("id", "x"), lambda ax: ax.get_xticklabels()),
    "horizontal boxes": (lambda f: BoxHorizontalPlot(f).plot("x", "id"), lambda ax: ax.get_yticklabels()),
}


@pytest.mark.parametrize("kind", ["text", "categorical", "codes"])
@pytest.mark.parametrize("chart", CHARTS)
def test_every_capped_chart_draws_the_same_levels_whatever_the_row_order(shown, kind, chart):
    draw, ticks = CHARTS[chart]
    for seed in (0, 1, 2):
        draw(tied_levels(kind, seed=seed))
        ax = shown[-1].axes[0]
        # missing values are no level: they take none of the 50 places and
        # are not counted among the levels left out
        assert levels_drawn(ticks(ax)) == drawn_set(kind)
        assert ax.get_title() == NOTE


@pytest.mark.parametrize("kind", ["text", "categorical", "codes"])
def test_the_bar_chart_still_counts_the_missing_entries_beside_the_drawn_levels(shown, kind):
    BarPlot(tied_levels(kind)).plot(feature_name="id")
    ax = shown[0].axes[0]
    assert texts(ax.get_xticklabels())[-1] == "nan"
    heights = [p.get_height() for p in ax.patches]
    assert len(heights) == 51 and heights[-1] == 30
    assert sorted(heights[:-1]) == [TIED_ROWS] * 5 + [10 + k for k in range(FREQUENT)]


@pytest.mark.parametrize("missing", [None, pd.NA, np.nan], ids=["None", "NA", "NaN"])
def test_the_missing_entries_of_a_text_column_are_named_nan_whichever_value_they_hold(shown, missing):
    frame = pd.DataFrame({"kind": pd.Series(["a", missing, "b", "a", missing, "a"], dtype=object),
                          "c": ["x", "y", "x", "y", "x", "y"]})
    BarPlot(frame).plot(feature_name="kind")
    StackbarPlot(frame).plot("kind", "c")
    bars, stacked = shown[0].axes[0], shown[1].axes[0]
    for ax in (bars, stacked):
        assert texts(ax.get_xticklabels()) == ["a", "b", "nan"]
    assert [p.get_height() for p in bars.patches] == [3, 1, 2]


def stack_heights(ax):
    return {c.get_label(): np.array([p.get_height() for p in c.patches]) for c in ax.containers}


def bar_totals(ax):
    return np.sum([[p.get_height() for p in c.patches] for c in ax.containers], axis=0)


@pytest.mark.parametrize("kind", ["text", "categorical", "codes"])
def test_stacked_bars_are_as_high_as_their_levels_counts(shown, kind):
    frame = tied_levels(kind, missing=0)
    StackbarPlot(frame).plot("c", "id")
    ax = shown[0].axes[0]
    counts = frame["c"].value_counts().sort_index()
    assert texts(ax.get_xticklabels()) == [str(v) for v in counts.index]
    assert bar_totals(ax).tolist() == counts.tolist()
    # the rows of the ten levels left out form one last segment, in the legend
    segments = stack_heights(ax)
    assert len(segments) == 51 and texts(ax.get_legend().get_texts())[-1] == "other levels"
    left_out = frame.loc[left_out_rows(frame, kind), "c"]
    assert segments["other levels"].tolist() == left_out.value_counts().reindex(counts.index, fill_value=0).tolist()
    assert ax.get_title() == NOTE

    # both columns over the limit: the bars of the drawn levels keep their
    # counts, as in the bar chart
    StackbarPlot(frame).plot("id", "id2")
    BarPlot(frame).plot(feature_name="id")
    stacked, bars = shown[1].axes[0], shown[2].axes[0]
    assert texts(stacked.get_xticklabels()) == texts(bars.get_xticklabels())
    assert bar_totals(stacked).tolist() == [p.get_height() for p in bars.patches]
    assert stacked.get_title() == NOTE + "\n" + "id2: the 50 most frequent of 60 levels shown, 10 left out"


def test_stacked_bars_of_levels_all_drawn_have_no_segment_of_left_out_levels(shown):
    frame = tied_levels("text", missing=0)
    StackbarPlot(frame).plot("id", "c")
    assert texts(shown[0].axes[0].get_legend().get_texts()) == ["p", "q", "r"]


def test_box_chart_levels_of_mixed_values_are_ordered_by_their_text(shown):
    # numbers and texts cannot be ordered together: ties go to the levels
    # first in the order of their texts, as in the data description
    tied = [100, "b", "a", 7.5, "z", 3000, "c", "y", 99, "d"]
    values = [k for k in range(FREQUENT) for _ in range(10 + k)] + [t for t in tied for _ in range(TIED_ROWS)]
    for seed in (0, 1, 2):
        rng = np.random.default_rng(seed)
        column = np.array(values, dtype=object)
        rng.shuffle(column)
        BoxVerticalPlot(pd.DataFrame({"id": column, "x": rng.normal(size=len(column))})).plot("id", "x")
        ax = shown[-1].axes[0]
        drawn = set(texts(ax.get_xticklabels())) - {str(k) for k in range(FREQUENT)}
        assert drawn == {"100", "3000", "7.5", "99", "a"}
        assert ax.get_title() == "id: the 50 most frequent of 55 levels shown, 5 left out"


SIZES = ["small", "mid", "large"]


def sized(n=60, seed=0):
    """An ordered Categorical of sizes (with a category no row holds) beside
    numbers and a two-level text column."""
    rng = np.random.default_rng(seed)
    size = pd.Categorical(rng.choice(SIZES, n), categories=SIZES + ["huge"], ordered=True)
    return pd.DataFrame({"size": size, "weight": rng.normal(size=n), "kind": rng.choice(["b", "a"], n)})


@pytest.mark.parametrize("draw,ticks", [
    (lambda f: BarPlot(f).plot(feature_name="size"), lambda ax: ax.get_xticklabels()),
    (lambda f: StackbarPlot(f).plot("size", "kind"), lambda ax: ax.get_xticklabels()),
    (lambda f: StackbarPlot(f).plot("kind", "size"), lambda ax: ax.get_legend().get_texts()),
    (lambda f: BoxVerticalPlot(f).plot("size", "weight"), lambda ax: ax.get_xticklabels()),
    (lambda f: BoxHorizontalPlot(f).plot("weight", "size"), lambda ax: ax.get_yticklabels()),
], ids=["bars", "stacked bars", "stacked levels", "vertical boxes", "horizontal boxes"])
def test_a_categorical_is_drawn_in_the_order_of_its_categories(shown, draw, ticks):
    # the order its codes follow, which is the order a model reads it in;
    # a category no row holds is no level
    frame = sized()
    draw(frame)
    assert texts(ticks(shown[0].axes[0])) == SIZES


def test_the_levels_of_a_categorical_keep_their_counts(shown):
    frame = sized()
    frame.loc[[3, 7], "size"] = np.nan
    counts = frame["size"].value_counts().reindex(SIZES).tolist()
    BarPlot(frame).plot(feature_name="size")
    StackbarPlot(frame).plot("size", "kind")
    StackbarPlot(frame).plot("kind", "size")
    bars, stacked, stacking = (f.axes[0] for f in shown)
    assert [p.get_height() for p in bars.patches] == counts + [2]
    assert texts(bars.get_xticklabels()) == SIZES + ["nan"]
    # the missing entries equal no level: a position of no height, as for text
    assert bar_totals(stacked).tolist() == counts + [0]
    b_rows = [((frame["size"] == s) & (frame["kind"] == "b")).sum() for s in SIZES]
    assert stack_heights(stacked)["b"].tolist() == b_rows + [0]
    assert stack_heights(stacking)["large"].tolist() == [
        ((frame["size"] == "large") & (frame["kind"] == k)).sum() for k in ("a", "b")]


def test_a_categorical_of_dates_gets_a_box_per_date(shown):
    days = pd.Categorical(pd.Series(pd.date_range("2020-01-01", periods=3).repeat(4)).where(np.arange(12) != 5))
    BoxVerticalPlot(pd.DataFrame({"day": days, "x": np.arange(12.0)})).plot("day", "x")
    ax = shown[0].axes[0]
    assert texts(ax.get_xticklabels()) == ["2020-01-01 00:00:00", "2020-01-02 00:00:00", "2020-01-03 00:00:00"]
    assert len(ax.patches) == 3
