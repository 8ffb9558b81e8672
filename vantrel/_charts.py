"""What every chart of the plain-Python layer does with names and failures.

Names a user chose (features, classes, models) are drawn as written:
matplotlib reads the text between two ``$`` of a title, label, tick label
or legend entry as mathematics, so ``amount_$_total_$`` would fail the whole
chart when it is drawn and ``$x^2$`` would come out as a formula.
``chart_text`` escapes every ``$``; matplotlib then finds no formula and
shows each ``\\$`` as the ``$`` it stands for.

A chart draws on pyplot's list of open figures, and the notebook's ``show``
shows and releases every figure on that list: a chart that raised after
opening its figure would turn up again under the next chart shown anywhere.
``closing_failed_figures`` closes what a failing chart opened.
"""

import functools
from contextlib import contextmanager


def chart_text(name):
    """``str(name)`` with every ``$`` escaped, for matplotlib text."""
    return str(name).replace("$", "\\$")


def chart_texts(names):
    """Each name of ``names`` as chart text, in order."""
    return [chart_text(name) for name in names]


def _open_managers():
    from matplotlib._pylab_helpers import Gcf

    return Gcf.get_all_fig_managers()


@contextmanager
def closing_failed_figures():
    """Close the figures opened inside the block when the block raises."""
    before = _open_managers()
    try:
        yield
    except BaseException:
        import matplotlib.pyplot as plt

        known = {id(m) for m in before}
        for manager in _open_managers():
            if id(manager) not in known:
                try:
                    plt.close(manager.canvas.figure)
                except Exception:
                    pass  # the chart's own error is the one to report
        raise


def chart(draw):
    """Decorate a drawing function or method with ``closing_failed_figures``."""
    @functools.wraps(draw)
    def drawing(*args, **kwargs):
        with closing_failed_figures():
            return draw(*args, **kwargs)

    return drawing


# How much wider one of numpy's equal-width bars may come out than another
# (a share of the narrower one) before the rounding of their edges, not the
# data, shapes the histogram: bars a few units in the last place wide are cut
# one unit wider or narrower, those of a range of rounding among them.
BAR_WIDTH_SPREAD = 0.25


def _numpy_bins_apart(a, bins):
    """Whether numpy's histogram of ``a`` in ``bins`` bins is one of these
    values: it cuts the range into bars of equal width to rounding, every
    value is counted in the bar its edges name, and the density over the
    bars is finite."""
    import numpy as np

    try:
        edges = np.histogram_bin_edges(a, bins=bins)
    except ValueError:
        return False
    widths = np.diff(edges).astype(float)
    narrowest = widths.min()
    # numpy 2.0 makes edges that coincide where later numpy refuses them
    if not narrowest > 0 or widths.max() - narrowest > narrowest * BAR_WIDTH_SPREAD:
        return False
    # Bars at least the smallest normal number of the type wide are cut
    # evenly enough for numpy's own correction of its counts, and no count
    # over them overflows a density: the common case needs no counting.
    if narrowest >= np.finfo(edges.dtype).tiny and np.isfinite(a.size / narrowest):
        return True
    counts = np.histogram(a, bins=bins)[0]
    with np.errstate(over="ignore", divide="ignore"):
        # numpy's density: count / width / total, in that order
        if not np.isfinite(counts / widths / counts.sum()).all():
            return False
    at = np.minimum(np.searchsorted(edges, a.ravel(), side="right") - 1, bins - 1)
    return np.array_equal(counts, np.bincount(at, minlength=bins))


def binnable(values, bins):
    """``values`` as a histogram of ``bins`` equal-width bins can take them.

    numpy cuts the range of the values into the bins, in the values' own
    precision, and widens the range of values that are all one number by half
    a unit each way, so they make one bar. Distinct values a few units in
    their last place apart may be too close for that: numpy either cannot cut
    their range into that many bins ("Too many bins for data range") or cuts
    bars so narrow that the rounding of their edges makes them unequal (and,
    narrower still, its counts are not those of its edges or a density over
    them is infinite). Only those are returned as one value: their mean,
    repeated (as float64, and summed so: numpy cannot widen a large float32
    value by half a unit, and a float32 sum of large values overflows).
    Values numpy cuts into bars of equal width, however close, are returned
    unchanged, and so are values whose range overflows their float type and
    bins given as edges or a rule's name, for numpy to bin or refuse as it
    does."""
    import numpy as np

    if isinstance(bins, bool) or not isinstance(bins, (int, np.integer)) or bins < 1:
        return values
    a = np.asarray(values)
    if a.size == 0 or a.dtype.kind != "f" or not np.isfinite(a).all():
        return values
    # Values whose range overflows their float type (numpy cannot cut it
    # either) are as far apart as values can be, not one value.
    if float(a.max()) - float(a.min()) > float(np.finfo(a.dtype).max):
        return values
    if _numpy_bins_apart(a, bins):
        return values
    return np.full(a.shape, a.mean(dtype=np.float64))
