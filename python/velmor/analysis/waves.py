"""Wave analysis of a three-component variable: spectral matrices and polarisation over (time, frequency).

    python3 -m velmor.waves RESULT_OR_DATASET -o waves.nc [--var VAR] [--nfft N] [--overlap F]
                            [--detrend mean|linear] [--nav K] [--nseg M] [--background B]
                            [--field-aligned] [--start ISO --end ISO] [--deflate N] [--force]

Spectral matrices per segment (specmatrix: nfft samples, half overlap by
default, Hann taper, segments inside one window and clear of fill values),
averaged over nseg segments and nav frequency bins, give per (time,
frequency) the total power, the degree of polarisation, the signed
ellipticity, the wave-normal polar and azimuth angles about a reference
direction and the planarity (polarisation states each convention). The
reference is the spin axis (Z of the frame; in GSE and GSM the SR2 Z axis of
the dataset's rotations) unless a background field is given; with --field-aligned the samples are first turned into the
field-aligned frame of that field (fieldframe). The result is an
xarray.Dataset (time, frequency) with CF and ISTP attributes, written to
netCDF.
"""

import argparse
import builtins
from datetime import datetime, timezone
import os
import sys
import tempfile
import warnings

import numpy as np
import xarray as xr

from .. import command, outputs
from . import fieldframe, ncview, polarisation, samples, specmatrix
from ..dataset.errors import DatasetReadError, input_file, netcdf_reading
from .ncview import TIME_UNITS, ns_from_us, ns_times
from .samples import NETCDF_MAGIC

OUTPUTS = {
    # name: (FIELDNAM, long_name, units (None: those of the power), VALIDMIN, VALIDMAX, SCALETYP, CATDESC)
    "power": ("power", "total power spectral density (trace of the spectral matrix)", None, 0.0, 1e30, "log",
              "Trace of the one-sided spectral matrix: the sum of the three components' power densities."),
    "degree_of_polarisation": ("DOP", "degree of polarisation (three-dimensional, Samson & Olson 1980)", "1",
                               0.0, 1.0, "linear",
                               "P^2 = (3 tr(S^2) - tr(S)^2) / (2 tr(S)^2): 1 for one polarised wave, 0 for "
                               "isotropic noise."),
    "ellipticity": ("ellipticity", "ellipticity, signed by the sense of rotation about the reference direction",
                    "1", -1.0, 1.0, "linear",
                    "Ratio of the axes of the polarisation ellipse (w2/w1, singular values of [Re S; Im S], "
                    "Santolik et al. 2003), positive for a rotation right-handed about the reference direction."),
    "wave_normal_polar": ("theta k", "wave-normal polar angle from the reference direction (Means 1972)",
                          "degree", 0.0, 90.0, "linear",
                          "Angle between the reference direction and the axial vector of Im S, taken on the "
                          "reference's side (0 to 90 degrees)."),
    "wave_normal_azimuth": ("phi k", "wave-normal azimuth about the reference direction (Means 1972)", "degree",
                            -180.0, 180.0, "linear",
                            "Azimuth of the wave normal in the plane perpendicular to the reference direction, "
                            "from the frame's X axis projected on it, towards reference x X."),
    "planarity": ("planarity", "planarity of the polarisation (Santolik et al. 2003)", "1", 0.0, 1.0, "linear",
                  "1 - sqrt(w3/w1) of the singular values of [Re S; Im S]: 1 when the field lies in a plane."),
}


TIMES = ("time", "Epoch", "segment_start", "segment_end")
# The ISTP fill of the reals written (NaN in memory, as xarray decodes it).
FILL = np.float32(-1.0e31)
# The global attributes the analysis makes of its own; the others (the ISTP ones of the layout table:
# project, spacecraft, the user's metadata, the data's version) are the source's.
_OWN_GLOBALS = {"Conventions", "title", "history", "source", "Data_type", "Logical_source",
                "Logical_source_description", "Logical_file_id", "TEXT", "Generated_by", "Parents",
                "time_goes_back", "Generation_date"}
DATA_TYPE = "L3>Level 3 wave analysis"

