"""What strict loaders ask of the export: the ISTP attributes of every variable of a single and a
continuous dataset (by VAR_TYPE, pointers to variables of the right kind, flags), the global
attributes and the user's metadata file, time that decodes exactly through xarray, netCDF4 and
cftime, and time that goes back said and set apart."""

from fractions import Fraction
import re
import warnings

import cftime
import netCDF4
import numpy as np
import pytest
import xarray as xr

import velmor
from export_helpers import continuous_pair, export, read_text
import istp_checks
import velmor_testdata as td

FILL32 = np.float32(-1.0e31)
USER = ("PI_name", "PI_affiliation", "Mission_group", "Acknowledgement", "Rules_of_use")


def anomaly_names():
    """The short names of the codes 0 to 14, from the program's anomaly table."""
    text = (td.ROOT / "src/rwvelmorlib/include/rwvelmorlib/anomaly.hpp").read_text()
    table = text[text.index("anomaly_names = {"):]
    return re.findall(r'"(\w+)"', table[:table.index("};")])[:15]


@pytest.fixture(scope="module")
def exports(tmp_path_factory):
    """A single export at level 0 (step 6, the field in GSE and GSM, the frame table) and a continuous one."""
    single = td.synth_run(tmp_path_factory.mktemp("single"), "--bperp", "20", "--wave", "3,2,x", windows=3,
                          nbp=512, level=0)
    work = tmp_path_factory.mktemp("pair")
    a, b, _ = continuous_pair(work, nbp=256, windows=6, level=3, synth=("--wave", "4,2,z"))
    # Named as products (-o DIR/): "<Logical_source>_<yyyymmdd>_v01.nc", the continuous series a product of
    # its own (its descriptor the experiment's with "-CONTINUOUS"), never the name of its runs' export.
    out = {}
    for kind, args, named in (("single", [single], r"synthsat_l[12]_scm_20010924_v01\.nc"),
                              ("continuous", ["--continuous", a, b], r"synthsat_l2_scm-continuous_20010924_v01\.nc")):
        d = tmp_path_factory.mktemp(f"{kind}_product")
        r = export("-o", f"{d}/", *args)
        assert r.returncode == 0, r.stderr
        out[kind], = d.glob("*.nc")
        assert re.fullmatch(named, out[kind].name), out[kind].name
    return out


def _istp_problems(path):
    return istp_checks.problems(path, {"window_anomaly": (list(range(15)), anomaly_names())})


@pytest.mark.parametrize("kind", ["single", "continuous"])
def test_every_variable_has_what_istp_asks(exports, kind):
    assert _istp_problems(exports[kind]) == []
    with netCDF4.Dataset(exports[kind]) as f:
        # Code variables: flags on each (the continuous sources), window_time_back in both.
        coded = {"window_anomaly", "window_time_back"} | ({"sample_run", "window_run"} if kind == "continuous"
                                                          else set())
        assert coded <= {n for n, v in f.variables.items() if "flag_values" in v.ncattrs()}
        if kind == "single":
            assert {"b_sr2_dc", "b_gse", "b_gsm", "frame_time", "gse_from_sr2"} <= f.variables.keys()
        assert ">" in f.Source_name and ">" in f.Descriptor and f.Logical_file_id == exports[kind].stem
        assert f.Data_version == "1" and f.Software_version == (td.BUILD / "VERSION").read_text().strip()
        assert all(f.getncattr(k) == "not given (velmor_export --meta FILE)" for k in USER)
    # The checks catch what loaders refused: a DEPEND_1 at the string labels, a range of another type.
    broken = exports[kind].with_name("broken.nc")
    broken.write_bytes(exports[kind].read_bytes())
    with netCDF4.Dataset(broken, "a") as f:
        f["b_sensor" if kind == "continuous" else "b_sr2_dc"].DEPEND_1 = "component"
        f["window_gap"].VALIDMIN = np.float32(0)
        f["window_gap"].delncattr("DEPEND_0")
        # What the earlier exports held: an axis label on a vector, the software's version as the data's,
        # a unit UDUNITS-2 does not know.
        f["b_sensor" if kind == "continuous" else "b_sr2_dc"].LABLAXIS = "B"
        f.Data_version = "1.0.0"
        f["run_duration_asked" if kind == "continuous" else "dipole_tilt"].units = "minutes of arc-ish"
    faults = _istp_problems(broken)
    name = "b_sensor" if kind == "continuous" else "b_sr2_dc"
    assert sorted(faults) == sorted([f"{name}: DEPEND_1 component is no numeric support_data",
                                     "window_gap: VALIDMIN of type float32, not int32",
                                     "window_gap: DEPEND_0 None, not window",
                                     f"{name}: LABLAXIS together with LABL_PTR_1",
                                     "global Data_version '1.0.0' is no version 1 to 99",
                                     "units 'minutes of arc-ish': UDUNITS-2 says udunits2: Don't recognize "
                                     "\"minutes of arc-ish\""]), faults


