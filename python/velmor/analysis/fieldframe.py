"""The background field as a reference direction, and the field-aligned frame.

A background field comes as one vector, as a variable of the dataset
analysed (its means over blocks of nfft samples, so that the waves analysed
average out), or as a file of times and vectors: netCDF (a variable with
dims (time, 3-long dim), named as FILE:VAR or the only one) or CSV (lines
`time,bx,by,bz`, ISO times in UTC, '#' comments and a header line skipped).

Between its samples the field is interpolated as a rotation should be: its
direction along the great circle between neighbours (spherical linear
interpolation), its magnitude linearly; before the first and after the last
sample the end values hold. A frame built at every time from the
interpolated direction stays orthonormal, which interpolating frames or
angles component by component would not give.

The field-aligned frame of a background b: z along b, x in the plane of b
and the data frame's X axis (its Y axis when b is within 0.06 degrees of X),
y = z x x. Its azimuths are measured from x, as the polarisation's azimuths
about b0 are in the data frame (polarisation.plane_axes).
"""

import csv
import os
import re

import numpy as np

from ..dataset.errors import input_file, netcdf_reading
from . import polarisation

_BLOCK_SAMPLES = 1 << 20     # samples rotated at a time


class Background:
    """A background field: times (datetime64[ns], or None for one constant vector) and vectors (n, 3)."""

    def __init__(self, vectors, times=None, label="vector"):
        self.vectors = np.atleast_2d(np.asarray(vectors, np.float64))
        if self.vectors.shape[-1] != 3 or (times is None and self.vectors.shape[0] != 1):
            raise ValueError(f"a background field is one 3-vector or a series of them, not shape "
                             f"{np.shape(vectors)}")
        polarisation.unit(self.vectors)          # refuses zero or non-finite vectors
        self.times = None if times is None else np.asarray(times, "datetime64[ns]")
        if self.times is not None:
            if self.times.size != self.vectors.shape[0] or self.times.size == 0:
                raise ValueError("a background series needs one time per vector, and at least one")
            order = np.argsort(self.times, kind="stable")
            self.times, self.vectors = self.times[order], self.vectors[order]
        self.label = label

    def at(self, when):
        """The field (n, 3) at times `when` (datetime64)."""
        when = np.asarray(when, "datetime64[ns]")
        if self.times is None:
            return np.broadcast_to(self.vectors[0], when.shape + (3,)).copy()
        return interpolate(self.times, self.vectors, when)


def interpolate(times, vectors, when):
    """Vectors at `when` between the samples (times, vectors): direction along
    the great circle, magnitude linear; the end values held outside."""
    t = times.astype(np.int64).astype(np.float64)
    w = np.asarray(when, "datetime64[ns]").astype(np.int64).astype(np.float64)
    if t.size == 1:
        return np.broadcast_to(vectors[0], w.shape + (3,)).copy()
    k = np.clip(np.searchsorted(t, w, side="right") - 1, 0, t.size - 2)
    span = t[k + 1] - t[k]
    s = np.clip((w - t[k]) / np.where(span > 0, span, 1.0), 0.0, 1.0)[:, None]
    mag = np.linalg.norm(vectors, axis=1)
    u = vectors / mag[:, None]
    u0, u1 = u[k], u[k + 1]
    cos = np.clip(np.sum(u0 * u1, axis=1), -1.0, 1.0)[:, None]
    angle = np.arccos(cos)
    sin = np.sin(angle)
    close = sin < 1e-9           # (nearly) the same direction, or opposite ones: no great circle to follow
    safe = np.where(close, 1.0, sin)
    a = np.where(close, 1.0 - s, np.sin((1.0 - s) * angle) / safe)
    b = np.where(close, s, np.sin(s * angle) / safe)
    d = a * u0 + b * u1
    d /= np.maximum(np.linalg.norm(d, axis=1, keepdims=True), 1e-300)
    return d * ((1.0 - s[:, 0]) * mag[k] + s[:, 0] * mag[k + 1])[:, None]


def _read_csv(path):
    times, vectors = [], []
    with open(path, newline="") as f:
        for number, row in enumerate(csv.reader(f), 1):
            if not row or not row[0].strip() or row[0].lstrip().startswith("#"):
                continue
            try:
                when = np.datetime64(row[0].strip().rstrip("Z"), "ns")
                vec = [float(v) for v in row[1:4]]
            except ValueError:
                if not times:
                    continue                     # a header line
                raise ValueError(f"{path}:{number}: not a line time,bx,by,bz: {','.join(row)}")
            if len(vec) != 3 or len(row) > 4:
                raise ValueError(f"{path}:{number}: not a line time,bx,by,bz: {','.join(row)}")
            times.append(when)
            vectors.append(vec)
    if not times:
        raise ValueError(f"{path}: no line time,bx,by,bz")
    return np.array(times, "datetime64[ns]"), np.array(vectors)


_FRAME_OF_NAME = re.compile(r"_(sensor|ssl|sr2|gse|gsm)(?:_|$)")


def frame_of(name) -> str | None:
    """The frame a variable of the field is in, from its name (b_sr2, b_sr2_dc: SR2; b_gse: GSE;
    volts_sensor: the sensor frame ...); None for a name that says none."""
    found = _FRAME_OF_NAME.search(str(name))
    return found.group(1) if found else None


