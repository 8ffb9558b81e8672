"""Fixtures the data modules' chart tests share."""

import pytest


@pytest.fixture
def displayed(displays):
    """Objects passed to the chart module's display, in order."""
    from vantrel.data import scoutplot

    return displays(scoutplot)
