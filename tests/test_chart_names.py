"""Names a user chose -- feature, class and model names -- are drawn in every
chart exactly as written, whatever ``$`` they hold: matplotlib would read the
text between two ``$`` as mathematics and fail on a malformed formula when
the figure is drawn.  Each chart family is drawn with each awkward name, the
figures are rendered, and the text every Text artist shows is read back."""

import functools
import inspect

import lightgbm
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from matplotlib.text import Text
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.linear_model import LinearRegression
from sklearn.tree import DecisionTreeRegressor

from vantrel.dashboard.plots import PlotEffect, PlotHBar, PlotHeatmap
from vantrel.data import scoutplot as sp
from vantrel.diagnoser import frailscan, gapprobe, resilience, trustband
from vantrel.explainer.ale import ALE
from vantrel.explainer.meaneffect import Meaneffect

NAMES = ["amount_$_total_$", r"s4 $\frac$", "$x^2$", r"a\$b", "plain name"]


def shown_texts(fig):
    """(text shown, drawn as mathematics) of every non-empty Text of a rendered figure."""
    fig.canvas.draw()
    return [t._preprocess_math(t.get_text()) for t in fig.findobj(Text) if t.get_text()]


def drawn_figures(draw):
    before = set(plt.get_fignums())
    draw()
    return [plt.figure(n) for n in plt.get_fignums() if n not in before]


def rng():
    return np.random.RandomState(0)


class BoxError(RegressorMixin, BaseEstimator):
    """x0 + x1 exactly, off by 3 where x0 > 0.6: a weak region to draw."""

    def fit(self, x, y=None):
        return self

    def predict(self, x):
        x = np.asarray(x, dtype=float)
        return x[:, 0] + x[:, 1] + 3.0 * (x[:, 0] > 0.6)


def numeric_data(n=300):
    x = rng().uniform(size=(n, 3))
    return x, x[:, 0] + x[:, 1]


# ---- scoutplot -------------------------------------------------------------
def frame(name):
    r = rng()
    n = 60
    return pd.DataFrame({name: r.normal(size=n), "other": r.normal(size=n),
                         "kind": r.choice([name, "second"], size=n),
                         "group": r.choice(["g1", name], size=n)})


def scout_density(name):
    sp._HisDensityPlot(frame(name)).plot(feature_name=name)


def scout_bar(name):
    sp.BarPlot(frame(name)).plot(feature_name="kind")


def scout_stacked_bar(name):
    df = frame(name).rename(columns={"kind": name, name: "value"})
    sp.StackbarPlot(df).plot(feature_name0=name, feature_name1="group")


def scout_box(name):
    df = frame(name)
    sp.BoxVerticalPlot(df).plot(feature_name0="kind", feature_name1=name)
    sp.BoxHorizontalPlot(df).plot(feature_name0=name, feature_name1="kind")


def scout_scatter(name):
    sp.ScatterPlot(frame(name)).plot(feature_name0=name, feature_name1="other")


def scout_correlation(name):
    df = frame(name)[[name, "other"]]
    sp.HeatmapPlot(df).plot()
    sp.CorrelationGraphPlot(df).plot(corr_threshold=0.0)


def scout_matrix(name):
    sp.MatrixPlot(frame(name)).plot([name, "other"])


def scout_dispatchers(name):
    df = frame(name)
    meta = {name: {"type": "numerical"}, "other": {"type": "numerical"},
            "kind": {"type": "categorical"}, "group": {"type": "categorical"}}
    sp.UnivariatePlot(df, meta).plot([name])
    sp.BivariatePlot(df, meta).plot(["kind", name])


# ---- diagnostic engines ----------------------------------------------------
def weak_spot(name, method, two):
    x, y = numeric_data()
    w = frailscan.WeakSpot(BoxError(), feature_names=[name, "b", "c"], method=method, min_support=5)
    w.fit(x, y, x, y)
    w.show(name, "b" if two else None)
    if method == "tree":
        w.diag.visualize_tree()


def gap_probe(name, method):
    x, y = numeric_data()
    model = DecisionTreeRegressor(max_depth=6, random_state=0).fit(x[:150], y[:150])
    f = gapprobe.OverFit(model, feature_names=[name, "b", "c"], method=method, min_support=5)
    f.fit(x[:150], y[:150], x[150:], y[150:])
    f.show(name)


