"""Import-time facts of vantrel.diagnoser.gapprobe: names, classes, signatures."""

import copy
import inspect

import ipywidgets
import matplotlib.pylab
import numpy as np
import pandas as pd
import pytest
import scipy
from IPython.display import display
from matplotlib.colors import LinearSegmentedColormap
from sklearn.base import is_classifier, is_regressor
from sklearn.neighbors import NearestNeighbors
from sklearn.tree import DecisionTreeRegressor
from statsmodels.nonparametric.smoothers_lowess import lowess

gapprobe = pytest.importorskip("vantrel.diagnoser.gapprobe")

MODULE = "vantrel.diagnoser.gapprobe"


def test_namespace_holds_the_libraries_and_the_classes_only():
    public = [n for n in vars(gapprobe) if not n.startswith("__")]
    assert public == [
        "scipy", "np", "pd", "copy", "plt", "LinearSegmentedColormap", "display",
        "NearestNeighbors", "is_regressor", "is_classifier", "DecisionTreeRegressor",
        "lowess", "widgets", "RegionTable", "RegionSeries", "BaseDetector", "HistogramDetector", "TreeDetector",
        "OverFit", "UnderFit",
    ]
    bound = {
        "scipy": scipy, "np": np, "pd": pd, "copy": copy.copy, "plt": matplotlib.pylab,
        "LinearSegmentedColormap": LinearSegmentedColormap, "display": display,
        "NearestNeighbors": NearestNeighbors, "is_regressor": is_regressor,
        "is_classifier": is_classifier, "DecisionTreeRegressor": DecisionTreeRegressor,
        "lowess": lowess, "widgets": ipywidgets,
    }
    for name, obj in bound.items():
        assert getattr(gapprobe, name) is obj, name
    assert hasattr(gapprobe.scipy, "stats")
    assert gapprobe.__doc__ is None


def _doc(*lines):
    return "\n" + "\n".join(lines) + "\n    "


FRONT_EXAMPLE = [
    "",
    "    Example",
    "    ----------",
]

CLASSES = [
    ("BaseDetector", (object,),
     _doc("    Base Overfit and Underfit Detector class for analyzing 1D or 2D numerical features."),
     ["__init__", "analyze", "global_visualize", "diagnose"]),
    ("HistogramDetector", ("BaseDetector",),
     _doc("    Histogram based overfit and underfit detector for analyzing 1D or 2D features."),
     ["__init__", "get_index", "evaluate_slice", "fit1d", "fit2d", "fit", "global_visualize"]),
    ("TreeDetector", ("BaseDetector",),
     _doc("    Tree based overfit and underfit detector for analyzing 1D or 2D features."),
     ["__init__", "dfs", "fit"]),
    ("OverFit", (object,),
     _doc("    Detect overfit regions based on 1D or 2D features.", *FRONT_EXAMPLE,
          "    overfit = OverFit(estimator=clf, threshold_ratio=1.2, method='tree', n_neighbors=1,",
          " " * 19 + "min_support=20)",
          "    overfit.fit(train_x, train_y, test_x, test_y)",
          '    overfit.show(feature_name0="X0", feature_id1=4)'),
     ["__init__", "fit", "parse_params", "diagnose", "show"]),
    ("UnderFit", (object,),
     _doc("    Detect underfit regions based on 1D or 2D features.", *FRONT_EXAMPLE,
          "    underfit = UnderFit(estimator=clf, threshold_ratio=1.2, method='tree', n_neighbors=1,",
          " " * 18 + "min_support=20)",
          "    underfit.fit(train_x, train_y, test_x, test_y)",
          '    underfit.show(feature_name0="X0", feature_id1=4)'),
     ["__init__", "fit", "parse_params", "diagnose", "show"]),
]


@pytest.mark.parametrize("name, bases, doc, methods", CLASSES, ids=[c[0] for c in CLASSES])
def test_class_facts(name, bases, doc, methods):
    cls = getattr(gapprobe, name)
    assert type(cls) is type
    assert cls.__module__ == MODULE and cls.__qualname__ == name
    assert cls.__bases__ == tuple(getattr(gapprobe, b) if isinstance(b, str) else b for b in bases)
    assert cls.__doc__ == doc
    own = [k for k in vars(cls) if k not in ("__module__", "__qualname__", "__doc__", "__dict__", "__weakref__")]
    assert own == methods
    for m in methods:
        fn = vars(cls)[m]
        assert fn.__qualname__ == f"{name}.{m}" and fn.__module__ == MODULE and fn.__doc__ is None


