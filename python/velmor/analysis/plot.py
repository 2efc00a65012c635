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
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.colors import LogNorm  # noqa: E402
import numpy as np  # noqa: E402

from ..dataset import reading
from . import spectra  # noqa: E402

COLOURS = {"x": "tab:blue", "y": "tab:green", "z": "tab:red"}
MAX_POINTS = 20000          # per curve drawn; longer curves are drawn as their min/max envelope
MAX_BOUNDARIES = 200        # window starts marked only when so few are in view
MAX_COLUMNS = 2000          # spectrogram columns drawn; more segments are averaged in runs


def variables(ds):
    """The three-component data variables, in the dataset's (step) order."""
    return [name for name, v in ds.data_vars.items() if v.dims == ("time", "component")]


def select(ds, start=None, end=None):
    """The samples between start and end (ISO texts or datetime64) and their windows.

    The window table keeps the windows with a sample in the range (or, without
    samples, a start in it), its first-sample indices and counts made to
    point into the selected samples.
    """
    if start is None and end is None:
        return ds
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
    first = ds.window_first_sample.values
    last = first + ds.window_sample_count.values
    count = before[last] - before[first]
    ws = ds.window_start.values
    empty_inside = (ds.window_sample_count.values == 0) & \
        ((ws >= np.datetime64(start, "ns")) if start is not None else True) & \
        ((ws <= np.datetime64(end, "ns")) if end is not None else True)
    keep = np.flatnonzero((count > 0) | empty_inside)
    out = out.isel(window=keep)
    out["window_first_sample"].values = before[first][keep].astype(np.int64)
    out["window_sample_count"].values = count[keep].astype(np.int32)
    if "sample_window" in out:
        # Entries of a continuous dataset's window table, renumbered as kept.
        renumber = np.full(ds.sizes["window"], -1, np.int32)
        renumber[keep] = np.arange(keep.size, dtype=np.int32)
        out["sample_window"].values = renumber[out["sample_window"].values]
    return out


