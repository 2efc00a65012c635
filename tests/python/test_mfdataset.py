"""An archive of days as one dataset: velmor.open_mfdataset over three days (exports, result files, with
and without dask), a day given twice, a day of another spacecraft, days that disagree; xarray's own
open_mfdataset on the same files; velmor.select, a slice written back and read by every reader."""

import pickle
import warnings

import dask.array
import netCDF4
import numpy as np
import pytest
import xarray as xr
from xarray.core.utils import dict_equiv

import istp_checks
import velmor
from export_helpers import continuous_pair, export
import velmor_testdata as td

DAYS = ("2001-09-24", "2001-09-25", "2001-09-26")
# Along time, window and frame: what each day contributes, compared with the days read one by one.
ALONG = {"time": ["time", "Epoch", "b_sr2_dc", "b_gse", "b_gsm"],
         "window": ["window", "window_start", "window_number", "window_sample_count", "window_anomaly",
                    "window_gap", "window_missing"],
         "frame": ["frame", "frame_time", "gse_from_sr2", "gsm_from_sr2", "dipole_tilt"]}


def _day(root, day, *synth):
    resu = td.synth_run(root / day, "--start", f"{day}T10:00:00Z", "--bperp", "20", "--wave", "3,2,x", *synth,
                        windows=4, nbp=512, level=0)
    out = root / "products"
    out.mkdir(exist_ok=True)
    r = export("-o", f"{out}/", resu)
    assert r.returncode == 0, r.stderr
    return resu, out / f"synthsat_l2_scm_{day.replace('-', '')}_v01.nc"


@pytest.fixture(scope="module")
def days(tmp_path_factory):
    root = tmp_path_factory.mktemp("days")
    made = [_day(root, d) for d in DAYS]
    return root, [r for r, _ in made], [n for _, n in made]


def _no_history(ds):
    """The dataset without its history (which names the files given)."""
    ds.attrs.pop("history")
    return ds


def _expected(files):
    """The days read one by one and laid end to end (the samples, the tables, the links made global)."""
    one = [xr.open_dataset(f).load() for f in files]
    want = {name: np.concatenate([d[name].values for d in one]) for names in ALONG.values() for name in names}
    counts = want["window_sample_count"].astype(np.int64)
    want["window_first_sample"] = np.concatenate([[0], np.cumsum(counts)[:-1]])
    want["frame_window"] = np.concatenate([d.frame_window.values + 4 * k for k, d in enumerate(one)])
    return want


@pytest.mark.parametrize("chunks", [None, {"time": 700}])
@pytest.mark.parametrize("kind", ["exports", "result files"])
def test_three_days_are_one_dataset(days, kind, chunks):
    root, resus, ncs = days
    files = ncs if kind == "exports" else resus
    # A glob and a list in another order give the same dataset, in time order.
    given = f"{root}/products/*.nc" if kind == "exports" else list(reversed(resus))
    ds = velmor.open_mfdataset(given, chunks=chunks, parallel=True)
    if chunks:
        assert ds.b_sr2_dc.chunks[0][0] == 700
    else:
        # Nothing along time is read before it is asked for, but the time coordinate.
        assert not isinstance(ds.b_sr2_dc.variable._data, np.ndarray)
    want = _expected(ncs)
    assert ds.sizes["time"] == 3 * 4 * 512 and ds.sizes["window"] == 12 and ds.sizes["frame"] == 24
    loaded = ds.load()
    for name, values in want.items():
        np.testing.assert_array_equal(loaded[name].values, values, err_msg=name)
    assert loaded.b_sr2_dc.dtype == np.float32 and loaded.window_number.dtype == np.int32
    # The key of each window finds its samples.
    for k in (0, 5, 11):
        w = loaded.isel(window=k)
        got = loaded.b_sr2_dc.sel(time=slice(w.window.values, None)).values[:int(w.window_sample_count)]
        first = int(w.window_first_sample)
        np.testing.assert_array_equal(got, loaded.b_sr2_dc.values[first:first + 512])
    assert loaded.attrs["Logical_source"] == "synthsat_l2_scm"
    # Written back: one file that every reader takes, ISTP-complete.
    out = root / f"all_{kind.replace(' ', '_')}_{bool(chunks)}.nc"
    loaded.to_netcdf(out)
    assert istp_checks.problems(out) == []
    again = velmor.open_mfdataset([out]).load()
    assert again.attrs.pop("history").endswith(f"velmor.open_mfdataset of {out}")
    back = velmor.open(out)
    del back.attrs["history"]
    xr.testing.assert_identical(back, again)


