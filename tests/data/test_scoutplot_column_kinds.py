"""Column kinds through the charts and the describer: pandas' nullable
numbers, numbers held as objects with None or pandas' NA, narrow floats as
levels, durations.  Each is drawn or described as its plain numpy
counterpart is, or refused by name."""

import re

import numpy as np
import pandas as pd
import pytest
from matplotlib import pyplot as plt

from vantrel.data.scoutplot import (BivariatePlot, BoxHorizontalPlot, BoxVerticalPlot, DataDescriber,
                                    ScatterPlot, UnivariatePlot, _HisDensityPlot)


# Density histogram of a column with gaps: 300 rows, 40 of them missing.

def gappy(values, missing, dtype):
    values = pd.Series(values, dtype=object)
    values[np.arange(len(values)) % 7 == 3] = missing
    values[-3:] = missing
    return values.astype(dtype) if dtype is not object else values


RNG = np.random.default_rng(3)
MASS = np.round(RNG.normal(4200, 600, 300), 1)
COUNTS = RNG.integers(0, 40, 300)
FLAGS = RNG.uniform(size=300) < 0.3
AS_FLOAT = {"float": MASS, "int": COUNTS.astype(float), "flag": FLAGS.astype(float)}
GAPPY = [
    ("Float64", gappy(MASS, None, "Float64"), "float"),
    ("Int64", gappy(COUNTS, None, "Int64"), "int"),
    ("boolean", gappy(FLAGS, None, "boolean"), "flag"),
    ("float objects holding pd.NA", gappy(MASS, pd.NA, object), "float"),
    ("int objects holding pd.NA", gappy(COUNTS, pd.NA, object), "int"),
    ("convert_dtypes() of floats", gappy(MASS, np.nan, float).convert_dtypes(), "float"),
]


def histogram_artists(fig):
    ax = fig.axes[0]
    (curve,) = ax.lines
    return {
        "bars": [(p.get_x(), p.get_width(), p.get_height()) for p in ax.patches],
        "curve": curve.get_xydata().tolist(),
        "texts": [ax.get_title(), ax.get_xlabel()],
        "size": tuple(fig.get_size_inches()),
    }


@pytest.mark.parametrize("column, numbers", [c[1:] for c in GAPPY], ids=[c[0] for c in GAPPY])
@pytest.mark.parametrize("draw", [
    lambda f: _HisDensityPlot(f).plot(bins=20, feature_name="mass", figsize=(6, 6)),
    lambda f: UnivariatePlot(f, {"mass": {"type": "numerical"}, "site": {"type": "categorical"}}).plot(["mass"]),
], ids=["direct", "univariate"])
def test_density_histogram_of_nullable_numbers_is_the_one_of_floats_with_nan(shown, displayed, column, numbers,
                                                                            draw):
    as_float = AS_FLOAT[numbers].copy()
    as_float[column.isna().to_numpy()] = np.nan
    draw(pd.DataFrame({"mass": column, "site": "north"}))
    draw(pd.DataFrame({"mass": as_float, "site": "north"}))
    assert displayed == []
    drawn, expected = (histogram_artists(fig) for fig in shown)
    assert drawn["texts"] == ["mass: 45 missing values left out", "mass"]
    assert len(drawn["bars"]) == 20
    assert drawn == expected


# Box charts over narrow float levels: 0.1, 0.3 and 0.7 are not exact in
# float32 or float16, 0.5 is.

LEVELS = np.array([0.1, 0.3, 0.5, 0.7])
ROWS = 48


def level_frame(dtype):
    rng = np.random.default_rng(5)
    k = np.arange(ROWS) % 4
    return pd.DataFrame({"dose": LEVELS[k].astype(dtype), "gain": rng.normal(size=ROWS) + 3 * k})


def box_artists(ax, horizontal):
    ticks = ax.get_yticklabels() if horizontal else ax.get_xticklabels()
    return {
        "ticks": [t.get_text() for t in ticks],
        "lines": [line.get_xydata().tolist() for line in ax.lines],
        "boxes": [p.get_path().vertices.tolist() for p in ax.patches],
    }


