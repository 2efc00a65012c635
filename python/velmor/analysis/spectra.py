"""Dynamic power spectra of a three-component variable.

Segments of nfft consecutive samples never straddle a window start or a
hole in the time axis: each window is cut into its own segments (a remainder
shorter than nfft is left out), so a spectrum never mixes two windows. In a
continuous dataset (two runs stitched) the segments run across the stitch
points and stop only at holes and fill values.
"""

import numpy as np
import xarray as xr


def _seconds(time):
    return (np.asarray(time, "datetime64[ns]").astype(np.int64)) * 1e-9


def _runs(ds, t):
    """(start, stop) index ranges of evenly spaced samples inside one window."""
    if t.size == 0:
        return []
    breaks = np.zeros(t.size, bool)
    breaks[0] = True
    if "sample_run" in ds:
        # A continuous series has no window edges to avoid, only its fill
        # values: segments run between them.
        return _valid_runs(np.asarray(ds.sample_run.values) >= 0, breaks, t)
    if "window_start" in ds:
        time = np.asarray(ds.time.values)
        starts = np.asarray(ds.window_start.values)
        if time.size > 1 and np.all(time[1:] >= time[:-1]):
            # sorted times (the usual case): find the starts by bisection
            at = np.searchsorted(time, starts)
            found = at < time.size
            at, starts = at[found], starts[found]
            breaks[at[time[at] == starts]] = True
        else:
            breaks |= np.isin(time, starts)
    steps = np.diff(t)
    if steps.size:
        dt = np.median(steps)
        breaks[1:] |= np.abs(steps - dt) > 0.5 * dt
    starts = np.flatnonzero(breaks)
    return list(zip(starts, np.append(starts[1:], t.size)))


def _valid_runs(valid, breaks, t):
    """(start, stop) ranges of evenly spaced samples that are all valid."""
    steps = np.diff(t)
    if steps.size:
        dt = np.median(steps)
        breaks[1:] |= np.abs(steps - dt) > 0.5 * dt
    breaks[1:] |= valid[1:] != valid[:-1]
    starts = np.flatnonzero(breaks)
    stops = np.append(starts[1:], t.size)
    return [(a, b) for a, b in zip(starts, stops) if valid[a]]


def spectrum(dataset, var, nfft):
    """Power spectral density of each component of `var`, segment by segment.

    Returns a DataArray (time, frequency, component) in unit^2/Hz: per segment
    of nfft samples, the one-sided periodogram of the Hann-tapered samples,
    at the frequencies k * fs / nfft for k = 1 .. nfft // 2 (the mean is left
    out: the log axis starts at the resolution). `time` is the middle of each
    segment; `segment_start` and `segment_end` bound it.
    """
    nfft = int(nfft)
    if nfft < 2:
        raise ValueError(f"nfft must be at least 2, not {nfft}")
    da = dataset[var]
    t = _seconds(dataset.time.values)
    if t.size < 2:
        raise ValueError(f"{var}: too few samples for a spectrum")
    dt = float(np.median(np.diff(t)))
    fs = 1.0 / dt
    taper = np.hanning(nfft + 1)[:nfft]         # periodic Hann
    scale = 1.0 / (fs * np.sum(taper ** 2))

    # Components first, so that every segment is contiguous for the FFT.
    values = np.ascontiguousarray(da.transpose("component", "time").values, np.float64)
    index = [np.arange(a, b - nfft + 1, nfft) for a, b in _runs(dataset, t)]
    index = np.concatenate(index) if index else np.empty(0, int)
    if not index.size:
        raise ValueError(f"{var}: no window holds {nfft} evenly spaced samples")
    segments = values[:, index[:, None] + np.arange(nfft)]    # (component, segment, nfft)
    segments -= segments.mean(axis=-1, keepdims=True)
    segments *= taper
    coeffs = np.fft.rfft(segments, axis=-1)[..., 1:nfft // 2 + 1]
    power = (coeffs.real ** 2 + coeffs.imag ** 2) * scale
    power[..., :(nfft - 1) // 2] *= 2                         # one-sided: all but the Nyquist bin
    power = power.transpose(1, 2, 0)                         # (segment, frequency, component)

    times = dataset.time.values
    start, end = times[index], times[index + nfft - 1]
    middle = start + (end - start) / 2
    units = da.attrs.get("units", "")
    return xr.DataArray(
        power,
        dims=("time", "frequency", "component"),
        coords={"time": middle, "frequency": np.arange(1, nfft // 2 + 1) * fs / nfft,
                "component": dataset.component.values,
                "segment_start": ("time", start), "segment_end": ("time", end + (end - start) / (nfft - 1))},
        name=f"{var}_psd",
        attrs={"units": f"{units}^2/Hz" if units else "1/Hz", "long_name": f"power spectral density of {var}",
               "nfft": nfft, "window": "hann", "sampling_frequency": fs})
