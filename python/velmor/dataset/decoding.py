"""The builder's dataset as an xarray.Dataset, decoded as xarray.open_dataset
decodes its export: fill values as NaN, times as datetime64[ns], the
attributes that say so moved to each variable's encoding.

The arrays are those the core filled: fill values and times are decoded in
place by the core (the same arithmetic as xarray's CF decoder), so the
dataset holds no second copy of any column. A variable that needs more than
that (an integer with a fill value, another calendar, scaled values, time
units the core does not read) is handed to xarray's own decoder
(xarray.decode_cf).
"""

import numpy as np
import xarray as xr

# Calendars xarray decodes to datetime64 (others give cftime objects).
_STANDARD_CALENDARS = {"standard", "gregorian", "proleptic_gregorian"}
# Attributes whose decoding is left to xarray.
_XARRAY_ONLY = {"missing_value", "scale_factor", "add_offset", "_Unsigned"}
# Units of a time span, which xarray decodes to timedelta64.
_SPAN_UNITS = {"days", "hours", "minutes", "seconds", "milliseconds", "microseconds", "nanoseconds"}


def _int_times(core, array, units, calendar):
    """int64 counts of a whole number of ns per unit since a reference, as datetime64[ns] in the same
    memory (exact, as xarray decodes them); None when xarray must decode them (another unit or calendar,
    a value beyond datetime64[ns])."""
    if str(calendar).lower() not in _STANDARD_CALENDARS:
        return None
    read = core.time_units(units)
    if read is None:
        return None
    ns, ref = read
    if ns != int(ns) or ns < 1 or not array.flags.c_contiguous or not array.flags.writeable:
        return None
    ns = int(ns)
    if array.size:
        limit = (2**63 - 1 - abs(ref)) // ns
        if int(array.max()) > limit or int(array.min()) < -limit:
            return None
    np.multiply(array, ns, out=array)
    np.add(array, ref, out=array)
    return array.view("datetime64[ns]")


def _by_xarray(name, dims, array, attrs):
    """One variable decoded by xarray itself (copies its values)."""
    ds = xr.decode_cf(xr.Dataset({name: xr.Variable(dims, array, attrs)}))
    return ds[name].variable


def _decode(core, name, dims, array, attrs):
    """The decoded variable; array is changed in place."""
    if _XARRAY_ONLY & attrs.keys():
        return _by_xarray(name, dims, array, attrs)
    encoding = {"dtype": array.dtype}
    units = attrs.get("units")
    is_time = isinstance(units, str) and "since" in units
    if "_FillValue" in attrs:
        if array.dtype.kind != "f" or is_time:
            return _by_xarray(name, dims, array, attrs)
        encoding["_FillValue"] = attrs.pop("_FillValue")
        core.fill_to_nan(array, float(encoding["_FillValue"]))
    if is_time and array.dtype == np.int64:
        decoded = _int_times(core, array, units, attrs.get("calendar", "standard"))
        if decoded is None:
            return _by_xarray(name, dims, array, attrs)
        encoding["units"] = attrs.pop("units")
        if "calendar" in attrs:
            encoding["calendar"] = attrs.pop("calendar")
        return xr.Variable(dims, decoded, attrs, encoding)
    if is_time:
        calendar = attrs.get("calendar", "standard")
        if array.dtype != np.float64 or str(calendar).lower() not in _STANDARD_CALENDARS:
            return _by_xarray(name, dims, array, attrs)
        read = core.time_units(units)
        if read is None:
            return _by_xarray(name, dims, array, attrs)
        decoded = core.to_datetime64(array, *read)
        if decoded is None:                    # beyond datetime64[ns]: xarray's way (cftime)
            return _by_xarray(name, dims, array, attrs)
        array = decoded
        encoding["units"] = attrs.pop("units")
        if "calendar" in attrs:
            encoding["calendar"] = attrs.pop("calendar")
    elif isinstance(units, str) and units in _SPAN_UNITS:
        return _by_xarray(name, dims, array, attrs)   # a time span: timedelta64
    return xr.Variable(dims, array, attrs, encoding)


def dataset(core, built):
    """The xarray.Dataset of what velmor._core.build gives."""
    dims = {name for name, _, _ in built["dimensions"]}
    coords, data_vars = {}, {}
    decoded = {}       # id of an array -> its decoded values: a column under two names is decoded once
    for name, vdims, array, attrs, _ in built["variables"]:
        if id(array) in decoded:
            first = decoded[id(array)]
            attrs = dict(attrs)
            for key in first.encoding:
                attrs.pop(key, None)
            var = xr.Variable(vdims, first.data, attrs, dict(first.encoding))
        else:
            var = _decode(core, name, vdims, array, dict(attrs))
            decoded[id(array)] = var
        # A variable named after its one dimension is that dimension's coordinate.
        (coords if name in dims and vdims == (name,) else data_vars)[name] = var
    return xr.Dataset(data_vars, coords=coords, attrs=dict(built["attributes"]))
