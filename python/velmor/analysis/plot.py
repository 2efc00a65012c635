"""Stacked panels and spectrograms of a result file or its exported dataset.

    python3 -m velmor.plot RESULT_OR_NC [-o OUT.png|.svg|.pdf] [--start ISO --end ISO]
                           [--spectrogram [VAR]] [--waves [VAR]] [--dop-threshold P] [--nfft N]
                           [--size WxH] [--dpi D]

One panel per variable (x, y, z in blue, green, red, a shared time axis,
window starts as dotted lines, flagged windows shaded with their anomaly
code; a continuous dataset has no window edges to mark, its fill values are
shaded grey); with --spectrogram, one more panel per component of VAR (default: the
most processed variable) with its dynamic power spectrum on a log frequency
axis and a log colour scale. With --waves, the wave analysis of VAR in its
place (waves_plot: power, degree of polarisation, ellipticity, wave-normal
angle and planarity, masked below the degree-of-polarisation threshold); a
dataset written by velmor.waves is drawn as it is.
"""

import argparse
import os
import sys

import matplotlib
matplotlib.use("Agg")   # headless: files only, never a window
import matplotlib.dates  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.colors import LogNorm  # noqa: E402
import numpy as np  # noqa: E402

from . import spectra  # noqa: E402
from .samples import BLOCK, Samples  # noqa: E402

COLOURS = {"x": "tab:blue", "y": "tab:green", "z": "tab:red"}
MAX_POINTS = 20000          # per curve drawn at most; longer curves are drawn as their min/max envelope
POINTS_PER_PIXEL = 4        # two min/max pairs per pixel column of the panel: the envelope leaves no gaps
MAX_BOUNDARIES = 200        # window starts marked only when so few are in view
MAX_COLUMNS = 2000          # spectrogram columns drawn; more segments are averaged in runs
DECADE_BINS = 1000          # bins per decade of the densities' histogram (the colour scale's bounds)


def variables(ds):
    """The three-component data variables, in the dataset's (step) order."""
    return [name for name, v in ds.data_vars.items() if v.dims == ("time", "component")]


def select(ds, start=None, end=None):
    """The samples between start and end (ISO texts or datetime64) and their windows.

    The window table keeps the windows with a sample in the range (or, without
    samples, a start in it), its first-sample indices and counts made to
    point into the selected samples. `ds` is an xarray dataset or the
    Samples of a file (read block by block).
    """
    if start is None and end is None:
        return ds
    if isinstance(ds, Samples):
        return _select_samples(ds, start, end)
    t = ds.time.values
    inside = np.ones(t.size, bool)
    if start is not None:
        inside &= t >= np.datetime64(start, "ns")
    if end is not None:
        inside &= t <= np.datetime64(end, "ns")
    out = ds.isel(time=np.flatnonzero(inside))
    if "window_first_sample" not in ds:
        return out
    before = np.concatenate([[0], np.cumsum(inside)])
    return _select_windows(ds, out, lambda i: before[i], start, end)


def _select_windows(ds, out, before, start, end):
    """The window table of `out` (the selected samples): `before(i)` is the number of samples
    selected before sample i of `ds`."""
    first = ds.window_first_sample.values
    last = first + ds.window_sample_count.values
    count = before(last) - before(first)
    ws = ds.window_start.values
    empty_inside = (ds.window_sample_count.values == 0) & \
        ((ws >= np.datetime64(start, "ns")) if start is not None else True) & \
        ((ws <= np.datetime64(end, "ns")) if end is not None else True)
    keep = np.flatnonzero((count > 0) | empty_inside)
    out = out.isel(window=keep)
    out["window_first_sample"].values = before(first)[keep].astype(np.int64)
    out["window_sample_count"].values = count[keep].astype(np.int32)
    if "sample_window" in out:
        # Entries of a continuous dataset's window table, renumbered as kept.
        renumber = np.full(ds.sizes["window"], -1, np.int32)
        renumber[keep] = np.arange(keep.size, dtype=np.int32)
        out["sample_window"].values = renumber[out["sample_window"].values]
    return out


