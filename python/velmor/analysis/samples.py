"""The samples of a dataset read in bounded blocks, for the figures and spectra.

A dataset along `time` can be far longer than what a figure needs at once: a
day at 128 Hz is eleven million samples. `Samples` reads the time axis and the
data variables a block of at most BLOCK samples at a time, so the memory of a
figure does not grow with the length of the file. It reads an xarray dataset
in memory (read_resu, a test's dataset) or an exported .nc file through the
netCDF4 module (ncview): opened by xarray, the time coordinate would be loaded
whole to index it.
"""

import builtins

import numpy as np

from ..command import instant
from ..dataset.errors import input_file, netcdf_reading
from .ncview import TIME_UNITS, UNITS, FileView, decode_time, ns_times

BLOCK = 1 << 18              # samples read at a time
CHUNK_CACHE = 1 << 20        # bytes of a variable's chunk cache in the file
NETCDF_MAGIC = (b"\x89HDF\r\n\x1a\n", b"CDF\x01", b"CDF\x02", b"CDF\x05")


def _ns(time):
    return ns_times(time)


def between(t, start=None, end=None):
    """Which of the times `t` (datetime64) lie from start to end, both included
    (ISO texts or datetime64; None leaves that side open)."""
    inside = np.ones(np.shape(t), bool)
    if start is not None:
        inside &= t >= instant(start)
    if end is not None:
        inside &= t <= instant(end)
    return inside


def step_seconds(attrs, steps, median=None):
    """The sampling step in seconds of time steps `steps` (int64 ns): 1 / the header's sampling
    frequency (attrs' resu_sampling_frequency) when it agrees with their median to 1 us; else the mean
    of the steps within half the median of it. The times are whole microseconds, each rounded from its
    window's start (a 128 Hz step reads 7812 or 7813 us), so no one step is the rate. median: that of
    the steps when the caller has it (step_of_times)."""
    steps = np.asarray(steps)
    if not steps.size:
        return 0.0
    dt = float(np.median(steps)) if median is None else median
    fe = float(np.asarray(attrs.get("resu_sampling_frequency", np.nan)))
    if np.isfinite(fe) and fe > 0 and abs(1e9 / fe - dt) <= 1e3:
        return 1.0 / fe
    regular = steps[np.abs(steps - dt) <= 0.5 * dt]
    return float(np.mean(regular)) * 1e-9 if regular.size else dt * 1e-9


def step_of_times(attrs, t_ns):
    """step_seconds of the steps between the times t_ns (int64 ns) with one array of them at a time:
    their median taken in place (np.median would copy them); the steps made again, in order, only
    when the header's frequency does not agree (the mean of the regular ones is summed in order)."""
    t_ns = np.asarray(t_ns)
    steps = np.diff(t_ns)
    if not steps.size:
        return 0.0
    dt = float(np.median(steps, overwrite_input=True))
    fe = float(np.asarray(attrs.get("resu_sampling_frequency", np.nan)))
    if np.isfinite(fe) and fe > 0 and abs(1e9 / fe - dt) <= 1e3:
        return 1.0 / fe
    del steps
    return step_seconds(attrs, np.diff(t_ns), median=dt)