def test_metadata_file_reaches_both_faces_and_a_bad_one_names_its_line(exports, tmp_path):
    resu = td.synth_run(tmp_path, windows=2, nbp=256, level=1)
    meta = tmp_path / "meta.txt"
    meta.write_text("# the team\nPI_name = A. Person\nPI_affiliation = Some Institute\nMission_group = SYNTH\n"
                    "Acknowledgement = Please cite the team.\nRules_of_use = Free, with credit\n")
    r = export("--meta", meta, "-o", tmp_path / "m.nc", resu)
    assert r.returncode == 0, r.stderr
    given = {"PI_name": "A. Person", "PI_affiliation": "Some Institute", "Mission_group": "SYNTH",
             "Acknowledgement": "Please cite the team.", "Rules_of_use": "Free, with credit"}
    with netCDF4.Dataset(tmp_path / "m.nc") as f:
        assert {k: f.getncattr(k) for k in USER} == given
    ds = velmor.read_resu(resu, meta=meta)
    assert {k: ds.attrs[k] for k in USER} == given
    # Only some given: the others keep the placeholder.
    meta.write_text("PI_name = A. Person\n")
    assert velmor.read_resu(resu, meta=meta).attrs["Rules_of_use"] == "not given (velmor_export --meta FILE)"

    meta.write_text("PI_name = A. Person\n\nPI = B\n")
    out = tmp_path / "bad.nc"
    r = export("--meta", meta, "-o", out, resu)
    line = (f"{meta}:3: unknown key \"PI\" (the keys: PI_name, PI_affiliation, Mission_group, Acknowledgement, "
            "Rules_of_use, Data_version, Logical_source)")
    assert (r.returncode, r.stdout, r.stderr) == (1, "", f"velmor_export: {line}\n") and not out.exists()
    with pytest.raises(ValueError) as err:
        velmor.read_resu(resu, meta=meta)
    assert str(err.value) == line


START = "2001-09-24T10:00:41.373456Z"


def _expected_us(windows, fe):
    """Window starts (the header's stamps) and every sample's time in exact integer microseconds."""
    step = Fraction(10**6) / Fraction(float(np.float32(fe)))
    starts, times = [], []
    epoch = np.datetime64("1970-01-01T00:00:00", "us")
    for w in windows:
        start = int((np.datetime64(w["tag"].rstrip("Z"), "us") - epoch).astype(np.int64))
        starts.append(start)
        n = len(w["panels"][0]["values"])
        times += [start + int(i * step + Fraction(1, 2)) for i in range(n)]
    return np.array(starts, np.int64), np.array(times, np.int64)


