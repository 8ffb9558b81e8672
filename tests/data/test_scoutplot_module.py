"""Import of the data-description module: bound names, classes, signatures, docstrings."""

import inspect
import random

import networkx
import numpy as np
import pandas as pd
import pytest
import scipy.stats
import seaborn
from matplotlib import pyplot
from matplotlib.colors import LinearSegmentedColormap

from vantrel.data import data_sampler, scoutplot, utils

CLASSES = [
    "DataDescriber", "HisDensityPlot", "UnivariatePlot", "BivariatePlot", "MultivariatePlot",
    "CorrelationGraphPlot", "_HisDensityPlot", "BarPlot", "StackbarPlot", "BoxVerticalPlot",
    "BoxHorizontalPlot", "ScatterPlot", "HeatmapPlot", "MatrixPlot",
]


def test_import_binds_libraries_then_creates_the_classes_in_order():
    import IPython.display
    import ipywidgets

    names = [k for k in vars(scoutplot) if not k.startswith("__")]
    assert names == [
        "np", "pd", "auto_type_classification", "gaussian_kde", "plt", "sns", "RandomSampler",
        "random", "nx", "LinearSegmentedColormap", "display", "widgets",
    ] + CLASSES
    assert scoutplot.np is np and scoutplot.pd is pd and scoutplot.plt is pyplot
    assert scoutplot.sns is seaborn and scoutplot.nx is networkx and scoutplot.random is random
    assert scoutplot.gaussian_kde is scipy.stats.gaussian_kde
    assert scoutplot.auto_type_classification is utils.auto_type_classification
    assert scoutplot.RandomSampler is data_sampler.RandomSampler
    assert scoutplot.LinearSegmentedColormap is LinearSegmentedColormap
    assert scoutplot.display is IPython.display.display and scoutplot.widgets is ipywidgets


@pytest.mark.parametrize("name", CLASSES)
def test_classes_are_plain_subclassable_python_classes(name):
    cls = getattr(scoutplot, name)
    assert type(cls) is type
    assert cls.__bases__ == (object,)
    assert cls.__module__ == "vantrel.data.scoutplot"
    own = [k for k in vars(cls) if k not in ("__module__", "__qualname__", "__doc__", "__dict__",
                                              "__weakref__", "__firstlineno__", "__static_attributes__")]
    assert all(callable(vars(cls)[k]) for k in own)
    type("Sub", (cls,), {})


SIGNATURES = {
    "DataDescriber.__init__": "(self, data)",
    "DataDescriber.describe_onetype": "(self, meta_info)",
    "DataDescriber.describe": "(self)",
    "DataDescriber.scoutplot_describe": "(self)",
    "HisDensityPlot.__init__": "(self)",
    "HisDensityPlot.plot": "(self, x, jupyter, unique_num)",
    "UnivariatePlot.__init__": "(self, data=None, meta_info=None)",
    "UnivariatePlot.plot": "(self, selected_feature)",
    "BivariatePlot.__init__": "(self, data=None, meta_info=None)",
    "BivariatePlot.plot": "(self, selected_feature)",
    "MultivariatePlot.__init__": "(self, data=None)",
    "MultivariatePlot.plot": "(self, selected_feature, plot_type)",
    "CorrelationGraphPlot.plot":
        "(self, corr_threshold=0.2, figsize=(6, 6), node_sizes=1000, label_fontsize=10, random_state=0)",
    "_HisDensityPlot.plot": "(self, bins=10, feature_name=None, figsize=(8, 6))",
    "BarPlot.plot": "(self, bins=10, feature_name=None, figsize=(8, 6))",
    "StackbarPlot.plot": "(self, feature_name0=None, feature_name1=None, figsize=(8, 6))",
    "BoxVerticalPlot.plot": "(self, feature_name0=None, feature_name1=None, figsize=(8, 6))",
    "BoxHorizontalPlot.plot": "(self, feature_name0=None, feature_name1=None, figsize=(8, 6))",
    "ScatterPlot.plot": "(self, feature_name0=None, feature_name1=None, figsize=(8, 6))",
    "HeatmapPlot.plot": "(self, figsize=(8, 6))",
    "MatrixPlot.plot": "(self, feature_name_list)",
}
SIGNATURES.update({f"{c}.__init__": "(self, data=None)" for c in CLASSES[5:]})


