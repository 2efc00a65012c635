"""velmor.read_resu and velmor.open on result files of generated runs."""

import subprocess

import numpy as np
import pytest
import xarray as xr

import oracle
import velmor
import velmor_testdata as td

START = "2001-09-24T10:00:00.123456"
WAVES = ["--noise", "0.05", "--wave", "5,1,z", "--wave", "9.3,2,x,30", "--start", START + "Z"]

# name: (synth options, level, windows of data, variable,
#        window starts in s from START, windows missing since the first, anomalies)
RUNS = {
    "sensor frame": (WAVES, 3, 4, "b_sensor", [0, 16, 32, 48], [0, 0, 0, 0], [0, 0, 0, 0]),
    "volts as read": (WAVES, 1, 4, "volts_sensor", [0, 16, 32, 48], [0, 0, 0, 0], [0, 0, 0, 0]),
    "despun with DC": (WAVES + ["--bperp", "40,30", "--baxis", "-10"], 0, 4, "b_sr2_dc",
                       [0, 16, 32, 48], [0, 0, 0, 0], [0, 0, 0, 0]),
    # 32 s (two windows) missing after window 2; the fourth window's data saturated on x.
    "hole and flagged window": (WAVES + ["--time-jump", "4096,32", "--saturate", "x,7000,8191",
                                         "--minutes", "2"], 3, 6, "b_sensor",
                                [0, 16, 64, 80, 96, 112], [0, 0, 2, 2, 2, 2], [0, 0, 0, 1, 0, 0]),
    "despun without DC": (WAVES, 5, 4, "b_sr2", [0, 16, 32, 48], [0, 0, 0, 0], [0, 0, 0, 0]),
    # Files of earlier versions at levels 5 and 7: window headers only.
    "no panel, earlier level 5": (WAVES, "earlier 5", 4, None, [0, 16, 32, 48], [0, 0, 0, 0], [0, 0, 0, 0]),
    "no panel, earlier level 7": (WAVES, "earlier 7", 4, None, [0, 16, 32, 48], [0, 0, 0, 0], [0, 0, 0, 0]),
}


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    made = {}

    def get(name):
        if name not in made:
            options, level, windows, *_ = RUNS[name]
            earlier = isinstance(level, str)
            made[name] = td.synth_run(tmp_path_factory.mktemp(name.replace(" ", "_").replace(",", "")),
                                      *options, level=5 if earlier else level, windows=windows)
            if earlier:
                td.as_earlier_version(made[name], int(level.split()[1]))
        return made[name]
    return get


@pytest.mark.parametrize("name", RUNS)
def test_window_table_and_times(runs, name):
    *_, var, starts, missing, anomalies = RUNS[name]
    ds = velmor.read_resu(runs(name))
    t0 = np.datetime64(START, "ns")
    expected = t0 + (np.array(starts) * 1_000_000_000).astype("timedelta64[ns]")
    np.testing.assert_array_equal(ds.window_start.values, expected)
    np.testing.assert_array_equal(ds.window_missing.values, missing)
    np.testing.assert_array_equal(ds.window_gap.values, np.diff(missing, prepend=0))
    np.testing.assert_array_equal(ds.window_anomaly.values, anomalies)
    np.testing.assert_array_equal(ds.window_number.values, np.arange(1, len(starts) + 1))
    names = [n for n, v in ds.data_vars.items() if "processing_step" in v.attrs]
    if var is None:
        assert names == [] and ds.time.size == 0
        np.testing.assert_array_equal(ds.window_sample_count.values, 0)
        return
    assert names == [var]
    # The despun field comes in GSE and GSM too, and nothing else along time but the ISTP epoch, which is
    # time's own array (one column under two names).
    along_time = {n for n, v in ds.data_vars.items() if "time" in v.dims}
    assert along_time == {var, "Epoch"} | ({"b_gse", "b_gsm"} if var in ("b_sr2", "b_sr2_dc") else set())
    assert np.shares_memory(ds.Epoch.values, ds.time.values) and (ds.Epoch.values == ds.time.values).all()
    # The window table is keyed by the time of each window's first sample.
    np.testing.assert_array_equal(ds.window.values, ds.window_start.values)
    n = ds.window_sample_count.values
    np.testing.assert_array_equal(n, 2048)
    np.testing.assert_array_equal(ds.window_first_sample.values, np.concatenate([[0], np.cumsum(n)[:-1]]))
    # Sample i of each window i/128 s after its start, rounded to the microsecond
    # (halves up): steps of 7812 or 7813 us, every second sample exact.
    t = ds.time.values
    i = np.arange(2048)
    offset_us = (2 * i * 1_000_000 + 128) // 256
    for first, count, start in zip(ds.window_first_sample.values, n, expected):
        assert t[first] == start
        np.testing.assert_array_equal(t[first:first + count] - start, offset_us.astype("timedelta64[us]"))
    assert ds[var].dims == ("time", "component") and ds[var].dtype == np.float32
    assert np.isfinite(ds[var].values).all()


