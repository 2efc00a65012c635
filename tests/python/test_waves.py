"""velmor.waves: polarisation of known waves after the whole chain from the L1 file, and its spectral
matrices against velmor.spectrum and scipy.signal.csd."""

from fractions import Fraction
import math
import os
import subprocess
import warnings

import cftime
import netCDF4
import numpy as np
import pytest
import scipy.signal
import xarray as xr

import velmor
import velmor.waves
from velmor.analysis import fieldframe, ncview, polarisation, specmatrix
from velmor.analysis import waves as waves_analysis
import runtools as rt
import velmor_testdata as td
from runtools import PYTHON

F = 8.0          # Hz: on a bin of nfft 256 at 128 Hz
AMP = 2.0        # nT, semi-major axis

# name: (velmor_synth --polar-wave ELL,THETA,PHI in the despun frame, ellipticity, polar, azimuth (None: not
# defined) expected about the spin axis). A wave right-handed about its wave normal pointing away from the spin
# axis (theta 140) turns left-handed about the spin axis, and its normal is taken on the spin axis' side.
POLARISED = {
    "circular, right-handed about the spin axis, along it": ("1,0,0", 1.0, 0.0, None),
    "circular, left-handed": ("-1,0,0", -1.0, 0.0, None),
    "linear, oblique": ("0,60,30", 0.0, None, None),
    "elliptical, inclined 40 degrees": ("0.5,40,30", 0.5, 40.0, 30.0),
    "elliptical, normal away from the spin axis": ("0.6,140,30", -0.6, 40.0, -150.0),
}


def _chain(tmp_path, *options, windows=4, nbp=2048):
    """The dataset of a level-0 run (the despun field, b_sr2_dc) on generated data."""
    return velmor.read_resu(td.synth_run(tmp_path, *options, windows=windows, nbp=nbp, level=0))


@pytest.mark.parametrize("name", POLARISED)
def test_polarised_wave_after_the_chain(tmp_path, name):
    wave, ell, polar, azimuth = POLARISED[name]
    ds = _chain(tmp_path, "--polar-wave", f"{F},{AMP},{wave}", "--noise", "0.01")
    w = velmor.waves.analyse(ds, "b_sr2_dc", nfft=256)
    at = w.sel(frequency=F)
    # Tolerances: the noise (0.01 nT against 2 nT) and the float samples of the result file.
    assert float(at.degree_of_polarisation.min()) > 0.99
    assert float(at.planarity.min()) > 0.97
    np.testing.assert_allclose(at.ellipticity.values, ell, atol=0.02)
    if polar is not None:
        np.testing.assert_allclose(at.wave_normal_polar.values, polar, atol=1.0)
    if azimuth is not None:
        np.testing.assert_allclose(at.wave_normal_azimuth.values, azimuth, atol=1.5)
    # The line's power: the density summed over its bins is the sum of the squared semi-axes over 2.
    df = 128.0 / 256
    band = w.power.sel(frequency=slice(F - 3, F + 3)).median("time").sum().item() * df
    assert band == pytest.approx(AMP ** 2 * (1 + float(wave.split(",")[0]) ** 2) / 2, rel=0.05)


def test_noise_alone_is_not_polarised(tmp_path):
    ds = _chain(tmp_path, "--noise", "1", windows=8)
    dop = velmor.waves.analyse(ds, "b_sr2_dc", nfft=256).degree_of_polarisation.sel(frequency=slice(2, 50))
    # 5 bins x 3 half-overlapping segments of sensor noise: about 0.4, rarely above 0.6.
    assert float(dop.median()) < 0.5
    assert float((dop > 0.7).mean()) < 0.01


def test_background_field_and_field_aligned_frame(tmp_path):
    # A circular wave right-handed about the background, propagating along it, 45 degrees from the spin axis.
    ds = _chain(tmp_path, "--polar-wave", f"{F},{AMP},1,45,0", "--noise", "0.01")
    b0 = "0.5,0,0.5"
    about_spin = velmor.waves.analyse(ds, "b_sr2_dc").sel(frequency=F)
    np.testing.assert_allclose(about_spin.wave_normal_polar.values, 45.0, atol=1.0)
    np.testing.assert_allclose(about_spin.wave_normal_azimuth.values, 0.0, atol=1.5)
    csv = tmp_path / "b0.csv"
    t = ds.time.values
    csv.write_text("time,bx,by,bz\n" + "".join(f"{np.datetime_as_string(s)}Z,30,0,30\n" for s in t[[0, -1]]))
    nc = tmp_path / "b0.nc"
    xr.Dataset({"b_sr2": (("time", "xyz"), [[30.0, 0, 30], [30, 0, 30]])}, coords={"time": t[[0, -1]]}).to_netcdf(nc)
    for background, aligned in [(b0, False), (b0, True), (str(csv), False), (str(csv), True), (str(nc), True),
                                (f"{nc}:b_sr2", False)]:
        w = velmor.waves.analyse(ds, "b_sr2_dc", background=background, field_aligned=aligned).sel(frequency=F)
        what = f"{background} aligned={aligned}"
        np.testing.assert_allclose(w.ellipticity.values, 1.0, atol=0.02, err_msg=what)
        np.testing.assert_allclose(w.wave_normal_polar.values, 0.0, atol=1.0, err_msg=what)
        # Rotation does not change the power nor the degree of polarisation.
        np.testing.assert_allclose(w.power.values, about_spin.power.values, rtol=1e-4, err_msg=what)
        np.testing.assert_allclose(w.degree_of_polarisation.values, about_spin.degree_of_polarisation.values,
                                   atol=1e-4, err_msg=what)


def test_background_series_turns_along_the_great_circle():
    t = np.array(["2001-09-24T10:00:00", "2001-09-24T10:00:30"], "datetime64[ns]")
    field = fieldframe.Background([[2.0, 0, 0], [0, 2.0, 0]], t)
    at = field.at(t[0] + np.array([0, 10, 15, 30, 45], "timedelta64[s]"))
    # Magnitude 2 all the way (component-wise interpolation would give 1.41 half-way); the direction
    # moves by equal angles (30 degrees after a third, not the 26.6 of a straight chord); held after the end.
    np.testing.assert_allclose(np.linalg.norm(at, axis=1), 2.0)
    np.testing.assert_allclose(np.degrees(np.arctan2(at[:, 1], at[:, 0])), [0, 30, 45, 90, 90], atol=1e-9)
    # The field-aligned axes: z along the field, x in the plane of the field and X, right-handed.
    e1, e2, e3 = fieldframe.axes(np.array([[1.0, 1.0, 1.0], [1.0, 0.0, 0.0]]))
    np.testing.assert_allclose(e3[0], np.ones(3) / np.sqrt(3))
    np.testing.assert_allclose(e1[0], np.array([2, -1, -1]) / np.sqrt(6))
    np.testing.assert_allclose(e1[1], [0, 1, 0])            # along X: Y projected instead
    np.testing.assert_allclose(np.cross(e1, e2), e3, atol=1e-15)


