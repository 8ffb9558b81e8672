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


# Units in the last place within which values count as one value: far more
# than the rounding of a few sums and differences of numbers up to a hundred
# times larger, far fewer than anything a histogram could show (a relative
# spread of 2e-13).
ROUNDING_UNITS = 1024


def binnable(values, bins):
    """``values`` as a histogram of ``bins`` equal-width bins can take them.

    numpy widens the range of values that are all one number by half a unit
    each way, so they make one bar. Values that differ only by rounding have
    a range of a few units in their last place: numpy either cannot cut it
    into that many bins ("Too many bins for data range") or spreads them over
    bars narrower than their rounding. Those are returned as what they are,
    one value: their mean, repeated. Any other values (values whose range
    overflows their float type among them, and bins given as edges or a
    rule's name) are returned unchanged, for numpy to bin or refuse as it
    does."""
    import numpy as np

    if isinstance(bins, bool) or not isinstance(bins, (int, np.integer)) or bins < 1:
        return values
    a = np.asarray(values)
    if a.size == 0 or a.dtype.kind != "f" or not np.isfinite(a).all():
        return values
    lo, hi = a.min(), a.max()
    # Values whose range overflows their float type (numpy cannot cut it
    # either) are as far apart as values can be, not one value.
    if float(hi) - float(lo) > float(np.finfo(a.dtype).max):
        return values
    one = np.full(a.shape, a.mean(dtype=np.float64))
    if lo != hi and hi - lo <= np.spacing(max(abs(lo), abs(hi))) * ROUNDING_UNITS:
        return one
    try:
        np.histogram_bin_edges(a, bins=bins)
    except ValueError:
        return one
    return values