# Frequency bins the chain cannot be trusted at, by reason (the variable `unreliable`). The spinning
# sensors see a wave of the despun frame at frequency f turned by the spin: one right-handed about the
# spin axis (co-rotating) at f - fspin, one left-handed at f + fspin. What the chain does in the
# sensors' frame then removes or leaves uncalibrated the right-handed part of:
#   1: f < max(fc, fdet) + fspin: seen below the cut-off of the deconvolution (and of the detrend);
#   2: f within a bin of 2 fspin: seen at the spin frequency, whose sine step 2 takes away.
# (At fspin, seen at 0: the mean of step 2, inside reason 1.) A left-handed part is seen at f + fspin,
# clear of both but near f = 0. The measured polarisation tells nothing of it: the lost part is gone,
# a right-handed wave at 2 fspin comes back elliptical the other way. Only these two are masked: no
# other multiple of fspin is removed by the chain (at 3 fspin a right-handed wave is seen at 2 fspin,
# intact). In the spinning frames (steps 2 to 4) the frequencies are the sensors' own:
#   3: f < max(fc, fdet) (below the deconvolution's cut-off from step 3, the detrend's from step 2);
#   4: f within a bin of fspin (the spin sine of step 2).
UNRELIABLE = {0: "trusted", 1: "right_handed_below_cutoff_plus_spin", 2: "right_handed_at_twice_spin",
              3: "below_cutoff", 4: "at_spin"}
# Variables of the despun frame without a processing step of their own (turned from SR2).
DESPUN_VARIABLES = ("b_gse", "b_gsm")


def _step_of(dataset, var):
    step = dataset[var].attrs.get("processing_step")
    if step is not None:
        return int(step)
    return 5 if var in DESPUN_VARIABLES else None


def unreliable_bins(attrs, step, frequency):
    """Per frequency bin (the centres `frequency`, evenly spaced) the reason the chain cannot be trusted
    there (UNRELIABLE), 0 where it can; all 0 when the run's spin, cut-off and detrend frequencies are
    not known or the variable's step is not (a dataset of other origin)."""
    frequency = np.asarray(frequency, float)
    code = np.zeros(frequency.size, np.int8)
    fspin = float(np.asarray(attrs.get("resu_spin_frequency", np.nan)))
    fc = float(np.asarray(attrs.get("resu_cutoff_frequency", np.nan)))
    fdet = float(np.asarray(attrs.get("resu_detrend_frequency", 0.0)))
    if step is None or not (np.isfinite(fspin) and fspin > 0) or frequency.size < 2:
        return code
    fc = fc if np.isfinite(fc) else 0.0
    fdet = fdet if np.isfinite(fdet) else 0.0
    df = frequency[1] - frequency[0]
    cut = max(fc if step >= 3 else 0.0, fdet if step >= 2 else 0.0)
    if step >= 5:
        rules = ((1, frequency < cut + fspin), (2, np.abs(frequency - 2 * fspin) <= df))
    elif step >= 2:
        rules = ((3, frequency < cut), (4, np.abs(frequency - fspin) <= df))
    else:
        rules = ()
    for c, where in reversed(rules):
        code[where] = c
    return code


def _default_variable(dataset):
    """The variable of the highest processing step, else the last of three components."""
    names = [n for n, v in dataset.data_vars.items() if v.dims == ("time", "component")]
    if not names:
        raise ValueError("no three-component variable (dims time, component) to analyse")
    steps = [n for n in names if "processing_step" in dataset[n].attrs]
    if steps:
        return max(steps, key=lambda n: int(dataset[n].attrs["processing_step"]))
    return names[-1]


