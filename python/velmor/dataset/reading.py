"""Result files and their exported datasets as xarray datasets."""

import builtins
import os

import xarray as xr

from . import continuous, layout, resutext
from .continuous import StitchError
from .resutext import ResuFormatError

__all__ = ["read_resu", "open", "ResuFormatError", "StitchError"]

# First bytes of a netCDF-4 (HDF5) or classic netCDF file.
_NETCDF_MAGIC = (b"\x89HDF\r\n\x1a\n", b"CDF\x01", b"CDF\x02", b"CDF\x05")


def read_resu(path, path_b=None):
    """The dataset of a result file, as velmor_export would write it.

    With path_b, the continuous dataset of two runs whose windows are offset
    by half a window, as `velmor_export --continuous path path_b` writes it;
    StitchError (a ValueError) when the two do not fit together.

    Raises ResuFormatError (a ValueError naming the file and line) for a file
    that is not a result file or is cut short; nothing is returned then.
    """
    if path_b is not None:
        now = layout._export_time()
        history = f"{now:%Y-%m-%dT%H:%M:%SZ}: velmor.read_resu {path} {path_b}"
        return continuous.dataset([resutext.parse(path), resutext.parse(path_b)], [path, path_b], history)
    return layout.dataset(resutext.parse(path))


def open(path):
    """A result file or an exported .nc file as an xarray dataset (loaded)."""
    with builtins.open(path, "rb") as f:
        head = f.read(8)
    if head.startswith(_NETCDF_MAGIC):
        with xr.open_dataset(os.fspath(path)) as ds:
            return ds.load()
    return read_resu(path)

