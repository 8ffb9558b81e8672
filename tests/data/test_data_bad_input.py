"""The data modules on data of the wrong kind."""

import numpy as np
import pandas as pd
import pytest
from matplotlib import pyplot as plt
from sklearn.exceptions import NotFittedError

from vantrel.data import scoutplot
from vantrel.data.holefill import Holefill

CHARTS = ["_HisDensityPlot", "BarPlot", "StackbarPlot", "BoxVerticalPlot", "BoxHorizontalPlot", "ScatterPlot",
          "MatrixPlot", "HeatmapPlot", "CorrelationGraphPlot", "DataDescriber", "UnivariatePlot", "BivariatePlot",
          "MultivariatePlot"]


@pytest.mark.parametrize("name", CHARTS)
@pytest.mark.parametrize("data, shown", [
    (np.ones((4, 2)), "numpy.ndarray"),
    (pd.Series([1.0, 2.0]), pd.Series.__module__ + ".Series"),
    ({"a": [1, 2]}, "builtins.dict"),
])
def test_charts_expect_a_data_frame(name, data, shown):
    with pytest.raises(TypeError, match=f"{name} expects a pandas DataFrame as data, got {shown}"):
        getattr(scoutplot, name)(data)


EMPTY = pd.DataFrame({"x": pd.Series([], dtype=float), "c": pd.Series([], dtype=object)})
TYPES = {"x": {"type": "numerical"}, "c": {"type": "categorical"}, "t": {"type": "numerical"}}


@pytest.mark.parametrize("name, draw", [
    ("_HisDensityPlot", lambda f: scoutplot._HisDensityPlot(f).plot(feature_name="x")),
    ("BarPlot", lambda f: scoutplot.BarPlot(f).plot(feature_name="c")),
    ("StackbarPlot", lambda f: scoutplot.StackbarPlot(f).plot("c", "x")),
    ("BoxVerticalPlot", lambda f: scoutplot.BoxVerticalPlot(f).plot("c", "x")),
    ("BoxHorizontalPlot", lambda f: scoutplot.BoxHorizontalPlot(f).plot("x", "c")),
    ("ScatterPlot", lambda f: scoutplot.ScatterPlot(f).plot("x", "x")),
    ("MatrixPlot", lambda f: scoutplot.MatrixPlot(f).plot(["x"])),
    ("HeatmapPlot", lambda f: scoutplot.HeatmapPlot(f).plot()),
    ("CorrelationGraphPlot", lambda f: scoutplot.CorrelationGraphPlot(f).plot()),
    ("_HisDensityPlot", lambda f: scoutplot.UnivariatePlot(f, TYPES).plot(["x"])),
    ("BarPlot", lambda f: scoutplot.UnivariatePlot(f, TYPES).plot(["c"])),
    ("BoxVerticalPlot", lambda f: scoutplot.BivariatePlot(f, TYPES).plot(["c", "x"])),
    ("HeatmapPlot", lambda f: scoutplot.MultivariatePlot(f).plot([], "Correlation Heatmap")),
    ("DataDescriber", lambda f: scoutplot.DataDescriber(f).describe()),
    ("DataDescriber", lambda f: scoutplot.DataDescriber(f).describe_onetype(TYPES)),
    ("DataDescriber", lambda f: scoutplot.DataDescriber(f).scoutplot_describe()),
])
def test_a_frame_without_rows_is_refused_before_any_figure(name, draw):
    task = "describe" if name == "DataDescriber" else "draw"
    with pytest.raises(ValueError, match=f"data has no rows: {name} has nothing to {task}"):
        draw(EMPTY)
    assert plt.get_fignums() == []


@pytest.mark.parametrize("draw", [
    lambda f: scoutplot.HeatmapPlot(f).plot(),
    lambda f: scoutplot.CorrelationGraphPlot(f).plot(),
])
def test_correlation_charts_refuse_a_frame_without_numbers(draw):
    with pytest.raises(ValueError, match="data has no numeric column: .* has no correlation to draw"):
        draw(pd.DataFrame({"c": list("abca"), "d": list("xyzz")}))
    assert plt.get_fignums() == []


TEXT = pd.DataFrame({"x": [1.0, 2.0, 4.0, 3.0], "c": list("abab"), "t": ["u", "v", "u", 2.5]})


@pytest.mark.parametrize("call", [
    lambda: scoutplot.UnivariatePlot(TEXT, TYPES).plot(["t"]),
    lambda: scoutplot.BivariatePlot(TEXT, TYPES).plot(["t", "x"]),
    lambda: scoutplot.BivariatePlot(TEXT, TYPES).plot(["x", "t"]),
    lambda: scoutplot.BivariatePlot(TEXT, TYPES).plot(["c", "t"]),
    lambda: scoutplot.BivariatePlot(TEXT, TYPES).plot(["t", "c"]),
    lambda: scoutplot.DataDescriber(TEXT).describe_onetype(TYPES),
], ids=["univariate", "scatter first", "scatter second", "vertical boxes", "horizontal boxes", "describe_onetype"])
def test_a_text_column_typed_numerical_is_refused(call):
    with pytest.raises(ValueError, match=r"column 't' holds text \(for example 'u'\) and cannot be numerical: "
                                         "type it categorical in meta_info"):
        call()
    assert plt.get_fignums() == []


TABLE = np.array([[1.0, np.nan], [np.nan, 2.0], [3.0, 4.0]])


@pytest.mark.parametrize("x, error, message", [
    (TABLE[:, 0], ValueError, r"x must be a two-dimensional array or DataFrame \(rows by columns\), got shape \(3,\)"),
    (TABLE[:0], ValueError, "x has no rows"),
])
def test_holefill_refuses_data_without_rows_and_columns(x, error, message):
    with pytest.raises(error, match=message):
        Holefill([0], [1]).fit(x, None)


def test_holefill_transform_before_fit_names_fit():
    with pytest.raises(NotFittedError, match="This Holefill is not fitted yet: call fit before transform"):
        Holefill([0], [1]).transform(TABLE)


def test_holefill_reads_a_data_frame_by_position():
    frame = pd.DataFrame(TABLE, columns=["b", "a"], index=[9, 3, 5])
    np.testing.assert_array_equal(Holefill([0], [1]).fit_transform(frame, None),
                                  Holefill([0], [1]).fit_transform(TABLE, None))
