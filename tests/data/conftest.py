"""Fixtures the data modules' chart tests share."""

import matplotlib.pyplot as plt
import pytest


@pytest.fixture
def shown(monkeypatch):
    """Figures passed to plt.show, in order."""
    figures = []
    monkeypatch.setattr(plt, "show", lambda *a, **k: figures.append(plt.gcf()))
    return figures


@pytest.fixture
def displayed(monkeypatch):
    """Objects passed to the chart module's display, in order."""
    from vantrel.data import scoutplot

    objects = []
    monkeypatch.setattr(scoutplot, "display", objects.append)
    return objects
