"""Wave analysis of a three-component variable: spectral matrices and polarisation over (time, frequency).

    python3 -m velmor.waves RESULT_OR_DATASET -o waves.nc [--var VAR] [--nfft N] [--overlap F]
                            [--detrend mean|linear] [--nav K] [--nseg M] [--background B]
                            [--field-aligned] [--start ISO --end ISO] [--deflate N] [--workers N] [--force]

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
netCDF. Its variables, their types, dimensions and attributes are those the
core describes (the layout table's rows of the wave analysis,
velmor._core.layout()["waves"]); this module computes their values.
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
from . import fieldframe, ncview, samples, specmatrix, waveblocks
from ..dataset.errors import DatasetReadError, input_file, netcdf_reading
from .ncview import TIME_UNITS, ns_from_us, ns_times
from .samples import NETCDF_MAGIC

def _description():
    """The core's description of the analysis' dataset (velmor._core.layout()["waves"]: its variables in
    the order written, their types, dimensions and attributes), read once."""
    global _DESCRIBED
    if _DESCRIBED is None:
        from ..dataset import core
        _DESCRIBED = core.layout()["waves"]
    return _DESCRIBED


_DESCRIBED = None


def grids():
    """The names of the grids of (time, frequency) the analysis gives, in order."""
    return tuple(_description()["grids"])


def __getattr__(name):
    # OUTPUTS: the grids' names, from the core's description (read when first asked for).
    if name == "OUTPUTS":
        return grids()
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


TIMES = ("time", "Epoch", "segment_start", "segment_end")
# The ISTP fill of the reals written (NaN in memory, as xarray decodes it).
FILL = np.float32(-1.0e31)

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
# (Their names, the flag_values and flag_meanings of `unreliable`, are in the core's description.)
# Variables of the despun frame without a processing step of their own (turned from SR2).
DESPUN_VARIABLES = ("b_gse", "b_gsm")


def _step_of(dataset, var):
    step = dataset[var].attrs.get("processing_step")
    if step is not None:
        return int(step)
    return 5 if var in DESPUN_VARIABLES else None


def unreliable_bins(attrs, step, frequency):
    """Per frequency bin (the centres `frequency`, evenly spaced) the reason the chain cannot be trusted
    there (a code above), 0 where it can; all 0 when the run's spin, cut-off and detrend frequencies are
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
    the chain cannot be trusted at (the variable `unreliable`)
    unmasked, else every output is NaN there.
    """
    plan = _Plan(dataset, var, nfft, overlap, detrend, nav, nseg, background, field_aligned, keep_unreliable)
    var = plan.var
    source, fs, turn = _in_memory(dataset, plan)
    rows = []
    plan.run(source, fs, turn, rows.append)
    out = {name: np.concatenate([r[0][name] for r in rows]) if rows else None for name in grids()}
    middle, start, end = (np.concatenate([r[k] for r in rows]) for k in (3, 2, 4))
    reference = np.concatenate([r[1] for r in rows])
    counts = np.concatenate([r[5] for r in rows])
    del rows
    return _dataset(dataset, var, out, middle, start, end, nfft, fs, counts, reference,
                    plan.options(out["power"].size, stacklevel=3))


def _in_memory(dataset, plan):
    """The waveblocks.Source of plan's variable in a dataset in memory, its sampling frequency and the
    turn of its values into the field-aligned frame (None: analysed as they are)."""
    time = ns_times(dataset.time.values, plan.var).view("datetime64[ns]")
    # The segmentation takes the times for their count only: no copy of them in seconds.
    if time.size < 2:
        raise ValueError(f"{plan.var}: too few samples for a spectrum")
    values = dataset[plan.var].transpose("time", "component").values     # float32 as read: a block at a time
    source = waveblocks.in_memory(dataset, plan.var, values)
    # The rate of the steps counted block by block (all of them at once would be a copy of the times).
    fs = waveblocks.rate(source, dataset.attrs, waveblocks.layout_and_steps(source))
    plan.reference_field(dataset)
    return source, fs, plan.turn()


class _Plan:
    """What an analysis is asked (checked), and its run by waveblocks over a source."""

    def __init__(self, dataset, var, nfft, overlap, detrend, nav, nseg, background, field_aligned,
                 keep_unreliable):
        var = var or _default_variable(dataset)
        if var not in dataset.data_vars or dataset[var].dims != ("time", "component") or \
                dataset.sizes["component"] != 3:
            raise ValueError(f"{var}: not a variable of three components along time")
        nfft, nav, nseg = int(nfft), int(nav), int(nseg)
        if nfft < 4:
            raise ValueError(f"nfft must be at least 4, not {nfft}")
        if nav < 1 or nav % 2 == 0:
            raise ValueError(f"nav must be an odd number of frequency bins, not {nav}")
        if nseg < 1:
            raise ValueError(f"nseg must be at least 1, not {nseg}")
        overlap = float(overlap)
        if not 0 <= overlap < 1:
            raise ValueError(f"overlap must be at least 0 and below 1, not {overlap}")
        if nfft - int(round(overlap * nfft)) < 1:
            raise ValueError(f"overlap {overlap} leaves no step between segments of {nfft} samples")
        if detrend not in specmatrix.DETRENDS:
            raise ValueError(f"detrend must be one of {specmatrix.DETRENDS}, not {detrend!r}")
        if field_aligned and background is None:
            raise ValueError("the field-aligned frame needs a background field")
        self.dataset, self.var, self.nfft, self.overlap, self.detrend = dataset, var, nfft, overlap, detrend
        self.nav, self.nseg, self.background, self.field_aligned = nav, nseg, background, field_aligned
        self.keep_unreliable = keep_unreliable
        self.field = None
        self.no_power = 0

    def reference_field(self, dataset):
        self.field = fieldframe.background(self.background, dataset, self.nfft, self.var)

    def turn(self):
        """(values, times) -> the values in the field-aligned frame, when they are analysed there."""
        if not self.field_aligned:
            return None
        field = self.field
        return lambda values, times: fieldframe.rotate(values, times, field)

    def bins(self, fs):
        """The frequencies' unreliable codes (unreliable_bins) of sampling frequency fs."""
        self.unreliable = unreliable_bins(self.dataset.attrs, _step_of(self.dataset, self.var), self.frequency(fs))
        return self.unreliable

    def frequency(self, fs):
        return np.arange(1, self.nfft // 2 + 1) * fs / self.nfft

    def run(self, source, fs, turn, sink, fill=None, processes=None):
        """The rows of the analysis of source handed to sink as they come (waveblocks.analyse);
        ValueError when no segment fits."""
        self.bins(fs)

        def rows(got):
            self.no_power += got[6]
            sink(got)
        count = waveblocks.analyse(source, self.nfft, self.overlap, self.nseg, fs, self.detrend, self.nav,
                                   self.field, self.field_aligned, turn, self.unreliable,
                                   not self.keep_unreliable, grids(), rows, fill, processes)
        if not count:
            raise ValueError(f"{self.var}: no window holds {self.nfft} evenly spaced finite samples")
        return count

    def options(self, cells, stacklevel=2, say=True):
        """The options _dataset describes; the cells without power said (a warning, with say)."""
        undefined = ""
        if self.no_power:
            # Cells without power (constant data in their segments): nothing is polarised there; the
            # parameters are NaN, said once and in the dataset, never left as values that look measured.
            undefined = (f"{self.no_power} of {cells} cells hold no power (the data are constant in their "
                         "segments): degree_of_polarisation, ellipticity, the wave-normal angles and planarity "
                         "are NaN there")
            if say:
                warnings.warn(f"{self.var}: {undefined}", stacklevel=stacklevel)
        return dict(overlap=self.overlap, detrend=self.detrend, nav=self.nav, nseg=self.nseg,
                    frame="field-aligned" if self.field_aligned else "data", reference=self.field.label,
                    unreliable=self.unreliable, masked=not self.keep_unreliable, undefined=undefined)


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


_EXPORT_ROWS = None
_TYPES = {"int": np.int32, "int64": np.int64, "float": np.float32, "double": np.float64, "byte": np.int8}


def _export_attribute(var, name):
    """The attribute `name` of the export's variable var, as the export writes it (the core's layout)."""
    global _EXPORT_ROWS
    if _EXPORT_ROWS is None:
        from ..dataset import core
        _EXPORT_ROWS = core.layout()["attributes"]
    for row in _EXPORT_ROWS:
        if row["var"] == var and row["name"] == name and row["from"] == "fixed":
            return _TYPES[row["type"]](row["value"]) if row["type"] in _TYPES else row["value"]
    raise KeyError(f"the export's {var} has no attribute {name}")


def _attributes(described, fields, values):
    """A variable's attributes as the core describes them: the fields of the analysis filled in, the
    display range (data_min, data_max) the extremes of its values, else its valid range."""
    out = {}
    for row in described["attributes"]:
        name, how, value = row["name"], row["from"], row["value"]
        if how == "export":
            value = _export_attribute(value, name)
        elif how == "analysis":
            value = value.format(**fields) if row["type"] == "string" else _TYPES[row["type"]](fields[value[1:-1]])
        elif how in ("data_min", "data_max"):
            finite = np.isfinite(values)                 # the extremes taken in place: no copy of the values
            if finite.any():
                value = np.float32(np.min(values, where=finite, initial=np.inf) if how == "data_min" else
                                   np.max(values, where=finite, initial=-np.inf))
            else:
                value = out["VALIDMIN" if how == "data_min" else "VALIDMAX"]
        out[name] = value
    return out


def _dataset(source, var, out, middle, start, end, nfft, fs, counts, reference, options):
    units = source[var].attrs.get("units", "")
    texts = _description()["texts"]
    fields = {"power_units": f"{units}^2/Hz" if units else "1/Hz", "frame": options["frame"],
              "reference": options["reference"], "nyquist": fs / 2,
              "masking": texts["masked" if options["masked"] else "unmasked"]}
    values = {**out, "reference_direction": reference.astype(np.float32), "unreliable": options["unreliable"],
              "Epoch": middle, "time": middle, "frequency": np.arange(1, nfft // 2 + 1) * fs / nfft,
              "component": np.array(["x", "y", "z"], dtype=object), "segment_start": start, "segment_end": end,
              "segment_count": counts.astype(np.int32)}
    data_vars, coords = {}, {}
    for described in _description()["variables"]:
        name = described["name"]
        (coords if described["coordinate"] else data_vars)[name] = (
            described["dims"], values[name], _attributes(described, fields, values[name]))
    ds = xr.Dataset(data_vars, coords=coords)
    # The ISTP fill where a real has one (NaN in memory), none on the frequencies.
    for name, v in ds.variables.items():
        if v.dtype.kind == "f":
            v.encoding["_FillValue"] = FILL if name != "frequency" else None
    for name in TIMES:
        # As the export encodes time: whole microseconds in int64, which xarray, netCDF4.num2date and
        # cftime all decode exactly (write stores the counts itself, under the export's units text).
        ds[name].encoding.update({"units": TIME_UNITS, "dtype": "int64", "calendar": "standard"})
    ds.attrs = _globals(source, var, nfft, fs, options, middle)
    return ds


def _globals(source, var, nfft, fs, options, middle):
    """The global attributes of the analysis of source's var, whose first time is middle[0], as the
    core describes them: the ISTP ones of the export's layout from the source's (its project,
    spacecraft, the user's metadata and the data's version), the fields of the analysis filled in."""
    from ..dataset import core
    from .plot_content import title
    m = core.module()
    src = source.attrs
    rows = _description()["globals"]
    value = {row["name"]: row["value"] for row in rows}
    own = set(value)
    istp = {}
    for row in m.layout()["globals"]:
        if row["name"] not in own:
            istp[row["name"]] = src.get(row["name"], m.layout()["user_placeholder"] if row["user"] else "unknown")
    version = str(istp.get("Data_version", "1"))
    istp["Data_version"] = version if version.isdigit() else "1"
    names = {k: src.get(k, "unknown") for k in ("Source_name", "Descriptor")}
    logical_source = m.logical_source(names["Source_name"], value["Data_type"], names["Descriptor"])
    fields = {
        "fieldnam": source[var].attrs.get("FIELDNAM", var),
        "source": src.get("source", _description()["texts"]["source"].format(var=var)),
        "logical_source": logical_source, "version": m.__version__,
        "parents": src.get("Logical_file_id", "unknown"),
        "generation_date": datetime.fromtimestamp(m.generation_time(), timezone.utc).strftime("%Y%m%d"),
        "product_name": product_name({"Logical_source": logical_source, **istp}, middle),
        "var": var, "nfft": nfft, "overlap": options["overlap"], "detrend": options["detrend"],
        "nav": options["nav"], "nseg": options["nseg"], "sampling_frequency": fs, "frame": options["frame"],
        "reference": options["reference"], "masked": "yes" if options["masked"] else "no",
        "undefined": options.get("undefined") or None, "source_title": title(source, [var]),
    }
    types = {"int": np.int32, "double": float}
    attrs = {}
    for row in rows:
        name, how, text = row["name"], row["from"], row["value"]
        if name == _description()["istp_globals"]:
            attrs.update(istp)
        elif how == "fixed":
            attrs[name] = text
        elif how == "source":
            if text in src:
                attrs[name] = src[text]
        elif how == "analysis":
            if row["type"] != "string":
                attrs[name] = types[row["type"]](fields[text[1:-1]])
            elif text[1:-1] not in fields or fields[text[1:-1]] is not None:
                attrs[name] = text.format(**fields)
    return attrs


def product_name(attrs, times, time_of_day=False):
    """The product name of the analysis, of its first time: "<Logical_source>_<yyyymmdd>_v<NN>"."""
    from ..dataset import core
    first = np.asarray(times, "datetime64[us]")
    start = int(first[0].astype(np.int64)) if first.size else 0
    return core.module().product_name(attrs["Logical_source"], start, int(attrs["Data_version"]), time_of_day)


def select(dataset, start=None, end=None):
    """The samples between start and end (ISO texts or datetime64) and their windows: the window
    table keeps the windows with a sample in the range, their first samples made to point into the
    selected samples (plot_content.select), where the segments break."""
    from .plot_content import select as select_samples
    return select_samples(dataset, start, end)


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


# Bytes of a grid variable held before they are written when the rows stream (an HDF5 chunk each).
STREAM_BLOCK = 1 << 20


def _encoding(waves, deflate):
    """The encoding of the variables of an analysis written at a deflate level."""
    deflate = int(deflate)
    if not 0 <= deflate <= 9:
        raise ValueError(f"deflate takes 0 to 9, not {deflate}")
    encoding = {name: ({"zlib": True, "complevel": deflate} if deflate else {"zlib": False})
                for name in waves.data_vars}
    # ISTP fills in the file (NaN in memory), none on what holds no fill (the coordinates).
    for name, v in waves.variables.items():
        if v.dtype.kind == "f":
            encoding.setdefault(name, {})["_FillValue"] = FILL if "FILLVAL" in v.attrs and v.dims != (name,) else None
    return encoding


def _temporary(path):
    """A new empty file ".NAME.XXXXXX" beside path, as the other steps of a run name theirs."""
    fd, tmp = tempfile.mkstemp(prefix=f".{os.path.basename(path)}.", dir=os.path.dirname(os.path.abspath(path)))
    os.close(fd)
    return tmp


def _publish(tmp, path):
    """The temporary file made public under path (mkstemp's 0600 would make the file private)."""
    mask = os.umask(0)
    os.umask(mask)
    os.chmod(tmp, 0o666 & ~mask)
    os.replace(tmp, path)


class _Stream:
    """waves.nc written as the analysis' rows come: the file made by xarray as write() makes it but
    with no rows and time unlimited (every variable, its type, fill and attributes), the rows then
    appended through the netCDF4 module WRITE_BLOCK bytes of a grid at a time (one HDF5 chunk each),
    and what needs every row set at the end: the display ranges (SCALEMIN, SCALEMAX), the cells
    without power, the product name. The values are those write() stores of analyse()."""

    def __init__(self, plan, source, fs, tmp, deflate):
        import netCDF4
        self.plan, self.source, self.fs, self.tmp = plan, source, fs, tmp
        nf = plan.nfft // 2
        self.rows_per_block = max(1, STREAM_BLOCK // (4 * nf))
        empty = np.empty(0, "datetime64[ns]")
        skeleton = _dataset(source, plan.var, {name: np.empty((0, nf), np.float32) for name in grids()}, empty,
                            empty, empty, plan.nfft, fs, np.empty(0, np.int32), np.empty((0, 3)),
                            plan.options(0))
        encoding = _encoding(skeleton, deflate)
        for name, v in skeleton.variables.items():
            if "time" in v.dims:
                encoding.setdefault(name, {})["chunksizes"] = tuple(
                    self.rows_per_block if d == "time" else skeleton.sizes[d] for d in v.dims)
        _counted(skeleton).to_netcdf(tmp, encoding=encoding, unlimited_dims=["time"])
        self.nc = netCDF4.Dataset(tmp, "a")
        self.nc.set_auto_maskandscale(False)
        for v in self.nc.variables.values():
            if "time" in v.dimensions:
                # Whole chunks are written, each once: a cache of one (the library's, 16 MB a
                # variable, would hold the chunks written until the file closes).
                v.set_var_chunk_cache(size=int(np.prod(v.chunking())) * v.dtype.itemsize)
        self.held = {}                      # name -> the columns of the rows not written yet
        self.count = 0                      # ... their number
        self.written = 0
        self.lo = {name: np.float32(np.inf) for name in grids()}
        self.hi = {name: np.float32(-np.inf) for name in grids()}
        self.first = None                   # the time of the first row

    def rows(self, got):
        """Takes a chunk's rows as the file stores them (waveblocks._rows with the fill)."""
        columns, extremes = got[0], got[7]
        if self.first is None:
            self.first = columns["time"][:1].astype("datetime64[us]").astype("datetime64[ns]")
            self.first_start = columns["segment_start"][:1].astype("datetime64[us]").astype("datetime64[ns]")
        for name, e in extremes.items():
            if e is not None:
                self.lo[name], self.hi[name] = min(self.lo[name], e[0]), max(self.hi[name], e[1])
        for name, v in columns.items():
            self.held.setdefault(name, []).append(v)
        self.count += columns["time"].size
        if self.count >= self.rows_per_block:
            self._write(self.count - self.count % self.rows_per_block)

    def _write(self, take):
        """The first `take` rows held written after those in the file."""
        if not take:
            return
        a = self.written
        for name, parts in self.held.items():
            v = np.concatenate(parts) if len(parts) > 1 else parts[0]
            self.nc[name][a:a + take] = v[:take]
            self.held[name] = [v[take:]]
        self.written += take
        self.count -= take

    def finish(self, path, history):
        """The file complete, its attributes set, under path (replaced)."""
        self._write(self.count)
        for name in grids():
            if self.lo[name] <= self.hi[name]:
                self.nc[name].setncattr("SCALEMIN", np.float32(self.lo[name]))
                self.nc[name].setncattr("SCALEMAX", np.float32(self.hi[name]))
        attrs = _globals(self.source, self.plan.var, self.plan.nfft, self.fs,
                         self.plan.options(self.written * (self.plan.nfft // 2), stacklevel=4),
                         self.first)
        attrs["history"] = history
        attrs["Logical_file_id"] = os.path.splitext(os.path.basename(path))[0]
        for name in self.nc.ncattrs():
            self.nc.delncattr(name)
        for name, value in attrs.items():
            self.nc.setncattr(name, value)
        self.nc.close()
        _publish(self.tmp, path)

    def close(self):
        if self.nc.isopen():
            self.nc.close()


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
    encoding = _encoding(waves, deflate)
    waves = waves.copy()
    waves.attrs["Logical_file_id"] = os.path.splitext(os.path.basename(path))[0]
    waves = _counted(waves)
    tmp = _temporary(path)
    try:
        _store_in_blocks(waves, tmp, encoding)
        _publish(tmp, path)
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


def _count(text):
    v = int(text)
    if v < 0:
        raise argparse.ArgumentTypeError(f"a number of processes, not {text}")
    return v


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
    parser.add_argument("--workers", type=_count, default=waveblocks.WORKERS, metavar="N",
                        help=f"processes computing the spectral matrices of a long series beside the reading "
                        f"(default {waveblocks.WORKERS}, at most the CPUs the command may use; 0 or 1: none)")
    parser.add_argument("--force", action="store_true", help="replace an existing output")
    return parser


def _streamed_source(args):
    """(dataset view, waveblocks.Source, sampling frequency, plan) of an export read block by block,
    None when the input is no export or the analysis asked needs the whole dataset: a result file
    (its reader builds the dataset whole), time that goes back (velmor.open sets those windows
    apart), --start/--end (select) or a background variable of the dataset (its means over the
    whole variable)."""
    path = input_file(args.input)
    with builtins.open(path, "rb") as f:
        if not f.read(8).startswith(NETCDF_MAGIC) or args.start is not None or args.end is not None:
            return None
    smp = samples.Samples.open(path, None)
    try:
        view = smp.ds
        background = None if args.background is None else str(args.background).strip()
        if ("window_time_back" in view and (view.window_time_back.values == 1).any()) or \
                background in view.data_vars or smp.n and "time" not in smp._owner.variables:
            smp.close()
            return None
        plan = _Plan(view, args.var, args.nfft, args.overlap, args.detrend, args.nav, args.nseg, args.background,
                     args.field_aligned, args.keep_unreliable)
        source = waveblocks.of_file(smp, plan.var)
        if source.n < 2:
            raise ValueError(f"{plan.var}: too few samples for a spectrum")
        fs = waveblocks.rate(source, view.attrs, waveblocks.layout_and_steps(source))
        plan.reference_field(view)
    except BaseException:
        smp.close()
        raise
    return view, source, fs, plan


def _analysed(args, output, history):
    """The analysis of the command's input written to output (DIR/: under its product name), its rows
    as they come. Returns the path written."""
    streamed = _streamed_source(args)
    if streamed is not None:
        ds, source, fs, plan = streamed
        closing = source.samples
    else:
        ds = select(read(args.input, args.var, args.background), args.start, args.end)
        plan = _Plan(ds, args.var, args.nfft, args.overlap, args.detrend, args.nav, args.nseg, args.background,
                     args.field_aligned, args.keep_unreliable)
        source, fs, _ = _in_memory(ds, plan)
        closing = None
    into_dir = output.endswith("/")
    if into_dir:
        if not os.path.isdir(output):
            raise ValueError(f"{output} is no directory")
        tmp = _temporary(os.path.join(output, "waves.nc"))
    else:
        outputs.check_replaceable(output, args.force, [args.input])
        tmp = _temporary(output)
    stream = None
    try:
        plan.bins(fs)
        stream = _Stream(plan, ds, fs, tmp, args.deflate)
        plan.run(source, fs, plan.turn(), stream.rows, FILL, args.workers)
        if into_dir:
            # A directory: the analysis under its product name.
            attrs = _globals(ds, plan.var, plan.nfft, fs, plan.options(0, say=False), stream.first)
            name = (product_name(attrs, stream.first_start, True) if args.time_of_day
                    else attrs["Logical_file_id"])
            output = os.path.join(output, f"{name}.nc")
            outputs.check_replaceable(output, args.force, [args.input])
        stream.finish(output, history)
    except BaseException:
        if stream is not None:
            stream.close()
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise
    finally:
        if closing is not None:
            closing.close()
    return output


def main(argv=None):
    parser = make_parser()
    args = parser.parse_args(argv)
    if args.field_aligned and not args.background:
        parser.error("--field-aligned needs --background")
    stamp = datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    history = f"{stamp}: velmor.waves {' '.join(sys.argv[1:] if argv is None else argv)}"
    try:
        output = _analysed(args, args.output, history)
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
