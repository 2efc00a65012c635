"""The log axes of the spectrogram panels and their colour bars, drawn for less.

The same ticks and labels as matplotlib's own log axis, with two costs moved or
left out:
- its locator gives the ticks of a decade beyond each end of the view, which the
  axis makes into ticks (five artists each) and then leaves undrawn: InView keeps
  the ones the axis draws;
- its labels are math text ("10^{-2}" typeset), whose parser is made on first
  use, a tenth of a second: warm() makes it beforehand (the command, while its
  child reads the samples).
"""

import numpy as np
from matplotlib import ticker

CLOSE = 1e-10               # how far outside its view, in view widths, a tick is still drawn (as the axis does)


def drawn(axis, locs):
    """Which of the tick locations `locs` the axis draws: inside its view interval once
    transformed (its scale), ends included up to CLOSE of the interval's width."""
    lo, hi = sorted(axis.get_view_interval())
    transform = axis.get_transform()
    a, b = sorted(transform.transform(np.array([lo, hi], float)))
    at = transform.transform(np.asarray(locs, float))
    tol = (b - a) * CLOSE
    return (a - tol <= at) & (at <= b + tol)


class InView(ticker.Locator):
    """The ticks of the locator `inner` that its axis draws."""

    def __init__(self, inner):
        self.inner = inner

    def set_axis(self, axis):
        super().set_axis(axis)
        self.inner.set_axis(axis)

    def __call__(self):
        locs = np.asarray(self.inner())
        return locs[drawn(self.axis, locs)] if locs.size else locs

    def tick_values(self, vmin, vmax):
        return self.inner.tick_values(vmin, vmax)

    def nonsingular(self, v0, v1):
        return self.inner.nonsingular(v0, v1)

    def view_limits(self, vmin, vmax):
        return self.inner.view_limits(vmin, vmax)


def log_axis(axis):
    """A log axis (after set_yscale("log")) with the same ticks, for less."""
    axis.set_major_locator(InView(axis.get_major_locator()))
    axis.set_minor_locator(InView(axis.get_minor_locator()))


def log_colorbar(bar):
    """The long axis of a colour bar of a log norm with the same ticks, for less."""
    bar.locator = InView(bar.locator)


def warm():
    """Makes the math-text parser of the decades' labels (it is made once, for all figures)."""
    from matplotlib.font_manager import FontProperties
    from matplotlib.mathtext import MathTextParser
    MathTextParser("agg").parse(r"$\mathdefault{10^{0}}$", 72, FontProperties(size=6))
