"""A chart that fails after opening its figure closes it: the notebook's show
displays every figure still open, so a figure left behind would turn up
again under the next chart drawn anywhere.  Figures that were open before
the failing chart are not touched."""

import warnings

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression

from vantrel._charts import chart_text, closing_failed_figures
from vantrel.dashboard.plots import PlotEffect
from vantrel.data import scoutplot as sp
from vantrel.diagnoser import resilience


def extreme_frame():
    # finite values so far apart that no axis can be laid out between them
    return pd.DataFrame({"wide": [1.0, -1e308, 1e308, 2.0] * 5, "other": np.arange(20.0),
                         "kind": ["a", "b"] * 10})


def fitted_single():
    x = np.random.RandomState(0).uniform(size=(200, 3))
    r = resilience.ResilienceSingle(LinearRegression().fit(x, x[:, 0]), alpha=0.2)
    r.fit(x, x[:, 0])
    return r


FAILING = {
    "scatter": (lambda: sp.ScatterPlot(extreme_frame()).plot("wide", "other"), ValueError),
    "vertical box": (lambda: sp.BoxVerticalPlot(extreme_frame()).plot("kind", "wide"), ValueError),
    "bivariate dispatcher": (
        lambda: sp.BivariatePlot(extreme_frame(), {"wide": {"type": "numerical"},
                                                   "other": {"type": "numerical"}}).plot(["wide", "other"]),
        ValueError),
    "resilience two panels": (lambda: fitted_single().show(x_feature_id=0, plot_bins=0), ValueError),
    "resilience test panel": (lambda: fitted_single().show_test(x_feature_id=0, plot_bins=0), ValueError),
    "main effect with a label short": (
        lambda: PlotEffect("f").plot("categorical", categories=["a", "b"], height=[1, 2], xticks=[0, 1],
                                     xticks_label=["a"]),
        ValueError),
}


@pytest.mark.parametrize("draw, error", FAILING.values(), ids=list(FAILING))
def test_a_failing_chart_closes_its_figures(draw, error):
    kept = plt.figure()
    before = plt.get_fignums()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(error):
            draw()
    assert plt.get_fignums() == before
    assert plt.fignum_exists(kept.number)


def test_the_guard_keeps_the_error_and_what_was_open():
    kept = plt.figure()
    with pytest.raises(KeyError, match="mid-draw"):
        with closing_failed_figures():
            plt.figure()
            plt.subplots(1, 2)
            raise KeyError("mid-draw")
    assert plt.get_fignums() == [kept.number]
    with closing_failed_figures():
        drawn = plt.figure()
    assert plt.get_fignums() == [kept.number, drawn.number]


@pytest.mark.parametrize("name, shown", [
    ("amount_$_total_$", "amount_$_total_$"), (r"a\$b", r"a\$b"), ("$x^2$", "$x^2$"), (3, "3")])
def test_chart_text_is_shown_as_written(name, shown):
    text = plt.figure().text(0, 0, chart_text(name))
    assert text._preprocess_math(text.get_text()) == (shown, False)
