"""The two faces of the core, velmor_export and velmor.read_resu: one reader
(a bad file is refused alike, with the same text), one layout table (what it
says is what both write), the columns handed to numpy without a copy, and no
quiet fallback when the compiled core is missing."""

import os
import subprocess

import netCDF4
import numpy as np
import pytest
import xarray as xr

import velmor
from bad_resu_cases import CASES, bad_file
from export_helpers import export, generated_run, read_text, write_with_asterisks
from velmor.dataset import core
import velmor_testdata as td
from runtools import PYTHON


@pytest.fixture(scope="module")
def good(tmp_path_factory):
    """The lines of a result file of 3 windows of 512 points at level 1 (the table's good file)."""
    return generated_run(tmp_path_factory.mktemp("good"), 1).read_text().split("\n")


def _both_faces(path):
    """The export's error line and read_resu's exception on a bad file."""
    r = export(path)
    assert r.returncode == 1 and r.stdout == "", r.stderr
    with pytest.raises(velmor.ResuFormatError) as err:
        velmor.read_resu(path)
    return r.stderr, err.value


@pytest.mark.parametrize("name", CASES)
def test_bad_files_are_refused_alike_by_both_faces(good, tmp_path, name):
    """The shared table of bad files (the export's), through both faces."""
    bad_lines, line = bad_file(good, CASES[name])
    bad = tmp_path / "bad.resu"
    bad.write_text("\n".join(bad_lines))
    stderr, e = _both_faces(bad)
    # The same reader: the same condition, line and words.
    assert stderr == f"velmor_export: {e}\n"
    assert e.line == line and str(e).startswith(f"{bad}:{line}: ")
    assert e.condition == CASES[name]["condition"] and CASES[name]["words"] in e.reason
    assert isinstance(e, ValueError)


# Global attributes that name the maker: the history, the tool and the output's name.
MADE = ("history", "Generated_by", "Logical_file_id")


