"""The package as an xarray backend: xr.open_dataset(path, engine="velmor") and
xr.open_mfdataset(paths, engine="velmor", ...) read exports and result files as velmor.open reads them.

The installed package registers VelmorBackend under the entry-point group `xarray.backends` (pyproject.toml);
from a checkout, pass the class itself: engine=velmor.VelmorBackend.

An export (netCDF) is opened through xarray's netCDF4 backend, lazily: nothing is read before it is asked
for (with chunks, dask reads it chunk by chunk); its decoding is xarray's, the one velmor.open's reading
gives too. A result file is read whole by the core (its reader has no partial reading).
"""

import builtins
import os
import warnings

from xarray.backends import BackendEntrypoint

from .errors import input_file, netcdf_reading

__all__ = ["VelmorBackend"]

# First bytes of a netCDF-4 (HDF5) or classic netCDF file.
_NETCDF_MAGIC = (b"\x89HDF\r\n\x1a\n", b"CDF\x01", b"CDF\x02", b"CDF\x05")


def is_netcdf(path):
    with builtins.open(path, "rb") as f:
        return f.read(8).startswith(_NETCDF_MAGIC)


def open_one(path, *, time_back="apart", meta=None, frames=True, drop_variables=None, stacklevel=3):
    """The dataset of one export or result file as velmor.open gives it, an export's variables lazy."""
    from . import reading
    if time_back not in reading.TIME_BACK:
        raise ValueError(f"time_back must be one of {', '.join(reading.TIME_BACK)}, not {time_back!r}")
    path = input_file(path)
    if is_netcdf(path):
        from xarray.backends.locks import HDF5_LOCK
        from xarray.backends.netCDF4_ import NetCDF4BackendEntrypoint
        with netcdf_reading(path):
            # The library's one lock alone, as the multi-file reading takes it (multi._Raw: why).
            ds = NetCDF4BackendEntrypoint().open_dataset(path, drop_variables=drop_variables, lock=HDF5_LOCK)
        if time_back != "keep" and reading._went_back(ds):
            warnings.warn(f"{os.fspath(path)}: time goes back at {ds.attrs.get('time_goes_back', '')[5:]}",
                          stacklevel=stacklevel)
    else:
        ds = reading.read_resu(path, meta=meta, frames=frames)
        if drop_variables:
            ds = ds.drop_vars(drop_variables, errors="ignore")
        # Held in memory, no file to close; xarray's open_mfdataset calls each dataset's closer.
        ds.set_close(lambda: None)
    if time_back == "keep" or not reading._went_back(ds):
        return ds
    out = reading._set_apart(ds, time_back == "drop")
    out.set_close(ds.close)
    return out


class VelmorBackend(BackendEntrypoint):
    """Exports (.nc) and result files (velmor.resu) of velmor_ORXscmwf, read as velmor.open reads them.
    Its own arguments (xr.open_dataset(..., time_back=, meta=, frames=)) are velmor.open's."""

    description = "Exports and result files of velmor_ORXscmwf, as velmor.open reads them"
    url = "python/README.md of velmor_ORXscmwf"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "time_back", "meta", "frames")

    def open_dataset(self, filename_or_obj, *, drop_variables=None, time_back="apart", meta=None, frames=True):
        if not isinstance(filename_or_obj, (str, bytes, os.PathLike)):
            raise TypeError(f"engine velmor reads a file named by its path, not {type(filename_or_obj).__name__}")
        return open_one(filename_or_obj, time_back=time_back, meta=meta, frames=frames,
                        drop_variables=drop_variables, stacklevel=5)

    def guess_can_open(self, filename_or_obj):
        # Only a result file by its usual name: netCDF files are the netCDF backends' to claim first.
        try:
            return os.fsdecode(os.fspath(filename_or_obj)).endswith(".resu")
        except TypeError:
            return False