@pytest.mark.parametrize("dtype", ["float32", "float16"])
@pytest.mark.parametrize("draw, horizontal", [
    (lambda f: BoxVerticalPlot(f).plot("dose", "gain"), False),
    (lambda f: BoxHorizontalPlot(f).plot("gain", "dose"), True),
    (lambda f: BivariatePlot(f, {"dose": {"type": "categorical"}, "gain": {"type": "numerical"}}).plot(
        ["dose", "gain"]), False),
], ids=["vertical", "horizontal", "bivariate"])
def test_box_charts_of_narrow_float_levels_draw_a_box_per_level(shown, dtype, draw, horizontal):
    narrow = level_frame(dtype)
    draw(narrow)
    draw(level_frame("float64"))
    drawn, expected = (box_artists(fig.axes[0], horizontal) for fig in shown)
    assert drawn["ticks"] == ["0.1", "0.3", "0.5", "0.7"]
    assert len(drawn["boxes"]) == 4
    assert drawn == expected
    # each box is drawn from its own level's rows
    (boxes,) = shown[0].axes[0].containers
    at = 0 if horizontal else 1
    medians = [line.get_xydata()[0, at] for line in boxes.medians]
    assert medians == [narrow["gain"][narrow["dose"] == np.array(v, dtype)].median() for v in LEVELS]


# describe_onetype of numbers held as objects, typed numerical, with None or
# pandas' NA where they are missing: described as the same numbers with NaN.

