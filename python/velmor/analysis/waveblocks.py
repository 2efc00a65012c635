"""The wave analysis block by block: samples read in blocks, results handed on in rows.

A day at 128 Hz is eleven million samples: its variable and its times alone
are some 210 MB, the analysis' grids another 90. Here the samples are read
BLOCK at a time from their source (a dataset in memory, or an export read
through the netCDF4 module), the segments of every stretch (specmatrix) are
taken out as their samples come, their groups gathered into the chunks that
specmatrix.matrices would make, and each chunk's rows handed to a sink as soon
as they are computed: the memory is that of a few blocks and chunks, whatever
the length of the series. On a long series the chunks are computed by a few
worker processes (forked: they share the parent's memory, and get each chunk's
segments and send back its rows) while the next samples are read; threads
would not do, the many small array operations of a chunk keep the
interpreter's lock most of the time. The rows come out in order, each the
values the whole series at once would give.

The segmentation is specmatrix.Segments': per run of evenly spaced samples of
one window (spectra.runs), the stretches whose three components are all
finite, segments of nfft samples stepping by `step` in each, grouped by nseg
from each stretch's first.
"""

from collections import deque
from concurrent.futures import ProcessPoolExecutor
import multiprocessing
import os

import numpy as np

from . import polarisation, samples as samples_mod, spectra, specmatrix

BLOCK = samples_mod.BLOCK        # samples read at a time (that of the time layout, samples.Samples)
# Worker processes of the chunks: beyond four the reading and the gathering of the segments, in the
# parent, are what the analysis waits for.
WORKERS = 4
# Samples from which the chunks go to workers: below, the forks would cost more than they save.
PARALLEL_SAMPLES = 1 << 20
# Step values of the time axis kept as a histogram (their median, in bounded memory); beyond this
# many different steps the times are read whole for it (an irregular series: see rate()).
_MAX_STEP_KINDS = 4096


def workers(n, asked=None):
    """Worker processes of the chunks of n samples: `asked` (None: WORKERS), at most the CPUs this
    process may use, and none (the chunks computed here) below PARALLEL_SAMPLES, on one CPU or where
    there is no fork."""
    if n < PARALLEL_SAMPLES or "fork" not in multiprocessing.get_all_start_methods():
        return 0
    try:
        cpus = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cpus = os.cpu_count() or 1
    count = max(0, min(WORKERS if asked is None else int(asked), cpus))
    return count if count > 1 else 0


class Source:
    """The samples of one variable: `n` of them, `times(a, b)` (int64 ns since 1970) and
    `values(a, b)` ((b - a, 3) in the variable's type, NaN for a fill value), and `samples` (the
    samples.Samples of the same dataset: its window table, its time layout, its sample_run)."""

    def __init__(self, samples, values):
        self.samples = samples
        self.n = samples.n
        self._values = values

    def times(self, a, b):
        return self.samples.time_of(a, b)

    def values(self, a, b):
        return self._values(a, b)


def in_memory(dataset, var, values):
    """The Source of `values` ((time, 3) array, that of var or as turned) of an xarray dataset."""
    return Source(samples_mod.Samples.of(dataset), lambda a, b: values[a:b])


def of_file(samples, var):
    """The Source of variable var of an export opened as samples.Samples.open gives it: each block
    read as stored, its fill values NaN (as velmor.open decodes them)."""
    nc_var = samples._owner[var]
    fill = nc_var.getncattr("_FillValue") if "_FillValue" in nc_var.ncattrs() else None

    def values(a, b):
        v = np.asarray(nc_var[a:b])
        if fill is not None and v.dtype.kind == "f":
            v = np.array(v, copy=True)
            v[v == fill] = np.nan
        return v
    return Source(samples, values)


def layout_and_steps(source):
    """One pass over the times: the layout samples.Samples.layout gives (set on source.samples,
    which spectra.runs reads) and the histogram of the steps (values, counts), None when the steps
    take more than _MAX_STEP_KINDS values. TimeRangeError for a time the analysis cannot hold."""
    smp = source.samples
    dt, holes, irregular = 0, [], []
    prev = None
    kinds = {}
    for a, b in smp.blocks():
        t = smp.time_of(a, b)
        if prev is None:
            steps, at = np.diff(t), a + 1
            dt = int(np.median(steps)) if steps.size else 0
            smp.dt_seconds = samples_mod.step_seconds(smp.ds.attrs, steps)
        else:
            steps, at = np.diff(np.concatenate([[prev], t])), a
        holes.append(np.flatnonzero(steps > 1.5 * dt) + at)
        irregular.append(np.flatnonzero(np.abs(steps - dt) > 0.5 * dt) + at)
        if kinds is not None and steps.size:
            _count_steps(kinds, steps)
            if len(kinds) > _MAX_STEP_KINDS:
                kinds = None
        prev = t[-1]
    empty = np.empty(0, np.int64)
    smp._layout = (dt, np.concatenate(holes) if holes else empty,
                   np.concatenate(irregular) if irregular else empty)
    if kinds is None:
        return None
    order = sorted(kinds)
    return np.array(order, np.int64), np.array([kinds[k] for k in order], np.int64)