def analyse(dataset, var=None, nfft=256, overlap=0.5, detrend="mean", nav=5, nseg=3, background=None,
            field_aligned=False, keep_unreliable=False):
    """The wave analysis of variable `var` (default: the highest processing step) as an xarray.Dataset.

    nfft: samples per segment; overlap: the fraction of a segment shared with
    the next (0 to below 1); detrend: "mean" or "linear"; nav: frequency bins
    averaged (a centred running mean, odd); nseg: consecutive segments
    averaged; background: the reference direction (fieldframe.background:
    None for the spin axis in var's frame, a vector, a variable name, a file
    or a DataArray); field_aligned: analyse in the field-aligned frame of the
    background (reference then its z axis); keep_unreliable: leave the bins
    the chain cannot be trusted at (UNRELIABLE, the variable `unreliable`)
    unmasked, else every output is NaN there.
    """
    var = var or _default_variable(dataset)
    if var not in dataset.data_vars or dataset[var].dims != ("time", "component") or \
            dataset[var].sizes["component"] != 3:
        raise ValueError(f"{var}: not a variable of three components along time")
    nfft, nav, nseg = int(nfft), int(nav), int(nseg)
    if nfft < 4:
        raise ValueError(f"nfft must be at least 4, not {nfft}")
    if nav < 1 or nav % 2 == 0:
        raise ValueError(f"nav must be an odd number of frequency bins, not {nav}")
    if nseg < 1:
        raise ValueError(f"nseg must be at least 1, not {nseg}")
    da = dataset[var]
    time = ns_times(dataset.time.values, var).view("datetime64[ns]")
    # The segmentation takes the times for their count only: no copy of them in seconds.
    if time.size < 2:
        raise ValueError(f"{var}: too few samples for a spectrum")
    fs = 1.0 / samples.step_of_times(dataset.attrs, time.view(np.int64))
    values = da.transpose("time", "component").values          # float32 as read: converted a chunk at a time
    field = fieldframe.background(background, dataset, nfft, var)
    frame = "data"
    if field_aligned:
        if background is None:
            raise ValueError("the field-aligned frame needs a background field")
        values = fieldframe.rotate(values, time, field)
        frame = "field-aligned"

    segments = specmatrix.Segments(dataset, values, time, nfft, float(overlap), nseg)
    if not segments.start.size:
        raise ValueError(f"{var}: no window holds {nfft} evenly spaced finite samples")
    first = segments.start[segments.group]
    last = segments.start[segments.group + segments.group_count - 1] + nfft - 1
    start, middle, end = segment_times(time.view(np.int64)[first], time.view(np.int64)[last], fs)
    if frame == "field-aligned":
        reference = np.tile([0.0, 0.0, 1.0], (middle.size, 1))
    else:
        reference = polarisation.unit(field.at(middle))

    nf = nfft // 2
    out = {name: np.empty((middle.size, nf), np.float32) for name in OUTPUTS}
    for g, parts in specmatrix.matrices(values, segments, fs, detrend, nav):
        rows = slice(g, g + parts.shape[1])
        for name, value in polarisation.parameters(parts, reference[rows]).items():
            out[name][rows] = value
    frequency = np.arange(1, nf + 1) * fs / nfft
    # Cells without power (constant data in their segments): nothing is polarised there; the
    # parameters are NaN, said once and in the dataset, never left as values that look measured.
    no_power = int(np.count_nonzero(~(out["power"] > 0)))
    undefined = ""
    if no_power:
        undefined = (f"{no_power} of {out['power'].size} cells hold no power (the data are constant in their "
                     "segments): degree_of_polarisation, ellipticity, the wave-normal angles and planarity are NaN "
                     "there")
        for name in OUTPUTS:
            if name != "power":
                out[name][~(out["power"] > 0)] = np.nan
        warnings.warn(f"{var}: {undefined}", stacklevel=2)
    unreliable = unreliable_bins(dataset.attrs, _step_of(dataset, var), frequency)
    if not keep_unreliable:
        for name in out:
            out[name][:, unreliable != 0] = np.nan
    return _dataset(dataset, var, out, middle, start, end, nfft, fs, segments.group_count, reference,
                    dict(overlap=float(overlap), detrend=detrend, nav=nav, nseg=nseg, frame=frame,
                         reference=field.label, unreliable=unreliable, masked=not keep_unreliable,
                         undefined=undefined))


def _as_time(us):
    return ns_from_us(us).view("datetime64[ns]")


