# velmor_export on generated runs: the dataset read back with netCDF4 and
# xarray holds the values, times and header of the text file.
import subprocess

import netCDF4
import numpy as np
import pytest
import xarray as xr

from export_helpers import STEP_VARIABLES, build_dir, export, generated_run, read_text

START = "2007-03-24T12:05:09.123456Z"
# A field on every axis, so that each component has values of its own; 100 Hz
# makes a time resolution that is not a power of two.
FIELD = ("--start", START, "--fe", "100", "--bperp", "20,30", "--baxis", "5", "--wave", "3,2,x", "--wave", "7,1,z",
         "--noise", "0.05")
FILL = np.float32(-1.0e31)


def expected_start(w):
    """Window start from its header fields, as datetime64[us]."""
    (y, mo, d), (h, mi, s, ms, us) = w["date"], w["time"]
    return np.datetime64(f"{y:04d}-{mo:02d}-{d:02d}T{h:02d}:{mi:02d}:{s:02d}", "us") + np.timedelta64(
        1000 * ms + us, "us")


def epoch_us(w):
    """The window start in microseconds since 1970."""
    return (expected_start(w) - np.datetime64("1970-01-01T00:00:00", "us")).astype(np.int64)


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    """One generated run per level, exported; level -> (result file, dataset path, stderr)."""
    out = {}
    for level in (1, 2, 4, 0):
        resu = generated_run(tmp_path_factory.mktemp(f"level{level}"), level, synth=FIELD)
        r = export(resu)
        assert r.returncode == 0, r.stderr
        out[level] = (resu, resu.with_name(resu.name + ".nc"), r.stderr)
    return out


# Level of the run -> the step whose panel it writes.
LEVEL_STEPS = {1: 1, 2: 2, 4: 4, 0: 6}


@pytest.mark.parametrize("level", LEVEL_STEPS)
def test_values_and_times_round_trip(runs, level):
    resu, nc, _ = runs[level]
    header, windows = read_text(resu)
    assert len(windows) == 3 and all(len(w["panels"]) == 1 for w in windows)
    step = LEVEL_STEPS[level]
    name = STEP_VARIABLES[step]

    with netCDF4.Dataset(nc) as raw:
        assert raw.data_model == "NETCDF4"
        assert [v for v in raw.variables if v in STEP_VARIABLES.values()] == [name]
        raw.set_auto_mask(False)
        data = raw[name][:]
        time = raw["time"][:]
        first = raw["window_first_sample"][:]
        count = raw["window_sample_count"][:]
        assert list(raw["window_number"][:]) == [w["number"] for w in windows]
        assert list(raw["window_anomaly"][:]) == [w["anomaly"] for w in windows]
    assert data.dtype == np.float32 and data.shape == (sum(len(w["panels"][0]["values"]) for w in windows), 3)

    for k, w in enumerate(windows):
        p = w["panels"][0]
        assert p["step"] == step
        # The fixture is one that shows swapped or lost components.
        v = p["values"]
        assert all(np.ptp(v[:, c]) > 0 for c in range(3)) and not np.array_equal(v[:, 0], v[:, 1])
        n = len(p["values"])
        assert count[k] == n and first[k] == sum(count[:k])
        # Every value equal to the text's value as a float.
        assert np.array_equal(data[first[k]:first[k] + n], p["values"])
        # Time of sample i: the start's microseconds plus i / 100 s (whole microseconds at 100 Hz).
        expect = epoch_us(w) + np.arange(n, dtype=np.int64) * 10_000
        assert time.dtype == np.int64 and np.array_equal(time[first[k]:first[k] + n], expect)

    with xr.open_dataset(nc) as ds:
        assert np.issubdtype(ds["time"].dtype, np.datetime64)
        assert np.issubdtype(ds["window_start"].dtype, np.datetime64)
        for k, w in enumerate(windows):
            start = expected_start(w)
            # The time tag of the window header says the same instant, to the nanosecond.
            assert start == np.datetime64(w["tag"].rstrip("Z"), "us")
            assert ds["window_start"].values[k] == start
            assert ds["time"].values[int(first[k])] == start
        assert list(ds["component"].values) == ["x", "y", "z"]
        assert ds[name].sel(component="y").shape == (int(count.sum()),)


