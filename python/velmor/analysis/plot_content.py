"""What the figure of a dataset draws, computed without matplotlib.

The samples are read a block at a time (velmor.analysis.samples): curves as
min/max envelopes of about the pixels' count, the shaded spans of fill values
and flagged windows, and the spectrogram's columns (velmor.analysis.spectrogram).
Nothing here needs matplotlib, so the command computes it while matplotlib
is imported (velmor.analysis.plot_command).
"""

import numpy as np

from . import spectra, spectrogram as spectrograms
from ..command import instant
from .samples import BLOCK, Samples, between

MAX_POINTS = 20000          # per curve drawn at most; longer curves are drawn as their min/max envelope
POINTS_PER_PIXEL = 4        # two min/max pairs per pixel column of the panel: the envelope leaves no gaps
LEFT, RIGHT = 0.1, 0.9      # the panels' edges, in figure widths


def variables(ds):
    """The three-component data variables, in the dataset's (step) order."""
    return [name for name, v in ds.data_vars.items() if v.dims == ("time", "component")]


def most_processed(ds, names):
    """The variable of the highest processing step among names (SR2 before the GSE and GSM
    turned from it, which have no step of their own), else the last of them."""
    steps = [n for n in names if "processing_step" in ds[n].attrs]
    if steps:
        return max(steps, key=lambda n: int(ds[n].attrs["processing_step"]))
    return names[-1]


def _level(attrs):
    """The processing level of the run: the panel-selection flag set (0 when unknown)."""
    flags = np.asarray(attrs.get("resu_panels_asked", []))
    set_ = np.flatnonzero(flags == 1)
    return int(set_[0]) + 1 if set_.size == 1 else 0


def title(ds, names):
    """The figure's title: spacecraft, mission and experiment, the date of the first window (or
    of the start asked), the level, the frames of the variables drawn, and the file's own title."""
    a = ds.attrs

    def text(key):
        v = a.get(key)
        return "" if v is None else str(v).strip()
    craft = " ".join(t for t in (text("resu_spacecraft_id"), text("resu_spacecraft_number")) if t)
    mission = " ".join(t for t in (text("resu_project"), text("resu_experiment")) if t)
    date = ""
    if "window_start" in ds and ds.window_start.size:
        date = np.datetime_as_string(np.asarray(ds.window_start.values[:1], "datetime64[ns]"), unit="D")[0]
    elif text("resu_start_asked"):
        date = text("resu_start_asked")[:10]
    level = _level(a)
    frames = []
    for n in names:
        label = str(ds[n].attrs.get("FIELDNAM", n))
        label = label[2:] if label.startswith("B ") else label
        frames += [label] if label not in frames else []
    parts = [craft + (f" ({mission})" if mission else "") if craft else mission, date,
             f"level {level}" if level else "", ", ".join(frames)]
    head = ", ".join(p for p in parts if p)
    own = text("title")
    return f"{head}: {own}" if head and own else head or own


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
    inside = between(ds.time.values, start, end)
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
    empty_inside = (ds.window_sample_count.values == 0) & between(ws, start, end)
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
    lo_t = instant(start).astype(np.int64) if start is not None else None
    hi_t = instant(end).astype(np.int64) if end is not None else None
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


def curve(t, y, budget=None):
    """The points drawn of one curve of samples in memory (times t, values y)."""
    ticks = np.asarray(t, "datetime64[ns]").view(np.int64)
    values = np.asarray(y)[:, None]
    (tt, yy), = _curves(lambda a, b: (ticks[a:b], values[a:b]), ticks.size, _holes(ticks),
                        MAX_POINTS if budget is None else budget, 1)
    return tt, yy


def shaded_spans(samples):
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


class Picked:
    """The times of the samples at the sorted indices `at`, picked from blocks of times
    read for something else (see(a, times of samples a..)); times_at(at) gives them,
    reading what no block had."""

    def __init__(self, samples, at):
        self.samples, self.at = samples, np.asarray(at, np.int64)
        self.times = np.empty(self.at.size, np.int64)
        self.seen = np.zeros(self.at.size, bool)

    def see(self, a, t):
        lo, hi = np.searchsorted(self.at, [a, a + t.size])
        self.times[lo:hi] = t[self.at[lo:hi] - a]
        self.seen[lo:hi] = True

    def times_at(self, at):
        if not np.array_equal(at, self.at):
            return self.samples.times_at(at)
        missing = np.flatnonzero(~self.seen)
        if missing.size:
            self.times[missing] = self.samples.times_at(self.at[missing])
            self.seen[missing] = True
        return self.times