def test_a_day_twice_and_days_that_do_not_fit(days, tmp_path):
    root, resus, ncs = days
    # The second day as an export and as its result file: its windows taken once, said once naming both.
    with pytest.warns(UserWarning) as said:
        ds = velmor.open_mfdataset([ncs[0], ncs[1], resus[1], ncs[2]])
    assert [str(w.message) for w in said] == [
        f"velmor.open_mfdataset: {resus[1]} holds 4 window(s) of {ncs[1]} (the same start, the same values): "
        "taken once"]
    xr.testing.assert_identical(_no_history(ds.load()), _no_history(velmor.open_mfdataset(ncs).load()))

    # The same day with other values (another wave): an error naming both files.
    other, other_nc = _day(tmp_path / "other", DAYS[1], "--wave", "5,1,y")
    with pytest.raises(ValueError, match=f"{ncs[1]} and {other_nc} hold different values at 2001-09-25T10:00:00"):
        velmor.open_mfdataset([ncs[1], other_nc])
    # Another spacecraft, another rate, another level: errors naming the files.
    sat = _day(tmp_path / "sat", "2001-09-27", "--satnum", "2")[0]
    rate = _day(tmp_path / "rate", "2001-09-28", "--fe", "256")[0]
    level = td.synth_run(tmp_path / "level", "--start", "2001-09-29T10:00:00Z", windows=2, nbp=512, level=3)
    for odd, what in ((sat, "spacecraft"), (rate, "sampling frequency"), (level, "level")):
        with pytest.raises(ValueError, match=f"{ncs[0]} and {odd} are of another {what}"):
            velmor.open_mfdataset([ncs[0], odd])
    # Windows that overlap in time without being the same: an error.
    shifted = _day(tmp_path / "shift", DAYS[0], "--start", "2001-09-24T10:00:01Z")[0]
    with pytest.raises(ValueError, match="overlap in time"):
        velmor.open_mfdataset([ncs[0], shifted])


# Selections along time, each answered by the lazy index of a chunked dataset as by pandas' index of the
# same dataset opened without chunks: slices of partial dates (a whole day or second at the end), bounds
# between samples, across the gap between two days, outside the data, reversed; then what pandas answers.
TIME_SLICES = [("2001-09-25", None), ("2001-09-24T10:00:03", "2001-09-25T10:00:01.5"),
               (None, "2001-09-24T10:00:00"), ("2001-09-24T10:00:15.99", "2001-09-25T10:00:00.004"),
               ("2001-09-24T12:00", "2001-09-25T09:00"), ("2001-09-20", "2001-09-21"), ("2001-09-27", None),
               ("2001-09-26T10:00:05", "2001-09-26T10:00:04"), (np.datetime64("2001-09-25T10:00:02.0078125"),
                                                               np.datetime64("2001-09-26T10:00:01.5390625"))]