def segment_times(first_ns, last_ns, fs):
    """Start, time and end of groups of segments whose first and last samples are at first_ns and last_ns
    (int64 ns since 1970), each a whole microsecond: the time of the first sample, the midpoint of the
    first and last samples, and the time of the last sample plus one step (1 / fs), each rounded to the
    nearest microsecond with halves up. The times are split into whole microseconds and the rest, so
    that only small numbers are rounded (the step in double, the others in integers): they are exact."""
    first_ns, last_ns = np.asarray(first_ns, np.int64), np.asarray(last_ns, np.int64)
    us, rest = np.divmod(first_ns, 1000)
    # midpoint = us + (2 rest + span) / 2000 microseconds: no sum of two times, which could overflow.
    middle = us + np.floor_divide(2 * rest + (last_ns - first_ns) + 1000, 2000)
    last_us, last_rest = np.divmod(last_ns, 1000)
    end = last_us + np.floor(last_rest / 1000 + 1e6 / fs + 0.5).astype(np.int64)
    return _as_time(us + np.floor_divide(rest + 500, 1000)), _as_time(middle), _as_time(end)


def _core_rows(var, names):
    """The attributes `names` of a variable of the core's layout table, as the export writes them."""
    from ..dataset import core
    types = {"int": np.int32, "int64": np.int64, "float": np.float32, "double": np.float64}
    out = {}
    for row in core.layout()["attributes"]:
        if row["var"] == var and row["name"] in names and row["from"] == "fixed":
            out[row["name"]] = types[row["type"]](row["value"]) if row["type"] in types else row["value"]
    return out


# What ISTP asks of a time variable, as the export gives its times (units, format, fill, valid range).
_TIME_ISTP = ("UNITS", "FORMAT", "FILLVAL", "VALIDMIN", "VALIDMAX")


def _time_attrs(fieldnam, catdesc, **more):
    return {"VAR_TYPE": "support_data", "FIELDNAM": fieldnam, "CATDESC": catdesc, "LABLAXIS": fieldnam,
            **_core_rows("time", _TIME_ISTP), **more}