def _select_samples(samples, start, end):
    """select() of a file's samples: a range of them when the selected samples are
    consecutive (a file in time order), else the selection of the dataset read whole."""
    lo_t = np.datetime64(start, "ns").astype(np.int64) if start is not None else None
    hi_t = np.datetime64(end, "ns").astype(np.int64) if end is not None else None
    i0, i1, total = None, 0, 0
    for a, b in samples.blocks():
        t = samples.time_of(a, b)
        inside = np.ones(t.size, bool)
        if lo_t is not None:
            inside &= t >= lo_t
        if hi_t is not None:
            inside &= t <= hi_t
        idx = np.flatnonzero(inside)
        if idx.size:
            i0 = a + int(idx[0]) if i0 is None else i0
            i1 = a + int(idx[-1]) + 1
            total += idx.size
    i0 = 0 if i0 is None else i0
    ds = samples.ds
    if total != i1 - i0:
        return Samples.of(select(samples.whole(), start, end))
    out = ds.drop_vars("sample_window") if "sample_window" in ds else ds
    if "window_first_sample" in ds:
        out = _select_windows(ds, out, lambda i: np.clip(i, i0, i1) - i0, start, end)
    return samples.sub(i0, i1, out)


def _pieces(n, holes, budget):
    """How a curve of n samples broken at `holes` is drawn: (start, stop, k) pieces
    of buckets of k samples whose minimum and maximum are drawn (k = 1: every
    sample), each part between holes with its share of the budget."""
    bounds = np.concatenate([[0], holes, [n]]).astype(np.int64)
    pieces = []
    for a, b in zip(bounds[:-1].tolist(), bounds[1:].tolist()):
        m = b - a
        share = max(2, budget * m // n)
        if m <= share:
            pieces.append((a, b, 1))
            continue
        k = -(-2 * m // share)                        # samples per bucket
        body = a + (m // k) * k
        pieces.append((a, body, k))
        if body < b:
            pieces.append((body, b, 1))
    return pieces


def _curves(read, n, holes, budget, ncomp, block=BLOCK):
    """The points drawn of each of ncomp curves: the min/max envelope of long parts,
    a NaN between parts (at holes), so lines break where data is missing.

    read(a, b) gives samples a..b: int64 ns times (m,) and values (m, ncomp);
    they are read `block` samples at a time. Returns a (times datetime64, values
    float64) pair per component.
    """
    ts = [[] for _ in range(ncomp)]
    ys = [[] for _ in range(ncomp)]
    starts = set(np.asarray(holes).tolist())
    c0 = c1 = 0
    tc = yc = None
    last = None                                   # time of the sample before the next piece
    for s, e, k in _pieces(n, holes, budget):
        pos = s
        if s in starts and last is not None:
            if not (c0 <= pos < c1):
                c0, c1 = pos, min(n, pos + max(block, k))
                tc, yc = read(c0, c1)
            mid = np.array([last + (tc[pos - c0] - last) // 2], np.int64)
            for c in range(ncomp):
                ts[c].append(mid)
                ys[c].append(np.array([np.nan]))
        while pos < e:
            if not (c0 <= pos and pos + k <= c1):
                c0, c1 = pos, min(n, pos + max(block, k))
                tc, yc = read(c0, c1)
            nb = min((e - pos) // k, (c1 - pos) // k)
            i = pos - c0
            if k == 1:
                for c in range(ncomp):
                    ts[c].append(tc[i:i + nb])
                    ys[c].append(yc[i:i + nb, c])
            else:
                body = yc[i:i + nb * k].reshape(nb, k, ncomp)
                if np.isnan(body).any():
                    lo = np.argmin(np.where(np.isnan(body), np.inf, body), axis=1)
                    hi = np.argmax(np.where(np.isnan(body), -np.inf, body), axis=1)
                else:
                    lo, hi = body.argmin(axis=1), body.argmax(axis=1)
                base = (i + np.arange(nb) * k)[:, None]
                # Minimum then maximum in one bucket, maximum then minimum in the
                # next: the line steps to its neighbour instead of across the
                # whole band, which halves what there is to draw.
                odd = ((((pos - s) // k + np.arange(nb)) % 2) == 1)[:, None]
                first = np.where(odd, base + hi, base + lo)
                idx = np.stack([first, np.where(odd, base + lo, base + hi)], axis=1)    # (bucket, 2, comp)
                for c in range(ncomp):
                    at = idx[:, :, c].ravel()
                    ts[c].append(tc[at])
                    ys[c].append(yc[at, c])
            pos += nb * k
            last = tc[pos - 1 - c0]
    return [(np.concatenate(t).view("datetime64[ns]") if t else np.empty(0, "datetime64[ns]"),
             np.concatenate(y).astype(np.float64) if y else np.empty(0))
            for t, y in zip(ts, ys)]


def _holes(ticks):
    steps = np.diff(ticks)
    return np.flatnonzero(steps > 1.5 * np.median(steps)) + 1 if steps.size else np.empty(0, np.int64)


def _curve(t, y, budget=None):
    """The points drawn of one curve of samples in memory (times t, values y)."""
    ticks = np.asarray(t, "datetime64[ns]").view(np.int64)
    values = np.asarray(y)[:, None]
    (tt, yy), = _curves(lambda a, b: (ticks[a:b], values[a:b]), ticks.size, _holes(ticks),
                        MAX_POINTS if budget is None else budget, 1)
    return tt, yy


def _marks(samples):
    """The spans to shade: (start, end, anomaly code or None for fill values), as datetime64.

    A span runs from the first sample of a window-table entry to the end of
    its last one: the fill stretches of a continuous dataset, the windows
    with an anomaly code.
    """
    ds = samples.ds
    if "window_sample_count" not in ds or samples.n == 0:
        return []
    count = np.asarray(ds.window_sample_count.values, np.int64)
    first = np.asarray(ds.window_first_sample.values, np.int64)
    fill = np.asarray(ds.window_run.values) == -1 if "window_run" in ds else np.zeros(count.size, bool)
    anomaly = np.asarray(ds.window_anomaly.values) if "window_anomaly" in ds else np.zeros(count.size, int)
    entries = np.flatnonzero((fill | (anomaly != 0)) & (count > 0))
    if not entries.size:
        return []
    dt, _, _ = samples.layout()
    ends = first[entries] + count[entries] - 1
    at = np.unique(np.concatenate([first[entries], ends]))
    times = samples.times_at(at)
    a = times[np.searchsorted(at, first[entries])].view("datetime64[ns]")
    b = (times[np.searchsorted(at, ends)] + dt).view("datetime64[ns]")
    # Fill stretches first, as they were drawn under the anomalies.
    spans = [(a[m], b[m], None) for m, k in enumerate(entries) if fill[k]]
    return spans + [(a[m], b[m], int(anomaly[k])) for m, k in enumerate(entries) if not fill[k]]


def _mark_windows(ax, ds, marks):
    if "window_start" not in ds or ds.window_start.size == 0:
        return
    continuous = "window_run" in ds
    for a, b, code in marks:
        if code is None:
            ax.axvspan(a, b, color="0.85", zorder=0)
    starts = ds.window_start.values
    if starts.size <= MAX_BOUNDARIES and not continuous:
        for s in starts:
            ax.axvline(s, color="0.6", linestyle=":", linewidth=0.8, zorder=0)
    for a, b, code in marks:
        if code is None:
            continue
        ax.axvspan(a, b, color="orange", alpha=0.25, zorder=0)
        ax.text(a + (b - a) / 2, 0.97, f"anomaly {code}", transform=ax.get_xaxis_transform(),
                ha="center", va="top", fontsize=7, color="darkorange", zorder=5,
                bbox={"facecolor": "white", "edgecolor": "none", "alpha": 0.8, "pad": 1})


def _label(da, name):
    label = da.attrs.get("FIELDNAM", name)
    units = da.attrs.get("units")
    return f"{label}\n[{units}]" if units else label


def _all_curves(samples, names, budget):
    """The points drawn of every variable's curves, all read in one pass: {name: [(t, y) per component]}."""
    _, holes, _ = samples.layout()
    ncomp = samples.ds.sizes["component"]

    def read(a, b):
        values = np.concatenate([samples.values(name, a, b) for name in names], axis=1)
        return samples.time_of(a, b), values

    curves = _curves(read, samples.n, holes, budget, ncomp * len(names), samples.block) if names else []
    return {name: curves[k * ncomp:(k + 1) * ncomp] for k, name in enumerate(names)}


def _draw_variable(ax, ds, name, curves, marks):
    da = ds[name]
    for (tt, yy), comp in zip(curves, ds.component.values):
        ax.plot(tt, yy, color=COLOURS.get(str(comp), None), linewidth=0.6, label=str(comp))
    ax.set_ylabel(_label(da, name), fontsize=8)
    # Component labels at the right edge, in their colours, as the field's plots do.
    for i, comp in enumerate(ds.component.values):
        ax.text(1.005, 0.8 - 0.3 * i, str(comp), color=COLOURS.get(str(comp), "k"),
                transform=ax.transAxes, fontsize=9, va="center")
    _mark_windows(ax, ds, marks)


def _column_groups(starts, ends, max_columns=None):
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


class _ColumnMeans:
    """Sums and counts of the segments' powers per column; NaN where a column has none."""

    def __init__(self, column, ncol, shape):
        self.column = column
        self.sums = np.zeros((ncol,) + shape)
        self.counts = np.zeros(ncol)

    def add(self, k0, k1, p):
        col = self.column[k0:k1]
        at = np.flatnonzero(np.append(True, col[1:] != col[:-1]))       # columns are in order
        self.sums[col[at]] += np.add.reduceat(p, at, axis=0)
        self.counts[col[at]] += np.diff(np.append(at, col.size))

    def means(self):
        with np.errstate(invalid="ignore", divide="ignore"):
            return self.sums / self.counts.reshape((-1,) + (1,) * (self.sums.ndim - 1))


def _columns(starts, ends, p):
    """Time edges and columns of a spectrogram of the powers p (segment, frequency)."""
    edges, column, ncol = _column_groups(starts, ends)
    means = _ColumnMeans(column, ncol, p.shape[1:])
    if starts.size:
        means.add(0, starts.size, p)
    return edges, means.means()


class _Histogram:
    """Counts of the positive densities in bins of 1/DECADE_BINS decade: their percentiles in bounded memory."""

    LOW, HIGH = -60, 60                                     # decades covered

    def __init__(self):
        self.counts = np.zeros((self.HIGH - self.LOW) * DECADE_BINS + 1, np.int64)

    def add(self, p):
        v = p[np.isfinite(p) & (p > 0)]
        k = np.clip(np.rint((np.log10(v) - self.LOW) * DECADE_BINS), 0, self.counts.size - 1).astype(np.int64)
        self.counts += np.bincount(k, minlength=self.counts.size)

    def total(self):
        return int(self.counts.sum())

    def percentile(self, q):
        rank = q / 100 * (self.total() - 1)
        k = int(np.searchsorted(np.cumsum(self.counts), rank, "right"))
        return 10.0 ** (self.LOW + k / DECADE_BINS)


def _spectrogram(samples, var, nfft, max_columns=None):
    """What the spectrogram panels draw: time edges, frequencies, the column means
    (column, frequency, component), the colour norm and the units; at most
    max_columns columns (default MAX_COLUMNS)."""
    nfft, fs = spectra.check(samples, var, nfft)
    index = spectra.segments(samples, nfft)
    if not index.size:
        raise ValueError(f"{var}: no window holds {nfft} evenly spaced samples")
    start, _, end = spectra.segment_times(samples, index, nfft)
    edges, column, ncol = _column_groups(start, end, max_columns)
    means = _ColumnMeans(column, ncol, (nfft // 2, samples.ds.sizes["component"]))
    hist = _Histogram()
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
    return (edges, np.arange(1, nfft // 2 + 1) * fs / nfft, means.means(), LogNorm(bottom, top, clip=True),
            f"{units}^2/Hz" if units else "1/Hz")


def _raster(edges, rows, width):
    """The columns (between the time edges) as `width` equal steps of time from the
    first edge to the last: each step shows the column at its middle, a hole none."""
    ticks = edges.astype("datetime64[ns]").view(np.int64)
    middle = ticks[0] + (np.arange(width) + 0.5) * ((ticks[-1] - ticks[0]) / width)
    column = np.clip(np.searchsorted(ticks, middle, "right") - 1, 0, rows.shape[0] - 1)
    return rows[column]


def _draw_spectrogram(ax, edges, f, rows, norm, units, comp, width):
    df = f[1] - f[0] if f.size > 1 else f[0]
    # An image of the columns a pixel wide each, on the log axis as the
    # cells' mesh would be drawn, for a fraction of the mesh's time (and a
    # vector file holds one image, not a rectangle a cell).
    image = _raster(edges, rows, max(width, 1))
    t0, t1 = matplotlib.dates.date2num(edges[0]), matplotlib.dates.date2num(edges[-1])
    mesh = ax.imshow(image.T, origin="lower", extent=(t0, t1, f[0] - df / 2, f[-1] + df / 2), aspect="auto",
                     interpolation="nearest", norm=norm, cmap="turbo")
    ax.xaxis_date()
    ax.set_yscale("log")
    ax.set_ylim(f[0], f[-1])
    ax.set_ylabel(f"{comp}\nf [Hz]", fontsize=8)
    # The colour bar lives inside the panel's box (a child axes), so the
    # figure keeps one axes per panel.
    cax = ax.inset_axes([1.01, 0.0, 0.012, 1.0])
    bar = ax.figure.colorbar(mesh, cax=cax)
    bar.set_label(units, fontsize=7)
    bar.ax.tick_params(labelsize=6)
    bar.minorticks_off()            # a tick a decade: eight minor ones each cost more than the panel


def figure(ds, spectrogram=None, nfft=256, size=(1200, 900), dpi=100, title=None):
    """The figure of a dataset; spectrogram names a variable (or True for the last).

    `ds` is an xarray dataset or the Samples of a file (velmor.analysis.samples):
    the samples are read a block at a time either way.
    """
    samples = ds if isinstance(ds, Samples) else Samples.of(ds)
    ds = samples.ds
    names = variables(ds)
    psd_var = None
    if spectrogram:
        psd_var = names[-1] if spectrogram is True else spectrogram
        if psd_var not in names:
            raise ValueError(f"no variable {psd_var!r} to draw a spectrogram of (have: {names})")
    left, right = 0.1, 0.9
    pixels = int(size[0] * (right - left))              # width of a panel
    psd = _spectrogram(samples, psd_var, nfft) if psd_var else None
    nspec = 3 if psd_var else 0
    rows = max(len(names) + nspec, 1)
    # Titles at the top of their panel: nothing is drawn above a panel, and
    # placing them by the tick labels of every panel and colour bar costs more
    # than drawing the panel.
    with matplotlib.rc_context({"axes.titley": 1.0}):
        fig, axes = plt.subplots(rows, 1, sharex=True, figsize=(size[0] / dpi, size[1] / dpi), dpi=dpi,
                                 squeeze=False)
        axes = axes[:, 0]
        fig.subplots_adjust(left=left, right=right, top=0.95, bottom=0.07, hspace=0.08)
        fig.suptitle(title or ds.attrs.get("title", ""), fontsize=10)
        curves = _all_curves(samples, names, min(MAX_POINTS, POINTS_PER_PIXEL * pixels))
        marks = _marks(samples)
        for ax, name in zip(axes, names):
            _draw_variable(ax, ds, name, curves[name], marks)
        if psd_var:
            edges, f, means, norm, units = psd
            for k, (ax, comp) in enumerate(zip(axes[len(names):], ds.component.values)):
                _draw_spectrogram(ax, edges, f, means[:, :, k], norm, units, comp, pixels)
            axes[len(names)].set_title(f"{ds[psd_var].attrs.get('FIELDNAM', psd_var)}: power spectral density, "
                                       f"nfft {nfft}, Hann", fontsize=8, loc="left")
        if not names:
            axes[0].text(0.5, 0.5, "no panel in the file", ha="center", va="center",
                         transform=axes[0].transAxes)
        axes[-1].set_xlabel("time (UTC)")
    return fig


def _size(text):
    try:
        w, h = (int(v) for v in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"size as WIDTHxHEIGHT in pixels, not {text!r}")
    if w < 100 or h < 100:
        raise argparse.ArgumentTypeError("width and height of at least 100 pixels")
    return w, h


def _read_resu(path):
    from ..dataset import reading     # on first use: a plot of an exported file needs no xarray
    return reading.read_resu(path)


def _save(fig, output, **options):
    """Writes the figure to a temporary ".NAME.XXXXXX" beside `output` and
    renames it when complete: a plot killed or failing half-way leaves no
    partial image under the output's name (the runner sweeps such temporaries)."""
    import tempfile
    directory, name = os.path.split(os.path.abspath(output))
    fd, tmp = tempfile.mkstemp(prefix=f".{name}.", dir=directory)
    try:
        with os.fdopen(fd, "wb") as f:
            fig.savefig(f, format=os.path.splitext(name)[1][1:].lower(), **options)
        os.chmod(tmp, 0o666 & ~_umask())
        os.replace(tmp, output)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m velmor.plot", description=__doc__.split("\n\n")[0])
    parser.add_argument("input", help="result file (velmor.resu) or its exported .nc")
    parser.add_argument("-o", "--output", help="image to write, .png, .svg or .pdf (default: INPUT.png)")
    parser.add_argument("--start", help="first time drawn, ISO (2001-09-24T10:00:10)")
    parser.add_argument("--end", help="last time drawn, ISO")
    parser.add_argument("--spectrogram", nargs="?", const=True, default=None, metavar="VAR",
                        help="add the dynamic spectrum of each component of VAR (default: the last variable)")
    parser.add_argument("--waves", nargs="?", const=True, default=None, metavar="VAR",
                        help="draw the wave analysis of VAR (default: the last variable) instead")
    parser.add_argument("--dop-threshold", type=float, default=0.7, metavar="P",
                        help="with --waves: blank below this degree of polarisation (default 0.7)")
    parser.add_argument("--nfft", type=int, default=256, help="points per FFT segment (default 256)")
    parser.add_argument("--size", type=_size, default=(1200, 900), help="WIDTHxHEIGHT in pixels (default 1200x900)")
    parser.add_argument("--dpi", type=int, default=100, help="dots per inch (default 100)")
    args = parser.parse_args(argv)
    output = args.output or f"{args.input}.png"
    if os.path.splitext(output)[1].lower() not in (".png", ".svg", ".pdf"):
        parser.error(f"the output must end in .png, .svg or .pdf: {output}")
    try:
        if args.waves:
            from ..dataset import reading
            from . import waves_plot
            ds = select(reading.open(args.input), args.start, args.end)
            fig = waves_plot.figure_of(ds, args.waves, args.nfft, args.dop_threshold, args.size, args.dpi)
            _save(fig, output, dpi=args.dpi)
        else:
            # An exported file is read a block at a time, never whole.
            with Samples.open(args.input, _read_resu) as samples:
                fig = figure(select(samples, args.start, args.end), args.spectrogram, args.nfft, args.size,
                             args.dpi)
                # zlib's fastest level: a third of the time of the default, and no larger on noisy panels.
                png = {"pil_kwargs": {"compress_level": 1}} if output.lower().endswith(".png") else {}
                _save(fig, output, dpi=args.dpi, **png)
    except (OSError, ValueError) as e:
        print(f"velmor.plot: {e}", file=sys.stderr)
        return 1
    plt.close(fig)
    print(output)
    return 0