def test_a_lazy_open_holds_no_time_and_answers_as_pandas(days, tmp_path):
    _, _, ncs = days
    lazy = velmor.open_mfdataset(ncs, chunks={"time": 700})
    want = velmor.open_mfdataset(ncs)
    index = lazy.xindexes["time"]
    # The open read no time a sample: the coordinate's values are read where asked for.
    assert type(index).__name__ == "TimeIndex" and not isinstance(lazy.time.variable._data, np.ndarray)
    np.testing.assert_array_equal(lazy.time.values, want.time.values)
    for start, stop in TIME_SLICES:
        got, ref = lazy.sel(time=slice(start, stop)), want.sel(time=slice(start, stop))
        assert type(got.xindexes["time"]) is type(index), (start, stop)
        np.testing.assert_array_equal(got.time.values, ref.time.values, err_msg=f"{start} {stop}")
        np.testing.assert_array_equal(got.b_sr2_dc.values, ref.b_sr2_dc.values)
        # A slice of a slice, by position then by time (bounds beyond the first slice's).
        again = slice("2001-09-20", "2001-09-25T10:00:03")
        np.testing.assert_array_equal(got.isel(time=slice(3, -5)).sel(time=again).time.values,
                                      ref.isel(time=slice(3, -5)).sel(time=again).time.values)
    t = want.time.values
    for label, opts in ((t[77], {}), (t[[3, 9, 4000]], {}), ("2001-09-25T10:00:01.1", {"method": "nearest"}),
                        ("2001-09-25T10:00:00", {})):
        xr.testing.assert_identical(lazy.sel(time=label, **opts).load(), want.sel(time=label, **opts).load())
    with pytest.raises(KeyError):
        lazy.sel(time=t[77] + np.timedelta64(1, "us"))
    # Samples taken by position, from the lazy arrays (with and without chunks) as from the loaded ones.
    loaded = want.load()
    for ix in (0, -1, [5, 3, 6000], slice(None, None, 7), slice(100, 10, -3), slice(None, 4000, -2),
               t.astype(np.int64) % 3 == 0, [-1, -6144]):
        for ds in (lazy, velmor.open_mfdataset(ncs)):
            xr.testing.assert_identical(ds.isel(time=ix).load(), loaded.isel(time=ix))
    # Concatenated, loaded, written back: what the pandas-indexed dataset gives.
    halves = [lazy.isel(time=slice(0, 2000)), lazy.isel(time=slice(2000, None))]
    joined = xr.concat(halves, "time", data_vars="minimal")
    np.testing.assert_array_equal(joined.time.values, t)
    xr.testing.assert_identical(lazy.load(), want.load())
    # One export opened with chunks: its time read where asked for too; written back, stored as the file.
    one = velmor.open(ncs[1], chunks={"time": 700})
    assert type(one.xindexes["time"]) is type(index)
    one.to_netcdf(tmp_path / "one.nc")
    with netCDF4.Dataset(ncs[1]) as a, netCDF4.Dataset(tmp_path / "one.nc") as b:
        for name in ("time", "b_sr2_dc", "window_start"):
            assert (b[name].chunking(), b[name].filters()) == (a[name].chunking(), a[name].filters()), name
    xr.testing.assert_identical(velmor.open(tmp_path / "one.nc"), velmor.open(ncs[1]))
    # A netCDF file of no export (no window table): read with chunks as without.
    other = xr.Dataset({"a": (("time", "f"), np.ones((50, 4), "f4"))},
                       coords={"time": t[:50], "f": [1, 2, 3, 4]})
    other.to_netcdf(tmp_path / "other.nc")
    xr.testing.assert_identical(velmor.open(tmp_path / "other.nc", chunks={"time": 10}).load(),
                                velmor.open(tmp_path / "other.nc"))
    for name, ds in (("lazy", lazy), ("pandas", want)):
        velmor.select(ds, "2001-09-25T10:00:02", "2001-09-26T10:00:03").to_netcdf(tmp_path / f"{name}.nc")
    assert istp_checks.problems(tmp_path / "lazy.nc") == []
    xr.testing.assert_identical(velmor.open(tmp_path / "lazy.nc"), velmor.open(tmp_path / "pandas.nc"))


def test_xarray_open_mfdataset_with_the_readme_recipe(days):
    _, _, ncs = days
    want = velmor.open_mfdataset(ncs).load()
    # The recipe of the README: the tables concatenated along their own dimensions, nothing broadcast.
    with xr.open_mfdataset(ncs, combine="by_coords", data_vars="minimal", coords="minimal",
                           compat="no_conflicts") as got:
        assert dict(got.sizes) == dict(want.sizes)
        assert got.window_start.dims == ("window",) and got.b_sr2_dc.dims == ("time", "component")
        for names in ALONG.values():
            for name in names:
                np.testing.assert_array_equal(got[name].values, want[name].values, err_msg=name)


