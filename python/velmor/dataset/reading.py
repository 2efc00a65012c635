"""Result files and their exported datasets as xarray datasets.

read_resu reads through the compiled core (core.py): its dataset builder
makes the dataset from the one layout table, with the result-file reader and
the stitch of two runs that velmor_export uses; decoding.py hands it to
xarray.
"""

import builtins
from datetime import datetime, timezone
import os
import warnings

import xarray as xr

from . import core, decoding
from .errors import ResuFormatError, StitchError

__all__ = ["read_resu", "open", "ResuFormatError", "StitchError"]

# First bytes of a netCDF-4 (HDF5) or classic netCDF file.
_NETCDF_MAGIC = (b"\x89HDF\r\n\x1a\n", b"CDF\x01", b"CDF\x02", b"CDF\x05")


def _now():
    """SOURCE_DATE_EPOCH when set (reproducible datasets, as the export), else now; seconds since 1970."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch and epoch.strip().isdigit():
        return int(epoch)
    return int(datetime.now(timezone.utc).timestamp())


def _readable(path):
    """The path as a str; OSError (FileNotFoundError, ...) when it cannot be opened."""
    path = os.fsdecode(os.fspath(path))
    with builtins.open(path, "rb"):
        pass
    return path


def read_resu(path, path_b=None, *, strict=True):
    """The dataset of a result file, as velmor_export would write it.

    With path_b, the continuous dataset of two runs whose windows are offset
    by half a window, as `velmor_export --continuous path path_b` writes it;
    StitchError (a ValueError) when the two do not fit together.

    Raises ResuFormatError (a ValueError naming the file and line) for a file
    that is not a result file, is cut short or holds a line the program's
    writer cannot have written (strict=False: read by the program's own rules);
    nothing is returned then. Header values the file holds as asterisks are
    left out, each with a warning.
    """
    m = core.module()
    if path_b is None:
        path = _readable(path)
        built = m.build(path, f"velmor.read_resu {path}", _now(), strict)
    else:
        path, path_b = _readable(path), _readable(path_b)
        built = m.build_continuous(path, path_b, f"velmor.read_resu {path} {path_b}", _now(), strict)
    # One warning per header value the file holds as asterisks (a continuous
    # dataset's name their file already).
    for line in built["warnings"]:
        warnings.warn(line if path_b is not None else f"{path}: {line}", stacklevel=2)
    return decoding.dataset(m, built)


def open(path):
    """A result file or an exported .nc file as an xarray dataset (loaded)."""
    with builtins.open(path, "rb") as f:
        head = f.read(8)
    if head.startswith(_NETCDF_MAGIC):
        with xr.open_dataset(os.fspath(path)) as ds:
            return ds.load()
    return read_resu(path)
