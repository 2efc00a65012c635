"""An exported netCDF file seen as the few parts of an xarray dataset a figure uses.

The figure of a file reads its samples a block at a time (samples.Samples);
what it takes whole is the window table, the labels and the attributes. This
view gives those straight from the netCDF4 module, decoded as xarray decodes
them (times in datetime64[ns], fill values as NaN), without importing xarray
and pandas, which would cost a plot a third of its time.
"""

import numpy as np

TIME_UNITS = "microseconds since 1970-01-01T00:00:00Z"
# Files of earlier exports: seconds in double.
_SECONDS = "seconds since 1970-01-01T00:00:00Z"
UNITS = (TIME_UNITS, _SECONDS)


# The analysis and the figures compute in int64 nanoseconds since 1970, which hold
# 1677-09-21T00:12:43.145224Z to 2262-04-11T23:47:16.854775Z: a time outside is refused
# (it would wrap to another century), never taken.
_NS_MAX_US = (2 ** 63 - 1) // 1000
NS_SPAN = "1677-09-21T00:12:44Z to 2262-04-11T23:47:16Z"


class TimeRangeError(ValueError):
    """Times the nanosecond times of the analysis cannot hold."""


def _refuse(us, what):
    lo, hi = int(us.min()), int(us.max())
    bad = lo if lo < -_NS_MAX_US else hi
    when = np.datetime64(bad, "us")
    raise TimeRangeError(f"{what}: the time {when}Z lies outside what the analysis holds ({NS_SPAN}, its "
                         "nanosecond times): refused rather than taken as another century")


def ns_from_us(us, what="the times"):
    """int64 microseconds since 1970 as int64 nanoseconds; TimeRangeError when one does not fit."""
    us = np.asarray(us, np.int64)
    if us.size and (int(us.min()) < -_NS_MAX_US or int(us.max()) > _NS_MAX_US):
        _refuse(us, what)
    return us * 1000


def ns_times(t, what="the times"):
    """Times (datetime64 of any unit, cftime dates as xarray gives those outside its own span,
    int64 microseconds) as int64 nanoseconds since 1970, NaT kept; TimeRangeError when one does
    not fit."""
    a = np.asarray(t)
    if a.dtype.kind == "M":
        if np.datetime_data(a.dtype)[0] == "ns":
            return a.view(np.int64)
        nat = np.isnat(a)
        us = a.astype("datetime64[us]").view(np.int64)
        out = np.array(ns_from_us(np.where(nat, 0, us), what), np.int64)
        out[nat] = np.iinfo(np.int64).min
        return out
    if a.dtype == object:
        import datetime
        epoch = datetime.datetime(1970, 1, 1)
        us = np.array([(x - type(x)(1970, 1, 1)) // datetime.timedelta(microseconds=1) if hasattr(x, "calendar")
                       else (x - epoch) // datetime.timedelta(microseconds=1) for x in a.ravel()],
                      np.int64).reshape(a.shape)
        return ns_from_us(us, what)
    return ns_from_us(a, what)


def decode_time(raw, units=TIME_UNITS, what="the times"):
    """Times of the export's encoding (int64 microseconds since 1970; seconds in double in earlier
    files) as int64 nanoseconds, as xarray decodes them; TimeRangeError for a time they cannot hold."""
    if units == _SECONDS:
        return ns_from_us(np.round(np.asarray(raw, np.float64) * 1e6).astype(np.int64), what)
    return ns_from_us(raw, what)


class Variable:
    """A variable: dims, attrs, and .values read (and decoded) on first use."""

    def __init__(self, var, values=None):
        self._var = var
        self.dims = var.dimensions
        self.attrs = {k: var.getncattr(k) for k in var.ncattrs() if k != "_FillValue"}
        self._values = values

    @property
    def values(self):
        if self._values is None:
            self._values = _decoded(self._var, self._var[:])
        return self._values

    @values.setter
    def values(self, v):
        self._values = np.asarray(v)

    @property
    def size(self):
        return self._var.size if self._values is None else self._values.size


def _decoded(var, raw):
    raw = np.asarray(raw)
    attrs = var.ncattrs()
    if "units" in attrs and var.getncattr("units") in UNITS:
        return decode_time(raw, var.getncattr("units")).view("datetime64[ns]")
    if "_FillValue" in attrs and raw.dtype.kind == "f":
        raw = np.where(raw == var.getncattr("_FillValue"), np.nan, raw).astype(raw.dtype)
    return raw


class FileView:
    """The variables, dimensions and global attributes of an open netCDF4.Dataset."""

    def __init__(self, nc, variables=None, sizes=None):
        self._nc = nc
        nc.set_auto_maskandscale(False)
        self._vars = variables if variables is not None else \
            {name: Variable(v) for name, v in nc.variables.items() if name != "time"}
        self.sizes = sizes if sizes is not None else {k: len(d) for k, d in nc.dimensions.items()}
        self.attrs = {k: nc.getncattr(k) for k in nc.ncattrs()}

    @property
    def data_vars(self):
        return {k: v for k, v in self._vars.items() if k != "component"}

    def __contains__(self, name):
        return name in self._vars

    def __getitem__(self, name):
        return self._vars[name]

    def __getattr__(self, name):
        try:
            return self.__dict__["_vars"][name]
        except KeyError:
            raise AttributeError(name) from None

    def raw(self, name, a, b):
        """Rows a..b of a variable along time, as stored (fill values kept)."""
        return np.asarray(self._nc[name][a:b])

    def values(self, name, a, b):
        """Rows a..b of a data variable, float32, NaN for the fill value."""
        var = self._nc[name]
        v = np.asarray(var[a:b], np.float32)
        if "_FillValue" in var.ncattrs():
            v[v == var.getncattr("_FillValue")] = np.nan
        return v

    def isel(self, window):
        """The view with the window table at the entries `window`."""
        keep = {}
        for name, v in self._vars.items():
            keep[name] = Variable(v._var, v.values[window]) if v.dims == ("window",) else v
        return FileView(self._nc, keep, dict(self.sizes, window=len(window)))

    def drop_vars(self, name):
        return FileView(self._nc, {k: v for k, v in self._vars.items() if k != name}, self.sizes)