@pytest.mark.parametrize("qualname, signature", sorted(SIGNATURES.items()))
def test_method_signatures(qualname, signature):
    cls, meth = qualname.split(".")
    assert str(inspect.signature(getattr(getattr(scoutplot, cls), meth))) == signature


def test_docstrings_are_exactly_the_documented_ones():
    assert scoutplot.DataDescriber.__doc__ == (
        "Describe the overview of data\n\n    Parameters\n    ----------\n"
        "    data : pandas.DataFrame, default=None\n        The pandas dataframe of data\n    "
    )
    method = (
        "Generating descriptive information for the data \n\n        Returns\n        -------\n"
        "        msg : tuple\n"
        "            The massage for error info and the description result of data\n        "
    )
    for name in ("describe_onetype", "describe", "scoutplot_describe"):
        assert getattr(scoutplot.DataDescriber, name).__doc__ == method
    assert scoutplot.DataDescriber.__init__.__doc__ is None
    assert scoutplot.HisDensityPlot.__doc__ == "Draw the histogram plot with density for each variable"
    assert scoutplot.HisDensityPlot.plot.__doc__ == (
        "Returning the data for histogram plot with density \n\n        Parameters\n        ----------\n"
        "        x : numpy.array\n            The numpy array of all data\n\n        Returns\n        -------\n"
        "        msg : dict\n"
        "            The dictionary for data of histogram plot with density of three different bins\n        "
    )
    for name in CLASSES[2:]:
        cls = getattr(scoutplot, name)
        assert cls.__doc__ is None
        assert all(getattr(v, "__doc__", None) is None for k, v in vars(cls).items() if callable(v))


def test_wrong_calls_raise_type_error_before_running():
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'data'"):
        scoutplot.DataDescriber()
    with pytest.raises(TypeError, match="takes 1 positional argument"):
        scoutplot.DataDescriber(pd.DataFrame()).describe({})
    with pytest.raises(TypeError, match="unexpected keyword argument"):
        scoutplot.HisDensityPlot().plot(np.arange(3.0), jupyter=True, unique_num=3, bins=4)


# The platform stand-ins the module imports.

@pytest.mark.parametrize("values, expected", [
    (np.linspace(0, 1, 50), "numerical"),
    (np.arange(40), "numerical"),
    (np.array([0, 1, 2, 1, 0] * 4), "categorical"),
    (np.array(["a", "b", "a"]), "categorical"),
    (np.array([True, False, True]), "categorical"),
    (pd.Series([1.5, 2.5, None, 3.25] * 5, dtype=object), "numerical"),
    (pd.Series(["a", 1, 2.0]), "categorical"),
    (pd.date_range("2024-01-01", periods=5), "categorical"),
    (np.array([np.nan, np.nan]), "numerical"),
])
def test_auto_type_classification(values, expected):
    assert utils.auto_type_classification(pd.Series(values)) == expected


@pytest.mark.parametrize("n_rows, expected", [(50, 50), (500, 100), (5000, 500), (50000, 2000)])
def test_random_sampler_sizes_and_repeatability(n_rows, expected):
    data = np.arange(n_rows * 2).reshape(n_rows, 2)
    sampler = data_sampler.RandomSampler(sample_ratio=0.1, sample_min=100, sample_max=2000, random_state=0)
    rows = sampler.sample(data, scatter=True)
    assert rows.shape == (expected, 2)
    assert np.all(np.diff(rows[:, 0]) > 0)  # distinct rows, kept in data order
    assert np.all(rows[:, 1] == rows[:, 0] + 1)  # whole rows
    again = data_sampler.RandomSampler(sample_ratio=0.1, sample_min=100, sample_max=2000, random_state=0)
    np.testing.assert_array_equal(again.sample(data, scatter=True), rows)


def test_random_sampler_rejects_bad_settings():
    with pytest.raises(ValueError, match="sample_ratio"):
        data_sampler.RandomSampler(sample_ratio=0)
    with pytest.raises(ValueError, match="sample_min"):
        data_sampler.RandomSampler(sample_min=10, sample_max=5)