# Global attributes that name the maker: the history, the tool and the output's name.
MADE = ["history", "Generated_by", "Logical_file_id"]


@pytest.mark.parametrize("name", RUNS)
def test_equals_the_export(runs, name, tmp_path, monkeypatch):
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1700000000")   # both date their dataset alike
    resu = runs(name)
    nc = td.export(resu, tmp_path / "run.nc")
    ours = velmor.read_resu(resu)
    with xr.open_dataset(nc) as ds:
        theirs = ds.load()
    # The history, the tool and the output's name are the maker's; everything else is the same.
    made = MADE
    for ds in (ours, theirs):
        for key in made:
            assert key in ds.attrs
    xr.testing.assert_identical(_without(ours, made), _without(theirs, made))
    for key, value in ours.variables.items():
        assert value.dtype == theirs[key].dtype, key
        for a, v in value.attrs.items():
            assert _kind(v) == _kind(theirs[key].attrs[a]), (key, a)
    for a, v in ours.attrs.items():
        assert _kind(v) == _kind(theirs.attrs[a]), a
    # open takes either form; a netCDF file it reads itself, with the dtypes, attribute kinds and
    # encodings (storage, fill values, time units) xarray's reading gives.
    opened = velmor.open(nc)
    xr.testing.assert_identical(_without(opened, made), _without(theirs, made))
    assert list(opened.coords) == list(theirs.coords) and list(opened.data_vars) == list(theirs.data_vars)
    assert opened.encoding == theirs.encoding
    for key, value in opened.variables.items():
        assert value.dtype == theirs[key].dtype, key
        assert value.encoding == theirs[key].encoding, key
        for a, v in value.attrs.items():
            assert _kind(v) == _kind(theirs[key].attrs[a]), (key, a)
    xr.testing.assert_identical(_without(velmor.open(resu), made), _without(ours, made))


@pytest.mark.parametrize("name", RUNS)
def test_equals_the_numpy_oracle(runs, name, monkeypatch):
    # The numpy reader that read_resu replaced, an independent reading of the text.
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1700000000")
    # It reads the text only: the field in GSE and GSM and its rotations are
    # left out here (test_frames.py checks them against astropy).
    frames = ["b_gse", "b_gsm", "frame", "frame_time", "frame_window", "gse_from_sr2", "gsm_from_sr2",
              "dipole_tilt", "matrix_element"]
    xr.testing.assert_identical(velmor.read_resu(runs(name)).drop_vars(frames, errors="ignore"),
                                oracle.read_resu(runs(name)))