def _same(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.dtype.kind == b.dtype.kind and a.shape == b.shape and np.array_equal(a, b)


def _kind(type_word):
    return {"int": "i", "int64": "i", "float": "f", "double": "f", "string": "U"}[type_word]


def test_the_one_table_is_what_both_faces_write(tmp_path):
    table = core.layout()
    # Level 5: the despun field, so that the rows of its GSE and GSM field and
    # their frame table are in both datasets too.
    resu = td.synth_run(tmp_path, "--wave", "5,1,z", windows=2, nbp=256, level=5)
    nc = td.export(resu, tmp_path / "run.nc")
    ds = velmor.read_resu(resu)
    title = read_text(resu)[1][0]["panels"][0]["title"]
    steps = {s["name"]: s for s in table["steps"]}
    data = [n for n in ds.data_vars if n in steps]
    assert data == ["b_sr2"]
    with netCDF4.Dataset(nc) as f:
        f.set_auto_mask(False)
        seen = 0
        for row in table["variables"]:
            if row["scope"] == "continuous":
                assert row["name"] not in ds.variables and row["name"] not in f.variables
                continue
            for name in (data if row["step_data"] else [row["name"]]):
                assert f[name].dimensions == row["dims"] == ds[name].dims, name
                assert row["type"] == "string" or f[name].dtype.kind == _kind(row["type"]), name
                seen += 1
        for row in table["attributes"]:
            for name in (data if row["data_variables"] else [row["var"]]):
                if name not in f.variables:
                    continue
                step = steps.get(name)
                units = f[name].getncattr("UNITS") if "UNITS" in f[name].ncattrs() else None
                unit = next((u for u in table["unit_ranges"] if u["units"] == units), None)
                values = f[name][:]
                valid = values[values != table["fill_value"]] if values.dtype.kind == "f" else None
                expected = {"fixed": lambda: row["value"], "step_units": lambda: step["units"],
                            "numbers": lambda: np.array([int(v) for v in row["value"].split()], np.int32),
                            "step_fieldnam": lambda: step["fieldnam"], "step_catdesc": lambda: step["catdesc"],
                            "step_long_name": lambda: step["long_name"],
                            "step_number": lambda: step["step"],
                            "panel_title": lambda: title,
                            "unit_valid_min": lambda: np.float32(unit["min"]),
                            "unit_valid_max": lambda: np.float32(unit["max"]),
                            "data_min": lambda: valid.min(), "data_max": lambda: valid.max(),
                            "anomaly_codes": lambda: np.arange(15, dtype=np.int32),
                            "anomaly_names": lambda: " ".join(
                                ["none"] + [f"{kind}_{axes}" for kind in ("saturation", "nullity")
                                            for axes in ("x", "y", "z", "xy", "yz", "zx", "xyz")]),
                            }[row["from"]]()
                ours = {**ds[name].attrs, **ds[name].encoding}[row["name"]]
                theirs = f[name].getncattr(row["name"])
                assert _same(theirs, expected) and _same(ours, theirs), (name, row["name"], ours, theirs)
                seen += 1
        for row in table["globals"]:
            assert row["name"] in f.ncattrs() and row["name"] in ds.attrs, row["name"]
            seen += 1
        # The header's: all but one of the pair of angles' names, of the row's type and count.
        header = [row for row in table["header_attributes"] if row["name"] in f.ncattrs()]
        assert len(header) == len(table["header_attributes"]) - 1
        for row in table["header_attributes"]:
            assert (row["name"] in f.ncattrs()) == (row["name"] in ds.attrs), row["name"]
        for row in header:
            theirs, ours = f.getncattr(row["name"]), ds.attrs[row["name"]]
            assert _same(ours, theirs), row["name"]
            if row["type"] != "string":
                assert np.asarray(ours).dtype.kind == _kind(row["type"]) and np.size(ours) == row["count"]
            seen += 1
    assert seen > 60


def _root(a):
    while isinstance(a, np.ndarray) and a.base is not None:
        a = a.base
    return a


def test_columns_are_the_memory_the_core_filled(tmp_path):
    resu = td.synth_run(tmp_path, windows=2, nbp=256, level=1)
    ds = velmor.read_resu(resu)
    for name in ("volts_sensor", "window_start", "window_first_sample", "time"):
        assert type(_root(ds[name].values)).__name__ == "PyCapsule", name
    # The reader alone: the panels as read, each curve in the reader's own memory.
    read = core.module().read(str(resu))
    assert read["header"]["window_points"] == 256 and len(read["windows"]) == 2
    for w, first in zip(read["windows"], ds.window_first_sample.values):
        (p,) = w["panels"]
        assert (p["step"], p["points"], p["curves"]) == (1, 256, 3)
        for c, comp in enumerate("xyz"):
            assert type(_root(p[comp])).__name__ == "PyCapsule"
            np.testing.assert_array_equal(p[comp], ds.volts_sensor.values[first:first + 256, c])


def test_a_missing_core_is_an_import_error(tmp_path):
    env = dict(os.environ, VELMOR_BUILD=str(tmp_path))
    done = subprocess.run([PYTHON, "-c", "import velmor; velmor.read_resu('x.resu')"], env=env,
                          capture_output=True, text=True, cwd=tmp_path)
    assert done.returncode == 1
    last = done.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: velmor: the compiled core velmor._core is not built"), done.stderr
    assert str(tmp_path / "python" / "velmor") in last and "make build" in last


def test_header_values_as_asterisks_read_alike_by_both_faces(good, tmp_path, monkeypatch):
    # A duration above 99999.99 minutes and a count above 8 digits, as the program writes them.
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1700000000")
    resu = write_with_asterisks(good, tmp_path / "stars.resu")
    r = export(resu)
    assert r.returncode == 0, r.stderr
    theirs = [line for line in r.stderr.splitlines() if "asterisks" in line]
    with pytest.warns(UserWarning) as caught:
        ds = velmor.read_resu(resu)
    assert [f"velmor_export: {w.message}" for w in caught] == theirs and len(theirs) == 2
    assert np.isnan(ds.attrs["resu_duration_asked"]) and "resu_window_points" not in ds.attrs
    with xr.open_dataset(resu.with_name(resu.name + ".nc")) as nc:
        exported = nc.load()
    for d in (ds, exported):
        for key in MADE:
            del d.attrs[key]
    xr.testing.assert_identical(ds, exported)


def test_header_texts_in_utf8_and_other_bytes_read_alike_by_both_faces(good, tmp_path, monkeypatch):
    # A title of UTF-8 and of a latin-1 byte that is no UTF-8: both faces give the same str.
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1700000000")
    data = "\n".join(good).encode()
    title = data.index(b"\n", data.index(b"Full Title:")) + 1
    resu = tmp_path / "names.resu"
    resu.write_bytes(data[:title] + "ÜNÏ ".encode() + b"caf\xe9 " + data[title:])
    nc = td.export(resu, tmp_path / "names.nc")
    ds = velmor.read_resu(resu)
    assert ds.attrs["resu_title"].startswith("ÜNÏ caf\ufffd ")
    with xr.open_dataset(nc) as f:
        exported = f.load()
    for d in (ds, exported):
        for key in MADE:
            del d.attrs[key]
    xr.testing.assert_identical(ds, exported)


def test_not_strict_reads_data_lines_by_the_programs_rules(good, tmp_path):
    # The program's own reader takes a NaN where the writer would never put one.
    bad_lines, _ = bad_file(good, CASES["NaN in a data line"])
    bad = tmp_path / "nan.resu"
    bad.write_text("\n".join(bad_lines))
    ds = velmor.read_resu(bad, strict=False)
    values = ds.volts_sensor.values
    # window 2's 7th sample: x is NaN, y and z as written
    assert np.argwhere(~np.isfinite(values)).tolist() == [[512 + 6, 0]]
    np.testing.assert_array_equal(values[512 + 6, 1:], np.float32([-1.2345, 1.2345]))
