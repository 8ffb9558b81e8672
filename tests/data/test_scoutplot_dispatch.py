"""The chart dispatchers: which chart is drawn for which feature types."""

import numpy as np
import pandas as pd
import pytest
from matplotlib import pyplot as plt
from sklearn.datasets import load_iris

from vantrel.data.scoutplot import (BarPlot, BivariatePlot, BoxHorizontalPlot, BoxVerticalPlot,
                                    CorrelationGraphPlot, HeatmapPlot, MultivariatePlot, ScatterPlot,
                                    StackbarPlot, UnivariatePlot, _HisDensityPlot)


@pytest.fixture(scope="module")
def frame():
    data = load_iris(as_frame=True).frame
    data["species"] = np.array(["setosa", "versicolor", "virginica"])[data["target"]]
    data["row"] = np.arange(len(data))
    return data


@pytest.fixture
def meta(frame):
    types = {c: {"type": "numerical"} for c in frame.columns}
    types["species"] = {"type": "categorical"}
    types["target"] = {"type": "categorical"}
    types["row"] = {"type": "id"}
    return types


class Recorder:
    """Stands in for one chart of a dispatcher and records its calls."""

    def __init__(self, name, log):
        self.name, self.log = name, log

    def plot(self, *args, **kwargs):
        self.log.append((self.name, args, kwargs))
        return "ignored"


def recording(dispatcher, attrs):
    log = []
    for attr in attrs:
        setattr(dispatcher, attr, Recorder(attr, log))
    return log


def test_dispatchers_build_their_charts_on_the_frame(frame, meta):
    uni = UnivariatePlot(frame, meta)
    assert list(vars(uni)) == ["data", "meta_info", "hisden", "bar"]
    assert uni.data is frame and uni.meta_info is meta
    assert (type(uni.hisden), type(uni.bar)) == (_HisDensityPlot, BarPlot)
    bi = BivariatePlot(data=frame, meta_info=meta)
    assert list(vars(bi)) == ["data", "meta_info", "hisden", "bar", "stack", "bvp", "bhp", "sca"]
    assert [type(getattr(bi, a)) for a in ("stack", "bvp", "bhp", "sca")] == [
        StackbarPlot, BoxVerticalPlot, BoxHorizontalPlot, ScatterPlot]
    mul = MultivariatePlot(frame)
    assert list(vars(mul)) == ["data", "heatmap", "graph"]
    assert (type(mul.heatmap), type(mul.graph)) == (HeatmapPlot, CorrelationGraphPlot)
    for cls in (UnivariatePlot, BivariatePlot, MultivariatePlot):
        with pytest.raises(TypeError, match=cls.__name__ + " expects a pandas DataFrame"):
            cls()


SQUARE = {"figsize": (6, 6)}


@pytest.mark.parametrize("selected, call", [
    (["petal length (cm)"], ("hisden", {"feature_name": "petal length (cm)", "bins": 20, **SQUARE})),
    (["species", "ignored"], ("bar", {"feature_name": "species", **SQUARE})),
    (["row"], None),
])
def test_univariate_choice(frame, meta, selected, call):
    uni = UnivariatePlot(frame, meta)
    log = recording(uni, ["hisden", "bar"])
    assert uni.plot(selected) is None
    assert log == ([] if call is None else [(call[0], (), call[1])])


@pytest.mark.parametrize("first, second, chart", [
    ("species", "target", "stack"),
    ("species", "sepal width (cm)", "bvp"),
    ("sepal width (cm)", "species", "bhp"),
    ("sepal width (cm)", "petal width (cm)", "sca"),
    ("row", "species", None),
    ("sepal width (cm)", "row", None),
])
def test_bivariate_choice_by_feature_types(frame, meta, first, second, chart):
    bi = BivariatePlot(frame, meta)
    log = recording(bi, ["hisden", "bar", "stack", "bvp", "bhp", "sca"])
    assert bi.plot([first, second, "extra"]) is None
    expected = {"feature_name0": first, "feature_name1": second, **SQUARE}
    assert log == ([] if chart is None else [(chart, (), expected)])