def _same_frame(source, name, var):
    """Refuses a background variable in another frame than the variable analysed: its
    direction would be taken in the wrong axes (a GSE field against SR2 data is degrees off)."""
    theirs, mine = frame_of(name), frame_of(var) if var is not None else None
    if theirs and mine and theirs != mine:
        raise ValueError(f"background {source}: {name} is in the {theirs.upper()} frame, the variable analysed, "
                         f"{var}, in {mine.upper()}: give a background in {mine.upper()} (a vector there, or a "
                         f"variable of that frame), or analyse the variable of the background's frame")


def _read_netcdf(path, name=None, var=None):
    import xarray as xr
    with xr.open_dataset(path) as ds:
        if name is None:
            found = [n for n, v in ds.data_vars.items()
                     if v.ndim == 2 and v.dims[0] == "time" and v.shape[1] == 3]
            if len(found) != 1:
                raise ValueError(f"{path}: name the background variable as {path}:VAR "
                                 f"(candidates: {found})")
            name = found[0]
        if name not in ds:
            raise ValueError(f"{path}: no variable {name!r}")
        _same_frame(f"{path}:{name}", name, var)
        v = ds[name]
        if v.ndim != 2 or v.dims[0] != "time" or v.shape[1] != 3:
            raise ValueError(f"{path}:{name}: a background needs dims (time, 3 components), not {v.dims}")
        return np.asarray(ds.time.values, "datetime64[ns]"), np.asarray(v.values, np.float64)


def _block_means(dataset, name, nfft):
    """A dataset variable's means over blocks of nfft finite samples of one stretch."""
    from . import specmatrix
    values = dataset[name].transpose("time", "component").values
    segments = specmatrix.Segments(dataset, values, dataset.time.values, nfft, 0.0, 1)
    if not segments.start.size:
        raise ValueError(f"{name}: no stretch of {nfft} samples to take a background field from")
    idx = segments.start[:, None] + np.arange(nfft)
    means = values[idx].astype(np.float64).mean(axis=1)
    time = dataset.time.values
    middle = time[segments.start] + (time[segments.start + nfft - 1] - time[segments.start]) / 2
    return middle, means


# Variables of the field in a fixed frame -> the rotation from SR2 into it (rows in
# time, element 3 i + j: component i of SR2 axis j): its column 2 is the spin axis there.
FROM_SR2 = {"b_gse": "gse_from_sr2", "b_gsm": "gsm_from_sr2"}


def spin_axis(dataset, var):
    """The spin axis in the frame of variable var: Z of the frame, or for a field in
    GSE or GSM the SR2 Z axis of the dataset's rotations, a series in time."""
    rotation = FROM_SR2.get(var)
    if rotation is None or dataset is None or rotation not in dataset or "frame_time" not in dataset:
        return Background([0.0, 0.0, 1.0], label="spin axis (Z)")
    m = np.asarray(dataset[rotation].values, np.float64)
    ok = np.isfinite(m).all(axis=1)
    if not ok.any():
        raise ValueError(f"{var}: no rotation in {rotation} to find the spin axis with")
    return Background(m[ok][:, [2, 5, 8]], np.asarray(dataset.frame_time.values)[ok],
                      label=f"spin axis (SR2 Z, from {rotation})")


def background(source, dataset=None, nfft=256, var=None):
    """The Background of a source: None (the spin axis in the frame of variable
    var, spin_axis), a 3-vector, a text "BX,BY,BZ", a variable name of
    `dataset`, a path (FILE or FILE:VAR), or a DataArray (time, component)."""
    if source is None:
        return spin_axis(dataset, var)
    if hasattr(source, "dims"):
        da = source.transpose("time", ...)
        return Background(da.values, da.time.values, label=str(source.name or "series"))
    if isinstance(source, str):
        text = source.strip()
        try:
            vec = [float(v) for v in text.split(",")]
        except ValueError:
            vec = None
        if vec is not None:
            return Background(vec, label=f"vector ({text})")
        if dataset is not None and text in dataset.data_vars:
            _same_frame(text, text, var)
            times, vectors = _block_means(dataset, text, nfft)
            return Background(vectors, times, label=f"{text}, means over {nfft} samples")
        path, name = text, None
        if not os.path.exists(path) and ":" in text:
            path, name = text.rsplit(":", 1)
        if not os.path.exists(path):
            raise ValueError(f"background {text!r}: neither BX,BY,BZ, a variable of the dataset nor a file")
        path = input_file(path)
        with open(path, "rb") as f:
            head = f.read(8)
        if head.startswith((b"\x89HDF", b"CDF")):
            with netcdf_reading(path):
                times, vectors = _read_netcdf(path, name, var)
        else:
            times, vectors = _read_csv(path)
        return Background(vectors, times, label=os.path.basename(text))
    return Background(source)


def axes(b):
    """The field-aligned axes (e1, e2, e3), each (..., 3), of field vectors b (..., 3)."""
    e3 = polarisation.unit(b)
    e1, e2 = polarisation.plane_axes(e3)
    return e1, e2, e3


def rotate(values, time, field):
    """The samples values (time, 3) in the field-aligned frame of Background `field`,
    float32, a block of samples at a time (never a frame per sample for the whole series)."""
    out = np.empty(values.shape, np.float32)
    for a in range(0, values.shape[0], _BLOCK_SAMPLES):
        b = min(a + _BLOCK_SAMPLES, values.shape[0])
        e1, e2, e3 = axes(field.at(time[a:b]))
        v = values[a:b].astype(np.float64)
        for k, e in enumerate((e1, e2, e3)):
            out[a:b, k] = np.sum(v * e, axis=1)
    return out