@pytest.mark.parametrize("fe", [128, 300])
def test_time_decodes_exactly_in_xarray_netcdf4_and_cftime(tmp_path, fe):
    # 128 Hz: a step of 7812.5 us (halves up: 7813, 15625, ...); 300 Hz: 3333.33... us.
    resu = td.synth_run(tmp_path, "--start", START, "--fe", str(fe), windows=3, nbp=512, level=1)
    nc = td.export(resu, tmp_path / "t.nc")
    _, windows = read_text(resu)
    assert windows[0]["tag"] == START
    starts, times = _expected_us(windows, fe)
    as_ns = times.astype("datetime64[us]").astype("datetime64[ns]")
    with xr.open_dataset(nc) as ds:
        assert ds.time.dtype == np.dtype("datetime64[ns]")
        np.testing.assert_array_equal(ds.time.values, as_ns)
        np.testing.assert_array_equal(ds.window_start.values, starts.astype("datetime64[us]").astype("datetime64[ns]"))
        # An exact selection of an L1 stamp finds its sample.
        assert ds.sel(time=np.datetime64(START.rstrip("Z"))).time.values == as_ns[0]
    np.testing.assert_array_equal(velmor.read_resu(resu).time.values, as_ns)
    expected = [cftime.DatetimeGregorian(*t.astype("datetime64[us]").item().timetuple()[:6],
                                         t.astype("datetime64[us]").item().microsecond) for t in times]
    with netCDF4.Dataset(nc) as f:
        t = f["time"]
        assert t.dtype == np.int64 and t.units == "microseconds since 1970-01-01T00:00:00Z"
        py = netCDF4.num2date(t[:], t.units, t.calendar, only_use_cftime_datetimes=False,
                              only_use_python_datetimes=True)
        assert [d.replace(tzinfo=None) for d in py] == [t.astype("datetime64[us]").item() for t in times]
        cf = cftime.num2date(t[:], t.units, t.calendar)
        assert list(cf) == expected


def test_time_that_goes_back_is_said_and_set_apart(tmp_path, monkeypatch):
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1700000000")   # the export and the reading date their datasets alike
    # Time steps back 6 s at record 1024, a window boundary: window 3 starts at 2 s, inside window 1
    # (0-4 s), window 4 at 6 s inside window 2 (4-8 s); window 5 at 10 s is after all before it.
    resu = td.synth_run(tmp_path, "--time-jump", "1024,-6", windows=6, nbp=512, level=1)
    r = export("-o", tmp_path / "back.nc", resu)
    assert r.returncode == 0, r.stderr
    said = ("time goes back at window(s) 3-4: they start at or before the end of windows before them; the windows "
            "stay in file order, so time is not monotonic (window_time_back)")
    assert r.stderr.splitlines().count(f"velmor_export: {resu}: {said}") == 1
    with netCDF4.Dataset(tmp_path / "back.nc") as f:
        assert f.time_goes_back == "yes: window(s) 3-4 (window_time_back)"
        assert list(f["window_time_back"][:]) == [0, 0, 1, 1, 0, 0]
        assert np.any(np.diff(f["time"][:]) < 0), "the file's order is kept"
    with pytest.warns(UserWarning) as caught:
        kept = velmor.read_resu(resu)
    assert [str(w.message) for w in caught] == [f"{resu}: {said}"]
    with pytest.raises(KeyError):
        kept.sel(time=slice("2001-09-24T10:00:01", "2001-09-24T10:00:03"))

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        apart = velmor.open(tmp_path / "back.nc")
        same = velmor.open(resu)
        dropped = velmor.open(resu, time_back="drop")
        xr.testing.assert_identical(velmor.open(resu, time_back="keep"), kept)
        # Lazily, with dask or through xarray's backend: the same windows set apart or dropped.
        xr.testing.assert_identical(velmor.open(tmp_path / "back.nc", chunks={"time": 300}).load(), apart)
        for way in ("drop", "keep"):
            with xr.open_dataset(tmp_path / "back.nc", engine=velmor.VelmorBackend, time_back=way) as lazy:
                xr.testing.assert_identical(lazy.load(), velmor.open(tmp_path / "back.nc", time_back=way))
    made = ("history", "Generated_by", "Logical_file_id")
    for d in (apart, same):
        for key in made:
            del d.attrs[key]
    xr.testing.assert_identical(apart, same)
    # Windows 1, 2, 5, 6 along time, strictly increasing; 3 and 4 along time_back, each window's samples where
    # window_first_sample says.
    assert apart.sizes["time"] == 4 * 512 and apart.sizes["time_back"] == 2 * 512
    assert np.all(np.diff(apart.time.values) > np.timedelta64(0))
    first, back = apart.window_first_sample.values, apart.window_time_back.values
    for k in range(6):
        dim, var = ("time_back", "volts_sensor_back") if back[k] else ("time", "volts_sensor")
        i0 = int(kept.window_first_sample.values[k])
        np.testing.assert_array_equal(apart[var].values[first[k]:first[k] + 512], kept.volts_sensor.values[i0:i0 + 512])
        np.testing.assert_array_equal(apart[dim].values[first[k]:first[k] + 512], kept.time.values[i0:i0 + 512])
    assert apart.volts_sensor_back.attrs["DEPEND_0"] == "Epoch_back"
    # Sliced by time: the first second of window 1 (window 3's samples are set apart).
    second = slice(np.datetime64("2001-09-24T10:00:02"), np.datetime64("2001-09-24T10:00:03"))
    assert apart.sel(time=second).sizes["time"] == 129
    # Dropped: the windows that go back and their samples are left out.
    assert list(dropped.window_number.values) == [1, 2, 5, 6] and "time_back" not in dropped.dims
    xr.testing.assert_identical(dropped.time, apart.time)
    np.testing.assert_array_equal(dropped.window_first_sample.values, [0, 512, 1024, 1536])
    with pytest.raises(ValueError):
        velmor.open(resu, time_back="sort")


