"""The data modules on data of the wrong kind."""

import numpy as np
import pandas as pd
import pytest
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