@pytest.mark.parametrize("name, call", [
    ("petal length (cm)", ("hisden", {"feature_name": "petal length (cm)", "bins": 20, **SQUARE})),
    ("species", ("bar", {"feature_name": "species", **SQUARE})),
    ("row", None),
])
def test_bivariate_same_feature_twice_draws_the_one_feature_chart(frame, meta, name, call):
    bi = BivariatePlot(frame, meta)
    log = recording(bi, ["hisden", "bar", "stack", "bvp", "bhp", "sca"])
    bi.plot([name, name])
    assert log == ([] if call is None else [(call[0], (), call[1])])


@pytest.mark.parametrize("plot_type, call", [
    ("Correlation Heatmap", "heatmap"),
    ("Correlation Graph", "graph"),
    ("correlation graph", None),
    ("Scatter", None),
])
def test_multivariate_choice_by_plot_type(frame, plot_type, call):
    mul = MultivariatePlot(frame)
    log = recording(mul, ["heatmap", "graph"])
    assert mul.plot(selected_feature=[], plot_type=plot_type) is None
    assert log == ([] if call is None else [(call, (), SQUARE)])


def test_type_table_is_read_at_every_call(frame, meta):
    uni = UnivariatePlot(frame, meta)
    log = recording(uni, ["hisden", "bar"])
    uni.plot(["target"])
    meta["target"]["type"] = "numerical"
    uni.plot(["target"])
    assert [name for name, _, _ in log] == ["bar", "hisden"]


def test_lookup_failures(frame, meta):
    with pytest.raises(KeyError):
        UnivariatePlot(frame, meta).plot(["unknown"])
    with pytest.raises(TypeError):
        UnivariatePlot(frame).plot(["species"])
    with pytest.raises(IndexError):
        BivariatePlot(frame, meta).plot(["species"])
    with pytest.raises(IndexError):
        UnivariatePlot(frame, meta).plot([])
    with pytest.raises(KeyError):
        BivariatePlot(frame, meta).plot(["species", "unknown"])
    assert plt.get_fignums() == []


def test_every_chart_draws_on_a_real_frame(frame, meta):
    uni, bi, mul = UnivariatePlot(frame, meta), BivariatePlot(frame, meta), MultivariatePlot(frame)
    uni.plot(["sepal length (cm)"])
    uni.plot(["species"])
    for pair in (["species", "target"], ["species", "petal width (cm)"], ["petal width (cm)", "species"],
                 ["petal width (cm)", "sepal width (cm)"], ["species", "species"]):
        bi.plot(pair)
    mul.plot([], "Correlation Heatmap")
    mul.plot([], "Correlation Graph")
    figures = [plt.figure(n) for n in plt.get_fignums()]
    assert len(figures) == 9
    assert all(tuple(f.get_size_inches()) == (6, 6) for f in figures)
    hist = figures[0].axes[0]
    assert len(hist.patches) == 20 and hist.lines[0].get_color() == "red"
    assert [p.get_height() for p in figures[1].axes[0].patches] == [50, 50, 50]
    assert figures[2].axes[0].get_legend().get_title().get_text() == "target"
    assert figures[5].axes[0].get_xlabel() == "petal width (cm)"
    assert figures[8].axes[0].get_title() == "Correlation Cut-off at 0.20"


def test_failed_density_shows_the_message_and_returns(monkeypatch, meta):
    from vantrel.data import scoutplot

    shown = []
    monkeypatch.setattr(scoutplot, "display", shown.append)
    flat = pd.DataFrame({"sepal length (cm)": [1.0, 1.0, 1.0]})
    assert UnivariatePlot(flat, meta).plot(["sepal length (cm)"]) is None
    assert shown[0].value == "The data of this feature is unavailable"
