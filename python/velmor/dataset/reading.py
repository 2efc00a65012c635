"""Result files and their exported datasets as xarray datasets.

read_resu reads through the compiled core (core.py): its dataset builder
makes the dataset from the one layout table, with the result-file reader and
the stitch of two runs that velmor_export uses; decoding.py hands it to
xarray.
"""

import builtins
import os
import warnings

import numpy as np
import xarray as xr

from . import core, decoding
from .errors import ResuFormatError, StitchError, input_file, netcdf_reading

__all__ = ["read_resu", "open", "ResuFormatError", "StitchError"]

# First bytes of a netCDF-4 (HDF5) or classic netCDF file.
_NETCDF_MAGIC = (b"\x89HDF\r\n\x1a\n", b"CDF\x01", b"CDF\x02", b"CDF\x05")


def _now():
    """SOURCE_DATE_EPOCH when set (reproducible datasets, as the export), else now; seconds since 1970.
    ValueError naming SOURCE_DATE_EPOCH when it is not a whole number of seconds up to the end of 9999."""
    return core.module().generation_time()


def read_resu(path, path_b=None, *, strict=True, meta=None, data_version=None, frames=True):
    """The dataset of a result file, as velmor_export would write it.

    With path_b, the continuous dataset of two runs whose windows are offset
    by half a window, as `velmor_export --continuous path path_b` writes it;
    StitchError (a ValueError) when the two do not fit together.

    Raises ResuFormatError (a ValueError naming the file and line) for a file
    that is not a result file, is cut short or holds a line the program's
    writer cannot have written (strict=False: read by the program's own rules);
    nothing is returned then. Header values the file holds as asterisks are
    left out, each with a warning, as is time that goes back (window_time_back).

    meta: the metadata file of the values only the user knows (PI_name,
    PI_affiliation, Mission_group, Acknowledgement, Rules_of_use; "KEY = value"
    lines, as velmor_export --meta; also Data_version and Logical_source, the
    product's logical source in place of the header's): ValueError
    "<file>:<line>: ..." when it is bad. Without it those attributes hold a
    visible placeholder.

    data_version: the data's version, 1 to 99 (Data_version; None: the
    metadata file's Data_version, else 1).

    frames=False: without the field in GSE and GSM (b_gse, b_gsm) and the frame table, for a reading
    that needs only the processing steps' variables (their turning is most of the time of a level-5
    or level-6 file's reading).
    """
    meta = "" if meta is None else os.fsdecode(os.fspath(meta))
    version = 0 if data_version is None else int(data_version)
    if data_version is not None and not 1 <= version <= 99:
        raise ValueError(f"data_version must be 1 to 99, not {data_version!r}")
    m = core.module()
    if path_b is None:
        path = input_file(path)
        built = m.build(path, f"velmor.read_resu {path}", _now(), strict, meta, version, frames)
    else:
        path, path_b = input_file(path), input_file(path_b)
        built = m.build_continuous(path, path_b, f"velmor.read_resu {path} {path_b}", _now(), strict, meta,
                                   version, frames)
    # One warning per header value the file holds as asterisks (a continuous
    # dataset's name their file already).
    for line in built["warnings"]:
        warnings.warn(line if path_b is not None else f"{path}: {line}", stacklevel=2)
    return decoding.dataset(m, built)


TIME_BACK = ("apart", "drop", "keep")


def _several(paths):
    """Whether paths names several files: a list (or any iterable but a path), or a glob pattern that is
    not itself the name of a file."""
    if not isinstance(paths, (str, bytes, os.PathLike)):
        return True
    import glob
    text = os.fsdecode(os.fspath(paths))
    return glob.has_magic(text) and not os.path.exists(text)


def open(path, *, time_back="apart", meta=None, frames=True, chunks=None, parallel=False):
    """A result file or an exported .nc file as an xarray dataset (loaded).

    When the file's time goes back (windows with window_time_back 1: they start
    at or before the end of windows before them), `time` is not monotonic and
    cannot be sliced. time_back says what becomes of those windows:
    "apart" (default): their samples move to the dimension and coordinate
    `time_back`, each variable along time as `<name>_back`, and
    window_first_sample indexes `time` or `time_back` as the window's
    window_time_back says; `time` is then strictly increasing.
    "drop": they and their samples are left out (the window table too).
    "keep": the dataset as the file holds it.
    meta, frames: those of read_resu (a result file only).

    chunks (as xarray's: {"time": 2**20}, "auto", {}): the variables as dask arrays of those chunks, an
    export's read lazily (only what is asked for, when it is), its `time` too when its time does not go
    back (the index a TimeIndex, timeindex.py, as velmor.open_mfdataset's); otherwise as
    xr.open_dataset(path, engine="velmor", chunks=chunks) gives it; a result file is read whole by the
    core first.

    Several files (a list, or a glob pattern such as "runs/*/*.nc"): velmor.open_mfdataset(path,
    chunks=chunks, parallel=parallel), one dataset in time order; time_back, meta and frames are then
    those of one file only (ValueError when given).
    """
    if _several(path):
        if time_back != "apart" or meta is not None or frames is not True:
            raise ValueError("velmor.open of several files: time_back, meta and frames apply to one file only "
                             "(velmor.open_mfdataset refuses a file whose time goes back)")
        from .multi import open_mfdataset
        return open_mfdataset(path, chunks=chunks, parallel=parallel)
    if time_back not in TIME_BACK:
        raise ValueError(f"time_back must be one of {', '.join(TIME_BACK)}, not {time_back!r}")
    if chunks is not None:
        from .multi import open_export
        # An export whose time does not go back: its time too read where asked for (TimeIndex).
        lazy = open_export(input_file(path), chunks)
        if lazy is not None:
            return lazy
        from .backend import VelmorBackend
        return xr.open_dataset(path, engine=VelmorBackend, chunks=chunks, time_back=time_back, meta=meta,
                               frames=frames)
    path = input_file(path)
    with builtins.open(path, "rb") as f:
        head = f.read(8)
    if head.startswith(_NETCDF_MAGIC):
        with netcdf_reading(path):
            ds = read_netcdf(path)
        if time_back != "keep" and _went_back(ds):
            warnings.warn(f"{os.fspath(path)}: time goes back at {ds.attrs.get('time_goes_back', '')[5:]}",
                          stacklevel=2)
    else:
        ds = read_resu(path, meta=meta, frames=frames)
    return ds if time_back == "keep" or not _went_back(ds) else _set_apart(ds, time_back == "drop")


