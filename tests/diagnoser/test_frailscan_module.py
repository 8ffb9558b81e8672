"""What importing the weak-spot module creates: its names and its classes."""

import inspect

import pytest

frailscan = pytest.importorskip("vantrel.diagnoser.frailscan")

# class -> (bases, methods defined in order, signatures of those methods)
CLASSES = {
    "BaseSlicing": (
        (object,),
        {
            "__init__": "(self, estimator, feature_names=None, threshold_ratio=1.3, threshold=None, min_support=30, score_config=None)",
            "analyze": "(self, train_x, train_y, test_x, test_y, fnames)",
            "local_visualize": "(self, region_id, figsize=(6, 3))",
            "global_visualize": "(self, figsize=(6, 5), grid=1000, plot_response=False)",
            "diagnose": "(self)",
        },
    ),
    "HistogramSlicing": (
        ("BaseSlicing",),
        {
            "__init__": "(self, estimator, feature_names=None, threshold_ratio=1.3, threshold=None, min_support=30, n_bins=10, score_config=None)",
            "get_index": "(self, x, lb1, ub1, lb2=None, ub2=None, right=False)",
            "evaluate_slice": "(self, x, y, pred, lb1, ub1, lb2=None, ub2=None, right=False)",
            "fit1d": "(self, x, y, pred, lb1=None, ub1=None, lb2=None, ub2=None)",
            "fit2d": "(self, x, y, pred)",
            "fit": "(self, x, y, fnames)",
            "global_visualize": "(self, figsize=(6, 5), grid=1000, plot_response=False)",
        },
    ),
    "HDRSlicing": (
        ("BaseSlicing",),
        {
            "__init__": "(self, estimator, feature_names=None, threshold_ratio=1.3, threshold=None, min_support=30, n_bins=10, kde_subsample_size=500, score_config=None, random_state=0)",
            "hdr": "(self, x, prob, bandwidth=0.1)",
            "get_index": "(self, x, lb1, ub1, lb2=None, ub2=None, right=False)",
            "evaluate_slice": "(self, x, y, pred, lb1, ub1, lb2=None, ub2=None, right=False)",
            "fit1d": "(self, x, y, pred, lb1=None, ub1=None, lb2=None, ub2=None)",
            "fit2d": "(self, x, y, pred)",
            "fit": "(self, x, y, fnames)",
            "global_visualize": "(self, figsize=(6, 5), grid=1000, plot_response=False)",
        },
    ),
    "TreeSlicing": (
        ("BaseSlicing",),
        {
            "__init__": "(self, estimator, feature_names=None, threshold_ratio=1.3, threshold=None, max_depth=3, min_support=30, score_config=None)",
            "dfs": "(self, tree, curr_node_idx, rule)",
            "fit": "(self, x, y, fnames)",
            "visualize_tree": "(self, figsize=(14, 6))",
        },
    ),
    "EnsembleTreeSlicing": (
        ("BaseSlicing",),
        {
            "__init__": "(self, estimator, feature_names=None, threshold_ratio=1.3, threshold=None, n_estimators=50, min_support=30, score_config=None)",
            "predict_func_table": "(self, inputs, fidx, split_unique_list, value_table, right_inclusive=False)",
            "get_predict_func": "(self, item, right_inclusive=False)",
            "dfs": "(self, tree, curr_node_idx, rule)",
            "extract_rules": "(self)",
            "transform_rules_to_effects": "(self)",
            "combine_rules": "(self)",
            "fit": "(self, x, y, fnames)",
        },
    ),
    "ManualSlicing": (
        (object,),
        {
            "__init__": "(self, estimator, feature_names=None, score_config=None)",
            "evaluate": "(self, x, y, slice_config)",
            "analyze": "(self, train_x, train_y, test_x, test_y, slice_config)",
        },
    ),
    "WeakSpot": (
        (object,),
        {
            "__init__": "(self, estimator, feature_names=None, threshold_ratio=1.2, method='tree', n_bins=10, max_depth=3, n_estimators=50, min_support=20)",
            "fit": "(self, train_x, train_y, test_x, test_y)",
            "parse_params": "(self, feature_name0, feature_name1, feature_id0, feature_id1)",
            "diagnose": "(self, feature_name0=None, feature_name1=None, feature_id0=None, feature_id1=None)",
            "show": "(self, feature_name0=None, feature_name1=None, feature_id0=None, feature_id1=None, figsize=(6, 5), plot_response=False)",
        },
    ),
}