# Attribute -> expected value of every data variable (None: the check is below).
DATA_ATTRS = {
    "long_name": None, "panel_title": None, "units": None, "UNITS": None, "_FillValue": FILL, "FILLVAL": FILL,
    "VALIDMIN": None, "VALIDMAX": None, "VAR_TYPE": "data", "DEPEND_0": "Epoch",
    "LABL_PTR_1": "component", "FIELDNAM": None, "CATDESC": None, "SCALETYP": "linear",
    "SCALEMIN": None, "SCALEMAX": None, "FORMAT": "E14.5",
    "DISPLAY_TYPE": "time_series", "processing_step": None,
}
TIME_ATTRS = {
    "standard_name": "time", "units": "microseconds since 1970-01-01T00:00:00Z", "calendar": "standard",
    "axis": "T", "VAR_TYPE": "support_data", "FIELDNAM": "time", "UNITS": "us", "CATDESC": None, "comment": None,
    "FILLVAL": np.int64(-2**63), "VALIDMIN": None, "VALIDMAX": None, "LABLAXIS": "time", "FORMAT": "I17",
}
PLACEHOLDER = "not given (velmor_export --meta FILE)"
GLOBAL_ATTRS = {
    "Conventions": "CF-1.8", "Discipline": "Space Physics>Magnetospheric Science", "Project": "SYNTHMIS",
    "Source_name": "SYNTHSAT>SYNTHMIS spacecraft 1", "Descriptor": "SCM>search-coil magnetometer", "TEXT": None,
    "Generation_date": None, "history": None, "title": "synthetic search-coil waveform",
    "Logical_file_id": "velmor.resu", "Data_version": None, "Instrument_type": "Magnetic Fields (space)",
    "Generated_by": None, "Parents": "velmor.resu, s.kff", "PI_name": PLACEHOLDER, "PI_affiliation": PLACEHOLDER,
    "Mission_group": PLACEHOLDER, "Acknowledgement": PLACEHOLDER, "Rules_of_use": PLACEHOLDER,
    "time_goes_back": "no",
}
# The physical range of each unit.
VALID = {"V": (np.float32(-1.0e4), np.float32(1.0e4)), "nT": (np.float32(-1.0e5), np.float32(1.0e5))}
UNITS = {1: "V", 2: "V", 4: "nT", 6: "nT"}
DATA_TYPES = {1: "L1>Level 1 waveforms", 2: "L1>Level 1 waveforms", 4: "L2>Level 2 calibrated waveforms",
              6: "L2>Level 2 calibrated waveforms"}


@pytest.mark.parametrize("level", LEVEL_STEPS)
def test_required_attributes(runs, level):
    resu, nc, _ = runs[level]
    _, windows = read_text(resu)
    step = LEVEL_STEPS[level]
    with netCDF4.Dataset(nc) as raw:
        var = raw[STEP_VARIABLES[step]]
        for att, want in DATA_ATTRS.items():
            assert att in var.ncattrs(), att
            if want is not None:
                got = var.getncattr(att)
                assert got == want and np.asarray(got).dtype == np.asarray(want).dtype, att
        # A plain description, the panel title in its own attribute.
        assert var.panel_title == windows[0]["panels"][0]["title"]
        assert "[" not in var.long_name and var.long_name.split(",")[0] in ("telemetry volts", "magnetic field")
        # Labels, not an axis label: LABLAXIS is for scalars.
        assert "DEPEND_1" not in var.ncattrs() and "LABLAXIS" not in var.ncattrs()
        assert var.units == var.UNITS == UNITS[step]
        assert (var.VALIDMIN, var.VALIDMAX) == VALID[UNITS[step]]
        values = var[:]
        values = values[values != FILL]
        assert (var.SCALEMIN, var.SCALEMAX) == (values.min(), values.max())
        assert var.processing_step == step
        assert var.FIELDNAM and var.CATDESC
        assert var.dimensions == ("time", "component")

        time = raw["time"]
        for att, want in TIME_ATTRS.items():
            assert att in time.ncattrs(), att
            if want is not None:
                assert time.getncattr(att) == want, att
        assert "leap seconds" in time.comment and "halves up" in time.comment and "_FillValue" not in time.ncattrs()
        assert time.VALIDMIN <= time[0] and time[-1] <= time.VALIDMAX
        assert raw["window_start"].units == time.units and raw["window_start"].calendar == "standard"
        version = (build_dir() / "VERSION").read_text().strip()
        assert raw.Data_version == "1" and raw.Software_version == version
        assert raw.Generated_by == f"velmor_ORXscmwf {version}, velmor_export"
        # The ISTP epoch holds the values of time.
        assert raw["Epoch"].dimensions == ("time",) and (raw["Epoch"][:] == time[:]).all()

        for att, want in GLOBAL_ATTRS.items():
            assert att in raw.ncattrs(), att
            if want is not None:
                assert raw.getncattr(att) == want, att
        assert raw.Data_type == DATA_TYPES[step]
        assert raw.Logical_source == f"synthsat_{DATA_TYPES[step][:2].lower()}_scm"
        assert len(raw.Generation_date) == 8 and raw.Generation_date.isdigit()
        assert str(resu) in raw.history and "velmor_export" in raw.history

    # ncdump, the library's own tool, reads the file and calls it netCDF-4.
    kind = subprocess.run(["ncdump", "-k", str(nc)], capture_output=True, text=True, check=True)
    assert kind.stdout.strip() == "netCDF-4"
    head = subprocess.run(["ncdump", "-h", str(nc)], capture_output=True, text=True, check=True)
    assert f"float {STEP_VARIABLES[step]}(time, component)" in head.stdout