SIGNATURES = [
    ("BaseDetector", "__init__",
     "(self, estimator, feature_names=None, mode='Overfit', threshold_ratio=1.3, threshold=None, "
     "n_neighbors=1, min_support=30, score_config=None)"),
    ("BaseDetector", "analyze", "(self, train_x, train_y, test_x, test_y, fnames)"),
    ("BaseDetector", "global_visualize", "(self, figsize=(6, 5), grid=1000, plot_response=False)"),
    ("BaseDetector", "diagnose", "(self)"),
    ("HistogramDetector", "__init__",
     "(self, estimator, feature_names=None, mode='Overfit', threshold_ratio=1.3, threshold=None, "
     "n_neighbors=1, n_bins=10, min_support=30, score_config=None)"),
    ("HistogramDetector", "get_index", "(self, x, lb1, ub1, lb2=None, ub2=None, right=False)"),
    ("HistogramDetector", "evaluate_slice", "(self, x, y, lb1, ub1, lb2=None, ub2=None, right=False)"),
    ("HistogramDetector", "fit1d", "(self, x, y, lb1=None, ub1=None, lb2=None, ub2=None)"),
    ("HistogramDetector", "fit2d", "(self, x, y)"),
    ("HistogramDetector", "fit", "(self, x, y, fnames)"),
    ("HistogramDetector", "global_visualize", "(self, figsize=(6, 5), grid=1000, plot_response=False)"),
    ("TreeDetector", "__init__",
     "(self, estimator, feature_names=None, mode='Overfit', threshold_ratio=1.3, threshold=None, "
     "n_neighbors=1, max_depth=3, min_support=30, score_config=None)"),
    ("TreeDetector", "dfs", "(self, tree, curr_node_idx, rule)"),
    ("TreeDetector", "fit", "(self, x, y, fnames)"),
    ("OverFit", "__init__",
     "(self, estimator, feature_names=None, threshold_ratio=1.2, n_neighbors=1, method='tree', "
     "n_bins=10, max_depth=3, min_support=20)"),
    ("OverFit", "fit", "(self, train_x, train_y, test_x, test_y)"),
    ("OverFit", "parse_params", "(self, feature_name0, feature_name1, feature_id0, feature_id1)"),
    ("OverFit", "diagnose", "(self, feature_name0=None, feature_name1=None, feature_id0=None, feature_id1=None)"),
    ("OverFit", "show",
     "(self, feature_name0=None, feature_name1=None, feature_id0=None, feature_id1=None, "
     "figsize=(6, 5), plot_response=False)"),
]


@pytest.mark.parametrize("cls, method, signature", SIGNATURES)
def test_signatures_and_defaults(cls, method, signature):
    assert str(inspect.signature(vars(getattr(gapprobe, cls))[method])) == signature


def test_inherited_methods_and_front_twins():
    assert gapprobe.TreeDetector.analyze is gapprobe.BaseDetector.analyze
    assert gapprobe.TreeDetector.global_visualize is gapprobe.BaseDetector.global_visualize
    assert gapprobe.HistogramDetector.global_visualize is not gapprobe.BaseDetector.global_visualize
    for m in ("__init__", "fit", "parse_params", "diagnose", "show"):
        over, under = vars(gapprobe.OverFit)[m], vars(gapprobe.UnderFit)[m]
        assert str(inspect.signature(over)) == str(inspect.signature(under))
        assert over.__defaults__ == under.__defaults__


def test_parse_params_needs_all_four_arguments_and_base_has_no_fit():
    front = gapprobe.OverFit(estimator=None)
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'feature_id1'"):
        front.parse_params("X0", None, None)
    base = gapprobe.BaseDetector.__new__(gapprobe.BaseDetector)
    assert not hasattr(base, "fit")
