"""The builder's columns decoded in place (velmor.dataset.decoding) give what
xarray's own CF decoder gives, on every kind of variable the decoding meets:
those decoded in place and those it leaves to xarray."""

import numpy as np
import pytest
import xarray as xr

from velmor.dataset import core, decoding

FILL = np.float32(-1.0e31)
T = np.array([1.0e9 + 0.123456, np.nan, -3.5, 0.0], np.float64)

# Name -> (values, attributes) of one variable along dimension "n".
VARIABLES = {
    "float32 with a fill value": (np.array([1.5, FILL, -2.0, FILL], np.float32), {"_FillValue": FILL, "units": "nT"}),
    "float64 with a fill value": (np.array([1.5, -1.0e31, 3.0, 0.0]), {"_FillValue": -1.0e31}),
    "seconds since 1970 with a NaN": (T.copy(), {"units": "seconds since 1970-01-01T00:00:00Z",
                                                  "calendar": "standard"}),
    "days since another date": (np.array([0.5, 1.25, -7.0, 3.0]), {"units": "days since 2001-09-24 10:00:00"}),
    "hours, proleptic calendar": (np.array([0.1, 2.0, 3.0, 4.0]),
                                  {"units": "hours since 1950-01-01", "calendar": "proleptic_gregorian"}),
    "seconds beyond datetime64[ns]": (np.array([0.0, 1.0e12, 2.0, 3.0]),
                                      {"units": "seconds since 1970-01-01T00:00:00Z"}),
    "a singular unit, an offset, a fraction": (np.array([0.5, 1.0, -2.0, 3.0]),
                                              {"units": "Day since 2001-09-24T10:00:00.25+02:00"}),
    "int64 microseconds since the epoch": (np.array([0, 10**15, -5, 7], np.int64),
                                           {"units": "microseconds since 1970-01-01T00:00:00Z"}),
    "a reference to the nanosecond": (np.array([0.0, 1.0, 2.0, 3.0]),
                                      {"units": "seconds since 2001-01-01T00:00:00.123456789"}),
    "a reference beyond datetime64[ns]": (np.array([0.0, 1.0, 2.0, 3.0]), {"units": "days since 2300-01-01"}),
    "another calendar": (np.array([0.0, 1.0, 2.0, 3.0]), {"units": "days since 2000-01-01", "calendar": "noleap"}),
    "int32 with a fill value": (np.array([1, -1, 3, -1], np.int32), {"_FillValue": np.int32(-1)}),
    "int32 times": (np.array([0, 60, 120, 180], np.int32), {"units": "seconds since 2001-01-01"}),
    "a time span in minutes": (np.array([1.0, 2.0, 3.0, 4.0], np.float32), {"units": "minutes"}),
    "scaled": (np.array([1, 2, 3, 4], np.int16), {"scale_factor": np.float32(0.5)}),
    "minutes, not a time unit": (np.array([1.0, 2.0, 3.0, 4.0], np.float32), {"units": "min"}),
    "text": (np.array(["a", "b", "c", "d"], dtype=object), {"long_name": "labels"}),
}
# Those decoded in place, in the memory the core filled; the others are xarray's copies.
IN_PLACE = {"float32 with a fill value", "float64 with a fill value", "seconds since 1970 with a NaN",
            "days since another date", "hours, proleptic calendar", "minutes, not a time unit", "text",
            "a singular unit, an offset, a fraction", "int64 microseconds since the epoch"}


@pytest.mark.parametrize("name", VARIABLES)
def test_decoded_as_xarray_decodes(name):
    values, attrs = VARIABLES[name]
    expected = xr.decode_cf(xr.Dataset({"v": xr.Variable("n", values.copy(), dict(attrs))}))
    given = values.copy()
    built = {"dimensions": [("n", 4, False)], "attributes": {"title": "t"},
             "variables": [("v", ("n",), given, dict(attrs), {})]}
    ours = decoding.dataset(core.module(), built)
    assert ours.attrs == {"title": "t"}
    xr.testing.assert_identical(_bare(ours), _bare(expected))
    assert np.shares_memory(ours.v.values, given) == (name in IN_PLACE)
    assert ours.v.dtype == expected.v.dtype
    assert ours.v.encoding.keys() >= expected.v.encoding.keys() - {"source", "original_shape"}
    for key in ours.v.encoding.keys() & expected.v.encoding.keys():
        assert np.array_equal(ours.v.encoding[key], expected.v.encoding[key]), key


def _bare(ds):
    out = ds.copy()
    out.attrs = {}
    return out