_CHUNK_CACHE = 1 << 20      # bytes of a variable's chunk cache while a netCDF file is read whole


def read_netcdf(path, along_time=None):
    """A netCDF file loaded whole, as xarray.open_dataset(path).load() gives it: read with the netCDF4
    module (each variable in one read, as stored) and decoded as the result files' datasets are
    (decoding.py: fill values and times in place, what else needs decoding by xarray's CF decoder),
    which spares the copies and the checks of xarray's backend, most of the time of a reading.
    along_time: the names of the variables along time (besides time) to read; None: all."""
    import netCDF4
    m = core.module()
    # Each variable is read whole, in one call: its chunks are met once, and a chunk cache (the library's
    # 16 MB a variable) would only hold memory.
    cache = netCDF4.get_chunk_cache()
    netCDF4.set_chunk_cache(_CHUNK_CACHE)
    try:
        nc = netCDF4.Dataset(path)
    finally:
        netCDF4.set_chunk_cache(*cache)
    with nc:
        nc.set_auto_maskandscale(False)
        if nc.groups or any(v.dtype is not str and v.dtype.kind not in "iuf" for v in nc.variables.values()):
            # Groups, characters or types of the user: not an export, xarray's own reading.
            with xr.open_dataset(path) as ds:
                if along_time is not None:
                    ds = ds.drop_vars([n for n, v in ds.data_vars.items()
                                       if "time" in v.dims and n not in along_time])
                return ds.load()
        dims = set(nc.dimensions)
        coords, data_vars = {}, {}
        for name, v in nc.variables.items():
            if along_time is not None and "time" in v.dimensions and name != "time" and name not in along_time:
                continue
            array = np.ascontiguousarray(v[...])
            var = decoding._decode(m, name, v.dimensions, array, {k: v.getncattr(k) for k in v.ncattrs()})
            var.encoding.update(_storage(v, path))
            (coords if name in dims and v.dimensions == (name,) else data_vars)[name] = var
        out = xr.Dataset(data_vars, coords=coords, attrs={k: nc.getncattr(k) for k in nc.ncattrs()})
        out.encoding.update(source=os.path.abspath(path),
                            unlimited_dims={k for k, d in nc.dimensions.items() if d.isunlimited()})
    return out


def _storage(v, path):
    """The encoding xarray's netCDF4 backend gives a variable: its filters, chunks, source and shape."""
    chunking = v.chunking()
    enc = {k: bool(f) if k != "complevel" else int(f) for k, f in (v.filters() or {}).items()}
    enc.update(contiguous=chunking == "contiguous", chunksizes=None if chunking == "contiguous" else tuple(chunking),
               source=os.path.abspath(path), original_shape=v.shape)
    if v.dtype is str:
        enc["dtype"] = str
    return enc


def _went_back(ds):
    return "window_time_back" in ds and bool((ds.window_time_back.values == 1).any())


def _set_apart(ds, drop):
    """The dataset with the windows that go back in time set apart along time_back, or dropped."""
    back_w = ds.window_time_back.values == 1
    counts = ds.window_sample_count.values.astype(np.int64)
    back_s = np.repeat(back_w, counts)
    along = [name for name, v in ds.variables.items() if "time" in v.dims and name != "time"]
    out = ds.isel(time=np.flatnonzero(~back_s))
    if drop:
        out = out.isel(window=np.flatnonzero(~back_w))
        kept = counts[~back_w]
        out["window_first_sample"] = out.window_first_sample.copy(
            data=np.concatenate([[0], np.cumsum(kept)[:-1]]) if kept.size else kept)
        return out
    first = np.empty_like(counts)
    for group in (~back_w, back_w):
        c = counts[group]
        first[group] = np.concatenate([[0], np.cumsum(c)[:-1]]) if c.size else c
    out["window_first_sample"] = out.window_first_sample.copy(data=first)
    part = ds[along].isel(time=np.flatnonzero(back_s))
    part = part.rename({"time": "time_back", **{name: f"{name}_back" for name in along}})
    # DEPEND_0 names the epoch along time_back now (time_back, Epoch_back).
    moved = {"time": "time_back", **{name: f"{name}_back" for name in along}}
    for name in along:
        dep = part[f"{name}_back"].attrs.get("DEPEND_0")
        if dep in moved:
            part[f"{name}_back"].attrs["DEPEND_0"] = moved[dep]
    part["time_back"].attrs.update(long_name="time of the samples of the windows that go back in time")
    return xr.merge([out, part], combine_attrs="override")