@pytest.mark.parametrize("kind", ["single", "continuous"])
def test_the_export_opens_in_h5py(exports, kind):
    # An HDF5 file as it is: every variable readable by HDF5's own reader, the same values as netCDF4 reads.
    import h5py
    with h5py.File(exports[kind], "r") as h, netCDF4.Dataset(exports[kind]) as f:
        f.set_auto_mask(False)
        for name, v in f.variables.items():
            if v.dtype == str:
                assert [s.decode() for s in h[name][...]] == list(v[...]), name
            else:
                np.testing.assert_array_equal(h[name][...], v[...], err_msg=name)
        source = h.attrs["Logical_source"]
        assert (source.decode() if isinstance(source, bytes) else source) == f.Logical_source


def test_the_wave_analysis_is_istp_complete_too(exports, tmp_path):
    # waves.nc from the single export: its globals from the same metadata, every variable typed and
    # described, ISTP fills, every units parsed by UDUNITS-2; named as its own product (level 3).
    source = velmor.open(exports["single"])
    w = velmor.waves.analyse(source, nfft=128, nav=3)
    name = w.attrs["Logical_file_id"]
    assert name == "synthsat_l3_scm_20010924_v01" and w.attrs["Parents"] == exports["single"].stem
    out = velmor.waves.write(w, tmp_path / f"{name}.nc")
    assert istp_checks.problems(out) == []
    with netCDF4.Dataset(out) as f:
        assert all(f.getncattr(k) == source.attrs[k] for k in USER + ("Data_version", "Project", "Source_name"))
        assert f.Data_type == "L3>Level 3 wave analysis" and f.Logical_source == "synthsat_l3_scm"
        assert f["power"].FILLVAL == FILL32 and f["power"]._FillValue == FILL32 and "_FillValue" not in \
            f["frequency"].ncattrs()
        assert (f["Epoch"][:] == f["time"][:]).all()
    # What the checks find in the file the analysis wrote before: NaN fills, untyped variables.
    broken = tmp_path / "broken.nc"
    with open(out, "rb") as written:
        broken.write_bytes(written.read())
    with netCDF4.Dataset(broken, "a") as f:
        f["power"].FILLVAL = np.float32(np.nan)
        f["segment_count"].delncattr("VAR_TYPE")
        f["frequency"].delncattr("FORMAT")
    faults = istp_checks.problems(broken)
    assert {"frequency: no FORMAT", "segment_count: VAR_TYPE None"} <= set(faults), faults
    assert any(f.startswith("power: FILLVAL nan, not the fill of float32") for f in faults), faults