def _dataset(source, var, out, middle, start, end, nfft, fs, counts, reference, options):
    units = source[var].attrs.get("units", "")
    power_units = f"{units}^2/Hz" if units else "1/Hz"
    data_vars = {}
    for name, (fieldnam, long_name, unit, lo, hi, scale, catdesc) in OUTPUTS.items():
        u = power_units if unit is None else unit
        data_vars[name] = (("time", "frequency"), out[name], {
            "long_name": long_name, "units": u, "VAR_TYPE": "data", "DEPEND_0": "Epoch", "DEPEND_1": "frequency",
            "FIELDNAM": fieldnam, "LABLAXIS": fieldnam, "UNITS": u, "CATDESC": catdesc,
            "DISPLAY_TYPE": "spectrogram", "FORMAT": "E12.4", "SCALETYP": scale, "FILLVAL": FILL,
            "VALIDMIN": np.float32(lo), "VALIDMAX": np.float32(hi)})
    data_vars["reference_direction"] = (("time", "component"), reference.astype(np.float32), {
        "long_name": "unit reference direction of the angles and of the sense of rotation", "units": "1",
        "VAR_TYPE": "support_data", "DEPEND_0": "Epoch", "LABL_PTR_1": "component", "FIELDNAM": "reference",
        "UNITS": "1", "FORMAT": "F9.6", "FILLVAL": FILL, "VALIDMIN": np.float32(-1.0), "VALIDMAX": np.float32(1.0),
        "CATDESC": f"Reference direction in the {options['frame']} frame: {options['reference']}."})
    codes = sorted(UNRELIABLE)
    data_vars["unreliable"] = (("frequency",), options["unreliable"], {
        "long_name": "why the chain cannot be trusted at the frequency (0: it can)", "units": "1",
        "VAR_TYPE": "support_data", "FIELDNAM": "unreliable", "LABLAXIS": "unreliable", "UNITS": " ",
        "CATDESC": "Why the chain cannot be trusted at the frequency bin (0: it can; flag_meanings).",
        "FORMAT": "I1", "FILLVAL": np.int8(-128), "VALIDMIN": np.int8(min(codes)), "VALIDMAX": np.int8(max(codes)),
        "flag_values": np.array(codes, np.int8), "flag_meanings": " ".join(UNRELIABLE[c] for c in codes),
        "comment": ("The spinning sensors see a right-handed (co-rotating) wave of the despun frame at f - fspin: "
                    "below the calibration's cut-off fc + fspin (1) and at 2 fspin (2, the spin sine removed) "
                    "its part is lost, and what is left is not that wave. In the spinning frames: below the "
                    "cut-off (3) and at fspin (4). "
                    + ("Every output is NaN at these bins." if options["masked"] else
                       "The outputs were left unmasked at these bins (keep_unreliable)."))})
    rounding = "rounded to the nearest microsecond, halves up; leap seconds are not counted"
    middle_comment = f"Midpoint of the times of the first and the last sample of the averaged segments, {rounding}."
    # Epoch: the ISTP epoch, time's values (as in the export); DEPEND_0 of everything along time.
    data_vars["Epoch"] = ("time", middle, _time_attrs(
        "Epoch", "Middle of the segments averaged, under the ISTP name of the epoch.",
        long_name="middle of the averaged segments (ISTP epoch)", comment=middle_comment))
    coords = {
        "time": ("time", middle, _time_attrs("time", "Middle of the segments averaged.", DEPEND_0="Epoch",
                                             long_name="middle of the averaged segments", comment=middle_comment)),
        "frequency": ("frequency", np.arange(1, nfft // 2 + 1) * fs / nfft, {
            "long_name": "frequency", "units": "Hz", "VAR_TYPE": "support_data", "FIELDNAM": "f",
            "LABLAXIS": "f", "UNITS": "Hz", "FORMAT": "F12.5", "FILLVAL": np.float64(-1.0e31),
            "VALIDMIN": np.float64(0.0), "VALIDMAX": np.float64(fs / 2), "SCALETYP": "log",
            "CATDESC": "Centre of the frequency bin, k * fs / nfft."}),
        "component": ("component", np.array(["x", "y", "z"], dtype=object),
                      _core_rows("component", ("long_name", "VAR_TYPE", "FIELDNAM", "CATDESC", "FORMAT"))),
        "segment_start": ("time", start, _time_attrs("segment start", "First sample of the averaged segments.",
                                                     DEPEND_0="Epoch",
                                                     long_name="first sample of the averaged segments")),
        "segment_end": ("time", end, _time_attrs(
            "segment end", "End of the last sample of the averaged segments.", DEPEND_0="Epoch",
            long_name="end of the last sample of the averaged segments",
            comment=f"Time of the last sample plus 1 / sampling_frequency, {rounding}.")),
        "segment_count": ("time", counts.astype(np.int32), {
            "long_name": "segments averaged", "VAR_TYPE": "support_data", "FIELDNAM": "segments",
            "LABLAXIS": "segments", "CATDESC": "Number of segments averaged at the time.", "UNITS": " ",
            "FORMAT": "I11", "FILLVAL": np.int32(-2**31), "VALIDMIN": np.int32(0), "VALIDMAX": np.int32(2**31 - 1),
            "DEPEND_0": "Epoch"}),
    }
    ds = xr.Dataset(data_vars, coords=coords)
    # The display range: the extremes of the values (the valid range where there is none).
    for name in OUTPUTS:
        v = ds[name]
        finite = np.isfinite(v.values)                 # the extremes taken in place: no copy of the values
        if finite.any():
            v.attrs["SCALEMIN"] = np.float32(np.min(v.values, where=finite, initial=np.inf))
            v.attrs["SCALEMAX"] = np.float32(np.max(v.values, where=finite, initial=-np.inf))
        else:
            v.attrs["SCALEMIN"], v.attrs["SCALEMAX"] = v.attrs["VALIDMIN"], v.attrs["VALIDMAX"]
    # The ISTP fill where a real has one (NaN in memory), none on the frequencies.
    for name, v in ds.variables.items():
        if v.dtype.kind == "f":
            v.encoding["_FillValue"] = FILL if name != "frequency" else None
    for name in TIMES:
        # As the export encodes time: whole microseconds in int64, which xarray, netCDF4.num2date and
        # cftime all decode exactly (write stores the counts itself, under the export's units text).
        ds[name].encoding.update({"units": TIME_UNITS, "dtype": "int64", "calendar": "standard"})
    src = source.attrs
    ds.attrs = {
        "Conventions": "CF-1.8",
        "title": f"wave analysis of {source[var].attrs.get('FIELDNAM', var)}: spectral matrix and polarisation",
        "source": src.get("source", f"velmor dataset, variable {var}"),
        **_istp_globals(src, middle),
        "TEXT": ("Spectral matrices of the three components (Hann taper, one-sided, unit^2/Hz) and the "
                 "polarisation parameters derived from them, per segment time and frequency."),
        "source_variable": var, "nfft": np.int32(nfft), "overlap": options["overlap"],
        "detrend": options["detrend"], "nav": np.int32(options["nav"]), "nseg": np.int32(options["nseg"]),
        "window": "hann", "sampling_frequency": fs, "frame": options["frame"],
        "reference": options["reference"],
        "unreliable_masked": "yes" if options["masked"] else "no",
    }
    if options.get("undefined"):
        ds.attrs["undefined_cells"] = options["undefined"]
    for name in ("resu_spin_frequency", "resu_cutoff_frequency", "resu_detrend_frequency"):
        if name in src:
            ds.attrs[name[len("resu_"):]] = src[name]
    # What the quicklooks title the source with: spacecraft, date, level and frame.
    from .plot_content import title
    ds.attrs["source_title"] = title(source, [var])
    return ds