def floats(text):
    return [np.float32(float(v)) for v in text.split()]


# Header label -> (attribute, value of the text's value line).
HEADER_ATTRS = {
    "Kestal Data Set number:": ("resu_data_set_number", lambda t: int(t)),
    "Full Title:": ("resu_title", str.rstrip),
    "Project:": ("resu_project", str.rstrip),
    "Experiment:": ("resu_experiment", str.rstrip),
    "Spacecraft ID:": ("resu_spacecraft_id", str.rstrip),
    "Spacecraft number:": ("resu_spacecraft_number", lambda t: int(t)),
    "Field Nature:": ("resu_field_nature", str.rstrip),
    "Input data file:": ("resu_input_file", str.rstrip),
    "Directory of calibration data:": ("resu_calibration_directory", str.rstrip),
    "Number of points for the windows:": ("resu_window_points", lambda t: int(t)),
    "Detrend frequency for special despin:": ("resu_detrend_frequency", lambda t: floats(t)[0]),
    "Number of points for the detrend:": ("resu_detrend_points", lambda t: int(t)),
    "Frequency cut-off for the calibration:": ("resu_cutoff_frequency", lambda t: floats(t)[0]),
    "Frequency bouds for the filtering in fixed system:": ("resu_filter_band", floats),
    "Panels asked:": ("resu_panels_asked", lambda t: [int(v) for v in t.split()]),
    "Number of panels per window:": ("resu_panels_per_window", lambda t: int(t)),
    "Number of windows:": ("resu_window_count", lambda t: int(t)),
    "Bit Rate:": ("resu_bit_rate", str.rstrip),
    "Sampled Frequency:": ("resu_sampling_frequency", lambda t: floats(t)[0]),
    "Spin Frequency:": ("resu_spin_frequency", lambda t: floats(t)[0]),
    "R. Asc. and Dec. of Spin axis in GEI:": ("resu_spin_axis_ra_dec", floats),
    "Geographic Longitude and Latitude :": ("resu_geographic_lon_lat", floats),
}


@pytest.mark.parametrize("synth", [("--fdet", "0.3", "--fmin", "0.2", "--fmax", "20", "--spinra", "12.5"),
                                   ("--satnum", "7", "--spinde", "-33.25")], ids=["spin-axis", "ground"])
def test_every_header_value_is_a_global_attribute(tmp_path, synth):
    resu = generated_run(tmp_path, 4, synth=synth)
    assert export(resu).returncode == 0
    header, _ = read_text(resu)
    angle_labels = [k for k in header if k.startswith(("R. Asc.", "Geographic"))]
    assert len(angle_labels) == 1
    with netCDF4.Dataset(resu.with_name(resu.name + ".nc")) as raw:
        for label, text in header.items():
            att, value = HEADER_ATTRS[label] if label in HEADER_ATTRS else (None, None)
            if label == "Date, time and duration asked:":
                d, mo, y = text[:3], text[3:6], text[6:11]
                assert raw.resu_start_asked == f"{int(y):04d}-{int(mo):02d}-{int(d):02d}T{text[14:22]}"
                assert raw.resu_duration_asked == np.float32(float(text[33:41]))
                continue
            assert att is not None, label
            got = raw.getncattr(att)
            assert np.array_equal(np.atleast_1d(got), np.atleast_1d(value(text))), att
            if isinstance(value(text), np.float32) or isinstance(value(text), list) and isinstance(
                    value(text)[0], np.float32):
                assert np.asarray(got).dtype == np.float32, att
        other = {"R. Asc. and Dec. of Spin axis in GEI:", "Geographic Longitude and Latitude :"} - set(angle_labels)
        assert HEADER_ATTRS[other.pop()][0] not in raw.ncattrs()


