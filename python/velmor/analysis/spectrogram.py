"""The columns of a spectrogram panel, made block by block without matplotlib.

The segments' densities (spectra.power_blocks) are averaged into at most
MAX_COLUMNS columns between time edges, with an empty column over every hole,
and counted in a histogram of 1/DECADE_BINS decade bins for the colour
scale's bounds: the memory is that of the columns, whatever the length of the
series.
"""

import numpy as np

from . import spectra

MAX_COLUMNS = 2000          # spectrogram columns drawn; more segments are averaged in runs
DECADE_BINS = 1000          # bins per decade of the densities' histogram (the colour scale's bounds)


class Spectrogram:
    """What a spectrogram panel draws: time `edges` of the columns, frequencies `f`,
    the column means `means` (column, frequency, component), the colour scale's
    `bounds` (bottom, top) and the densities' `units`."""

    def __init__(self, edges, f, means, bounds, units):
        self.edges, self.f, self.means, self.bounds, self.units = edges, f, means, bounds, units


def column_groups(starts, ends, max_columns=None):
    """Time edges of a spectrogram's columns and the column of every segment: a
    column per segment, an empty one over every hole between segments (no
    segment has it), and above MAX_COLUMNS segments runs of adjacent ones
    (a day is tens of thousands of segments for a thousand pixels).
    Returns (edges, column of each segment, number of columns)."""
    step = (ends[0] - starts[0]) / 2 if starts.size else 0   # far below a segment
    holes = np.flatnonzero(np.abs(starts[1:] - ends[:-1]) > step) + 1
    per_column = max(1, -(-starts.size // (max_columns or MAX_COLUMNS)))
    edges, column = [], np.empty(starts.size, np.int64)
    ncol = 0
    for a, b in zip(np.append(0, holes), np.append(holes, starts.size)):
        if edges:
            ncol += 1                                       # the hole
        edges.append(starts[a])
        for c in range(a, b, per_column):
            d = min(c + per_column, b)
            column[c:d] = ncol
            ncol += 1
            edges.append(ends[d - 1])
    return np.array(edges), column, ncol


class ColumnMeans:
    """Sums and counts of the segments' powers per column; NaN where a column has none."""

    def __init__(self, column, ncol, shape):
        self.column = column
        self.sums = np.zeros((ncol,) + shape)
        self.counts = np.zeros(ncol)

    def add(self, k0, k1, p):
        col = self.column[k0:k1]
        at = np.flatnonzero(np.append(True, col[1:] != col[:-1]))       # columns are in order
        cols = col[at]
        # Consecutive columns (no hole in the block): a slice, not an index of every column.
        where = slice(cols[0], cols[-1] + 1) if cols[-1] - cols[0] == cols.size - 1 else cols
        self.sums[where] += np.add.reduceat(p, at, axis=0)
        self.counts[where] += np.diff(np.append(at, col.size))

    def means(self):
        with np.errstate(invalid="ignore", divide="ignore"):
            return self.sums / self.counts.reshape((-1,) + (1,) * (self.sums.ndim - 1))


def columns(starts, ends, p):
    """Time edges and columns of a spectrogram of the powers p (segment, frequency)."""
    edges, column, ncol = column_groups(starts, ends)
    means = ColumnMeans(column, ncol, p.shape[1:])
    if starts.size:
        means.add(0, starts.size, p)
    return edges, means.means()


class Histogram:
    """Counts of the positive densities in bins of 1/DECADE_BINS decade: their percentiles in bounded memory."""

    LOW, HIGH = -60, 60                                     # decades covered

    def __init__(self):
        self.counts = np.zeros((self.HIGH - self.LOW) * DECADE_BINS + 1, np.int64)

    def add(self, p):
        v = np.log10(p[np.isfinite(p) & (p > 0)])
        # (log10(v) - LOW) * DECADE_BINS rounded and clipped, in place: the same values, no temporaries
        v -= self.LOW
        v *= DECADE_BINS
        np.rint(v, out=v)
        np.clip(v, 0, self.counts.size - 1, out=v)
        self.counts += np.bincount(v.astype(np.int64), minlength=self.counts.size)

    def total(self):
        return int(self.counts.sum())

    def percentile(self, q):
        rank = q / 100 * (self.total() - 1)
        k = int(np.searchsorted(np.cumsum(self.counts), rank, "right"))
        return 10.0 ** (self.LOW + k / DECADE_BINS)


def segments(samples, var, nfft):
    """(nfft, sampling frequency, first sample of each segment) of a spectrogram of `var`;
    ValueError when no segment fits."""
    nfft, fs = spectra.check(samples, var, nfft)
    index = spectra.segments(samples, nfft)
    if not index.size:
        raise ValueError(f"{var}: no window holds {nfft} evenly spaced samples")
    return nfft, fs, index


def spectrogram(samples, var, nfft, max_columns=None, planned=None, times_at=None):
    """The Spectrogram of the samples' variable `var` in segments of nfft samples,
    in at most max_columns columns (default MAX_COLUMNS). `planned` is what
    segments() gave, if asked already; times_at(indices) the times of the samples
    spectra.segment_ends(...) if they are at hand (else read)."""
    nfft, fs, index = planned or segments(samples, var, nfft)
    start, _, end = spectra.segment_times(samples, index, nfft, times_at)
    edges, column, ncol = column_groups(start, end, max_columns)
    means = ColumnMeans(column, ncol, (nfft // 2, samples.ds.sizes["component"]))
    hist = Histogram()
    for k0, k1, p in spectra.power_blocks(samples, var, nfft, index, fs):
        means.add(k0, k1, p)
        hist.add(p)
    # Colours over eight decades below the strongest densities: a dead
    # (saturated or null) stretch would otherwise flatten the rest.
    if hist.total():
        top = hist.percentile(99.9)
        bottom = max(hist.percentile(1), top * 1e-8)
    else:
        top, bottom = 1.0, 1e-6
    units = samples.ds[var].attrs.get("units", "")
    return Spectrogram(edges, np.arange(1, nfft // 2 + 1) * fs / nfft, means.means(), (bottom, top),
                       f"{units}^2/Hz" if units else "1/Hz")


def raster(edges, rows, width):
    """The columns (between the time edges) as `width` equal steps of time from the
    first edge to the last: each step shows the column at its middle, a hole none."""
    ticks = edges.astype("datetime64[ns]").view(np.int64)
    middle = ticks[0] + (np.arange(width) + 0.5) * ((ticks[-1] - ticks[0]) / width)
    column = np.clip(np.searchsorted(ticks, middle, "right") - 1, 0, rows.shape[0] - 1)
    return rows[column]