def _count_steps(kinds, steps):
    """Adds the steps to the histogram kinds (step -> count): counted in bins when they lie close
    together (the steps of a regular series, a few microseconds apart), sorted only when not."""
    lo, hi = int(steps.min()), int(steps.max())
    if hi - lo < 1 << 16:
        counts = np.bincount(steps - lo)
        at = np.flatnonzero(counts)
        values, counts = at + lo, counts[at]
    else:
        values, counts = np.unique(steps, return_counts=True)
    for v, c in zip(values.tolist(), counts.tolist()):
        kinds[v] = kinds.get(v, 0) + c


def rate(source, attrs, histogram):
    """The sampling frequency of the source's times, as 1 / samples.step_of_times of them all:
    the median of the steps from their histogram; the times read whole only when the header's
    frequency does not agree with it (the mean of the regular steps, summed in order) or the
    steps were too many kinds to count."""
    if histogram is not None:
        values, counts = histogram
        n = int(counts.sum())
        if n == 0:
            return _whole_rate(source, attrs)
        cum = np.cumsum(counts)

        def at(k):                                     # the k-th smallest step (from 0)
            return int(values[np.searchsorted(cum, k, "right")])
        middle = np.array([at(n // 2)] if n % 2 else [at(n // 2 - 1), at(n // 2)], np.int64)
        dt = float(np.mean(middle))                    # as np.median takes the middle ones
        fe = float(np.asarray(attrs.get("resu_sampling_frequency", np.nan)))
        if np.isfinite(fe) and fe > 0 and abs(1e9 / fe - dt) <= 1e3:
            return 1.0 / (1.0 / fe)
    return _whole_rate(source, attrs)


def _whole_rate(source, attrs):
    t = np.concatenate([source.times(a, b) for a, b in source.samples.blocks()]) if source.n else \
        np.empty(0, np.int64)
    return 1.0 / samples_mod.step_of_times(attrs, t)


class _Buffer:
    """The samples from `lo` to `hi` read so far (values, their finiteness, times), read a block at a
    time in order; what lies before a given index is let go."""

    def __init__(self, source, turn=None):
        self.source = source
        self.turn = turn             # (values, times) -> the values analysed (the field-aligned frame)
        self.lo = self.hi = 0
        self.values = None
        self.finite = np.empty(0, bool)
        self.t = np.empty(0, np.int64)
        self._bad = None             # (hi, origin, counts) of bad_before

    def read_to(self, index):
        """Reads blocks until `index` (exclusive) is held, or the end."""
        while self.hi < min(index, self.source.n):
            a = self.hi
            b = min(a + BLOCK, self.source.n)
            t = self.source.times(a, b)
            v = self.source.values(a, b)
            if self.turn is not None:
                v = self.turn(v, t.view("datetime64[ns]"))
            fin = np.isfinite(v).all(axis=1)
            v = np.ascontiguousarray(v.T)              # (component, sample): a segment is a row's slice
            if self.values is None or self.hi == self.lo:
                self.values, self.finite, self.t, self.lo = v, fin, t, a
            else:
                self.values = np.concatenate([self.values, v], axis=1)
                self.finite = np.concatenate([self.finite, fin])
                self.t = np.concatenate([self.t, t])
            self.hi = b

    def bad_before(self, index):
        """The samples held before each index (>= lo) that are not finite, counted from a fixed origin
        (differences of two are the counts between them); made once for what is held."""
        if self._bad is None or self._bad[0] != self.hi:
            self._bad = (self.hi, self.lo, np.concatenate([[0], np.cumsum(~self.finite)]))
        _, origin, counts = self._bad
        return counts[index - origin]

    def drop_before(self, index):
        k = min(index, self.hi) - self.lo
        if k > 0:
            self.values, self.finite, self.t = self.values[:, k:], self.finite[k:], self.t[k:]
            self.lo += k

    def first_finite(self, a, b):
        """The first index in a..b whose three components are finite (b when none), reading as
        needed and letting go of what it passes (a stretch of fill values is not kept)."""
        i = a
        while i < b:
            if i >= self.hi:
                self.read_to(i + 1)
            stop = min(b, self.hi)
            hit = np.flatnonzero(self.finite[i - self.lo:stop - self.lo])
            if hit.size:
                return i + int(hit[0])
            i = stop
            self.drop_before(i)
        return b


def _segments(source, nfft, step, turn=None):
    """Yields the segments as their samples come, in order, as (values (3, k, nfft), times of their
    first and of their last samples (int64 ns), their ordinals in their stretch: 0 starts a stretch),
    and None where the stretches so far end: the segments of specmatrix.Segments, nfft samples stepping
    by `step` from the first sample of every stretch (finite samples of one run of spectra.runs)."""
    buf = _Buffer(source, turn)
    runs = spectra.runs(source.samples)
    starts_of = np.array([r[0] for r in runs], np.int64)
    stops_of = np.array([r[1] for r in runs], np.int64)
    i = 0
    while i < len(runs):
        a, b = runs[i]
        if b - a <= BLOCK:
            buf.read_to(b)
            # The runs held whole from here on whose samples are all finite (a window each, in a
            # result file), taken together: one stretch each, its segments from its first sample.
            j = int(np.searchsorted(stops_of, buf.hi, "right"))
            clean = buf.bad_before(stops_of[i:j]) == buf.bad_before(starts_of[i:j])
            k = i + (int(np.argmin(clean)) if not clean.all() else j - i)
            if k > i:
                yield from _clean_runs(buf, starts_of[i:k], stops_of[i:k], nfft, step)
                buf.drop_before(int(stops_of[k - 1]))
                i = k
                continue
        yield from _run(buf, a, b, nfft, step)
        i += 1


def _clean_runs(buf, a, b, nfft, step):
    """The segments of the runs a..b (held, all finite), one stretch each."""
    count = np.maximum(0, (b - a - nfft) // step + 1)
    total = int(count.sum())
    if total:
        first = np.repeat(np.cumsum(count) - count, count)
        ordinal = np.arange(total) - first
        starts = np.repeat(a, count) + step * ordinal
        windows = np.lib.stride_tricks.sliding_window_view(buf.values, nfft, axis=1)
        yield windows[:, starts - buf.lo], buf.t[starts - buf.lo], buf.t[starts + (nfft - 1) - buf.lo], ordinal
    yield None


def _run(buf, a, b, nfft, step):
    """The segments of the run a..b, its stretches read a block at a time."""
    pos = a
    while pos < b:
        start = buf.first_finite(pos, b)                # the stretch's first sample
        if start >= b:
            break
        s, ordinal, checked = start, 0, start          # [start, checked) known finite
        while True:
            buf.read_to(min(b, s + nfft))
            limit = min(b, buf.hi)
            bad = np.flatnonzero(~buf.finite[checked - buf.lo:limit - buf.lo])
            finite_to = checked + int(bad[0]) if bad.size else limit
            k = (finite_to - nfft - s) // step + 1 if finite_to - s >= nfft else 0
            if k > 0:
                starts = s + step * np.arange(k)
                windows = np.lib.stride_tricks.sliding_window_view(buf.values, nfft, axis=1)
                seg = windows[:, starts - buf.lo]                        # (3, k, nfft)
                yield seg, buf.t[starts - buf.lo], buf.t[starts + (nfft - 1) - buf.lo], ordinal + np.arange(k)
                ordinal += k
                s += step * k
            if bad.size or limit == b:                # a fill value, or the end of the run
                end = finite_to
                break
            checked = limit
            buf.drop_before(s)
        yield None
        pos = end
        buf.drop_before(pos)


class _Chunks:
    """The groups of segments as they close, gathered into the chunks specmatrix.matrices makes
    (from group g, max(1, CHUNK // its count) groups): each chunk's segments (values), group counts
    and its groups' first and last sample times."""

    def __init__(self):
        self.segs = deque()            # (values, first times, last times) of closed groups' segments
        self.counts = deque()          # segments of each closed group
        self.open = []                 # the segments of the group not closed yet
        self.open_count = 0

    def add(self, seg, t_first, t_last, ordinal, nseg):
        # Split at the group boundaries (ordinal a multiple of nseg starts a group).
        cut = np.flatnonzero(ordinal % nseg == 0)
        edges = np.concatenate([[0], cut[cut > 0], [ordinal.size]])
        for i, j in zip(edges[:-1], edges[1:]):
            if ordinal[i] % nseg == 0 and self.open_count:
                self._close()
            self.open.append((seg[:, i:j], t_first[i:j], t_last[i:j]))
            self.open_count += j - i
            if self.open_count == nseg:
                self._close()

    def end_stretch(self):
        if self.open_count:
            self._close()

    def _close(self):
        self.segs.append(self.open)
        self.counts.append(self.open_count)
        self.open, self.open_count = [], 0

    def take(self, final=False):
        """The next whole chunk, or None until its groups have closed (final: what is left)."""
        if not self.counts:
            return None
        k = max(1, specmatrix.CHUNK // max(1, self.counts[0]))
        if len(self.counts) < k and not final:
            return None
        k = min(k, len(self.counts))
        parts, counts = [], []
        for _ in range(k):
            parts.extend(self.segs.popleft())
            counts.append(self.counts.popleft())
        values = np.concatenate([p[0] for p in parts], axis=1) if len(parts) > 1 else parts[0][0]
        t_first = np.concatenate([p[1] for p in parts])
        t_last = np.concatenate([p[2] for p in parts])
        counts = np.array(counts, np.int64)
        ends = np.cumsum(counts)
        return values, counts, t_first[ends - counts], t_last[ends - 1]


def _rows(chunk, fs, detrend, nav, field, aligned, unreliable, masked, outputs, fill=None):
    """The output rows of one chunk: (dict of float32 (rows, frequency), reference (rows, 3) float64,
    start, middle, end (datetime64[ns]), counts, cells without power, None). With a fill value, as a
    file stores them: (the columns of the file's variables along time (grids and reference in float32,
    NaN as the fill; times in int64 microseconds; counts in int32), None, ..., cells without power,
    each grid's (smallest, largest) finite value or None)."""
    values, counts, first_ns, last_ns = chunk
    from .waves import segment_times
    start, middle, end = segment_times(first_ns, last_ns, fs)
    if aligned:
        reference = np.tile([0.0, 0.0, 1.0], (middle.size, 1))
    else:
        reference = polarisation.unit(field.at(middle))
    parts = specmatrix.chunk_parts(values, counts, fs, detrend, nav)
    out = {name: np.empty(parts.shape[1:], np.float32) for name in outputs}
    for name, value in polarisation.parameters(parts, reference).items():
        out[name][...] = value
    none = ~(out["power"] > 0)
    no_power = int(np.count_nonzero(none))
    if no_power:
        for name in outputs:
            if name != "power":
                out[name][none] = np.nan
    if masked:
        for name in out:
            out[name][:, unreliable != 0] = np.nan
    if fill is None:
        return out, reference, start, middle, end, counts, no_power, None
    extremes = {}
    for name, v in out.items():
        finite = np.isfinite(v)
        extremes[name] = (np.min(v, where=finite, initial=np.inf), np.max(v, where=finite, initial=-np.inf)) \
            if finite.any() else None
        np.copyto(v, fill, where=np.isnan(v))               # the fill in the file, as xarray writes NaN
    out["reference_direction"] = reference.astype(np.float32)
    np.copyto(out["reference_direction"], fill, where=np.isnan(out["reference_direction"]))
    for name, times in (("Epoch", middle), ("time", middle), ("segment_start", start), ("segment_end", end)):
        us, rest = np.divmod(times.astype("datetime64[ns]").view(np.int64), 1000)
        if rest.any():
            raise ValueError(f"{name}: times that are no whole microseconds")
        out[name] = us
    out["segment_count"] = counts.astype(np.int32)
    return out, None, None, None, None, None, no_power, extremes


def analyse(source, nfft, overlap, nseg, fs, detrend, nav, field, aligned, turn, unreliable, masked, outputs,
            sink, fill=None, processes=None):
    """Runs the analysis of the source, handing sink(rows) each chunk's rows (_rows, as a file stores
    them with a fill value) in order; processes: the worker processes asked (workers()). Returns the
    number of rows."""
    step = nfft - int(round(overlap * nfft))
    chunks = _Chunks()
    pending = deque()
    rows = 0
    count = workers(source.n, processes)

    def submit(pool, chunk):
        args = (chunk, fs, detrend, nav, field, aligned, unreliable, masked, outputs, fill)
        pending.append(pool.submit(_rows, *args) if pool else _Done(_rows(*args)))

    def drain(limit):
        nonlocal rows
        while len(pending) > limit:
            got = pending.popleft().result()
            rows += got[0][outputs[0]].shape[0]
            sink(got)

    pool = ProcessPoolExecutor(count, mp_context=multiprocessing.get_context("fork")) if count else None
    try:
        for got in _segments(source, nfft, step, turn):
            if got is None:
                chunks.end_stretch()
            else:
                chunks.add(*got, nseg)
            while (chunk := chunks.take()) is not None:
                submit(pool, chunk)
                drain(2 * count)
        while (chunk := chunks.take(final=True)) is not None:
            submit(pool, chunk)
            drain(2 * count)
        drain(0)
    finally:
        if pool is not None:
            for f in pending:
                f.cancel()
            pool.shutdown(wait=True)
    return rows


class _Done:
    def __init__(self, value):
        self.value = value

    def result(self):
        return self.value

    def cancel(self):
        pass

