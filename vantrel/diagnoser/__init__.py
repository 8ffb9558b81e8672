"""Diagnostics of fitted models: weak spots, overfit and underfit regions,
robustness and reliability."""


def __getattr__(name):
    # The region tables' types are made by whichever of frailscan and
    # gapprobe is imported first and left here; a pickled table names them
    # here, so loading one in a fresh process imports a maker.
    if name in ("RegionTable", "RegionSeries"):
        from . import frailscan

        return getattr(frailscan, name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
