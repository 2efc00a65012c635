"""velmor.to_cdf: any dataset of the package (read_resu, open, the wave analysis) as an ISTP CDF file,
written by the core's own writer with the rules of `velmor_export --format cdf` (tools/export/README.md):
times as CDF_TIME_TT2000 (`time` named `Epoch`), a variable along a time axis varying by record, fill
values back in place of NaN."""

import os
import tempfile
import warnings
import zlib

import numpy as np

from .. import outputs
from . import core

TIME_UNITS = "microseconds since 1970-01-01T00:00:00Z"
_NAT = np.iinfo(np.int64).min


def _microseconds(name, values):
    ns = values.astype("datetime64[ns]").view(np.int64)
    fill = ns == _NAT
    us, rest = np.divmod(ns, 1000)
    if (rest[~fill] != 0).any():
        raise ValueError(f"{name}: times that are no whole microseconds")
    us[fill] = _NAT
    return us


def _parts(ds):
    """The dataset in the form the core's writer takes."""
    records = set(ds.encoding.get("unlimited_dims", ()))
    for v in ds.variables.values():
        if v.dims and np.issubdtype(v.dtype, np.datetime64):
            records.add(v.dims[0])
    dimensions = [(str(name), int(size), name in records) for name, size in ds.sizes.items()]
    variables = []
    for name, v in ds.variables.items():
        attrs = dict(v.attrs)
        values = np.asarray(v.values)
        if np.issubdtype(values.dtype, np.datetime64):
            values = _microseconds(name, values)
            attrs["units"] = TIME_UNITS
            attrs.setdefault("calendar", v.encoding.get("calendar", "standard"))
        elif values.dtype.kind == "f":
            fill = v.encoding.get("_FillValue", attrs.get("_FillValue"))
            if fill is not None and not np.isnan(fill):
                attrs["_FillValue"] = np.asarray(fill, values.dtype)[()]
                if np.isnan(values).any():
                    values = np.where(np.isnan(values), values.dtype.type(fill), values)
        elif values.dtype.kind == "b":
            values = values.astype(np.int32)
        variables.append((str(name), tuple(map(str, v.dims)), np.ascontiguousarray(values), attrs))
    return dimensions, variables, dict(ds.attrs)


def _gzip(data, level):
    """A gzip stream (header and trailer) of the bytes, as CDF's GZIP holds a values record."""
    packer = zlib.compressobj(level, zlib.DEFLATED, 31)
    return packer.compress(data) + packer.flush()


def to_cdf(ds, path, *, force=False, inputs=(), gzip=0):
    """Writes the xarray dataset ds as an ISTP CDF file at path, through a temporary file renamed when
    complete; returns the writer's warnings (also issued as warnings: times past the leap-second table).
    gzip: GZIP level 1 to 9 of the variables along a time axis (0, the default: none).

    An existing path is replaced only with force, and only when it is a regular file that is none of
    the inputs, as velmor_export does."""
    path = os.fspath(path)
    outputs.check_replaceable(path, force, inputs, how="force=True replaces it")
    dimensions, variables, attributes = _parts(ds)
    # Logical_file_id is the file's name without extension, as velmor_export and velmor.waves.write give it.
    if "Logical_file_id" in attributes:
        attributes["Logical_file_id"] = os.path.splitext(os.path.basename(path))[0]
    directory = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", dir=directory)
    os.close(fd)
    try:
        mask = os.umask(0)
        os.umask(mask)
        os.chmod(tmp, 0o666 & ~mask)
        said = core.module().write_cdf(tmp, dimensions, variables, attributes, int(gzip), _gzip if gzip else None)
        if force:
            os.replace(tmp, path)
        else:
            os.link(tmp, path)       # refuses a name that appeared meanwhile
            os.unlink(tmp)
    except BaseException:
        if os.path.lexists(tmp):
            os.unlink(tmp)
        raise
    for line in said:
        warnings.warn(f"{path}: {line}", stacklevel=2)
    return said
