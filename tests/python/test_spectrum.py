"""velmor.spectrum: where the power is, and how much, on known signals."""

import numpy as np
import pytest
import xarray as xr

import velmor
import velmor_testdata as td

NBP = 2048

# name: (level, variable, component carrying the wave, frequency Hz, amplitude nT, phase, nfft)
WAVES = {
    "spin axis, sensor frame, on a bin": (3, "b_sensor", "z", 5.0, 1.5, 0, 256),
    "despun x, between bins": (0, "b_sr2_dc", "x", 9.3, 3.0, 30, 256),
    "despun y, finer resolution": (0, "b_sr2_dc", "y", 20.2, 2.0, -45, 512),
}


@pytest.mark.parametrize("name", WAVES)
def test_peak_at_the_wave_with_its_amplitude(tmp_path, name):
    level, var, comp, freq, amp, phase, nfft = WAVES[name]
    resu = td.synth_run(tmp_path, "--wave", f"{freq},{amp},{comp},{phase}", "--noise", "0.01",
                        windows=4, nbp=NBP, level=level)
    ds = velmor.read_resu(resu)
    psd = velmor.spectrum(ds, var, nfft)
    fs = 128.0
    df = fs / nfft
    np.testing.assert_allclose(psd.frequency.values, np.arange(1, nfft // 2 + 1) * df)
    assert psd.sizes["time"] == 4 * (NBP // nfft)

    # The calibration tapers the first and last sixteenth of every window:
    # the amplitude is checked on the segments clear of the ramps.
    offset = np.array([(s - ds.window_start.values[ds.window_start.values <= s].max())
                       / np.timedelta64(1, "s") for s in psd.segment_start.values])
    ramp = NBP / 16 / fs
    clear = (offset >= ramp) & (offset + nfft / fs <= NBP / fs - ramp)
    assert clear.sum() >= 4
    mean = psd.isel(time=np.flatnonzero(clear)).mean("time")

    carrier = mean.sel(component=comp).values
    k = int(np.argmax(carrier))
    assert abs(psd.frequency.values[k] - freq) <= df
    # Hann leakage stays within a few bins; their sum is the wave's power amp**2 / 2.
    band = slice(max(k - 4, 0), k + 5)
    measured = np.sqrt(2 * carrier[band].sum() * df)
    assert measured == pytest.approx(amp, rel=0.02)
    for other in set("xyz") - {comp}:
        assert mean.sel(component=other).values[band].sum() < 1e-3 * carrier[band].sum()
    # Every segment, tapered or not, has its peak in the same place.
    peaks = psd.sel(component=comp).argmax("frequency").values
    assert np.all(np.abs(peaks - k) <= 1)


def _two_windows(f1, f2, n1, n2, sigma, fs=128.0):
    """A dataset laid out as read_resu gives it: two windows back to back,
    a sine of 1 nT at f1 in the first and at f2 in the second, white noise."""
    rng = np.random.default_rng(7)
    t = np.arange(n1 + n2) / fs
    signal = np.where(np.arange(n1 + n2) < n1, np.sin(2 * np.pi * f1 * t), np.sin(2 * np.pi * f2 * t))
    values = np.stack([signal, np.zeros_like(t), np.zeros_like(t)], axis=1) + rng.normal(0, sigma, (t.size, 3))
    time = np.datetime64("2001-09-24T10:00:00", "ns") + (t * 1e9).astype("timedelta64[ns]")
    return xr.Dataset(
        {"b": (("time", "component"), values.astype(np.float32), {"units": "nT"}),
         "window_start": ("window", time[[0, n1]]),
         "window_first_sample": ("window", np.array([0, n1])),
         "window_sample_count": ("window", np.array([n1, n2]))},
        coords={"time": time, "component": ["x", "y", "z"]})


def test_segments_stay_inside_windows_and_density_is_per_hz():
    nfft, sigma, fs = 256, 0.05, 128.0
    ds = _two_windows(10.0, 30.0, 1000, 15000, sigma)
    psd = velmor.spectrum(ds, "b", nfft)
    assert psd.attrs["units"] == "nT^2/Hz"
    # 1000 samples give 3 segments, 15000 give 58; the remainders are left out.
    assert psd.sizes["time"] == 61
    peaks = psd.frequency.values[psd.sel(component="x").argmax("frequency").values]
    np.testing.assert_array_equal(peaks, [10.0] * 3 + [30.0] * 58)
    # No segment mixes the two windows: the other window's line is absent.
    x = psd.sel(component="x")
    assert float(x.sel(frequency=30.0).isel(time=slice(0, 3)).max()) < 1e-3
    assert float(x.sel(frequency=10.0).isel(time=slice(3, None)).max()) < 1e-3
    # White noise of variance sigma^2 has the one-sided density 2 sigma^2 / fs.
    floor = psd.sel(component=["y", "z"]).isel(frequency=slice(1, -1)).values
    assert floor.mean() == pytest.approx(2 * sigma ** 2 / fs, rel=0.05)


@pytest.mark.parametrize("nfft, message", [(1, "at least 2"), (1024, "no window holds")])
def test_unusable_nfft_is_refused(nfft, message):
    with pytest.raises(ValueError, match=message):
        velmor.spectrum(_two_windows(10.0, 30.0, 1000, 1000, 0.05), "b", nfft)