def _istp_globals(src, middle):
    """The ISTP global attributes of the analysis: the layout table's, from the source's (its project,
    spacecraft, the user's metadata and the data's version), with those of the analysis itself."""
    from ..dataset import core
    m = core.module()
    out = {}
    for row in m.layout()["globals"]:
        name = row["name"]
        if name not in _OWN_GLOBALS:
            out[name] = src.get(name, m.layout()["user_placeholder"] if row["user"] else "unknown")
    names = {k: src.get(k, "unknown") for k in ("Source_name", "Descriptor")}
    out.update({
        "Data_type": DATA_TYPE,
        "Logical_source": m.logical_source(names["Source_name"], DATA_TYPE, names["Descriptor"]),
        "Logical_source_description": "search-coil magnetometer wave analysis",
        "Generated_by": f"velmor_ORXscmwf {m.__version__}, velmor.waves",
        "Parents": src.get("Logical_file_id", "unknown"),
        "Generation_date": datetime.fromtimestamp(m.generation_time(), timezone.utc).strftime("%Y%m%d"),
    })
    version = str(out.get("Data_version", "1"))
    out["Data_version"] = version if version.isdigit() else "1"
    out["Logical_file_id"] = product_name(out, middle)
    return out


def product_name(attrs, times, time_of_day=False):
    """The product name of the analysis, of its first time: "<Logical_source>_<yyyymmdd>_v<NN>"."""
    from ..dataset import core
    first = np.asarray(times, "datetime64[us]")
    start = int(first[0].astype(np.int64)) if first.size else 0
    return core.module().product_name(attrs["Logical_source"], start, int(attrs["Data_version"]), time_of_day)


def select(dataset, start=None, end=None):
    """The samples between start and end (ISO texts or datetime64); the window
    table stays whole (the segmentation only looks up the window starts)."""
    if start is None and end is None:
        return dataset
    return dataset.isel(time=np.flatnonzero(samples.between(dataset.time.values, start, end)))


def _counted(waves):
    """The dataset with its times as int64 counts of microseconds under units TIME_UNITS (xarray's own
    encoding would rewrite the units' "Z" as "+00:00")."""
    counts = {}
    for name in TIMES:
        ns = waves[name].values.astype("datetime64[ns]").view(np.int64)
        us, rest = np.divmod(ns, 1000)
        if rest.any():
            raise ValueError(f"{name}: times that are no whole microseconds")
        counts[name] = xr.Variable(waves[name].dims, us, dict(waves[name].attrs, units=TIME_UNITS,
                                                             calendar="standard"))
    coords = {k: v for k, v in counts.items() if k in waves.coords}
    return waves.assign_coords(coords).assign({k: v for k, v in counts.items() if k not in coords})


