# The CDF face: velmor_export --format cdf, --continuous and velmor.to_cdf read back by Debian's jcdf
# (an independent reader), every variable, value, time and attribute held against the netCDF file of the
# same dataset (cdf_readback.check); times across the leap second of 2016 and after the leap-second
# table's known end; the layout table's rows in both formats.
import warnings

import netCDF4
import pytest

import velmor
import re

from cdf_readback import check, istp_problems, jcdf, jcdf_tool
from export_helpers import continuous_pair, export, generated_run
from velmor.dataset import core


def single(work, level, start=None, deflate=None):
    resu = generated_run(work, level, windows=3, nbp=512, synth=("--start", start) if start else ())
    opts = ("--deflate", str(deflate)) if deflate else ()
    for fmt in ("nc", "cdf"):
        r = export("--format", fmt, *opts, "-o", work / f"out.{fmt}", resu)
        assert r.returncode == 0, r.stderr
    return work / "out.nc", work / "out.cdf", r


def continuous(work):
    a, b, _ = continuous_pair(work, nbp=512, windows=4, level=4)
    for fmt in ("nc", "cdf"):
        r = export("--continuous", a, b, "-o", work / f"out.{fmt}")
        assert r.returncode == 0, r.stderr
    return work / "out.nc", work / "out.cdf", r


def waves(work):
    resu = generated_run(work, 4, windows=4, nbp=512, synth=("--wave", "8,2,y"))
    w = velmor.waves.analyse(velmor.read_resu(resu), nfft=128, nav=3)
    velmor.waves.write(w, work / "out.nc")
    velmor.to_cdf(w, work / "out.cdf", gzip=6)
    return work / "out.nc", work / "out.cdf", None


CASES = {
    "level 1": lambda w: single(w, 1),
    "level 4": lambda w: single(w, 4),
    "level 6, GZIP": lambda w: single(w, 6, deflate=4),
    "continuous": continuous,
    "waves (velmor.to_cdf, GZIP)": waves,
    # Windows of 4 s from 23:59:55: the leap second 2016-12-31T23:59:60 falls within the second window's
    # time (the program keeps its POSIX times; TT2000 puts the second between them).
    "across 2016-12-31T23:59:60": lambda w: single(w, 4, start="2016-12-31T23:59:55Z"),
    "after the table's end": lambda w: single(w, 4, start="2026-03-01T00:00:00Z"),
}


@pytest.mark.parametrize("case", CASES)
def test_jcdf_reads_what_the_netcdf_file_holds(tmp_path, case):
    nc, cdf, _ = CASES[case](tmp_path)
    reading = check(nc, cdf)
    assert istp_problems(reading) == []
    variables, _, data = reading
    assert variables["Epoch"][0] == "TIME_TT2000" if "waves" not in case else variables["Epoch"][1]


def test_leap_second_and_table_end_as_jcdf_turns_them_into_utc(tmp_path):
    _, cdf, r = single(tmp_path / "leap", 4, start="2016-12-31T23:59:55Z")
    _, _, data = jcdf(cdf)
    times = data["Epoch"]
    assert times[0] == "2016-12-31T23:59:55.000000000" and times[-1].startswith("2017-01-01T00:00:0")
    assert "time(s) after" not in r.stderr
    _, cdf, r = single(tmp_path / "late", 4, start="2026-03-01T00:00:00Z")
    _, _, data = jcdf(cdf)
    assert data["Epoch"][0] == "2026-03-01T00:00:00.000000000"
    n = len(data["Epoch"]) + len(data["window_start"]) + len(data["window"])
    assert f"out.cdf: {n} time(s) after 2025-12-31" in r.stderr, r.stderr


def test_to_cdf_of_a_read_dataset_equals_the_export(tmp_path):
    nc, cdf, _ = single(tmp_path, 4)
    ds = velmor.open(nc)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        velmor.to_cdf(ds, tmp_path / "py.cdf")
    want, got = jcdf(cdf), jcdf(tmp_path / "py.cdf")
    assert got[0] == want[0] and got[2] == want[2]
    with pytest.raises(ValueError, match="exists"):
        velmor.to_cdf(ds, tmp_path / "py.cdf")