@pytest.mark.parametrize("chunks", [None, {"time": 700}])
@pytest.mark.parametrize("kind", ["exports", "result files"])
def test_every_form_of_open_gives_velmor_open_s_dataset(days, kind, chunks):
    # velmor.open of one path with chunks, xarray's open_dataset through the package's backend, velmor.open of
    # a glob or a list, xarray's open_mfdataset through the backend: the dataset of velmor.open (values,
    # times to the nanosecond, attributes).
    root, resus, ncs = days
    files = ncs if kind == "exports" else resus
    want = velmor.open(files[1])
    forms = {"velmor.open": lambda: velmor.open(files[1], chunks=chunks),
             "xr.open_dataset": lambda: xr.open_dataset(files[1], engine=velmor.VelmorBackend, chunks=chunks)}
    for form, opened in forms.items():
        if chunks is None and form == "velmor.open":
            continue
        with opened() as got:
            if chunks:
                assert isinstance(got.b_sr2_dc.data, dask.array.Array) and got.b_sr2_dc.chunks[0][0] == 700, form
            elif kind == "exports":
                # Read when asked for, not at the open.
                assert not isinstance(got.b_sr2_dc.variable._data, np.ndarray), form
            got = got.load()
        if kind == "result files":
            # A result file's dataset is dated by its reading.
            for d in (got, want):
                d.attrs.pop("history", None)
        xr.testing.assert_identical(got, want)
        assert got.time.dtype == np.dtype("datetime64[ns]")
    # Several files: velmor.open is velmor.open_mfdataset, the files a glob or a list.
    many = velmor.open_mfdataset(files).load()
    given = f"{root}/products/*.nc" if kind == "exports" else list(resus)
    got = velmor.open(given, chunks=chunks)
    if chunks:
        assert got.b_sr2_dc.chunks[0][0] == 700
    xr.testing.assert_identical(_no_history(got.load()), _no_history(many))
    with pytest.raises(ValueError, match="apply to one file only"):
        velmor.open(given, time_back="drop")
    # xarray's own open_mfdataset (the README's recipe) over the backend: each file read as velmor.open reads it.
    with xr.open_mfdataset(files, engine=velmor.VelmorBackend, chunks=chunks, combine="by_coords",
                           data_vars="minimal", coords="minimal", compat="no_conflicts") as got:
        assert dict(got.sizes) == dict(many.sizes)
        for names in ALONG.values():
            for name in names:
                np.testing.assert_array_equal(got[name].values, many[name].values, err_msg=name)
                # (xarray keeps the first file's display range, velmor.open_mfdataset the whole's)
                scale = lambda attrs: {k: v for k, v in attrs.items() if k not in ("SCALEMIN", "SCALEMAX")}
                assert dict_equiv(scale(got[name].attrs), scale(many[name].attrs)), name


def test_select_keeps_the_tables_true(days, tmp_path):
    _, _, ncs = days
    ds = velmor.open_mfdataset(ncs)
    # From 2 s into the second day's first window to the middle of its third: three entries, two cut.
    start, end = np.datetime64("2001-09-25T10:00:02"), np.datetime64("2001-09-25T10:00:09")
    part = velmor.select(ds, start, end)
    t = ds.time.values
    inside = (t >= start) & (t <= end)
    np.testing.assert_array_equal(part.time.values, t[inside])
    np.testing.assert_array_equal(part.b_sr2_dc.values, ds.b_sr2_dc.values[inside])
    assert list(part.window_sample_count.values) == [256, 512, 129]
    np.testing.assert_array_equal(part.window.values, part.time.values[[0, 256, 768]])
    np.testing.assert_array_equal(part.window_start.values, ds.window_start.values[4:7])
    assert list(part.window_first_sample.values) == [0, 256, 768]
    assert list(part.frame_window.values) == [0, 0, 1, 1, 2, 2]
    np.testing.assert_array_equal(part.frame.values, ds.frame.values[8:14])
    # Written back, read by the package's readers and xarray alike, ISTP-complete.
    out = tmp_path / "slice.nc"
    part.to_netcdf(out)
    assert istp_checks.problems(out) == []
    back = velmor.open(out)
    first = back.window_first_sample.values
    for k, n in enumerate(back.window_sample_count.values):
        assert back.time.values[first[k]] == back.window.values[k]
    with netCDF4.Dataset(out) as f:
        assert f["window_first_sample"][-1] + f["window_sample_count"][-1] == f.dimensions["time"].size
    # A slice of nothing keeps no window.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        empty = velmor.select(ds, "2001-09-25T00:00:00", "2001-09-25T01:00:00")
    assert empty.sizes["time"] == 0 and empty.sizes["window"] == 0 and empty.sizes["frame"] == 0


def test_continuous_datasets_of_two_days(tmp_path):
    # Two stitched days: the run table of each, the sources of each sample made global.
    ncs = []
    for day in DAYS[:2]:
        a, b, _ = continuous_pair(tmp_path / day, nbp=256, windows=6, level=3,
                                  synth=("--start", f"{day}T10:00:00Z", "--wave", "4,2,z"))
        r = export("--continuous", a, b, "-o", f"{tmp_path / day}/")
        assert r.returncode == 0, r.stderr
        ncs += list((tmp_path / day).glob("*.nc"))
    one = [xr.open_dataset(f).load() for f in ncs]
    ds = velmor.open_mfdataset(ncs).load()
    # Pickled (as dask's processes or a cluster's workers take it) and read there: the same dataset, each
    # file's indexes made global as here.
    xr.testing.assert_identical(pickle.loads(pickle.dumps(velmor.open_mfdataset(ncs))).load(), ds)
    xr.testing.assert_identical(velmor.open_mfdataset(ncs, chunks={"time": 100}).load(scheduler="processes"), ds)
    n0 = one[0].sizes["window"]
    np.testing.assert_array_equal(ds.sample_window.values,
                                  np.concatenate([one[0].sample_window.values, one[1].sample_window.values + n0]))
    np.testing.assert_array_equal(ds.window_run.values, np.concatenate(
        [one[0].window_run.values, np.where(one[1].window_run.values >= 0, one[1].window_run.values + 2, -1)]))
    np.testing.assert_array_equal(ds.sample_run.values, np.concatenate(
        [one[0].sample_run.values, np.where(one[1].sample_run.values >= 0, one[1].sample_run.values + 2, -1)]))
    assert ds.sizes["run"] == 4 and list(ds.run_file.values) == [*one[0].run_file.values, *one[1].run_file.values]
    # Each sample's entry holds it: the entry's key is at or before it, the next entry's after it.
    key = ds.window.values[ds.sample_window.values]
    assert (key <= ds.time.values).all()
    np.testing.assert_array_equal(ds.b_sensor.values, np.concatenate([o.b_sensor.values for o in one]))