def resilience_single(name):
    x, y = numeric_data()
    r = resilience.ResilienceSingle(LinearRegression().fit(x, y), alpha=0.2, feature_names=[name, "b", "c"])
    r.fit(x, y, feature_name=name)
    r.show(x_feature_name=name)
    r.show_test(x_feature_name=name)
    r.show_worst(x_feature_name=name)
    r.show_psi()


def resilience_models(name):
    x, y = numeric_data()
    models = {name: LinearRegression().fit(x, y), "other": DecisionTreeRegressor(max_depth=2).fit(x, y)}
    xs, ys = {m: x for m in models}, {m: y for m in models}
    r = resilience.Resilience(models, feature_names=[name, "b", "c"])
    r.fit(xs, ys, feature_name=name)
    r.show()
    r.show_single_separated(0.1, plot_type="psi")
    p = resilience.PerturbResilience(models, feature_names=[name, "b", "c"])
    p.fit(xs, ys)
    p.show()


def reliability_regressor(name, monkeypatch):
    monkeypatch.setattr(trustband, "LGBMRegressor",
                        functools.partial(lightgbm.LGBMRegressor, n_jobs=2, verbose=-1))
    x, y = numeric_data(400)
    model = LinearRegression().fit(x[:200], y[:200])
    r = trustband.Reliability(model, alpha=0.1, depth=2, feature_names=[name, "b", "c"])
    r.fit(x[:200], y[:200], x[200:300], y[200:300], x[300:], y[300:])
    r.reliability.plot_feature(name, 5)


def effect_explainers(name):
    x, _ = numeric_data(100)
    model = LinearRegression().fit(x, x[:, 0] * x[:, 1])
    for cls in (Meaneffect, ALE):
        e = cls(model, feature_names=[name, "b", "c"], grid=5)
        e.fit(x)
        e.show(name)
        e.show(name, "b")


# ---- the dashboards' chart support -----------------------------------------
def support_charts(name):
    PlotHBar().plot([name, "other"], [1.0, -0.5], title=name)
    PlotEffect(feature=name).plot("categorical", categories=[name, "b"], height=[1.0, 2.0])
    PlotEffect(feature=name).plot("continuous", xgrid=[0, 1, 2], ygrid=[0, 1, 0])
    PlotHeatmap(mesh_grid=3, feature=name).plot_interpret(np.eye(3), (0, 1, 0, 1))


FAMILIES = {
    "scout_density": scout_density,
    "scout_bar": scout_bar,
    "scout_stacked_bar": scout_stacked_bar,
    "scout_box": scout_box,
    "scout_scatter": scout_scatter,
    "scout_correlation": scout_correlation,
    "scout_matrix": scout_matrix,
    "scout_dispatchers": scout_dispatchers,
    "weak_spot_histogram": functools.partial(weak_spot, method="histogram", two=False),
    "weak_spot_histogram_pair": functools.partial(weak_spot, method="histogram", two=True),
    "weak_spot_hdr": functools.partial(weak_spot, method="hdr", two=False),
    "weak_spot_tree": functools.partial(weak_spot, method="tree", two=False),
    "weak_spot_tree_pair": functools.partial(weak_spot, method="tree", two=True),
    "overfit_histogram": functools.partial(gap_probe, method="histogram"),
    "overfit_tree": functools.partial(gap_probe, method="tree"),
    "resilience_single": resilience_single,
    "resilience_models": resilience_models,
    "reliability_regressor": reliability_regressor,
    "effect_explainers": effect_explainers,
    "support_charts": support_charts,
}


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("family", list(FAMILIES))
def test_names_are_drawn_as_written(family, name, monkeypatch):
    draw = FAMILIES[family]
    if "monkeypatch" in inspect.signature(draw).parameters:
        figures = drawn_figures(lambda: draw(name, monkeypatch))
    else:
        figures = drawn_figures(lambda: draw(name))
    assert figures
    texts = [t for fig in figures for t in shown_texts(fig)]
    assert [shown for shown, math in texts if math] == []
    assert any(name in shown for shown, _ in texts)