def test_every_row_of_the_layout_table_is_in_both_formats(tmp_path):
    # Level 6 holds every variable of a single dataset; nothing of the CDF face lists them again.
    nc, cdf, _ = single(tmp_path, 6)
    variables, attributes, _ = jcdf(cdf)
    table = core.module().layout()
    with netCDF4.Dataset(nc) as f:
        names = set(f.variables)
        steps = [s["name"] for s in table["steps"] if s["name"] in names]
        assert steps
        for row in table["variables"]:
            if row["scope"] != "continuous" and not row["step_data"]:
                assert row["name"] in names and ("Epoch" if row["name"] == "time" else row["name"]) in variables
        for row in table["attributes"]:
            for var in (steps if row["data_variables"] else [row["var"]]):
                if var not in names or (var in ("time", "Epoch", "window", "window_start", "frame", "frame_time")
                                        and row["name"] in ("units", "calendar")):
                    continue
                if (var, row["name"]) == ("time", "DEPEND_0"):
                    continue         # "Epoch": time itself in CDF
                assert row["name"] in f[var].ncattrs(), (var, row["name"])
                assert ("Epoch" if var == "time" else var, row["name"]) in attributes, (var, row["name"])
        for row in table["globals"] + table["header_attributes"]:
            if row["name"] in f.ncattrs():
                assert ("<global>", row["name"]) in attributes


def test_jcdf_commands_list_the_data_and_walk_every_record(tmp_path):
    # CdfList -data gives what the library gives; CdfDump -fields reads every internal record, and every
    # offset the file's index and descriptors hold lands on a record of the kind it names.
    _, cdf, _ = single(tmp_path, 6, deflate=4)
    variables, _, data = jcdf(cdf)
    listed = jcdf_tool("CdfList", "-data", cdf)
    assert re.findall(r"^Variable \d+: (\S+)  ---  ", listed, flags=re.M) == list(variables)
    assert all(t[:-3] in listed for t in data["Epoch"])   # jcdf's list gives the milliseconds' digits too
    dump = jcdf_tool("CdfDump", "-fields", cdf)
    records = {int(m[2], 16): m[0] for m in re.findall(r"^\d+:\t(\w+)\t\d+\t(\d+)\t(0x[0-9a-f]+)$", dump, flags=re.M)}
    kinds = list(records.values())
    assert kinds[:2] == ["CDR", "GDR"] and {"zVDR", "VXR", "CVVR", "CPR", "ADR", "AgrEDR", "AzEDR"} <= set(kinds)
    eof = int(re.search(r"^    eof:\s+(\d+)$", dump, flags=re.M)[1])
    assert eof == cdf.stat().st_size
    links = {"vxrHead": {"VXR"}, "vxrNext": {"VXR"}, "offset": {"VVR", "CVVR"}, "adrHead": {"ADR"},
             "adrNext": {"ADR"}, "zVdrHead": {"zVDR"}, "vdrNext": {"zVDR"}, "cprOrSprOffset": {"CPR"},
             "agrEdrHead": {"AgrEDR"}, "azEdrHead": {"AzEDR"}, "aedrNext": {"AgrEDR", "AzEDR"}}
    followed = 0
    for field, kinds in links.items():
        for value in re.findall(rf"^    {field}:\s+0x([0-9a-f]+)$", dump, flags=re.M):
            at = int(value, 16)
            if at in (0, 2**64 - 1):    # none (-1: no compression parameters)
                continue
            assert records.get(at) in kinds, (field, hex(at), records.get(at))
            followed += 1
    assert followed > len(variables) * 3


def test_to_cdf_warns_of_times_the_leap_second_table_cannot_vouch_for(tmp_path):
    import numpy as np
    import xarray as xr
    t = np.array(["1965-03-01T00:00:00", "2016-12-31T23:59:59", "2017-01-01T00:00:00", "2026-01-01T00:00:00"],
                  dtype="datetime64[ns]")
    ds = xr.Dataset({"x": ("time", np.arange(4, dtype=np.float32))}, coords={"time": ("time", t)})
    with pytest.warns(UserWarning) as said:
        velmor.to_cdf(ds, tmp_path / "t.cdf")
    lines = [str(w.message) for w in said]
    assert any("1 time(s) before 1972-01-01" in s for s in lines), lines
    assert any("1 time(s) after 2025-12-31" in s for s in lines), lines
    variables, _, data = jcdf(tmp_path / "t.cdf")
    assert variables["Epoch"][:2] == ("TIME_TT2000", True)
    assert data["Epoch"][1:] == ["2016-12-31T23:59:59.000000000", "2017-01-01T00:00:00.000000000",
                                 "2026-01-01T00:00:00.000000000"]