@pytest.mark.parametrize("keep", ["end line only", "header only"])
def test_files_without_windows_equal_the_export(runs, tmp_path, monkeypatch, keep):
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1700000000")
    lines = runs("sensor frame").read_text().splitlines(keepends=True)
    header = lines[:lines.index("END OF FILE HEADER\n") + 1] if keep == "header only" else []
    resu = tmp_path / "velmor.resu"
    resu.write_text("".join(header) + "END OF FILE\n")
    ours = velmor.read_resu(resu)
    assert ours.sizes["window"] == 0 and ours.sizes["time"] == 0
    assert any(k.startswith("resu_") for k in ours.attrs) == (keep == "header only")
    nc = td.export(resu, tmp_path / "run.nc")
    with xr.open_dataset(nc) as ds:
        xr.testing.assert_identical(_without(ours, MADE), _without(ds.load(), MADE))
        xr.testing.assert_identical(_without(velmor.open(nc), MADE), _without(ds, MADE))


def _kind(value):
    """Type of an attribute as the file stores it: text, or the number type."""
    return "text" if isinstance(value, str) else np.asarray(value).dtype


def _without(ds, keys):
    out = ds.copy()
    out.attrs = {k: v for k, v in ds.attrs.items() if k not in keys}
    return out


@pytest.fixture(scope="module")
def small(tmp_path_factory):
    resu = td.synth_run(tmp_path_factory.mktemp("small"), *WAVES, windows=3, nbp=256, level=3)
    return resu.read_text().splitlines(keepends=True)


def _nth(lines, text, n=1):
    """Index of the n-th line that starts with text."""
    hits = [i for i, line in enumerate(lines) if line.startswith(text)]
    return hits[n - 1]


def _cut_in_data(lines):
    k = _nth(lines, "Curves data:", 2) + 100
    return lines[:k], k


def _cut_inside_line(lines):
    k = _nth(lines, "Curves data:", 2) + 100
    return lines[:k] + [lines[k][:20]], k + 1


def _cut_in_header(lines):
    return lines[:40], 40


def _cut_in_window_header(lines):
    k = _nth(lines, "Starting time", 2)
    return lines[:k], k


def _no_end_line(lines):
    return lines[:-1], len(lines) - 1


def _letters_in_data(lines):
    k = _nth(lines, "Curves data:", 3) + 7
    return lines[:k] + ["   0.10000E+01   0.2000OE+01   0.30000E+01\n"] + lines[k + 1:], k + 1


def _not_a_result_file(lines):
    return ["START OF THE HEADER\n"] + lines[1:], 1


def _panel_without_end(lines):
    k = _nth(lines, "END OF WINDOW#", 1)
    return lines[:k] + ["------\n"] + lines[k + 1:], k + 1


def _unknown_step(lines):
    k = _nth(lines, "Processing step:", 2) + 1
    return lines[:k] + ["       7\n"] + lines[k + 1:], k + 1


@pytest.mark.parametrize("damage", [_cut_in_data, _cut_inside_line, _cut_in_header, _cut_in_window_header,
                                    _no_end_line, _letters_in_data, _not_a_result_file, _panel_without_end,
                                    _unknown_step])
def test_bad_file_raises_naming_file_and_line(small, tmp_path, damage):
    lines, line = damage(small)
    path = tmp_path / "velmor.resu"
    path.write_text("".join(lines))
    done = subprocess.run([str(td.program("velmor_export")), "-o", str(tmp_path / "out.nc"), str(path)],
                          capture_output=True, text=True)
    with pytest.raises(velmor.ResuFormatError) as err:
        velmor.read_resu(path)
    assert err.value.line == line
    assert str(err.value).startswith(f"{path}:{line}: ")
    assert isinstance(err.value, ValueError)
    # the export says the same
    assert done.returncode == 1
    assert done.stderr == f"velmor_export: {err.value}\n", done.stderr


def test_untouched_small_file_reads(small, tmp_path):
    # the damage table's baseline: the same file, whole, reads with all its samples
    path = tmp_path / "velmor.resu"
    path.write_text("".join(small))
    ds = velmor.read_resu(path)
    assert ds.b_sensor.shape == (3 * 256, 3)
    first = _nth(small, "Curves data:") + 1
    np.testing.assert_array_equal(ds.b_sensor.values[0], np.array(small[first].split(), np.float32))
