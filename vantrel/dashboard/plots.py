"""Charts the dashboards draw into the current output area."""

import matplotlib.pyplot as plt
import numpy as np


class PlotHBar:
    """A horizontal bar chart: one bar per label, the first label on top."""

    def __init__(self, figsize=(6, 5)):
        self.figsize = figsize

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
        ax.set_yticklabels(labels)
        ax.axvline(0, color="black", linewidth=0.8)
        text = str(title)
        if value is not None:
            text = "%s (%s)" % (text, value) if text else str(value)
        ax.set_title(text, fontsize=15)
        fig.tight_layout()
        plt.show()
        return fig
