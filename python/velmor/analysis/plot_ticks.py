"""The log axes' ticks of the spectrogram panels and their colour bars, drawn for less.

The same ticks and labels as matplotlib's own log axis, with two costs left out:
- its locator gives the ticks of a decade beyond each end of the view, which the
  axis makes into ticks (five artists each) and then leaves undrawn: InView keeps
  the ones the axis draws;
- its labels of the decades are math text ("10^{-2}" typeset), whose parser is a
  sixth of a plot's drawing: PlainDecades gives them as plain text with
  superscript digits ("10⁻²"), which read the same.
"""

import re

import numpy as np
from matplotlib import ticker

_DECADE = re.compile(r"^\$\\mathdefault\{(-?)10\^\{(-?\d+)\}\}\$$")
_SUPERSCRIPT = str.maketrans("-0123456789", "⁻⁰¹²³⁴⁵⁶⁷⁸⁹")
CLOSE = 1e-10               # how far outside its view, in view widths, a tick is still drawn (as the axis does)


def plain(label):
    """A decade's label in math text as plain text ("$\\mathdefault{10^{-2}}$" as "10⁻²", a
    negative one with the minus sign of the axes' labels); any other label as it is."""
    m = _DECADE.match(label)
    if m is None:
        return label
    return ("\N{MINUS SIGN}" if m.group(1) else "") + "10" + m.group(2).translate(_SUPERSCRIPT)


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


class PlainDecades(ticker.Formatter):
    """The labels of the formatter `inner`, decades in plain text (plain())."""

    def __init__(self, inner):
        self.inner = inner

    def set_axis(self, axis):
        super().set_axis(axis)
        self.inner.set_axis(axis)

    def set_locs(self, locs):
        super().set_locs(locs)
        self.inner.set_locs(locs)

    def __call__(self, x, pos=None):
        return plain(self.inner(x, pos))

    def get_offset(self):
        return self.inner.get_offset()

    def format_data(self, value):
        return self.inner.format_data(value)

    def format_data_short(self, value):
        return self.inner.format_data_short(value)


def log_axis(axis):
    """A log axis (after set_yscale("log")) with the same ticks and labels, for less."""
    axis.set_major_locator(InView(axis.get_major_locator()))
    axis.set_minor_locator(InView(axis.get_minor_locator()))
    axis.set_major_formatter(PlainDecades(axis.get_major_formatter()))
    axis.set_minor_formatter(PlainDecades(axis.get_minor_formatter()))


def log_colorbar(bar):
    """The long axis of a colour bar of a log norm with the same ticks and labels, for less."""
    bar.locator = InView(bar.locator)
    bar.formatter = PlainDecades(bar.formatter)
