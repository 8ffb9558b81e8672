"""Charts the dashboards draw into the current output area."""

import matplotlib.pyplot as plt
import numpy as np

from vantrel._charts import chart, chart_text, chart_texts


class PlotHBar:
    """A horizontal bar chart: one bar per label, the first label on top."""

    def __init__(self, figsize=(6, 5)):
        self.figsize = figsize

    @chart
    def plot(self, X, height, title="", value=None):
        """Draw bars of ``height`` against the labels ``X``; ``value``, when
        given, is shown after the title (a local chart's prediction, say)."""
        labels = [str(x) for x in X]
        heights = np.asarray(height, dtype=float).ravel()
        if len(labels) != heights.size:
            raise ValueError("X has %d labels but height has %d values" % (len(labels), heights.size))
        fig, ax = plt.subplots(figsize=self.figsize)
        pos = np.arange(len(labels))[::-1]
        colors = ["#d62728" if h < 0 else "#1f77b4" for h in heights]
        ax.barh(pos, heights, color=colors)
        ax.set_yticks(pos)
        ax.set_yticklabels(chart_texts(labels))
        ax.axvline(0, color="black", linewidth=0.8)
        text = str(title)
        if value is not None:
            text = "%s (%s)" % (text, value) if text else str(value)
        ax.set_title(chart_text(text), fontsize=15)
        fig.tight_layout()
        plt.show()
        return fig


def _importance_text(importance):
    if importance is None:
        return ""
    try:
        return " (importance: %.4f)" % float(importance)
    except (TypeError, ValueError):
        return " (importance: %s)" % (importance,)


def _category_density(labels, density_names, scores):
    """Data share per category, or None: by position when the density lists
    as many categories as the chart, else by label (0 for a label it lacks)."""
    if density_names is None or scores is None:
        return None
    shares = np.asarray(scores, dtype=float).ravel()
    names = [str(n) for n in np.asarray(density_names).ravel()]
    if len(names) != shares.size:
        raise ValueError("density_names has %d names but scores has %d values" % (len(names), shares.size))
    if len(names) != len(labels):
        share_of = dict(zip(names, shares))
        shares = np.array([share_of.get(label, 0.0) for label in labels])
    return shares


def _bin_density(density_names, scores):
    """Bin edges and shares of a continuous feature's density, or None."""
    if density_names is None or scores is None:
        return None
    shares = np.asarray(scores, dtype=float).ravel()
    edges = np.asarray(density_names, dtype=float).ravel()
    if edges.size != shares.size + 1:
        raise ValueError("density_names must hold one bin edge more than scores has values: "
                         "got %d edges for %d scores" % (edges.size, shares.size))
    return edges, shares


class PlotEffect:
    """The main effect of one feature: a curve (continuous feature) or a step
    chart of bars (categorical feature), above a strip of the data density."""

    def __init__(self, feature=""):
        self.feature = feature

    @chart
    def plot(self, feature_type, importance=None, categories=None, height=None,
             density_names=None, scores=None, xgrid=None, ygrid=None, xticks=None,
             xticks_label=None, figsize=(8, 6)):
        """Draw the chart into the current output and show it.

        ``feature_type`` "categorical" draws ``height`` per item of
        ``categories`` (optionally at ``xticks`` labelled ``xticks_label``);
        any other type draws ``ygrid`` against ``xgrid``."""
        categorical = feature_type == "categorical"
        if categorical:
            if categories is None or height is None:
                raise ValueError("a categorical effect needs categories and height")
            cats = list(np.asarray(categories).ravel())
            heights = np.asarray(height, dtype=float).ravel()
            if len(cats) != heights.size:
                raise ValueError("categories has %d items but height has %d values"
                                 % (len(cats), heights.size))
            if xticks is None:
                pos = np.arange(heights.size, dtype=float)
                labels = [str(c) for c in cats]
            else:
                pos = np.asarray(xticks, dtype=float).ravel()
                if pos.size != heights.size:
                    raise ValueError("xticks has %d positions but height has %d values"
                                     % (pos.size, heights.size))
                labels = [str(t) for t in (cats if xticks_label is None else xticks_label)]
            shares = _category_density(labels, density_names, scores)
        else:
            if xgrid is None or ygrid is None:
                raise ValueError("a continuous effect needs xgrid and ygrid")
            xs = np.asarray(xgrid, dtype=float).ravel()
            ys = np.asarray(ygrid, dtype=float).ravel()
            if xs.size != ys.size:
                raise ValueError("xgrid has %d points but ygrid has %d values" % (xs.size, ys.size))
            density = _bin_density(density_names, scores)
        fig = plt.figure(figsize=figsize)
        grid = fig.add_gridspec(2, 1, height_ratios=[4, 1], hspace=0.08)
        ax = fig.add_subplot(grid[0])
        strip = fig.add_subplot(grid[1], sharex=ax)
        if categorical:
            ax.bar(pos, heights, width=0.8, color="#1f77b4")
            if shares is not None:
                strip.bar(pos, shares, width=0.8, color="#7f7f7f")
            strip.set_xticks(pos)
            strip.set_xticklabels(chart_texts(labels), rotation=90 if len(labels) > 8 else 0)
        else:
            ax.plot(xs, ys, color="#1f77b4", linewidth=2)
            if density is not None:
                edges, shares = density
                strip.bar(edges[:-1], shares, width=np.diff(edges), align="edge", color="#7f7f7f")
            if xs.size:
                ax.set_xlim(xs.min(), xs.max())
        ax.tick_params(labelbottom=False)
        ax.axhline(0, color="grey", linewidth=0.6, linestyle="--")
        ax.set_title(chart_text("%s%s" % (self.feature, _importance_text(importance))), fontsize=15)
        ax.set_ylabel("Main effect", fontsize=12)
        strip.set_ylabel("Density", fontsize=10)
        strip.set_yticks([])
        plt.show()
        return fig


class PlotHeatmap:
    """A heat map of an interaction effect over its two features, with a colour bar."""

    def __init__(self, mesh_grid=100, feature=""):
        if int(mesh_grid) < 2:
            raise ValueError("mesh_grid must be at least 2, got %r" % (mesh_grid,))
        self.mesh_grid = int(mesh_grid)
        self.feature = feature

    @chart
    def plot_interpret(self, mat_value, extent, importance=None, figsize=(8, 6)):
        """Draw ``mat_value`` over ``extent`` = (x from, x to, y from, y to);
        row 0 of the matrix is the top of the chart (the largest y)."""
        mat = np.asarray(mat_value, dtype=float)
        if mat.ndim != 2:
            raise ValueError("mat_value must be a two-dimensional matrix, got shape %s" % (mat.shape,))
        bounds = [float(v) for v in np.asarray(extent, dtype=float).ravel()]
        if len(bounds) != 4:
            raise ValueError("extent must hold four bounds (x from, x to, y from, y to), got %d"
                             % len(bounds))
        fig, ax = plt.subplots(figsize=figsize)
        image = ax.imshow(mat, extent=bounds, origin="upper", aspect="auto", cmap="RdBu_r",
                          interpolation="nearest")
        fig.colorbar(image, ax=ax)
        ax.set_title(chart_text("%s%s" % (self.feature, _importance_text(importance))), fontsize=15)
        fig.tight_layout()
        plt.show()
        return fig