def _envelope(y, budget):
    """Indices of at most about `budget` points that keep each bucket's minimum and maximum."""
    n = y.size
    if n <= budget:
        return np.arange(n)
    k = -(-2 * n // budget)                       # samples per bucket
    buckets = n // k
    body = y[:buckets * k].reshape(buckets, k)
    lo = np.argmin(np.where(np.isnan(body), np.inf, body), axis=1)
    hi = np.argmax(np.where(np.isnan(body), -np.inf, body), axis=1)
    base = np.arange(buckets) * k
    idx = np.sort(np.stack([base + lo, base + hi], axis=1), axis=1).ravel()
    return np.concatenate([idx, np.arange(buckets * k, n)])


def _curve(t, y):
    """The points of a curve drawn: min/max envelope of long runs, NaN over holes
    (samples further apart than 1.5 steps), so lines break where data is missing."""
    if t.size < 3:
        return t, y
    ticks = t.astype(np.int64)
    steps = np.diff(ticks)
    cut = np.flatnonzero(steps > 1.5 * np.median(steps)) + 1
    bounds = np.concatenate([[0], cut, [t.size]])
    ts, ys = [], []
    for a, b in zip(bounds[:-1], bounds[1:]):
        idx = a + _envelope(y[a:b], max(2, MAX_POINTS * (b - a) // t.size))
        if ts:
            ts.append(t[a - 1:a] + (t[a] - t[a - 1]) / 2)
            ys.append([np.nan])
        ts.append(t[idx])
        ys.append(y[idx])
    return np.concatenate(ts), np.concatenate(ys).astype(np.float64)


def _mark_fill(ax, ds):
    """A continuous dataset: its stretches of fill values shaded, no window edges."""
    t = ds.time.values
    step = np.timedelta64(int(np.median(np.diff(t.astype(np.int64)))) if t.size > 1 else 0, "ns")
    for k in np.flatnonzero(ds.window_run.values == -1):
        n = int(ds.window_sample_count.values[k])
        if n == 0:
            continue
        i0 = int(ds.window_first_sample.values[k])
        ax.axvspan(t[i0], t[i0 + n - 1] + step, color="0.85", zorder=0)


def _mark_windows(ax, ds):
    if "window_start" not in ds or ds.window_start.size == 0:
        return
    continuous = "window_run" in ds
    if continuous:
        _mark_fill(ax, ds)
    starts = ds.window_start.values
    if starts.size <= MAX_BOUNDARIES and not continuous:
        for s in starts:
            ax.axvline(s, color="0.6", linestyle=":", linewidth=0.8, zorder=0)
    if "window_sample_count" not in ds or ds.time.size == 0:
        return
    anomaly = ds.window_anomaly.values
    t = ds.time.values
    step = np.timedelta64(int(np.median(np.diff(t.astype(np.int64)))) if t.size > 1 else 0, "ns")
    for k in np.flatnonzero(anomaly != 0):
        # From the window's first sample to the end of its last one.
        n = int(ds.window_sample_count.values[k])
        if n == 0:
            continue
        i0 = int(ds.window_first_sample.values[k])
        a, b = t[i0], t[i0 + n - 1] + step
        ax.axvspan(a, b, color="orange", alpha=0.25, zorder=0)
        ax.text(a + (b - a) / 2, 0.97, f"anomaly {anomaly[k]}", transform=ax.get_xaxis_transform(),
                ha="center", va="top", fontsize=7, color="darkorange", zorder=5,
                bbox={"facecolor": "white", "edgecolor": "none", "alpha": 0.8, "pad": 1})


def _label(da, name):
    label = da.attrs.get("FIELDNAM", name)
    units = da.attrs.get("units")
    return f"{label}\n[{units}]" if units else label


def _draw_variable(ax, ds, name):
    da = ds[name].transpose("time", "component")
    t = ds.time.values
    for i, comp in enumerate(ds.component.values):
        tt, yy = _curve(t, da.values[:, i])
        ax.plot(tt, yy, color=COLOURS.get(str(comp), None), linewidth=0.6, label=str(comp))
    ax.set_ylabel(_label(da, name), fontsize=8)
    # Component labels at the right edge, in their colours, as the field's plots do.
    for i, comp in enumerate(ds.component.values):
        ax.text(1.005, 0.8 - 0.3 * i, str(comp), color=COLOURS.get(str(comp), "k"),
                transform=ax.transAxes, fontsize=9, va="center")
    _mark_windows(ax, ds)


def _columns(starts, ends, p):
    """Time edges and columns of a spectrogram: a column per segment, an
    empty cell over every hole between segments, and above MAX_COLUMNS
    segments the mean of runs of adjacent ones (a day is tens of thousands
    of segments for a thousand pixels)."""
    step = (ends[0] - starts[0]) / 2 if starts.size else 0   # far below a segment
    holes = np.flatnonzero(np.abs(starts[1:] - ends[:-1]) > step) + 1
    per_column = max(1, -(-starts.size // MAX_COLUMNS))
    edges, rows = [], []
    for a, b in zip(np.append(0, holes), np.append(holes, starts.size)):
        if edges:
            rows.append(np.full(p.shape[1], np.nan))      # the hole
        edges.append(starts[a])
        for c in range(a, b, per_column):
            d = min(c + per_column, b)
            rows.append(p[c:d].mean(axis=0))
            edges.append(ends[d - 1])
    return np.array(edges), np.array(rows)


def _draw_spectrogram(ax, psd, comp, norm):
    p = psd.sel(component=comp).values          # (segment, frequency)
    f = psd.frequency.values
    df = f[1] - f[0] if f.size > 1 else f[0]
    f_edges = np.append(f - df / 2, f[-1] + df / 2)
    edges, rows = _columns(psd.segment_start.values, psd.segment_end.values, p)
    mesh = ax.pcolormesh(edges, f_edges, rows.T, norm=norm, cmap="turbo",
                         shading="flat")
    ax.set_yscale("log")
    ax.set_ylim(f[0], f[-1])
    ax.set_ylabel(f"{comp}\nf [Hz]", fontsize=8)
    # The colour bar lives inside the panel's box (a child axes), so the
    # figure keeps one axes per panel.
    cax = ax.inset_axes([1.01, 0.0, 0.012, 1.0])
    bar = ax.figure.colorbar(mesh, cax=cax)
    bar.set_label(psd.attrs["units"], fontsize=7)
    bar.ax.tick_params(labelsize=6)


def figure(ds, spectrogram=None, nfft=256, size=(1200, 900), dpi=100, title=None):
    """The figure of a dataset; spectrogram names a variable (or True for the last)."""
    names = variables(ds)
    psd_var = None
    if spectrogram:
        psd_var = names[-1] if spectrogram is True else spectrogram
        if psd_var not in names:
            raise ValueError(f"no variable {psd_var!r} to draw a spectrogram of (have: {names})")
    nspec = 3 if psd_var else 0
    rows = max(len(names) + nspec, 1)
    fig, axes = plt.subplots(rows, 1, sharex=True, figsize=(size[0] / dpi, size[1] / dpi), dpi=dpi,
                             squeeze=False)
    axes = axes[:, 0]
    fig.subplots_adjust(left=0.1, right=0.9, top=0.95, bottom=0.07, hspace=0.08)
    fig.suptitle(title or ds.attrs.get("title", ""), fontsize=10)
    for ax, name in zip(axes, names):
        _draw_variable(ax, ds, name)
    if psd_var:
        psd = spectra.spectrum(ds, psd_var, nfft)
        finite = psd.values[np.isfinite(psd.values) & (psd.values > 0)]
        # Colours over eight decades below the strongest densities: a dead
        # (saturated or null) stretch would otherwise flatten the rest.
        top = np.percentile(finite, 99.9) if finite.size else 1.0
        bottom = max(np.percentile(finite, 1), top * 1e-8) if finite.size else top * 1e-6
        norm = LogNorm(bottom, top, clip=True)
        for ax, comp in zip(axes[len(names):], psd.component.values):
            _draw_spectrogram(ax, psd, comp, norm)
        axes[len(names)].set_title(f"{ds[psd_var].attrs.get('FIELDNAM', psd_var)}: power spectral density, "
                                   f"nfft {nfft}, Hann", fontsize=8, loc="left")
    if not names:
        axes[0].text(0.5, 0.5, "no panel in the file", ha="center", va="center", transform=axes[0].transAxes)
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
        ds = select(reading.open(args.input), args.start, args.end)
        if args.waves:
            from . import waves_plot
            fig = waves_plot.figure_of(ds, args.waves, args.nfft, args.dop_threshold, args.size, args.dpi)
        else:
            fig = figure(ds, args.spectrogram, args.nfft, args.size, args.dpi)
        fig.savefig(output, dpi=args.dpi)
    except (OSError, ValueError) as e:
        print(f"velmor.plot: {e}", file=sys.stderr)
        return 1
    plt.close(fig)
    print(output)
    return 0