def same_record(a, b):
    if isinstance(a, dict):
        return isinstance(b, dict) and list(a) == list(b) and all(same_record(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(same_record(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and (a == b or (a != a and b != b))


@pytest.mark.parametrize("missing", [None, pd.NA], ids=["None", "NA"])
@pytest.mark.parametrize("values", [
    [4.5, 1.0, 3.25, 1.0, 10.0, 2.5, 7.0],
    [4, 1, 3, 1, 10, 2, 7],
    [4.5, 1, 3.25, 1, 10, 2, 7],
], ids=["floats", "ints", "floats and ints"])
@pytest.mark.parametrize("gaps", [[1, 4], [0, 1, 2, 3, 4, 5, 6]], ids=["two gaps", "no value"])
def test_describe_onetype_of_object_numbers_with_gaps_is_that_of_the_numbers_with_nan(values, missing, gaps):
    held = pd.Series(values, dtype=object)
    held[gaps] = missing
    with_nan = pd.Series(values, dtype=object)
    with_nan[gaps] = np.nan
    meta = {"x": {"type": "numerical"}, "site": {"type": "categorical"}}
    records = [DataDescriber(pd.DataFrame({"x": column, "site": list("nsnsnsn")})).describe_onetype(meta)[2][
        "features"]["x"] for column in (held, with_nan)]
    assert same_record(*records)
    num = records[0]["numerical"]
    assert num["count"] == 7 and num["missing"] == len(gaps)
    present = np.delete(np.array(values, dtype=float), gaps)
    if len(present):
        assert num["min"] == present.min() and num["max"] == present.max()
        assert num["median"] == np.median(present)
    # the float column with NaN is described the same way
    assert same_record(records[1], DataDescriber(pd.DataFrame(
        {"x": with_nan.astype(float), "site": list("nsnsnsn")})).describe_onetype(meta)[2]["features"]["x"])


# Durations in the scatter chart: matplotlib has no axis for them, so the
# chart refuses the column by name before opening a figure.

WAIT = pd.Series(pd.to_timedelta([3, 5, None, 1, 8], "h"))


@pytest.mark.parametrize("column, held", [
    (WAIT, "dtype " + re.escape(str(WAIT.dtype))),
    (WAIT.astype(object), r"for example Timedelta\('0 days 03:00:00'\)"),
    (pd.Series([2.5, WAIT[1].to_pytimedelta(), None, 1.0, 4.0], dtype=object),
     r"for example datetime.timedelta\(seconds=18000\)"),
], ids=["timedelta64", "Timedelta objects", "a timedelta among numbers"])
@pytest.mark.parametrize("draw", [
    lambda f: ScatterPlot(f).plot("wait", "dose"),
    lambda f: ScatterPlot(f).plot("dose", "wait"),
    lambda f: BivariatePlot(f, {"wait": {"type": "numerical"}, "dose": {"type": "numerical"}}).plot(
        ["dose", "wait"]),
], ids=["across", "up", "bivariate"])
def test_scatter_chart_refuses_durations_naming_the_column(shown, column, held, draw):
    frame = pd.DataFrame({"dose": [1.0, 2.0, 3.0, 4.0, 5.0], "wait": column})
    with pytest.raises(TypeError, match=r"^column 'wait' holds durations \(%s\) and the scatter chart has no axis "
                                        r"for them: draw them as numbers of one unit, such as hours \(each "
                                        r"duration's total_seconds\(\) / 3600\)$" % held):
        draw(frame)
    assert shown == [] and plt.get_fignums() == []


@pytest.mark.parametrize("column, held, fix", [
    (pd.Series(pd.period_range("2024-01", periods=5, freq="M")), "periods", "each period's start as a date"),
    (pd.Series(pd.arrays.IntervalArray.from_breaks([0, 1, 2, 3, 4, 5])), "intervals", "each interval's middle"),
], ids=["periods", "intervals"])
@pytest.mark.parametrize("draw", [
    lambda f: ScatterPlot(f).plot("wait", "dose"),
    lambda f: BivariatePlot(f, {"wait": {"type": "numerical"}, "dose": {"type": "numerical"}}).plot(
        ["dose", "wait"]),
], ids=["across", "bivariate"])
def test_scatter_chart_refuses_periods_and_intervals_naming_the_column(shown, column, held, fix, draw):
    frame = pd.DataFrame({"dose": [1.0, 2.0, 3.0, 4.0, 5.0], "wait": column})
    with pytest.raises(TypeError, match=r"^column 'wait' holds %s \(dtype %s\) and the scatter chart has no axis "
                                        r"for them: draw them as numbers \(%s, say\)$"
                                        % (held, re.escape(str(column.dtype)), fix)):
        draw(frame)
    assert shown == [] and plt.get_fignums() == []


# describe_onetype of bools typed numerical: True counted as 1, False as 0,
# pandas' NA missing, as the same column of floats with NaN is described.

BOOL_ROWS = {
    "mixed": [True, False, True, True, False, False, True],
    "one value": [True] * 7,
}
BOOL_GAPS = {"two gaps": [1, 4], "no value": list(range(7))}


@pytest.mark.parametrize("rows", ["mixed", "one value"])
@pytest.mark.parametrize("kind, gaps", [
    ("bool", None),
    ("object", None),
    ("boolean", None),
    ("boolean", "two gaps"),
    ("boolean", "no value"),
])
def test_describe_onetype_of_bools_typed_numerical_is_that_of_the_floats(kind, gaps, rows):
    values = BOOL_ROWS[rows]
    floats = pd.Series(values, dtype=float)
    if gaps is None:
        bools = pd.Series(values, dtype=kind)
    else:
        bools = pd.Series(values, dtype="boolean")
        bools[BOOL_GAPS[gaps]] = pd.NA
        floats[BOOL_GAPS[gaps]] = np.nan
    meta = {"x": {"type": "numerical"}, "site": {"type": "categorical"}}
    records = [DataDescriber(pd.DataFrame({"x": column, "site": list("nsnsnsn")})).describe_onetype(meta)[2][
        "features"]["x"] for column in (bools, floats)]
    assert same_record(*records)
    num = records[0]["numerical"]
    present = floats.dropna().to_numpy()
    assert num["count"] == 7 and num["missing"] == 7 - len(present)
    if len(present):
        assert num["mean"] == present.mean() and num["median"] == np.median(present)