# Deflate level of the written analysis by default: none. The outputs are noisy floats over a grid of
# time and frequency: deflate 1 makes 24 hours' file (nfft 512) 21 % smaller (79 MB in place of 100 MB)
# for 1.5 s of writing, against 0.09 s uncompressed (18 times the time, more than the analysis itself).
DEFLATE = 0


# Bytes of a grid variable encoded at a time when written (its NaN turned into the fill).
WRITE_BLOCK = 4 << 20


def _store_in_blocks(waves, path, encoding):
    """waves.to_netcdf(path) with the (time, frequency) grids encoded a block of rows at a time: xarray
    encodes every variable before it writes one, a copy of them all (as large as the analysis) with
    their NaN turned into the fill. As dask arrays of WRITE_BLOCK bytes they are encoded and written
    block by block; the values written are the same."""
    import dask
    import dask.array

    grids = {}
    for name, v in waves.data_vars.items():
        if v.dims == ("time", "frequency") and v.size:
            rows = max(1, WRITE_BLOCK // max(1, v.dtype.itemsize * v.shape[1]))
            grids[name] = v.copy(data=dask.array.from_array(v.data, chunks=(rows, v.shape[1])))
    with dask.config.set(scheduler="synchronous"):        # in order, on this thread
        waves.assign(grids).to_netcdf(path, encoding=encoding)


def write(waves, path, force=False, inputs=(), deflate=DEFLATE):
    """Writes the dataset to netCDF at path, through a temporary file renamed when complete.

    An existing path is replaced only with force, and only when it is a
    regular file that is none of the inputs. deflate: level 0 (none) to 9 of
    the data variables."""
    path = os.fspath(path)
    outputs.check_replaceable(path, force, inputs)
    deflate = int(deflate)
    if not 0 <= deflate <= 9:
        raise ValueError(f"deflate takes 0 to 9, not {deflate}")
    encoding = {name: ({"zlib": True, "complevel": deflate} if deflate else {"zlib": False})
                for name in waves.data_vars}
    # ISTP fills in the file (NaN in memory), none on what holds no fill (the coordinates).
    for name, v in waves.variables.items():
        if v.dtype.kind == "f":
            encoding.setdefault(name, {})["_FillValue"] = FILL if "FILLVAL" in v.attrs and v.dims != (name,) else None
    waves = waves.copy()
    waves.attrs["Logical_file_id"] = os.path.splitext(os.path.basename(path))[0]
    waves = _counted(waves)
    # ".NAME.XXXXXX" beside the output, as the other steps of a run name theirs.
    fd, tmp = tempfile.mkstemp(prefix=f".{os.path.basename(path)}.", dir=os.path.dirname(os.path.abspath(path)))
    os.close(fd)
    try:
        _store_in_blocks(waves, tmp, encoding)
        mask = os.umask(0)
        os.umask(mask)
        os.chmod(tmp, 0o666 & ~mask)                     # mkstemp's 0600 would make the file private
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise
    return path


def read(path, var=None, background=None):
    """The input as velmor.open gives it, with only what the analysis reads: of a netCDF file whose time
    does not go back, only the variables along time that it reads (var, else the one analyse would choose,
    and a background variable); of a result file, the field in GSE and GSM only when one of them is
    analysed or the background (their turning is most of the reading). The values analysed are the same."""
    from ..dataset import reading
    path = input_file(path)
    wanted = {var, str(background).strip()}
    with builtins.open(path, "rb") as f:
        if not f.read(8).startswith(NETCDF_MAGIC):
            # A result file: the default variable is a processing step's, never b_gse or b_gsm.
            return reading.open(path, frames=bool(wanted & set(DESPUN_VARIABLES)))
    import netCDF4
    with netcdf_reading(path), netCDF4.Dataset(path) as nc:
        view = ncview.FileView(nc)
        if "window_time_back" in view and (view.window_time_back.values == 1).any():
            back = True                                # velmor.open sets those windows apart
        else:
            back = False
            wanted.add(var or _default_variable(view))
    if back:
        return reading.open(path)
    with netcdf_reading(path):
        return reading.read_netcdf(path, along_time=wanted)


def _time(text):
    return command.time_option(text).datetime64


def _odd(text):
    v = int(text)
    if v < 1 or v % 2 == 0:
        raise argparse.ArgumentTypeError(f"an odd number of bins, not {text}")
    return v


def make_parser():
    """The command line of python3 -m velmor.waves."""
    parser = command.Parser(prog="python3 -m velmor.waves", description=__doc__.split("\n\n")[1])
    parser.add_argument("input", help="result file (velmor.resu) or a dataset (.nc) of it")
    parser.add_argument("-o", "--output", required=True,
                        help="netCDF file to write (waves.nc); DIR/: DIR/<product name>.nc (Logical_file_id)")
    parser.add_argument("--time-of-day", action="store_true",
                        help="with -o DIR/: the product name holds the time of day after the date")
    parser.add_argument("--var", help="variable analysed (default: the most processed one)")
    parser.add_argument("--nfft", type=int, default=256, help="samples per segment (default 256)")
    parser.add_argument("--overlap", type=float, default=0.5, help="fraction of a segment shared with the next "
                        "(default 0.5)")
    parser.add_argument("--detrend", choices=specmatrix.DETRENDS, default="mean",
                        help="removed from each segment (default mean)")
    parser.add_argument("--nav", type=_odd, default=5, help="frequency bins averaged, odd (default 5)")
    parser.add_argument("--nseg", type=int, default=3, help="consecutive segments averaged (default 3)")
    parser.add_argument("--background", metavar="B", help="reference direction instead of the spin axis: "
                        "BX,BY,BZ, a variable of the dataset, or a netCDF (FILE[:VAR]) or CSV file of "
                        "times and vectors")
    parser.add_argument("--field-aligned", action="store_true",
                        help="analyse in the field-aligned frame of --background")
    parser.add_argument("--start", type=_time, help=f"first sample analysed, {command.TIME_FORMS}")
    parser.add_argument("--end", type=_time, help="last sample analysed, the same forms")
    parser.add_argument("--keep-unreliable", action="store_true",
                        help="leave unmasked the bins the chain cannot be trusted at (right-handed waves below "
                        "fc + fspin and at 2 fspin in the despun frames; the variable unreliable says which)")
    parser.add_argument("--deflate", type=int, choices=range(10), default=DEFLATE, metavar="N",
                        help=f"deflate level 0 (none) to 9 of the output's variables (default {DEFLATE}: some "
                        "20 %% smaller at 1, for 18 times the writing)")
    parser.add_argument("--force", action="store_true", help="replace an existing output")
    return parser


def main(argv=None):
    parser = make_parser()
    args = parser.parse_args(argv)
    if args.field_aligned and not args.background:
        parser.error("--field-aligned needs --background")
    try:
        ds = select(read(args.input, args.var, args.background), args.start, args.end)
        waves = analyse(ds, args.var, args.nfft, args.overlap, args.detrend, args.nav, args.nseg,
                        args.background, args.field_aligned, args.keep_unreliable)
        stamp = datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
        waves.attrs["history"] = f"{stamp}: velmor.waves {' '.join(sys.argv[1:] if argv is None else argv)}"
        output = args.output
        if output.endswith("/"):
            # A directory: the analysis under its product name.
            if not os.path.isdir(output):
                raise ValueError(f"{output} is no directory")
            name = (product_name(waves.attrs, waves.segment_start.values, True) if args.time_of_day
                    else waves.attrs["Logical_file_id"])
            output = os.path.join(output, f"{name}.nc")
        write(waves, output, args.force, inputs=[args.input], deflate=args.deflate)
    except (OSError, ValueError) as e:
        print(f"velmor.waves: {e}", file=sys.stderr)
        return 1
    except RuntimeError as e:                # the netCDF library's, on a file cut or changed while read
        if not str(e).startswith("NetCDF:"):
            raise
        print(f"velmor.waves: {DatasetReadError(args.input, e)}", file=sys.stderr)
        return 1
    print(output)
    return 0