class Samples:
    """Samples lo..hi of a dataset `ds` (its window table, attributes and data variables).

    `time_of(a, b)` gives the times of samples a..b (0 = the first of the
    range) as int64 nanoseconds since 1970, `values(name, a, b)` the
    (b - a, component) float32 values of a data variable, NaN where the file
    holds its fill value.
    """

    def __init__(self, ds, read_time, lo, hi, owner=None):
        self.ds = ds
        self._read_time = read_time
        self.lo, self.hi = lo, hi
        self.n = hi - lo
        self._owner = owner          # the open file, closed with close()
        self._layout = None
        self.dt_seconds = 0.0
        self.block = BLOCK               # samples read at a time
        self.path = None                 # the file read, if any

    @classmethod
    def of(cls, ds):
        """The samples of an xarray dataset that has its time coordinate."""
        t = ds["time"]
        return cls(ds, lambda a, b: _ns(t[a:b].values), 0, ds.sizes.get("time", 0))

    @classmethod
    def open(cls, path, read_resu):
        """The samples of an exported .nc file (read as needed), or of a result file (read whole)."""
        path = input_file(path)
        with builtins.open(path, "rb") as f:
            head = f.read(8)
        if not head.startswith(NETCDF_MAGIC):
            return cls.of(read_resu(path))
        import netCDF4
        # Blocks are read in order, each once: a small chunk cache per variable
        # is all they need (the library's default, 16 MB a variable, fills up
        # on a long file and for nothing).
        cache = netCDF4.get_chunk_cache()
        netCDF4.set_chunk_cache(CHUNK_CACHE)
        try:
            with netcdf_reading(path):
                nc = netCDF4.Dataset(path)
        finally:
            netCDF4.set_chunk_cache(*cache)
        try:
            ds = FileView(nc)
            var = nc.variables.get("time")
            if var is None or getattr(var, "units", None) not in UNITS:
                raise ValueError(f"{path}: no time coordinate in {TIME_UNITS}")
        except Exception:
            nc.close()
            raise
        units = var.units
        out = cls(ds, lambda a, b: decode_time(var[a:b], units, path), 0, var.shape[0], nc)
        out.path = path
        return out

    def whole(self):
        """The whole dataset in memory (xarray), with its time coordinate."""
        if self.path is None:
            return self.ds
        import xarray as xr
        with xr.open_dataset(self.path) as ds:
            return ds.load()

    def close(self):
        if self._owner is not None:
            self._owner.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def time_of(self, a, b):
        return self._read_time(self.lo + a, self.lo + b)

    def values(self, name, a, b):
        if isinstance(self.ds, FileView):
            return self.ds.values(name, self.lo + a, self.lo + b)
        da = self.ds[name].transpose("time", ...)
        return np.asarray(da[self.lo + a:self.lo + b].values, np.float32)

    def ints(self, name, a, b):
        if isinstance(self.ds, FileView):
            return self.ds.raw(name, self.lo + a, self.lo + b)
        return np.asarray(self.ds[name][self.lo + a:self.lo + b].values)

    def blocks(self):
        """(a, b) ranges of at most `block` samples covering all samples."""
        size = self.block
        return [(a, min(a + size, self.n)) for a in range(0, self.n, size)]

    def times_at(self, index):
        """Times (int64 ns) of the samples at the sorted indices `index`, read block by block."""
        index = np.asarray(index, np.int64)
        out = np.empty(index.size, np.int64)
        k = 0
        while k < index.size:
            a = int(index[k])
            stop = int(np.searchsorted(index, a + self.block, "left"))
            b = int(index[stop - 1]) + 1
            out[k:stop] = self.time_of(a, b)[index[k:stop] - a]
            k = stop
        return out

    def sub(self, lo, hi, ds):
        """Samples lo..hi (relative to this range) with the window table of `ds`."""
        out = Samples(ds, self._read_time, self.lo + lo, self.lo + hi, self._owner)
        out.block, out.path = self.block, self.path
        return out

    def layout(self):
        """The time step and where the steps differ from it, read block by block.

        Returns (dt, holes, irregular): dt is the median step (int64 ns) of the
        first block; holes are the indices i whose step from sample i - 1 is
        more than 1.5 dt (a drawn line breaks there), irregular those whose step
        differs from dt by more than dt / 2 (a spectral segment stops there).
        """
        if self._layout is None:
            dt, holes, irregular = 0, [], []
            prev = None
            for a, b in self.blocks():
                t = self.time_of(a, b)
                if prev is None:
                    steps, at = np.diff(t), a + 1
                    dt = int(np.median(steps)) if steps.size else 0
                    self.dt_seconds = step_seconds(self.ds.attrs, steps)
                else:
                    steps, at = np.diff(np.concatenate([[prev], t])), a
                holes.append(np.flatnonzero(steps > 1.5 * dt) + at)
                irregular.append(np.flatnonzero(np.abs(steps - dt) > 0.5 * dt) + at)
                prev = t[-1]
            empty = np.empty(0, np.int64)
            self._layout = (dt, np.concatenate(holes) if holes else empty,
                            np.concatenate(irregular) if irregular else empty)
        return self._layout