DOCS = {
    "BaseSlicing": "\n    Base slice class for analyzing 1D or 2D numerical features.\n    \n"
    "    The threshold is defined as threshold_ratio * test set performance (for regression), and\n"
    "    1 / threshold_ratio * test set performance (for classification)\n    ",
    "HistogramSlicing": "\n    Histogram based slicing for analyzing 1D or 2D numerical features.\n\n    Example\n    ----------\n"
    "    clf = HistogramSlicing(estimator=estimator, threshold_ratio=1.3, n_bins=20)\n"
    '    clf.analyze(train_x, train_y, test_x, test_y, fnames=["X0", "X1"])\n'
    '    histslicer.analyze(train_x, train_y, test_x, test_y, fnames=["X0", "X1"])\n    ',
    "HDRSlicing": "\n    High Density Regions based slicing for analyzing 1D or 2D numerical features.\n    Example\n    ----------\n"
    "    clf = HDRSlicing(estimator=estimator, threshold_ratio=1.3)\n"
    '    clf.analyze(train_x, train_y, test_x, test_y, fnames=["X0", "X1"])\n    ',
    "WeakSpot": None,
}


def test_module_namespace_in_set_up_order():
    names = [n for n in vars(frailscan) if not n.startswith("__")]
    assert names == [
        "scipy", "np", "pd", "copy", "plt", "LinearSegmentedColormap", "display", "KernelDensity",
        "is_regressor", "is_classifier", "DecisionTreeRegressor", "DecisionTreeClassifier", "plot_tree",
        "XGBRegressor", "XGBClassifier", "lowess", "widgets",
        "RegionTable", "RegionSeries", "BaseSlicing", "HistogramSlicing", "HDRSlicing", "TreeSlicing", "EnsembleTreeSlicing",
        "ManualSlicing", "WeakSpot",
    ]
    assert frailscan.__doc__ is None
    import copy
    import matplotlib.pylab

    assert frailscan.copy is copy.copy and frailscan.plt is matplotlib.pylab


@pytest.mark.parametrize("name", list(CLASSES))
def test_class_facts(name):
    cls = getattr(frailscan, name)
    bases, methods = CLASSES[name]
    assert type(cls) is type
    assert cls.__module__ == "vantrel.diagnoser.frailscan" and cls.__qualname__ == name
    assert cls.__bases__ == tuple(getattr(frailscan, b) if isinstance(b, str) else b for b in bases)
    own = [k for k in vars(cls) if k not in ("__module__", "__qualname__", "__doc__", "__dict__", "__weakref__")]
    assert own == list(methods)
    for method, signature in methods.items():
        fn = vars(cls)[method]
        assert str(inspect.signature(fn)) == signature, method
        assert fn.__qualname__ == f"{name}.{method}"
        assert fn.__doc__ is None
    if name in DOCS:
        assert cls.__doc__ == DOCS[name]


def test_inherited_methods_are_the_base_methods():
    base = frailscan.BaseSlicing
    for name in ("HistogramSlicing", "HDRSlicing", "TreeSlicing", "EnsembleTreeSlicing"):
        cls = getattr(frailscan, name)
        assert cls.analyze is base.analyze and cls.local_visualize is base.local_visualize
        assert cls.diagnose is base.diagnose
        assert cls.__mro__ == (cls, base, object)
    assert frailscan.TreeSlicing.global_visualize is base.global_visualize
    assert frailscan.HistogramSlicing.global_visualize is not base.global_visualize
    assert frailscan.HistogramSlicing.fit1d.__defaults__ == (None, None, None, None)
    assert frailscan.HDRSlicing.hdr.__defaults__ == (0.1,)
    defaults = frailscan.BaseSlicing.__init__.__defaults__
    assert defaults == (None, 1.3, None, 30, None)
    assert type(defaults[1]) is float and type(defaults[3]) is int