def test_exports_of_the_earlier_layout_read_with_the_new(days, tmp_path):
    # An export as written before the tables were keyed by time (no window, frame or Epoch coordinates,
    # the tables' DEPEND_0 their start variables) beside exports of today: the same dataset.
    _, _, ncs = days
    with xr.open_dataset(ncs[0]) as d:
        old = d.load().drop_vars(["window", "frame", "Epoch"])
    for name in old.variables:
        if old[name].attrs.get("DEPEND_0") in ("window", "frame", "Epoch"):
            old[name].attrs["DEPEND_0"] = {"window": "window_start", "frame": "frame_time", "Epoch": "time"}[
                old[name].attrs["DEPEND_0"]]
    earlier = tmp_path / "earlier.nc"
    old.to_netcdf(earlier)
    # Alone, with chunks too, it reads as it is (no keys made).
    xr.testing.assert_identical(velmor.open(earlier, chunks={"time": 500}).load(), velmor.open(earlier))
    mixed = velmor.open_mfdataset([earlier, ncs[1], ncs[2]]).load()
    want = velmor.open_mfdataset(ncs).load()
    for names in ALONG.values():
        for name in names:
            if name != "Epoch":
                np.testing.assert_array_equal(mixed[name].values, want[name].values, err_msg=name)
    np.testing.assert_array_equal(mixed.window_first_sample.values, want.window_first_sample.values)
    np.testing.assert_array_equal(mixed.frame_window.values, want.frame_window.values)


# A process writing a lazy dataset back: it exits 3 at once when no output name of its has xarray take a write's
# locks in another order than a read's (their order is that of a set, fixed by where the locks lie in memory).
_WRITE_BACK = r"""
import os, sys
import velmor
from xarray.backends.locks import combine_locks, get_write_lock
from xarray.backends.netCDF4_ import NETCDF4_PYTHON_LOCK
read = list(NETCDF4_PYTHON_LOCK.locks)
for k in range(1000):
    out = os.path.join(sys.argv[2], f"{os.getpid()}_{k}.nc")
    if [l for l in combine_locks([NETCDF4_PYTHON_LOCK, get_write_lock(out)]).locks if l in read] != read:
        break
else:
    sys.exit(3)
import xarray as xr
for lazy in (velmor.open_mfdataset(sys.argv[1], chunks={"time": 64}),
             xr.open_dataset(sys.argv[1], engine=velmor.VelmorBackend, chunks={"time": 64})):
    for _ in range(5):
        lazy.to_netcdf(out)
"""


def test_a_lazy_dataset_is_written_back_whatever_order_xarray_takes_its_locks_in(days, tmp_path):
    # The write-back hung (a read holding one of the library's locks, the write the other) in every
    # process whose write took them the other way round; such a process is one in five to ten.
    import subprocess
    import sys
    _, _, ncs = days
    shown = 0
    for _ in range(12):
        procs = [subprocess.Popen([sys.executable, "-c", _WRITE_BACK, str(ncs[0]), str(tmp_path)],
                                  stderr=subprocess.PIPE, text=True) for _ in range(8)]
        for p in procs:
            try:
                _, err = p.communicate(timeout=120)
            except subprocess.TimeoutExpired:
                for q in procs:
                    q.kill()
                raise AssertionError("a write-back of a lazy dataset hung")
            assert p.returncode in (0, 3), err
            shown += p.returncode == 0
        if shown:
            return
    raise AssertionError("no process of 96 took a write's locks the other way round: the case is not shown")
