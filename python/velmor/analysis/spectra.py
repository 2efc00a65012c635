"""Dynamic power spectra of a three-component variable.

Segments of nfft consecutive samples never straddle a window start or a
hole in the time axis: each window is cut into its own segments (a remainder
shorter than nfft is left out), so a spectrum never mixes two windows. In a
continuous dataset (two runs stitched) the segments run across the stitch
points and stop only at holes and fill values.

The samples are read a block at a time (velmor.analysis.samples) and the
segments transformed block by block, so only the result grows with the
length of the series.
"""

import numpy as np

from .ncview import ns_times
from .samples import Samples


def _seconds(time):
    return ns_times(time).astype(np.float64) * 1e-9


def _runs(ds, t):
    """runs() of a dataset in memory (t: its times in seconds, for the count)."""
    return runs(Samples.of(ds)) if len(t) else []


def _breaks_at_window_starts(samples):
    """Indices of the samples that start a window."""
    ds = samples.ds
    if "window_first_sample" in ds and "window_sample_count" in ds:
        first = np.asarray(ds.window_first_sample.values, np.int64)
        count = np.asarray(ds.window_sample_count.values, np.int64)
        first = first[(count > 0) & (first >= 0) & (first < samples.n)]
        return first
    # Without the table: the samples whose time is a window's start.
    starts = ns_times(ds.window_start.values)
    found = [np.flatnonzero(np.isin(samples.time_of(a, b), starts)) + a for a, b in samples.blocks()]
    return np.concatenate(found) if found else np.empty(0, np.int64)


def runs(samples):
    """(start, stop) index ranges of evenly spaced samples inside one window
    (in a continuous series: evenly spaced and none a fill value)."""
    if samples.n == 0:
        return []
    _, _, irregular = samples.layout()
    breaks = [np.zeros(1, np.int64), irregular]
    ds = samples.ds
    changes = None
    if "sample_run" in ds:
        # A continuous series has no window edges to avoid, only its fill
        # values: segments run between them. The validity is kept where it
        # changes (a run is valid or not throughout).
        at, state = [np.zeros(1, np.int64)], []
        prev = None
        for a, b in samples.blocks():
            v = samples.ints("sample_run", a, b) >= 0
            if prev is None:
                state.append(v[:1])
                change = np.flatnonzero(v[:-1] != v[1:]) + 1
            else:
                change = np.flatnonzero(np.concatenate([[prev], v[:-1]]) != v)
            at.append(change + a)
            state.append(v[change])
            prev = v[-1]
        changes = (np.concatenate(at), np.concatenate(state))
        breaks.append(changes[0])
    elif "window_start" in ds:
        breaks.append(_breaks_at_window_starts(samples))
    starts = np.unique(np.concatenate(breaks))
    stops = np.append(starts[1:], samples.n)
    if changes is None:
        return list(zip(starts.tolist(), stops.tolist()))
    valid = changes[1][np.searchsorted(changes[0], starts, "right") - 1]
    return [(a, b) for a, b, ok in zip(starts.tolist(), stops.tolist(), valid) if ok]


def segments(samples, nfft):
    """First sample of every segment of nfft samples, in order."""
    index = [np.arange(a, b - nfft + 1, nfft) for a, b in runs(samples)]
    return np.concatenate(index).astype(np.int64) if index else np.empty(0, np.int64)


def check(samples, var, nfft):
    """nfft as an int and the sampling frequency; ValueError when no spectrum can be made."""
    nfft = int(nfft)
    if nfft < 2:
        raise ValueError(f"nfft must be at least 2, not {nfft}")
    if samples.n < 2:
        raise ValueError(f"{var}: too few samples for a spectrum")
    samples.layout()
    return nfft, 1.0 / samples.dt_seconds


def power_blocks(samples, var, nfft, index, fs):
    """(k0, k1, power) for the segments index[k0:k1], block by block: power is
    (segment, frequency, component), the one-sided Hann periodogram in unit^2/Hz."""
    taper = np.hanning(nfft + 1)[:nfft]         # periodic Hann
    scale = 1.0 / (fs * np.sum(taper ** 2))
    offsets = np.arange(nfft)
    per_block = max(1, samples.block // nfft)
    k0 = 0
    while k0 < index.size:
        a = int(index[k0])
        k1 = max(k0 + 1, int(np.searchsorted(index, a + per_block * nfft - nfft, "right")))
        b = int(index[k1 - 1]) + nfft
        # Components first, so that every segment is contiguous for the FFT.
        values = np.ascontiguousarray(samples.values(var, a, b).T, np.float64)
        if b - a == (k1 - k0) * nfft:
            # Segments end to end (one run): the block itself (our own copy, in double).
            segs = values.reshape(values.shape[0], k1 - k0, nfft)
        else:
            segs = values[:, (index[k0:k1] - a)[:, None] + offsets]    # (component, segment, nfft)
        segs -= segs.mean(axis=-1, keepdims=True)
        segs *= taper
        coeffs = np.fft.rfft(segs, axis=-1)[..., 1:nfft // 2 + 1]
        power = (coeffs.real ** 2 + coeffs.imag ** 2) * scale
        power[..., :(nfft - 1) // 2] *= 2                         # one-sided: all but the Nyquist bin
        yield k0, k1, power.transpose(1, 2, 0)                   # (segment, frequency, component)
        k0 = k1


def segment_ends(index, nfft):
    """The sorted indices of the segments' first and last samples (what segment_times reads)."""
    return np.unique(np.concatenate([index, index + nfft - 1]))


def segment_times(samples, index, nfft, times_at=None):
    """Start, middle and end (datetime64[ns]) of the segments starting at index; the times of
    samples segment_ends(index, nfft) given by times_at(those), else read in one pass over the time axis."""
    at = segment_ends(index, nfft)
    times = (times_at or samples.times_at)(at)
    start = times[np.searchsorted(at, index)].view("datetime64[ns]")
    last = times[np.searchsorted(at, index + nfft - 1)].view("datetime64[ns]")
    middle = start + (last - start) / 2
    return start, middle, last + (last - start) / (nfft - 1)


def spectrum(dataset, var, nfft):
    """Power spectral density of each component of `var`, segment by segment.

    Returns a DataArray (time, frequency, component) in unit^2/Hz: per segment
    of nfft samples, the one-sided periodogram of the Hann-tapered samples,
    at the frequencies k * fs / nfft for k = 1 .. nfft // 2 (the mean is left
    out: the log axis starts at the resolution). `time` is the middle of each
    segment; `segment_start` and `segment_end` bound it.
    """
    import xarray as xr
    samples = dataset if isinstance(dataset, Samples) else Samples.of(dataset)
    da = samples.ds[var]
    nfft, fs = check(samples, var, nfft)
    index = segments(samples, nfft)
    if not index.size:
        raise ValueError(f"{var}: no window holds {nfft} evenly spaced samples")
    power = np.empty((index.size, nfft // 2, 3))
    for k0, k1, p in power_blocks(samples, var, nfft, index, fs):
        power[k0:k1] = p
    start, middle, end = segment_times(samples, index, nfft)
    units = da.attrs.get("units", "")
    return xr.DataArray(
        power,
        dims=("time", "frequency", "component"),
        coords={"time": middle, "frequency": np.arange(1, nfft // 2 + 1) * fs / nfft,
                "component": samples.ds.component.values,
                "segment_start": ("time", start), "segment_end": ("time", end)},
        name=f"{var}_psd",
        attrs={"units": f"{units}^2/Hz" if units else "1/Hz", "long_name": f"power spectral density of {var}",
               "nfft": nfft, "window": "hann", "sampling_frequency": fs})