def test_trace_is_the_power_of_velmor_spectrum(tmp_path):
    ds = _chain(tmp_path, "--polar-wave", f"9.3,{AMP},0.4,30,10", "--noise", "0.05")
    psd = velmor.spectrum(ds, "b_sr2_dc", 256)
    w = velmor.waves.analyse(ds, "b_sr2_dc", nfft=256, overlap=0, nav=1, nseg=1, keep_unreliable=True)
    np.testing.assert_array_equal(w.time.values, psd.time.values)
    np.testing.assert_allclose(w.power.values, psd.sum("component").values, rtol=2e-6)
    assert w.power.attrs["units"] == psd.attrs["units"] == "nT^2/Hz"


# (detrend, overlap): scipy's names and noverlap for the same segmentation.
CSD_CASES = [("mean", 0.5), ("linear", 0.5), ("mean", 0.75), ("linear", 0.0)]


@pytest.mark.parametrize("detrend, overlap", CSD_CASES)
def test_spectral_matrix_against_scipy_csd(tmp_path, detrend, overlap):
    ds = _chain(tmp_path, "--polar-wave", f"5.3,{AMP},0.7,60,100", "--noise", "0.3", "--bperp", "20,40",
                windows=1, nbp=8192)
    nfft = 512
    values = ds.b_sr2_dc.values
    t = (ds.time.values.astype(np.int64)) * 1e-9
    seg = specmatrix.Segments(ds, values, t, nfft, overlap, nseg=10 ** 6)      # one group: every segment
    assert seg.group_count.tolist() == [(values.shape[0] - nfft) // seg.step + 1]
    (_, parts), = list(specmatrix.matrices(values, seg, 128.0, detrend, nav=1))
    s = specmatrix.hermitian(parts[:, 0])                                       # (frequency, 3, 3)
    x = values.astype(np.float64).T
    for i in range(3):
        for j in range(3):
            f, pxy = scipy.signal.csd(x[i], x[j], fs=128.0, window="hann", nperseg=nfft,
                                      noverlap=int(overlap * nfft),
                                      detrend="constant" if detrend == "mean" else "linear")
            # csd conjugates its first argument: S_ij = conj(Pxy(x_i, x_j)).
            np.testing.assert_allclose(s[:, i, j], np.conj(pxy[1:]), rtol=1e-9, atol=1e-12 * np.abs(pxy).max(),
                                       err_msg=f"S_{i}{j}")


def test_singular_values_in_closed_form_match_numpy():
    # Random spectral matrices, from noise-like to a single wave (rank 1) and two waves (planar):
    # planarity and |ellipticity| against numpy's SVD of [Re S; Im S].
    rng = np.random.default_rng(3)
    cases = []
    for rank in (1, 2, 3):
        for _ in range(200):
            v = rng.normal(size=(rank, 3)) + 1j * rng.normal(size=(rank, 3))
            cases.append(np.einsum("ki,kj->ij", v, v.conj()) * 10.0 ** rng.uniform(-6, 6))
    s = np.array(cases)
    parts = np.stack([s[:, 0, 0].real, s[:, 1, 1].real, s[:, 2, 2].real, s[:, 0, 1].real, s[:, 0, 2].real,
                      s[:, 1, 2].real, s[:, 0, 1].imag, s[:, 0, 2].imag, s[:, 1, 2].imag])
    np.testing.assert_allclose(specmatrix.hermitian(parts), s)
    p = polarisation.parameters(parts, [0.0, 0.0, 1.0])
    w = np.linalg.svd(np.concatenate([s.real, s.imag], axis=1), compute_uv=False)
    np.testing.assert_allclose(np.abs(p["ellipticity"]), w[:, 1] / w[:, 0], atol=1e-7)
    np.testing.assert_allclose(p["planarity"], 1 - np.sqrt(w[:, 2] / w[:, 0]), atol=1e-3)
    rank1 = slice(0, 200)
    assert np.all(p["planarity"][rank1] > 0.999) and np.allclose(p["degree_of_polarisation"][rank1], 1)


def _windows_with_a_hole(n1=1500, n2=2500, fs=128.0):
    rng = np.random.default_rng(5)
    t = np.arange(n1 + n2) / fs
    values = rng.normal(0, 1, (t.size, 3)).astype(np.float32)
    values[n1 + 700:n1 + 710, 1] = np.nan                 # fill values inside the second window
    time = np.datetime64("2001-09-24T10:00:00", "ns") + (t * 1e9).astype("timedelta64[ns]")
    return xr.Dataset({"b": (("time", "component"), values, {"units": "nT"}),
                       "window_start": ("window", time[[0, n1]])},
                      coords={"time": time, "component": ["x", "y", "z"]})


def test_segments_keep_clear_of_window_starts_and_fill_values():
    ds = _windows_with_a_hole()
    t = ds.time.values.astype(np.int64) * 1e-9
    seg = specmatrix.Segments(ds, ds.b.values, t, 256, 0.5, 3)
    first, last = seg.start, seg.start + 255
    assert not np.any((first < 1500) & (last >= 1500))
    assert not np.any((first <= 1500 + 709) & (last >= 1500 + 700))
    # Stretches of 1500, 700 and 1790 samples: 10, 4 and 12 segments, grouped by 3 inside each.
    assert seg.start.size == 26
    assert seg.group_count.tolist() == [3, 3, 3, 1, 3, 1, 3, 3, 3, 3]
    w = velmor.waves.analyse(ds, "b")
    assert w.sizes["time"] == 10 and np.all(np.isfinite(w.power.values))


def test_command_writes_the_dataset_and_the_plot_draws_it(tmp_path):
    ds = _chain(tmp_path, "--polar-wave", f"{F},{AMP},1,0,0", "--noise", "0.01", windows=2)
    resu = tmp_path / "velmor.resu"
    out = tmp_path / "waves.nc"
    env = {**os.environ, "PYTHONPATH": str(td.ROOT / "python")}
    before = resu.read_bytes()
    cmd = [PYTHON, "-m", "velmor.waves", str(resu), "-o", str(out), "--nfft", "128"]
    done = subprocess.run(cmd, capture_output=True, text=True, env=env)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == str(out)
    mask = os.umask(0)
    os.umask(mask)
    assert out.stat().st_mode & 0o777 == 0o666 & ~mask       # not the temporary's private mode
    with xr.open_dataset(out) as w:
        expected = velmor.waves.analyse(ds, nfft=128)
        for name in ("power", "degree_of_polarisation", "ellipticity", "wave_normal_polar", "planarity"):
            assert w[name].dims == ("time", "frequency")
            assert w[name].attrs["DISPLAY_TYPE"] == "spectrogram" and w[name].attrs["DEPEND_1"] == "frequency"
            np.testing.assert_array_equal(w[name].values, expected[name].values)
        np.testing.assert_array_equal(w.time.values, expected.time.values)
        assert w.frequency.attrs["units"] == "Hz" and w.attrs["Conventions"] == "CF-1.8"
    # An existing output is kept unless --force, and the input is never replaced.
    again = subprocess.run(cmd, capture_output=True, text=True, env=env)
    assert again.returncode == 1 and "exists" in again.stderr
    into_input = subprocess.run(cmd[:5] + [str(resu), "--force"], capture_output=True, text=True, env=env)
    assert into_input.returncode == 1 and "is an input" in into_input.stderr
    assert resu.read_bytes() == before
    # Of an export the command reads only the variables the analysis takes (not the other frames): its
    # result is that of the whole dataset, a background variable and a frame's rotations included.
    # Of a result file, the field in GSE and GSM is built only when it is analysed or the background.
    nc = td.export(resu, tmp_path / "velmor.nc")
    whole = velmor.open(nc)
    assert {"b_sr2_dc", "b_gse", "b_gsm"} <= set(whole.data_vars)
    assert not {"b_gse", "b_gsm", "frame_time"} & set(waves_analysis.read(resu).variables)
    assert {"b_gse", "b_gsm", "frame_time"} <= set(waves_analysis.read(resu, None, "b_gsm").variables)
    for source in (nc, resu):
        # A background variable is one of the frame analysed (another is refused).
        for k, options in enumerate([[], ["--var", "b_gse"], ["--var", "b_gsm", "--background", "b_gsm"],
                                     ["--background", "b_sr2_dc"]]):
            got = tmp_path / f"of_{source.name}{k}.nc"
            assert velmor.waves.main([str(source), "-o", str(got), "--nfft", "128", *options]) == 0
            kw = dict(zip([o.lstrip("-") for o in options[::2]], options[1::2]))
            expected = velmor.waves.analyse(whole, nfft=128, **kw)
            with xr.open_dataset(got) as w:
                assert w.attrs["source_variable"] == expected.attrs["source_variable"]
                for name in expected.data_vars:
                    np.testing.assert_array_equal(w[name].values, expected[name].values,
                                                  err_msg=f"{source.name} {options} {name}")
    # Written uncompressed by default; --deflate N compresses the data variables, the values the same.
    packed = tmp_path / "packed.nc"
    assert velmor.waves.main([str(nc), "-o", str(packed), "--nfft", "128", "--deflate", "1"]) == 0
    with netCDF4.Dataset(tmp_path / "of_velmor.nc0.nc") as plain, netCDF4.Dataset(packed) as small:
        for name in expected.data_vars:
            assert not plain[name].filters()["zlib"], name
            assert small[name].filters()["zlib"] and small[name].filters()["complevel"] == 1, name
            np.testing.assert_array_equal(plain[name][...], small[name][...])
    for source in (resu, out):
        png = tmp_path / f"{source.name}.png"
        done = subprocess.run([PYTHON, "-m", "velmor.plot", str(source), "--waves", "-o", str(png)],
                              capture_output=True, text=True, env=env)
        assert done.returncode == 0, done.stderr
        assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    # A waves.nc is recognised: drawn as the wave analysis it is without --waves (not as a panel of its
    # reference direction).
    plain = tmp_path / "plain.png"
    done = subprocess.run([PYTHON, "-m", "velmor.plot", str(out), "-o", str(plain)], capture_output=True, text=True,
                          env=env)
    assert done.returncode == 0, done.stderr
    assert plain.read_bytes() == (tmp_path / f"{out.name}.png").read_bytes()


def test_waves_time_is_exact_to_the_microsecond_in_every_decoder(tmp_path):
    # 300 Hz (a step of 3333.33 us) from a start with a microsecond fraction: windows of 1024 samples hold
    # segments of 256 at 0, 128, ... 768, grouped by 3: groups of samples 0-511, 384-895 and 768-1023.
    ds = _chain(tmp_path, "--start", "2001-09-24T10:00:41.373456Z", "--fe", "300", "--noise", "1",
                windows=3, nbp=1024)
    us = ds.time.values.astype("datetime64[us]").astype(np.int64)
    assert np.array_equal(us * 1000, ds.time.values.view(np.int64)), "the input's times are whole microseconds"
    first = np.array([w + a for w in ds.window_first_sample.values for a in (0, 384, 768)])
    last = np.array([w + b for w in ds.window_first_sample.values for b in (511, 895, 1023)])

    def halves_up(x):
        return math.floor(x + Fraction(1, 2))

    middle = [halves_up(Fraction(int(us[a]) + int(us[b]), 2)) for a, b in zip(first, last)]
    assert any((us[first] + us[last]) % 2), "a midpoint on a half microsecond, rounded up"
    end = [halves_up(int(us[b]) + Fraction(10 ** 6, 300)) for b in last]
    expected = {"time": middle, "segment_start": [int(us[a]) for a in first], "segment_end": end}

    waves = velmor.waves.analyse(ds, "b_sr2_dc", nfft=256)
    path = velmor.waves.write(waves, tmp_path / "waves.nc")
    with xr.open_dataset(path) as w, netCDF4.Dataset(path) as nc:
        for name, count in expected.items():
            as_ns = np.array(count, np.int64).astype("datetime64[us]").astype("datetime64[ns]")
            np.testing.assert_array_equal(waves[name].values, as_ns, err_msg=name)
            assert w[name].dtype == np.dtype("datetime64[ns]")
            np.testing.assert_array_equal(w[name].values, as_ns, err_msg=name)
            v = nc[name]
            assert (v.dtype, v.units, v.calendar) == (np.int64, ncview.TIME_UNITS, "standard"), name
            assert v[:].tolist() == count, name
            stamps = [t.astype("datetime64[us]").item() for t in as_ns]
            py = netCDF4.num2date(v[:], v.units, v.calendar, only_use_cftime_datetimes=False,
                                  only_use_python_datetimes=True)
            assert [d.replace(tzinfo=None) for d in py] == stamps, name
            assert list(cftime.num2date(v[:], v.units, v.calendar)) == [
                cftime.DatetimeGregorian(*d.timetuple()[:6], d.microsecond) for d in stamps], name


@pytest.mark.parametrize("nf, nav", [(128, 5), (128, 1), (6, 5), (3, 7), (1, 3)])
def test_frequency_average_is_the_mean_of_the_neighbours_in_the_band(nf, nav):
    parts = np.random.default_rng(nf).normal(size=(9, 4, nf))
    half = nav // 2
    expected = np.stack([parts[..., max(k - half, 0):k + half + 1].mean(axis=-1) for k in range(nf)], axis=-1)
    np.testing.assert_allclose(specmatrix._smooth(parts, nav), expected, rtol=1e-12, atol=1e-12)


# name: (velmor.run options, exit status, waves step ok): the analysis of the result file, or of the
# export when there is one; windows of 128 samples hold no segment of 256, a failed step (exit status 9).
RUN_CASES = {
    "result file": (["--nbp", "2048"], 0, True),
    "exported dataset": (["--nbp", "2048", "--export"], 0, True),
    "windows shorter than a segment": (["--nbp", "128"], 9, False),
}


@pytest.mark.parametrize("name", RUN_CASES)
def test_runner_waves_step(tmp_path, name):
    import json
    options, status, ok = RUN_CASES[name]
    l1 = tmp_path / "l1.kff"
    td.run([td.program("velmor_synth"), "--out", l1, "--caldir", tmp_path / "cal", "--seconds", "64",
            "--polar-wave", f"{F},{AMP},-1,0", "--noise", "0.01"])
    run_dir = tmp_path / "run"
    done = rt.velmor_run(l1, "--cal", tmp_path / "cal", "--out", run_dir, "--level", "0", "--waves", *options,
                         "--program", td.program("velmor_ORXscmwf"))
    assert done.returncode == status, done.stderr
    record = json.loads((run_dir / "run.json").read_text())
    step = record["steps"]["waves"]
    assert step["ok"] is ok and record["requested"]["waves"] is True
    source = "velmor.nc" if "--export" in options else "velmor.resu"
    assert step["argv"][3] == str(run_dir / source)
    if ok:
        with xr.open_dataset(run_dir / "waves.nc") as w:
            np.testing.assert_allclose(w.ellipticity.sel(frequency=F).values, -1.0, atol=0.02)
    else:
        assert not (run_dir / "waves.nc").exists()
        assert "no window holds 256" in (run_dir / "waves.log").read_text()


def test_workflow_waves_step(tmp_path):
    import json
    import shutil
    from velmor.batch import summary
    from workflowtools import planned, read_summary, snakemake, write_config
    rt.synth(tmp_path / "archive" / "d1.kff", tmp_path / "cal", "--windows", "3",
             "--polar-wave", f"{F},{AMP},1,0")
    write_config(tmp_path, level=0, export=True, plot=True, waves=True)
    done = snakemake(tmp_path, "-j", "2")
    assert done.returncode == 0, done.stderr[-3000:]
    runs = tmp_path / "runs"
    day = runs / "d1"
    step = json.loads((day / "waves.json").read_text())
    assert step["ok"] and step["argv"][3] == str(day / "velmor.nc")
    with xr.open_dataset(day / "waves.nc") as w:
        np.testing.assert_allclose(w.ellipticity.sel(frequency=F).values, 1.0, atol=0.05)
    # waves.nc is the run directory's link to the analysis under its product name.
    product = "synthsat_l3_scm_20010924_v01.nc"
    assert os.readlink(day / "waves.nc") == product
    assert {k: read_summary(runs / "summary.tsv")["d1"][k] for k in ("mark", "waves")} == \
        {"mark": "ok", "waves": f"d1/{product}"}
    # The summary links the day's waves.nc beside its plot; a day done alike but without waves.nc (its
    # records copied from d1) links none.
    shutil.copytree(day, runs / "d2")
    (runs / "d2" / "waves.nc").unlink()
    table = summary.write(runs, ["d1", "d2"], runs / "summary.tsv", runs / "summary.html",
                          ["export", "plot", "waves"])
    assert [(r["day"], r["mark"], r["plot"], r["waves"]) for r in table] == [
        ("d1", "ok", "d1/velmor.png", f"d1/{product}"), ("d2", "ok", "d2/velmor.png", "")]
    page = {line.split("</td>")[0]: line for line in (runs / "summary.html").read_text().splitlines()
            if line.startswith("<tr class")}
    assert '<a href="d1/velmor.png">velmor.png</a>' in page['<tr class="ok"><td><a href="d1">d1</a>']
    assert f'<a href="d1/{product}">{product}</a>' in page['<tr class="ok"><td><a href="d1">d1</a>']
    assert '<a href="d2/velmor.png">velmor.png</a>' in page['<tr class="ok"><td><a href="d2">d2</a>']
    assert 'waves.nc' not in page['<tr class="ok"><td><a href="d2">d2</a>']
    shutil.rmtree(runs / "d2")
    # Done once: the next run plans nothing; waves.json gone plans the analysis again, alone.
    assert planned(snakemake(tmp_path, "-n").stdout) == set()
    (day / "waves.json").unlink()
    assert planned(snakemake(tmp_path, "-n").stdout) == {("waves", "d1")}


def test_continuous_series_across_the_stitch_points(tmp_path):
    # Two runs half a window apart stitched (velmor.run --continuous): the segments run across the
    # stitch points, and every one of them finds the right-handed wave.
    l1 = tmp_path / "l1.kff"
    td.run([td.program("velmor_synth"), "--out", l1, "--caldir", tmp_path / "cal", "--windows", "4",
            "--polar-wave", f"{F},{AMP},1,0", "--noise", "0.01"])
    done = rt.velmor_run(l1, "--cal", tmp_path / "cal", "--out", tmp_path / "run", "--level", "0", "--continuous",
                         "--program", td.program("velmor_ORXscmwf"))
    assert done.returncode == 0, done.stderr
    ds = velmor.open(tmp_path / "run" / "continuous.nc")
    w = velmor.waves.analyse(ds, nseg=1)
    starts = ds.window_start.values[ds.window_run.values >= 0]
    across = (w.segment_start.values[:, None] < starts[None, 1:]) & (w.segment_end.values[:, None] > starts[None, 1:])
    assert across.any()
    at = w.sel(frequency=F)
    np.testing.assert_allclose(at.ellipticity.values, 1.0, atol=0.02)
    assert float(at.degree_of_polarisation.min()) > 0.99


def test_waves_figure_masks_below_the_threshold(tmp_path):
    from velmor.analysis import waves_plot
    ds = _chain(tmp_path, "--polar-wave", f"{F},{AMP},-1,0", "--noise", "0.3", windows=2)
    w = velmor.waves.analyse(ds)
    fig = waves_plot.figure(w, threshold=0.8)
    axes = [ax for ax in fig.axes if ax.get_label() != "<colorbar>" and ax.get_yscale() == "log"]
    assert len(axes) == 5
    meshes = [ax.collections[0] for ax in axes]
    ell = meshes[2]
    assert (ell.norm.vmin, ell.norm.vmax) == (-1, 1) and ell.get_cmap().name == "RdBu_r"
    # One column per time (no hole between the two windows' groups), frequencies along the rows.
    def blank(mesh):
        return np.ma.getmaskarray(np.ma.masked_invalid(np.asarray(mesh.get_array()).reshape(w.sizes["frequency"], -1)))
    dop = w.degree_of_polarisation.values.T
    unreliable = (w.unreliable.values != 0)[:, None] & np.ones(dop.shape, bool)
    with np.errstate(invalid="ignore"):
        np.testing.assert_array_equal(blank(ell), ~(dop >= 0.8))
        # The wave normal also where the polarisation is linear (no normal defined).
        np.testing.assert_array_equal(blank(meshes[3]), ~(dop >= 0.8) | ~(np.abs(w.ellipticity.values.T) >= 0.2))
    # Power and degree of polarisation are drawn everywhere but at the bins unreliable near the spin.
    assert unreliable.any() and not unreliable.all()
    for mesh in meshes[:2]:
        np.testing.assert_array_equal(blank(mesh), unreliable)
    assert blank(ell).any() and not blank(ell).all()
    # Blank cells take a colour no value of any panel's map takes.
    for mesh in meshes:
        colours = mesh.get_cmap()(np.linspace(0, 1, 1024))[:, :3]
        assert np.linalg.norm(colours - waves_plot.MASKED, axis=1).min() > 0.25, mesh.get_cmap().name
        assert mesh.axes.get_facecolor()[:3] == waves_plot.MASKED


def test_field_in_gse_and_gsm_about_the_spin_axis(tmp_path):
    # The despun field turned into GSE and GSM: about the spin axis in those frames (the SR2 Z axis of the
    # dataset's rotations, by default) the inclined wave keeps its ellipticity and polar angle.
    ds = _chain(tmp_path, "--polar-wave", f"{F},{AMP},0.5,40,30", "--noise", "0.01", windows=2)
    sr2 = velmor.waves.analyse(ds).sel(frequency=F)
    assert sr2.attrs["source_variable"] == "b_sr2_dc"
    for var in ("b_gse", "b_gsm"):
        w = velmor.waves.analyse(ds, var)
        assert "gs" in w.attrs["reference"] and abs(float(w.reference_direction[0, 2])) < 0.999
        at = w.sel(frequency=F)
        np.testing.assert_allclose(at.ellipticity.values, 0.5, atol=0.02, err_msg=var)
        np.testing.assert_allclose(at.wave_normal_polar.values, 40.0, atol=1.0, err_msg=var)
        np.testing.assert_allclose(at.power.values, sr2.power.values, rtol=1e-3, err_msg=var)


# Near the spin: a wave right-handed about the spin axis (ellipticity 0.8, normal 30 degrees) at fspin,
# 2 fspin and 3 fspin of a 0.25 Hz spin, calibrated from fc 0.1 Hz. name: (multiple of fspin, the reason
# its bin is masked (0: kept), what the chain leaves of its power at most (None: all of it)).
NEAR_SPIN = {
    "at fspin: seen at 0 Hz by the sensors, taken away with the mean": (1, 1, 0.01),
    "at 2 fspin: seen at fspin, taken away with the spin sine": (2, 2, 0.3),
    "at 3 fspin: seen at 2 fspin, intact": (3, 0, None),
}


@pytest.mark.parametrize("name", NEAR_SPIN)
def test_near_spin_mask(tmp_path, name):
    n, reason, power_left = NEAR_SPIN[name]
    f = 0.25 * n
    ds = _chain(tmp_path, "--polar-wave", f"{f},{AMP},0.8,30", "--noise", "0.01", "--fc", "0.1", "--fe", "16",
                "--tspin", "4", windows=8)
    masked = velmor.waves.analyse(ds, "b_sr2_dc", nfft=256)
    kept = velmor.waves.analyse(ds, "b_sr2_dc", nfft=256, keep_unreliable=True)
    assert int(masked.unreliable.sel(frequency=f)) == reason
    assert masked.attrs["source_title"].startswith("SYNTHSAT 1 (SYNTHMIS SCM), 2001-09-24, level 6, SR2 with DC")
    assert masked.attrs["unreliable_masked"] == "yes" and masked.attrs["spin_frequency"] == 0.25
    # The bins below fc + fspin and the three about 2 fspin, and no other.
    freq = masked.frequency.values
    np.testing.assert_array_equal(masked.unreliable.values != 0,
                                  (freq < 0.35) | (np.abs(freq - 0.5) <= freq[0] * 1.0001))
    at, raw = masked.sel(frequency=f), kept.sel(frequency=f)
    expected_power = AMP ** 2 * (1 + 0.8 ** 2) / 2
    power = kept.power.sel(frequency=slice(f - 0.2, f + 0.2)).median("time").sum().item() * 16 / 256
    if reason:
        for name_ in waves_analysis.OUTPUTS:
            assert np.isnan(at[name_].values).all(), name_
        # Unmasked, the bin shows another wave than the one sent: most of its power gone and, where
        # something is left, not right-handed.
        assert power < power_left * expected_power
        if n == 2:
            assert abs(float(raw.ellipticity.median())) < 0.2 and float(raw.wave_normal_polar.median()) > 60
    else:
        np.testing.assert_allclose(at.ellipticity.values, 0.8, atol=0.02)
        np.testing.assert_allclose(at.wave_normal_polar.values, 30.0, atol=1.0)
        assert power == pytest.approx(expected_power, rel=0.05)
        assert not np.isnan(masked.power.sel(frequency=slice(0.4, 8)).values).all()
    # With a cut-off of 0.5 Hz every bin below 0.75 Hz is masked (reason 1).
    ds.attrs["resu_cutoff_frequency"] = 0.5
    late = velmor.waves.analyse(ds, "b_sr2_dc", nfft=256).unreliable
    assert set(np.unique(late.where(late.frequency < 0.75, drop=True).values)) == {1}
    assert (late.where(late.frequency >= 0.75, drop=True).values == 0).all()


def test_undefined_results_are_nan_said_once_and_in_the_dataset(tmp_path):
    import warnings
    ds = _chain(tmp_path, "--polar-wave", f"{F},{AMP},0,60,30", "--noise", "0.01", windows=2)
    # The wave analysed as it is: a wave normal where Im S holds one, and no azimuth where no polar angle.
    w = velmor.waves.analyse(ds, "b_sr2_dc")
    assert (np.isnan(w.wave_normal_polar.values) == np.isnan(w.wave_normal_azimuth.values)).all()
    assert "undefined_cells" not in w.attrs
    # Constant data: no power anywhere.
    flat = ds.copy()
    flat["b_sr2_dc"] = ds.b_sr2_dc.copy(data=np.full(ds.b_sr2_dc.shape, 3.0, np.float32))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        w = velmor.waves.analyse(flat, "b_sr2_dc")
    said = [str(c.message) for c in caught if "hold no power" in str(c.message)]
    assert len(said) == 1 and said[0].startswith("b_sr2_dc: "), [str(c.message) for c in caught]
    assert "hold no power (the data are constant in their segments)" in w.attrs["undefined_cells"]
    for name in ("degree_of_polarisation", "ellipticity", "wave_normal_polar", "wave_normal_azimuth", "planarity"):
        assert np.isnan(w[name].values).all(), name
    assert (w.power.values[np.isfinite(w.power.values)] == 0).all()


def test_a_background_in_another_frame_than_the_variable_is_refused(tmp_path):
    ds = _chain(tmp_path, "--polar-wave", f"{F},{AMP},0.5,40,30", "--noise", "0.01", windows=2)
    for var, background in (("b_sr2_dc", "b_gse"), ("b_gse", "b_gsm"), ("b_gsm", "b_sr2_dc")):
        with pytest.raises(ValueError, match=f"{background} is in the .* frame, the variable analysed, {var}, in"):
            velmor.waves.analyse(ds, var, background=background)
    # In its own frame it is taken.
    assert "b_gse" in velmor.waves.analyse(ds, "b_gse", background="b_gse").attrs["reference"]
    # The command: one line, nothing written.
    nc = td.export(td.synth_run(tmp_path / "run", "--polar-wave", f"{F},{AMP},0.5,40,30", windows=2, level=0),
                   tmp_path / "run.nc")
    done = subprocess.run([PYTHON, "-m", "velmor.waves", str(nc), "--var", "b_sr2_dc", "--background", "b_gse",
                           "-o", str(tmp_path / "w.nc")], capture_output=True, text=True, env=rt.env())
    assert done.returncode == 1 and done.stderr.count("\n") == 1 and "is in the GSE frame" in done.stderr, done.stderr
    assert not (tmp_path / "w.nc").exists()


# (attrs, times in ns): the header's rate agreeing with the steps, absent, and disagreeing (the mean of the
# regular steps then, summed in their order), with a hole, and too few times for a step.
_STEP = 7812500
STEP_CASES = {
    "the header's rate": ({"resu_sampling_frequency": 128.0}, np.arange(0, 1000 * _STEP, _STEP)),
    "no header, microsecond steps": ({}, np.cumsum(np.tile([7812000, 7813000], 500))),
    "a header that disagrees, a hole": ({"resu_sampling_frequency": 100.0},
                                        np.concatenate([np.cumsum(np.tile([7812000, 7813000, 7812000], 300)),
                                                        10**12 + np.cumsum(np.tile([7813000, 7812000], 77))])),
    "one time": ({"resu_sampling_frequency": 128.0}, np.array([5], np.int64)),
}


@pytest.mark.parametrize("name", STEP_CASES)
def test_step_of_times_is_step_seconds_of_their_steps(name):
    from velmor.analysis import samples
    attrs, t = STEP_CASES[name]
    t = np.asarray(t, np.int64)
    before = t.copy()
    assert samples.step_of_times(attrs, t) == samples.step_seconds(attrs, np.diff(t))
    assert np.array_equal(t, before), "the times are left as they were"


def test_the_grids_written_a_block_at_a_time_are_the_analysis(tmp_path, monkeypatch):
    # Blocks of 7 rows (not a divisor of the rows), masked bins and cells without power among them: the
    # file holds the values of the analysis, its NaN as the fill, in the layout xarray writes at once.
    ds = _chain(tmp_path, "--polar-wave", f"{F},{AMP},0.5,40,30", "--noise", "0.01", windows=3)
    values = ds.b_sr2_dc.values.copy()
    values[: 3 * 128] = 3.0                          # constant: no power in the first segments
    ds["b_sr2_dc"] = ds.b_sr2_dc.copy(data=values)
    with pytest.warns(UserWarning, match="hold no power"):
        waves = velmor.waves.analyse(ds, "b_sr2_dc", nfft=128, nseg=1)
    grids = [n for n, v in waves.data_vars.items() if v.dims == ("time", "frequency")]
    assert len(grids) == len(waves_analysis.OUTPUTS) and waves.sizes["time"] > 7 * 4
    assert all(np.isnan(waves[n].values).any() for n in grids)
    monkeypatch.setattr(waves_analysis, "WRITE_BLOCK", 7 * waves.sizes["frequency"] * 4)
    blocks = velmor.waves.write(waves, tmp_path / "blocks.nc")
    monkeypatch.setattr(waves_analysis, "_store_in_blocks", lambda w, path, encoding: w.to_netcdf(
        path, encoding=encoding))
    whole = velmor.waves.write(waves, tmp_path / "whole.nc")
    with netCDF4.Dataset(blocks) as b, netCDF4.Dataset(whole) as w:
        b.set_auto_mask(False)
        w.set_auto_mask(False)
        assert list(b.variables) == list(w.variables)
        for name in w.variables:
            assert (b[name].dtype, b[name].dimensions, b[name].chunking(), b[name].filters()) == \
                (w[name].dtype, w[name].dimensions, w[name].chunking(), w[name].filters()), name
            assert b[name][...].tobytes() == w[name][...].tobytes(), name
            assert set(b[name].ncattrs()) == set(w[name].ncattrs()), name
        for name in grids:
            raw = b[name][...]
            np.testing.assert_array_equal(raw == waves_analysis.FILL, np.isnan(waves[name].values), err_msg=name)
    with xr.open_dataset(blocks) as back:
        for name in grids:
            np.testing.assert_array_equal(back[name].values, waves[name].values, err_msg=name)


# The command's options and the samples read at a time: the analysis streamed from the file must write
# what analyse() of the whole dataset and write() store. Blocks of 1000 samples (windows of 2048,
# segments of 1024 longer than a block) or of 5000 (whole windows taken together, but those with fill
# values), rows computed by worker processes, grids written a few rows at a time.
STREAMED_CASES = {
    "defaults": ([], 1000),
    "whole windows in a block": ([], 5000),
    "one segment a row, no overlap": (["--nseg", "1", "--overlap", "0"], 1000),
    "segments longer than a block, two workers": (["--nfft", "1024", "--nav", "1", "--workers", "2"], 1000),
    "linear detrend, field-aligned": (["--detrend", "linear", "--background", "0.5,0,0.5", "--field-aligned"], 5000),
    "unmasked, deflated, no workers": (["--keep-unreliable", "--deflate", "1", "--nseg", "5", "--workers", "0"], 1000),
}


def _attributes(obj):
    # xarray names a variable's coordinates in the order of a set: compared as a set.
    return [(k, type(v), getattr(v, "dtype", None), sorted(v.split()) if k == "coordinates" else np.asarray(v).tolist())
            for k, v in ((k, obj.getncattr(k)) for k in obj.ncattrs() if k != "history")]


@pytest.fixture(scope="module")
def streamed_inputs(tmp_path_factory):
    # Windows with a gap of 30 s between two of them, fill values inside a window and across a block
    # edge, and a constant stretch (cells without power).
    tmp = tmp_path_factory.mktemp("streamed")
    resu = td.synth_run(tmp / "run", "--polar-wave", f"{F},{AMP},0.5,40,30", "--noise", "0.05",
                        "--time-jump", "4096,30", windows=5, level=0)
    nc = td.export(resu, tmp / "velmor.nc")
    with netCDF4.Dataset(nc, "a") as f:
        v = f["b_sr2_dc"]
        v[2990:3010, 1] = -1.0e31
        v[6100:6105, :] = -1.0e31
        v[6300:8100, :] = 3.0
    return resu, nc


@pytest.mark.parametrize("name", STREAMED_CASES)
def test_the_streamed_analysis_is_the_analysis_written_whole(tmp_path, monkeypatch, streamed_inputs, name):
    from velmor.analysis import waveblocks
    resu, nc = streamed_inputs
    options, block = STREAMED_CASES[name]
    monkeypatch.setattr(waveblocks, "BLOCK", block)
    monkeypatch.setattr(waveblocks, "PARALLEL_SAMPLES", 0)
    monkeypatch.setattr(waves_analysis, "STREAM_BLOCK", 3 * 4 * 128)
    args = waves_analysis.make_parser().parse_args([str(nc), "-o", "x", *options])
    kw = dict(var=args.var, nfft=args.nfft, overlap=args.overlap, detrend=args.detrend, nav=args.nav,
              nseg=args.nseg, background=args.background, field_aligned=args.field_aligned,
              keep_unreliable=args.keep_unreliable)
    (tmp_path / "streamed").mkdir()
    (tmp_path / "whole").mkdir()
    for source in (nc, resu):
        streamed, whole = (tmp_path / d / f"waves_{source.suffix[1:]}.nc" for d in ("streamed", "whole"))
        with warnings.catch_warnings(record=True):
            warnings.simplefilter("always")
            waves = velmor.waves.analyse(velmor.open(source), **kw)
        waves.attrs["history"] = ""
        velmor.waves.write(waves, whole, deflate=args.deflate)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            assert velmor.waves.main([str(source), "-o", str(streamed), *options]) == 0
        # The cells without power said once, as analyse() says them (the constant stretch of the export).
        undefined = "undefined_cells" in waves.attrs
        assert sum("hold no power" in str(c.message) for c in caught) == undefined
        assert undefined or options or source != nc
        with netCDF4.Dataset(streamed) as s, netCDF4.Dataset(whole) as w:
            s.set_auto_maskandscale(False)
            w.set_auto_maskandscale(False)
            assert _attributes(s) == _attributes(w)
            assert list(s.variables) == list(w.variables)
            assert {k: len(d) for k, d in s.dimensions.items()} == {k: len(d) for k, d in w.dimensions.items()}
            for v in w.variables:
                assert (s[v].dtype, s[v].dimensions, s[v].filters()["zlib"]) == \
                    (w[v].dtype, w[v].dimensions, w[v].filters()["zlib"]), v
                assert _attributes(s[v]) == _attributes(w[v]), v
                assert s[v][...].tobytes() == w[v][...].tobytes(), v



def test_waves_nc_is_what_the_core_describes(tmp_path):
    # Every variable of waves.nc in the order of the core's description, with its type, dimensions
    # and its attributes in the order of its rows (besides what the netCDF encoding adds: the fill,
    # the times' CF units, xarray's coordinates); a fixed row's value as the row holds it, typed.
    from velmor.dataset import core
    described = core.layout()["waves"]
    ds = _chain(tmp_path, "--polar-wave", f"{F},{AMP},0.5,40,30", "--noise", "0.01", windows=2)
    path = velmor.waves.write(velmor.waves.analyse(ds, "b_gse"), tmp_path / "waves.nc")
    types = {"float": "float32", "double": "float64", "int": "int32", "int64": "int64", "byte": "int8"}
    encoding = {"_FillValue", "units", "calendar", "coordinates"}
    with netCDF4.Dataset(path) as f:
        assert list(f.variables) == [v["name"] for v in described["variables"]]
        for v in described["variables"]:
            var = f[v["name"]]
            assert var.dimensions == v["dims"] and (var.dtype == str if v["type"] == "string" else
                                                    var.dtype == np.dtype(types[v["type"]])), v["name"]
            rows = v["attributes"]
            written = [k for k in var.ncattrs() if k not in encoding or
                       (k == "units" and v["name"] not in waves_analysis.TIMES)]
            assert written == [a["name"] for a in rows], v["name"]
            for a in rows:
                got = var.getncattr(a["name"])
                if a["from"] in ("fixed", "numbers"):
                    assert np.array_equal(got, a["value"]) and np.asarray(got).dtype == np.asarray(a["value"]).dtype, \
                        (v["name"], a["name"])
        assert f["reference_direction"].CATDESC.startswith("Reference direction in the data frame: spin axis")
        assert f["power"].units == "nT^2/Hz" and f["frequency"].VALIDMAX == f.sampling_frequency / 2
        assert f["unreliable"].comment.endswith(described["texts"]["masked"])
        # The globals in the order of their rows: the export's ISTP ones where the description says,
        # those of the source it takes when the source has them, none it leaves out.
        own = {g["name"] for g in described["globals"]}
        expected = []
        for g in described["globals"]:
            if g["name"] == described["istp_globals"]:
                expected += [r["name"] for r in core.layout()["globals"] if r["name"] not in own]
            elif g["from"] == "source":
                expected += [g["name"]] if g["value"] in ds.attrs else []
            elif g["from"] != "left_out" and g["name"] != "undefined_cells":
                expected.append(g["name"])
        assert [k for k in f.ncattrs() if not k.startswith("_")] == expected
        assert f.Data_type == next(g["value"] for g in described["globals"] if g["name"] == "Data_type")


def _whole_series(ds, var, nfft, overlap, nseg, nav, detrend):
    """The analysis of the whole series at once (specmatrix.Segments over every sample, then
    specmatrix.matrices), about the spin axis, the unreliable bins masked: its times and grids."""
    from velmor.analysis import samples
    values = ds[var].transpose("time", "component").values
    ns = ds.time.values.view(np.int64)
    seg = specmatrix.Segments(ds, values, ns, nfft, overlap, nseg)
    fs = 1.0 / samples.step_of_times(ds.attrs, ns)
    first, last = seg.start[seg.group], seg.start[seg.group + seg.group_count - 1] + nfft - 1
    start, middle, end = waves_analysis.segment_times(ns[first], ns[last], fs)
    out = {name: np.empty((middle.size, nfft // 2), np.float32) for name in waves_analysis.OUTPUTS}
    for g, parts in specmatrix.matrices(values, seg, fs, detrend, nav):
        for name, value in polarisation.parameters(parts, np.array([0.0, 0.0, 1.0])).items():
            out[name][g:g + parts.shape[1]] = value
    none = ~(out["power"] > 0)
    unreliable = waves_analysis.unreliable_bins(ds.attrs, 5, np.arange(1, nfft // 2 + 1) * fs / nfft) != 0
    for name, v in out.items():
        if name != "power":
            v[none] = np.nan
        v[:, unreliable] = np.nan
    return {"segment_start": start, "time": middle, "segment_end": end, **out}


# (samples read at a time, nfft, overlap, nseg, nav, detrend)
BLOCK_CASES = [(1000, 256, 0.5, 3, 5, "mean"), (5000, 256, 0.5, 3, 5, "mean"), (777, 1024, 0.75, 2, 1, "linear"),
               (5000, 128, 0.0, 1, 3, "mean"), (300, 512, 0.5, 4, 5, "linear")]


@pytest.mark.parametrize("block, nfft, overlap, nseg, nav, detrend", BLOCK_CASES)
def test_blocks_give_the_analysis_of_the_whole_series(monkeypatch, streamed_inputs, block, nfft, overlap, nseg,
                                                      nav, detrend):
    # The windows with a gap, fill values across block edges and a constant stretch, read a block at a
    # time (blocks shorter than a window, or holding several) and computed by workers: the segments,
    # their groups and every value of the series taken whole at once.
    from velmor.analysis import waveblocks
    monkeypatch.setattr(waveblocks, "BLOCK", block)
    monkeypatch.setattr(waveblocks, "PARALLEL_SAMPLES", 0)
    ds = velmor.open(streamed_inputs[1])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        got = velmor.waves.analyse(ds, "b_sr2_dc", nfft=nfft, overlap=overlap, nseg=nseg, nav=nav, detrend=detrend)
        expected = _whole_series(ds, "b_sr2_dc", nfft, overlap, nseg, nav, detrend)
    assert got.sizes["time"] == expected["time"].size > 3
    for name, v in expected.items():
        assert got[name].values.tobytes() == v.tobytes(), name


def test_a_selection_from_inside_a_window_keeps_the_segments_inside_their_windows(tmp_path):
    # --start in the middle of the first window: the window table points into the selected samples,
    # so no segment runs across a window start, and the later windows are analysed as in the whole.
    ds = _chain(tmp_path, "--polar-wave", f"{F},{AMP},0.5,40,30", "--noise", "0.05", windows=4)
    starts = ds.window_start.values
    start = ds.time.values[1000]
    kw = dict(nfft=256, nseg=1, overlap=0.0)
    part = velmor.waves.analyse(velmor.waves.select(ds, start), "b_sr2_dc", **kw)
    whole = velmor.waves.analyse(ds, "b_sr2_dc", **kw)
    # (A segment's end is its last sample's time plus a step: the next window's start, or a microsecond off.)
    later_end = part.segment_end.values[:, None] > starts[None, 1:] + np.timedelta64(4, "ms")
    assert not ((part.segment_start.values[:, None] < starts[None, 1:]) & later_end).any()
    assert part.segment_start.values[0] == start
    later = whole.segment_start.values >= starts[1]
    np.testing.assert_array_equal(part.segment_start.values[-later.sum():], whole.segment_start.values[later])
    np.testing.assert_array_equal(part.power.values[-later.sum():], whole.power.values[later])
    # The command's --start reads so too.
    out = tmp_path / "w.nc"
    assert velmor.waves.main([str(tmp_path / "velmor.resu"), "-o", str(out), "--nfft", "256", "--nseg", "1",
                              "--overlap", "0", "--start", f"{np.datetime_as_string(start, 'us')}Z"]) == 0
    with xr.open_dataset(out) as w:
        np.testing.assert_array_equal(w.power.values, part.power.values)