@pytest.mark.parametrize("deflate", [None, "0", "1", "9"])
def test_deflate_level_compresses_data_time_always_at_level_1(runs, tmp_path, deflate):
    # The data at the level asked (none by default), time shuffled and at level 1 whatever
    # is asked; the values are the same at every level.
    resu, nc, _ = runs[4]
    out = tmp_path / "x.nc"
    assert export(*(["--deflate", deflate] if deflate else []), "-o", out, resu).returncode == 0
    level = int(deflate or 0)
    with netCDF4.Dataset(out) as a, netCDF4.Dataset(nc) as b:
        f = a["b_ssl"].filters()
        assert f["zlib"] == (level > 0) and (level == 0 or (f["complevel"], f["shuffle"]) == (level, True))
        t = a["time"].filters()
        assert (t["zlib"], t["complevel"], t["shuffle"]) == (True, 1, True)
        assert not a["window_start"].filters()["zlib"]
        assert np.array_equal(a["b_ssl"][:], b["b_ssl"][:]) and np.array_equal(a["time"][:], b["time"][:])


def test_gap_of_rejected_windows_shows_in_time_and_window_table(tmp_path):
    # A time jump of 8 s inside window 3 (records 1024..1535): that window is
    # rejected and the next ones start 8 s later than a gap-free series.
    resu = generated_run(tmp_path, 1, windows=6, synth=("--time-jump", "1100,8"))
    r = export(resu)
    assert r.returncode == 0 and "window_gap" in r.stderr
    _, windows = read_text(resu)
    with xr.open_dataset(resu.with_name(resu.name + ".nc")) as ds:
        starts = ds["window_start"].values
        first = ds["window_first_sample"].values
        length = np.timedelta64(4, "s")  # 512 points at 128 Hz
        expected_gap = [0] + [int(round((starts[k] - starts[k - 1]) / length)) - 1 for k in range(1, len(starts))]
        assert list(ds["window_gap"].values) == expected_gap
        assert sum(expected_gap) > 0
        assert list(ds["window_missing"].values) == list(np.cumsum(expected_gap))
        # The time coordinate jumps by the missing windows where the table says so.
        t = ds["time"].values
        for k in range(1, len(starts)):
            step = t[first[k]] - t[first[k] - 1]
            want = expected_gap[k] * length + np.timedelta64(7812500, "ns")  # from the last sample before
            assert abs(step - want) < np.timedelta64(1, "us")
        assert [w["number"] for w in windows] == list(ds["window_number"].values) == list(range(1, len(windows) + 1))


def test_time_going_back_gives_a_negative_gap(runs, tmp_path):
    # Window 3 made to start 8 s before window 1 (its header's date and time lines edited).
    resu, _, _ = runs[1]
    _, windows = read_text(resu)
    lines = resu.read_text().split("\n")
    w1, w3 = windows[0], windows[2]
    lines[w3["first_line"] + 2] = lines[w1["first_line"] + 2]
    h, m, s, ms, us = w1["time"]
    lines[w3["first_line"] + 4] = f" {h:02d} {m:02d} {s - 8:02d} {ms:3d} {us:3d}  {w1['tag']}"
    back = tmp_path / "back.resu"
    back.write_text("\n".join(lines))
    r = export(back)
    assert r.returncode == 0, r.stderr
    with xr.open_dataset(tmp_path / "back.resu.nc") as ds:
        gaps = list(ds["window_gap"].values)
        # Window 3, 8 s before window 1 (windows of 512 points at 100 Hz), has
        # its place at -8 / 5.12 + 1 = -0.5625: the reader truncates -3.5625 to -3.
        assert gaps == [0, 0, -3]
        assert ds["window_missing"].values[2] == gaps[2]
        t = ds["time"].values
        assert t[int(ds["window_first_sample"].values[2])] < t[0]


def test_curves_missing_from_a_panel_are_fill_values(runs, tmp_path):
    # Window 2's panel made to declare 2 curves: its third component has no value.
    resu, _, _ = runs[1]
    _, windows = read_text(resu)
    lines = resu.read_text().split("\n")
    p = windows[1]["panels"][0]
    lines[p["first_line"] + 8] = "       2"
    two = tmp_path / "two.resu"
    two.write_text("\n".join(lines))
    assert export(two).returncode == 0
    n = len(p["values"])
    with netCDF4.Dataset(tmp_path / "two.resu.nc") as raw:
        raw.set_auto_mask(False)
        v = raw["volts_sensor"][:]
    assert np.array_equal(v[n:2 * n, :2], p["values"][:, :2]) and np.all(v[n:2 * n, 2] == FILL)
    assert np.array_equal(v[:n], windows[0]["panels"][0]["values"])
    with xr.open_dataset(tmp_path / "two.resu.nc") as ds:
        z = ds["volts_sensor"].sel(component="z").values
        assert np.isnan(z[n:2 * n]).all() and not np.isnan(z[:n]).any() and not np.isnan(z[2 * n:]).any()