def all_curves(samples, names, budget, see=None):
    """The points drawn of every variable's curves, all read in one pass: {name: [(t, y) per component]}.
    see(a, times), if given, is shown the times of each block of samples a.. read."""
    _, holes, _ = samples.layout()
    ncomp = samples.ds.sizes["component"]

    def read(a, b):
        values = np.concatenate([samples.values(name, a, b) for name in names], axis=1)
        t = samples.time_of(a, b)
        if see is not None:
            see(a, t)
        return t, values

    curves = _curves(read, samples.n, holes, budget, ncomp * len(names), samples.block) if names else []
    return {name: curves[k * ncomp:(k + 1) * ncomp] for k, name in enumerate(names)}


def _label(attrs, name):
    label = attrs.get("FIELDNAM", name)
    units = attrs.get("units")
    return f"{label}\n[{units}]" if units else label


class Content:
    """Everything a figure draws, with no reference left to the file: the panels'
    variables `names` and their axis `labels`, the `components`, the `title`, the
    `curves` ({name: [(times, values) per component]}), the shaded `spans`, whether
    the dataset has a window table (`has_windows`, its `window_starts`) and is
    `continuous` (window edges not marked), the panels' width in `pixels`, and with
    a spectrogram its variable `psd_var`, its `psd_title`, `nfft` and `psd` (a
    spectrogram.Spectrogram)."""


def heading(ds, spectrogram=None, nfft=256, width=1200):
    """The parts of the Content of the figure of `ds` (a dataset or its FileView) `width`
    pixels wide that its metadata give, no sample read: the panels, their labels and
    titles; spectrogram names a variable (or True for the most processed)."""
    out = Content()
    out.names = variables(ds)
    out.psd_var = None
    if spectrogram:
        out.psd_var = most_processed(ds, out.names) if spectrogram is True else spectrogram
        if out.psd_var not in out.names:
            raise ValueError(f"no variable {out.psd_var!r} to draw a spectrogram of (have: {out.names})")
    out.pixels = int(width * (RIGHT - LEFT))               # width of a panel
    out.nfft = nfft
    out.psd_title = None
    if out.psd_var:
        out.psd_title = (f"{ds[out.psd_var].attrs.get('FIELDNAM', out.psd_var)}: power spectral density, "
                         f"nfft {nfft}, Hann")
    out.title = title(ds, out.names)
    out.labels = {name: _label(ds[name].attrs, name) for name in out.names}
    out.components = [str(c) for c in ds.component.values] if "component" in ds else []
    return out


def complete(samples, out):
    """The rest of the Content `out` (heading()'s) from the samples: curves, shaded spans, window
    starts and the spectrogram. Returns out."""
    ds = samples.ds
    out.psd = None
    budget = min(MAX_POINTS, POINTS_PER_PIXEL * out.pixels)
    if out.psd_var:
        # The segments' times are picked from the curves' pass over the time axis, not read again.
        planned = spectrograms.segments(samples, out.psd_var, out.nfft)
        picked = Picked(samples, spectra.segment_ends(planned[2], planned[0]))
        out.curves = all_curves(samples, out.names, budget, picked.see)
        out.psd = spectrograms.spectrogram(samples, out.psd_var, out.nfft, planned=planned,
                                           times_at=picked.times_at)
    else:
        out.curves = all_curves(samples, out.names, budget)
    out.spans = shaded_spans(samples)
    out.has_windows = "window_start" in ds and ds.window_start.size > 0
    out.window_starts = ds.window_start.values if out.has_windows else None
    out.continuous = "window_run" in ds
    return out


def content(samples, spectrogram=None, nfft=256, width=1200):
    """The Content of the figure of `samples` (velmor.analysis.samples) `width` pixels wide;
    spectrogram names a variable (or True for the last)."""
    return complete(samples, heading(samples.ds, spectrogram, nfft, width))
