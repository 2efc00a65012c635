"""Many datasets as one: velmor.open_mfdataset (exports, continuous datasets and result files of several
days, in time order, each window once) and velmor.select (a time slice whose tables stay true).

The window and frame tables are keyed by time (the coordinates `window` and `frame`): an entry's samples
are the `window_sample_count` samples of `time` from its key, a frame row belongs to the entry whose
samples span its time. What indexes one file (window_first_sample, frame_window, sample_window, the run
indexes) is made again for the dataset given.

The samples are read only when asked for: each variable along time is an array of xarray's lazy kind
over the files (no value read at the open), whose reading fills the one array it returns and decodes it
there (fill values to NaN, times to datetime64[ns]), so that .load() holds little more than what it gives.
With `chunks`, the same arrays under dask, and `time` read where asked for too (timeindex.TimeIndex).
"""

import glob as _glob
import os
import warnings
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import xarray as xr
from xarray.backends.common import BackendArray
from xarray.core import indexing

from . import core
from .errors import input_file
from ..command import instant

__all__ = ["open_mfdataset", "select"]

_NETCDF_MAGIC = (b"\x89HDF\r\n\x1a\n", b"CDF\x01", b"CDF\x02", b"CDF\x05")
# Records read at a time from a file into the array asked for: bounds what a read holds besides it, on
# each of dask's threads too, whose allocator keeps a freed block for the thread (blocks of 2**18 records
# held 0.5x the arrays of a chunked load more than these, at 10% of the time of a load).
_BLOCK = 1 << 15
# The encoding of a variable's storage in its file.
_STORAGE = ("zlib", "shuffle", "complevel", "fletcher32", "contiguous", "chunksizes", "source", "original_shape")
# Attributes of the files that must agree: the spacecraft, the rate, the level.
_SAME = (("Source_name", "spacecraft"), ("resu_sampling_frequency", "sampling frequency"),
         ("resu_panels_asked", "level (panels asked)"), ("resu_window_points", "window length"))


def _paths(paths):
    """The files named: a path, a glob pattern, or a list of either; sorted, each once."""
    items = [paths] if isinstance(paths, (str, bytes, os.PathLike)) else list(paths)
    out = []
    for item in items:
        text = os.fsdecode(os.fspath(item))
        found = sorted(_glob.glob(text)) if _glob.has_magic(text) else [text]
        if not found:
            raise FileNotFoundError(f"velmor.open_mfdataset: no file matches {text!r}")
        out += found
    if not out:
        raise ValueError("velmor.open_mfdataset: no file given")
    seen, unique = set(), []
    for p in out:
        key = os.path.realpath(p)
        if key not in seen:
            seen.add(key)
            unique.append(p)
    return unique


def _time_decoder(units):
    """(ns per unit, reference ns) of CF time units, else None."""
    if not isinstance(units, str) or "since" not in units:
        return None
    return core.module().time_units(units)


# The chunk cache of each variable the files are opened with: the reads take whole chunks once each, in
# order, so that a cache holds nothing worth keeping (netCDF's default, 16 MiB a variable, held some 1.5x
# the arrays a load returned, three files of three variables along time).
_CHUNK_CACHE = 1 << 20


class _Raw:
    """A netCDF file through xarray's netCDF4 store, undecoded: its variables lazy (nothing read before it is
    asked for; a dataset would read each dimension coordinate whole, time too, to index it)."""

    def __init__(self, path):
        from xarray.backends.locks import HDF5_LOCK
        from xarray.backends.netCDF4_ import NetCDF4DataStore
        import netCDF4
        old = netCDF4.get_chunk_cache()
        netCDF4.set_chunk_cache(_CHUNK_CACHE, old[1], old[2])
        try:
            # The reads take the library's one lock alone, which every netCDF call of xarray's takes too.
            # xarray's default for a read is two locks, and a write's three are taken in the order of a set
            # (its CombinedLock), at times the other way round: a write-back (to_netcdf) of a lazy dataset
            # then hung, a read holding one lock and a write the other.
            self.store = NetCDF4DataStore.open(path, lock=HDF5_LOCK)
            self.variables, self.attrs = self.store.load()
            self.sizes = dict(self.store.get_dimensions())
            self.unlimited = set(self.store.get_encoding().get("unlimited_dims", ()))
        except BaseException:
            if hasattr(self, "store"):
                self.store.close()
            raise
        finally:
            netCDF4.set_chunk_cache(*old)

    def records(self, name):
        """A reader of records [a, b) of a variable, as stored (xarray's own array of the file, under its
        lock, without the layers of a lazy variable's indexing)."""
        array = self.variables[name]._data.array
        rest = (slice(None),) * (len(self.variables[name].shape) - 1)
        return lambda a, b: array[indexing.BasicIndexer((slice(a, b),) + rest)]

    def close(self):
        self.store.close()


def _is_netcdf(path):
    with open(input_file(path), "rb") as f:
        return f.read(8).startswith(_NETCDF_MAGIC)


class _Part:
    """One file: its tables in memory, its variables along time read on demand."""

    def __init__(self, path):
        self.path = path
        with open(input_file(path), "rb") as f:
            head = f.read(8)
        self.netcdf = head.startswith(_NETCDF_MAGIC)
        self._raw = None
        if self.netcdf:
            # Through xarray's own backend, undecoded: its one handle of the file (a second handle of a
            # netCDF-4 file in the process is not safe to close under HDF5) and its locks, which dask's
            # threads take too.
            raw = self._raw = _Raw(path)
            self.attrs = dict(raw.attrs)
            self.dims = dict(raw.sizes)
            self.unlimited = raw.unlimited
            self.vars = {}
            # How each variable is stored (chunks, compression), which a dataset of this file alone writes
            # back with.
            self.storage = {name: {k: v.encoding[k] for k in _STORAGE if k in v.encoding}
                            for name, v in raw.variables.items()}
            for name, v in raw.variables.items():
                along_time = bool(v.dims) and v.dims[0] == "time"
                # Along time, nothing is read here; time itself is read where it is asked for (time_at,
                # read_time), its values put straight into the dataset's one array.
                values = None if along_time else v.values
                self.vars[name] = (v.dims, v.dtype, dict(v.attrs), values)
        else:
            from .reading import read_resu
            ds = read_resu(path)
            self.storage = {}
            self.attrs = dict(ds.attrs)
            self.dims = dict(ds.sizes)
            self.unlimited = {"time", "window", "frame"} & set(ds.dims)
            self.vars = {}
            for name, v in ds.variables.items():
                attrs = dict(v.attrs)
                attrs.update({k: v.encoding[k] for k in ("units", "calendar", "_FillValue") if k in v.encoding})
                self.vars[name] = (v.dims, v.dtype, attrs, v.values)
        self.decoded = not self.netcdf
        self.samples = self.dims.get("time", 0) if "time" in self.vars else 0
        # A result file's times, in memory already (read whole by the core).
        self.time = None if self.netcdf else (self.vars["time"][3] if "time" in self.vars else np.empty(0, "M8[ns]"))

    def _decoded(self, name, raw):
        """The values of a variable as the dataset gives them (a copy of a netCDF file's raw values is
        decoded in place)."""
        if self.decoded or raw is None:
            return raw
        dims, dtype, attrs, _ = self.vars[name]
        out = np.array(raw)
        return _decode_in_place(out, attrs)

    def table(self, name):
        """A variable not along time, decoded."""
        return self._decoded(name, self.vars[name][3])

    def time_at(self, index):
        """The times (int64 ns) of the samples at the given indexes."""
        index = np.asarray(index, np.int64)
        if self.time is not None or not index.size:
            t = self.time if self.time is not None else np.empty(0, "M8[ns]")
            return t.view(np.int64)[index]
        unique, inverse = np.unique(index, return_inverse=True)
        # Read a block at a time, the indexes it holds taken from it (netCDF's own reading of a list of
        # indexes reads everything from the first to the last).
        read = self._raw.records("time")
        values = np.empty(unique.size, np.int64)
        i = 0
        while i < unique.size:
            a = int(unique[i])
            j = int(np.searchsorted(unique, a + _BLOCK))
            values[i:j] = read(a, int(unique[j - 1]) + 1)[unique[i:j] - a]
            i = j
        return _decode_in_place(values, self.vars["time"][2]).view(np.int64)[inverse]

    def read_time(self, start, stop, out):
        """Times of samples [start, stop) into out (datetime64[ns]), read and decoded in its memory."""
        if self.time is not None:
            out[...] = self.time[start:stop]
            return
        var = self._raw.records("time")
        attrs = self.vars["time"][2]
        flat = out.view(np.int64)
        for a in range(start, stop, _BLOCK):
            b = min(stop, a + _BLOCK)
            dst = flat[a - start:b - start]
            dst[...] = var(a, b)
            _decode_in_place(dst, attrs)

    def read(self, name, start, stop, out):
        """Records [start, stop) of a variable along time into out (decoded, of the output's dtype)."""
        dims, dtype, attrs, values = self.vars[name]
        if name in ("time", "Epoch"):
            self.read_time(start, stop, out)
            return
        if values is not None:
            out[...] = values[start:stop]
            return
        var = self._raw.records(name)
        for a in range(start, stop, _BLOCK):
            b = min(stop, a + _BLOCK)
            out[a - start:b - start] = var(a, b)
        if out.dtype.kind == "f" and "_FillValue" in attrs and out.size:
            core.module().fill_to_nan(out.reshape(-1), float(attrs["_FillValue"]))

    def release_time(self):
        """Lets go of a result file's times (the dataset holds its own): reads of time are over."""
        if not self.netcdf:
            self.time = np.empty(0, "M8[ns]")
            if "time" in self.vars:
                dims, dtype, attrs, _ = self.vars["time"]
                self.vars["time"] = (dims, dtype, attrs, None)

    def close(self):
        if self._raw is not None:
            self._raw.close()


def _decode_in_place(out, attrs):
    """Fill values to NaN (reals), CF times to datetime64[ns] (int64 counts), in out's memory."""
    units = attrs.get("units")
    dec = _time_decoder(units) if out.dtype.kind in "iu" else None
    if dec is not None:
        ns, ref = dec
        out = out.astype(np.int64, copy=False)
        fill = attrs.get("_FillValue")
        bad = out == fill if fill is not None else None
        np.multiply(out, int(ns), out=out)
        np.add(out, int(ref), out=out)
        if bad is not None:
            out[bad] = np.iinfo(np.int64).min
        return out.view("datetime64[ns]")
    if out.dtype.kind == "f" and "_FillValue" in attrs and out.size:
        core.module().fill_to_nan(out.reshape(-1), float(attrs["_FillValue"]))
    return out


def _decoded_dtype(dtype, attrs):
    if dtype.kind in "iu" and _time_decoder(attrs.get("units")) is not None:
        return np.dtype("datetime64[ns]")
    return dtype


class _Along(BackendArray):
    """A variable along time over the files: pieces (part, source start, source stop, output start).
    An index reads what it covers of each piece into the one array it returns. `shift`: a number added
    to the values of each part's pieces (per-file indexes made global), none for fills (-1); keyed by the
    part itself, which a pickle keeps (dask's processes), not by its id."""

    def __init__(self, name, shape, dtype, pieces, shift=None):
        self.name, self.shape, self.dtype, self.pieces = name, shape, np.dtype(dtype), pieces
        self.shift = shift or {}

    def __getitem__(self, key):
        if isinstance(key, indexing.BasicIndexer):
            # Read as asked: xarray's adapter turns a backward slice into a forward one that misses the
            # first record taken when the slice's length is not a multiple of its step.
            return self._get(key.tuple)
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.BASIC, self._get)

    def _get(self, key):
        key = tuple(key) + (slice(None),) * (len(self.shape) - len(key))
        first = key[0]
        if isinstance(first, (int, np.integer)):
            first = slice(int(first), int(first) + 1)
            squeeze = True
        else:
            squeeze = False
        start, stop, step = first.indices(self.shape[0])
        if step > 1:
            return self._get((slice(start, stop),) + key[1:])[::step]
        if step < 0:
            # Backwards: the records from the last taken to the first, read forwards and turned.
            lo, hi = stop + 1, start + 1
            return self._get((slice(lo, max(lo, hi)),) + key[1:])[::-1][::-step]
        n = max(0, stop - start)
        inner = self.shape[1:]
        out = np.empty((n,) + inner, self.dtype)
        for part, s0, s1, o0 in self.pieces:
            a, b = max(start, o0), min(stop, o0 + (s1 - s0))
            if a >= b:
                continue
            dst = out[a - start:b - start]
            part.read(self.name, s0 + (a - o0), s0 + (b - o0), dst)
            shift = self.shift.get(part, 0)
            if shift:
                dst[dst >= 0] += shift
        out = out[(slice(None),) + tuple(key[1:])]
        return out[0] if squeeze else out


def _check_same(parts):
    """ValueError naming the files when the spacecraft, the rate, the level or the variables differ."""
    first = parts[0]
    for p in parts[1:]:
        for att, what in _SAME:
            a, b = first.attrs.get(att), p.attrs.get(att)
            if (a is None) != (b is None) or (a is not None and not np.array_equal(np.asarray(a), np.asarray(b))):
                raise ValueError(f"velmor.open_mfdataset: {first.path} and {p.path} are of another {what} "
                                 f"({att} {a!r} and {b!r})")
        along = lambda q: {n for n, (d, *_rest) in q.vars.items() if d and d[0] == "time"} - {"Epoch"}
        if along(first) != along(p) or ("run_file" in first.vars) != ("run_file" in p.vars):
            raise ValueError(f"velmor.open_mfdataset: {first.path} and {p.path} do not hold the same variables "
                             f"along time ({', '.join(sorted(along(first)))} and {', '.join(sorted(along(p)))})")
        if "window_time_back" in p.vars and (p.table("window_time_back") == 1).any():
            raise ValueError(f"velmor.open_mfdataset: time goes back in {p.path}: open it alone with velmor.open")
    if "window_time_back" in first.vars and (first.table("window_time_back") == 1).any():
        raise ValueError(f"velmor.open_mfdataset: time goes back in {first.path}: open it alone with velmor.open")


def _entries(part):
    """Per window entry of a file: (key ns, first sample, count)."""
    if "window_sample_count" not in part.vars:
        return np.empty(0, np.int64), np.empty(0, np.int64), np.empty(0, np.int64)
    count = part.table("window_sample_count").astype(np.int64)
    first = np.concatenate([[0], np.cumsum(count)[:-1]]).astype(np.int64) if count.size else count
    start = part.table("window_start").astype("datetime64[ns]").view(np.int64)
    key = start.copy()
    held = count > 0
    key[held] = part.time_at(first[held])
    return key, first, count


def _same_window(a, ia, b, ib, along):
    """Whether entry ia of part a and entry ib of part b hold the same window and values."""
    for name in ("window_start", "window_sample_count", "window_anomaly"):
        if name in a.vars and a.table(name)[ia] != b.table(name)[ib]:
            return False
    ka, fa, ca = a.entries
    kb, fb, cb = b.entries
    for name in along:
        dims, dtype, attrs, _ = a.vars[name]
        shape = tuple(a.dims[d] for d in dims[1:])
        dt = _decoded_dtype(dtype, attrs)
        xa, xb = np.empty((ca[ia],) + shape, dt), np.empty((cb[ib],) + shape, dt)
        a.read(name, fa[ia], fa[ia] + ca[ia], xa)
        b.read(name, fb[ib], fb[ib] + cb[ib], xb)
        if not np.array_equal(xa, xb, equal_nan=xa.dtype.kind == "f"):
            return False
    return True


def open_mfdataset(paths, chunks=None, parallel=False):
    """One xarray.Dataset over many exports (.nc), continuous datasets or result files (velmor.resu), in
    time order.

    paths: a path, a glob pattern ("runs/*/velmor_*.nc") or a list of either. The windows (and the frame
    rows, the runs of continuous datasets) of all files are concatenated, their links made again (the
    dataset keeps each window's samples from its key `window`). A window two files hold alike (the same
    start, the same values) is taken once, with a warning naming both; different values at the same time,
    files that overlap in time otherwise, and files of another spacecraft, rate or level are a ValueError
    naming the files.

    The samples are read when asked for (xarray's lazy arrays): the open holds the tables and the time
    coordinate; .load() fills each variable's one array. chunks (as xarray's: {"time": 2**20}, "auto"):
    the variables along time as dask arrays of those chunks, and, over exports, `time` too is read where
    asked for (its index a TimeIndex, timeindex.py: the open holds the tables, not a time a sample).
    parallel: the files' tables are read on threads.
    """
    files = _paths(paths)
    if parallel and len(files) > 1:
        # The result files are read on threads (the core's reading lets go of the interpreter); the netCDF
        # files here, one after the other (HDF5 says what it looks up in vain on the standard error of a
        # thread other than the first).
        with ThreadPoolExecutor(max_workers=min(8, len(files))) as pool:
            futures = [pool.submit(_Part, f) if not _is_netcdf(f) else None for f in files]
            parts = [fu.result() if fu is not None else _Part(f) for f, fu in zip(files, futures)]
    else:
        parts = [_Part(f) for f in files]
    return _combine(parts, chunks)


def open_export(path, chunks):
    """velmor.open(path, chunks=chunks) of one export whose time does not go back: its dataset as velmor.open
    gives it, the variables along time dask arrays and `time` read where asked for (TimeIndex); None for a
    result file, a file whose time goes back, one of the earlier layout or any other file (velmor.open's own
    reading)."""
    if not _is_netcdf(path):
        return None
    part = _Part(path)
    # An export of today's layout (its window table keyed by `window`, its frame rows by `frame`), whose
    # time does not go back; any other file is read as before.
    keyed = {"time", "window", "window_start", "window_sample_count"} <= part.vars.keys() and (
        "frame_time" not in part.vars or "frame" in part.vars)
    if not keyed or "window_time_back" in part.vars and (part.table("window_time_back") == 1).any():
        part.close()
        return None
    ds = _combine([part], chunks, one=True)
    if set(ds.variables) != set(part.vars):
        # The earlier layout: the keys (window, frame, Epoch) would be made here, which the file lacks.
        part.close()
        return None
    return ds


def _combine(parts, chunks, one=False):
    """The dataset of the parts (one: the dataset of one file, its attributes as the file holds them)."""
    _check_same(parts)
    for p in parts:
        p.entries = _entries(p)
    # In time order of their first entry (of their first sample when they have no window).
    def first_time(p):
        k = p.entries[0]
        return int(k[0]) if k.size else (int(p.time_at([0])[0]) if p.samples else np.iinfo(np.int64).max)
    parts.sort(key=first_time)
    ref = parts[0]
    along = [n for n, (d, *_r) in ref.vars.items() if d and d[0] == "time"]
    compared = [n for n in along if n not in ("time", "Epoch", "sample_window", "sample_run")]

    # Each window once: an entry whose key an earlier file holds is the same window (dropped, said) or an error.
    seen = {}                       # key -> (part, entry)
    kept = []                       # per part: the entries kept
    twice = {}
    for p in parts:
        key, first, count = p.entries
        keep = np.ones(key.size, bool)
        for i, k in enumerate(key.tolist()):
            if k in seen:
                q, j = seen[k]
                if q is p:
                    continue
                if not _same_window(q, j, p, i, compared):
                    raise ValueError(f"velmor.open_mfdataset: {q.path} and {p.path} hold different values at "
                                     f"{np.datetime64(k, 'ns')} (a window of each starts there)")
                keep[i] = False
                twice[(q.path, p.path)] = twice.get((q.path, p.path), 0) + 1
            else:
                seen[k] = (p, i)
        kept.append(np.flatnonzero(keep))
    for (a, b), n in twice.items():
        warnings.warn(f"velmor.open_mfdataset: {b} holds {n} window(s) of {a} (the same start, the same "
                      "values): taken once", stacklevel=2)

    # The samples kept, in runs of consecutive entries of each file; time strictly after what comes before.
    pieces, last, last_path, offset = [], None, None, 0
    window_parts = []              # (part, kept entries, output first sample of each)
    for p, idx in zip(parts, kept):
        key, first, count = p.entries
        out_first = []
        runs = []
        for i in idx:
            if runs and runs[-1][1] == first[i]:
                runs[-1][1] = first[i] + count[i]
            else:
                runs.append([first[i], first[i] + count[i]])
        at = offset
        runs = [(s0, s1) for s0, s1 in runs if s1 > s0]
        # The first and last time of each run, read at once.
        ends = p.time_at([i for s0, s1 in runs for i in (s0, s1 - 1)]).reshape(-1, 2) if runs else []
        for (s0, s1), (t0, t1) in zip(runs, ends):
            if last is not None and t0 <= last:
                raise ValueError(f"velmor.open_mfdataset: {last_path} and {p.path} overlap in time at "
                                 f"{np.datetime64(int(t0), 'ns')} with other windows")
            pieces.append((p, int(s0), int(s1), at))
            at += s1 - s0
            last, last_path = int(t1), p.path
        # Output first sample of each kept entry.
        pos = offset
        for i in idx:
            out_first.append(pos)
            pos += count[i]
        window_parts.append((p, idx, np.asarray(out_first, np.int64)))
        offset = at
    total = offset

    ds_vars, coords = {}, {}
    window_offset = {}
    n_windows = 0
    for p, idx, _ in window_parts:
        window_offset[p] = n_windows
        n_windows += idx.size
    run_offset, n_runs = {}, 0
    for p in parts:
        run_offset[p] = n_runs
        n_runs += p.dims.get("run", 0)

    # With chunks, time is read where it is asked for too (TimeIndex): the open holds the window tables, not
    # a time a sample. Not over result files, whose times the core reads whole anyway.
    lazy_time = chunks is not None and total > 0 and all(p.netcdf for p in parts)
    # Variables along time: lazy over the pieces (the files' own times are no longer needed then).
    times = None
    for name in along:
        dims, dtype, attrs, _ = ref.vars[name]
        attrs = dict(attrs)
        enc = _encoding(attrs, dtype)
        shape = (total,) + tuple(ref.dims[d] for d in dims[1:])
        if lazy_time and name in ("time", "Epoch"):
            # Epoch lazy as any variable along time; time, its index, added after the chunking.
            lazy = _Along(name, shape, np.dtype("datetime64[ns]"), pieces)
            var = xr.Variable(dims, indexing.LazilyIndexedArray(lazy), attrs, enc)
        elif name in ("time", "Epoch"):
            # One array of the times, time's and Epoch's.
            if times is None:
                times = np.empty(total, "datetime64[ns]")
                for p, s0, s1, o0 in pieces:
                    p.read_time(s0, s1, times[o0:o0 + s1 - s0])
            var = xr.Variable(dims, times, attrs, enc)
        else:
            shift = None
            if name == "sample_window":
                shift = {p: window_offset[p] for p in parts}
            elif name == "sample_run":
                shift = {p: run_offset[p] for p in parts}
            lazy = _Along(name, shape, _decoded_dtype(dtype, attrs), pieces, shift)
            var = xr.Variable(dims, indexing.LazilyIndexedArray(lazy), attrs, enc)
        (coords if name == "time" else ds_vars)[name] = var

    # The window table: the kept entries, their links made again.
    wnames = [n for n, (d, *_r) in ref.vars.items() if d == ("window",)]
    for name in wnames + ["window"]:
        if name == "window":
            keys = np.concatenate([p.entries[0][idx] for p, idx, _ in window_parts]) if window_parts else []
            attrs = ref.vars["window"][2] if "window" in ref.vars else ref.vars["window_start"][2]
            values = np.asarray(keys, np.int64).view("datetime64[ns]")
            coords["window"] = _variable(("window",), values, attrs, np.dtype(np.int64))
            continue
        dims, dtype, attrs, _ = ref.vars[name]
        if name == "window_first_sample":
            values = np.concatenate([f for _, _, f in window_parts]).astype(np.int64)
        else:
            chunks_ = []
            for p, idx, _ in window_parts:
                v = p.table(name)[idx]
                if name == "window_run":
                    v = np.where(v >= 0, v + run_offset[p], v)
                chunks_.append(v)
            values = np.concatenate(chunks_) if chunks_ else np.empty(0, dtype)
        ds_vars[name] = _variable(dims, values, attrs, dtype)

    # The frame table: the rows of the kept entries.
    fnames = [n for n, (d, *_r) in ref.vars.items() if d and d[0] == "frame" and n != "frame"]
    if fnames:
        rows = []
        for p, idx, _ in window_parts:
            fw = p.table("frame_window")
            newpos = np.full(p.entries[0].size, -1, np.int64)
            newpos[idx] = window_offset[p] + np.arange(idx.size)
            keep = newpos[fw] >= 0 if fw.size else np.zeros(0, bool)
            rows.append((p, np.flatnonzero(keep), newpos[fw][keep]))
        for name in fnames + ["frame"]:
            src = name if name in ref.vars else "frame_time"
            if name == "frame" and "frame" not in ref.vars:
                src = "frame_time"
            dims, dtype, attrs, _ = ref.vars[src]
            if name == "frame_window":
                values = np.concatenate([w for _, _, w in rows]).astype(np.int32)
            else:
                values = np.concatenate([p.table(src)[k] for p, k, _ in rows])
            var = _variable(("frame",) + tuple(dims[1:]), values, attrs, dtype)
            (coords if name == "frame" else ds_vars)[name] = var

    # The run table of continuous datasets, each file's two runs.
    for name, (dims, dtype, attrs, _) in ref.vars.items():
        if dims == ("run",):
            values = np.concatenate([p.table(name) for p in parts])
            ds_vars[name] = _variable(dims, values, attrs, dtype)
    # What does not vary (the labels).
    for name, (dims, dtype, attrs, values) in ref.vars.items():
        if name not in ds_vars and name not in coords and dims and dims[0] not in ("time", "window", "frame",
                                                                                    "run"):
            var = _variable(dims, ref.table(name), attrs, dtype)
            (coords if dims == (name,) else ds_vars)[name] = var

    # The display range of the whole: the extremes of the files' (each its data's).
    for name, var in ds_vars.items() if not one else ():
        for att, pick in (("SCALEMIN", min), ("SCALEMAX", max)):
            if att in var.attrs:
                values = [p.vars[name][2].get(att) for p in parts if name in p.vars]
                var.attrs[att] = type(var.attrs[att])(pick(v for v in values if v is not None))
    time_var = coords.pop("time") if lazy_time else None
    out = xr.Dataset(ds_vars, coords=coords, attrs=dict(ref.attrs))
    if one:
        for name, var in [*out.variables.items(), ("time", time_var)]:
            if var is not None:
                var.encoding.update(ref.storage.get(name, {}))
    for p in parts:
        p.release_time()
    if not one:
        out.attrs["history"] = (f"{ref.attrs.get('history', '')}\nvelmor.open_mfdataset of "
                                f"{', '.join(p.path for p in parts)}").strip()
    # Named as the product of its first day (what an archive would call a file that starts there).
    version = str(out.attrs.get("Data_version", "1"))
    if "Logical_source" in out.attrs and total and version.isdigit() and not one:
        first_ns = pieces[0][0].time_at([pieces[0][1]])[0] if lazy_time else coords["time"].values[0].view(np.int64)
        first_us = int(np.datetime64(int(first_ns), "ns").astype("datetime64[us]").astype(np.int64))
        out.attrs["Logical_file_id"] = core.module().product_name(out.attrs["Logical_source"], first_us,
                                                                  int(version))
    out.encoding["unlimited_dims"] = {"time", "window", "frame"} & set(out.dims)
    if chunks is not None:
        held = out.Epoch.variable if "Epoch" in out.variables and not lazy_time else None
        out = out.chunk(chunks)
        if held is not None:
            # Epoch is time's array (in memory with the coordinate): as dask chunks, a load would copy it.
            out["Epoch"] = held
    if lazy_time:
        out = _with_time_index(out, time_var, pieces, total, window_parts)
    return out


class _PieceTimes:
    """The times of the pieces' samples: read(a, b) those of samples [a, b), at(positions) the int64 ns of
    some (a class of its own, not closures, that a dataset may be pickled: dask's processes)."""

    def __init__(self, pieces, total):
        self.pieces = pieces
        self.starts = np.asarray([o0 for _, _, _, o0 in pieces], np.int64)
        self.along = _Along("time", (total,), np.dtype("datetime64[ns]"), pieces)

    def read(self, a, b):
        return self.along._get((slice(a, b),))

    def at(self, positions):
        positions = np.asarray(positions, np.int64)
        out = np.empty(positions.size, np.int64)
        k = np.searchsorted(self.starts, positions, "right") - 1
        for j in np.unique(k):
            part, s0, _, o0 = self.pieces[j]
            sel = k == j
            out[sel] = part.time_at(s0 + positions[sel] - o0)
        return out


def _with_time_index(ds, var, pieces, total, window_parts):
    """ds with the coordinate `time` of var's attributes, its index a TimeIndex over the pieces' files."""
    from .timeindex import SampleTimes, TimeIndex
    reader = _PieceTimes(pieces, total)
    # The bisection's bounds: each window's first sample (its key) where it holds samples.
    pos, ns = [], []
    for p, idx, out_first in window_parts:
        held = p.entries[2][idx] > 0
        pos.append(out_first[held])
        ns.append(p.entries[0][idx][held])
    times = SampleTimes(total, reader.read, reader.at, np.concatenate(pos) if pos else [],
                        np.concatenate(ns) if ns else [])
    index = TimeIndex(times)
    made = index.create_variables({"time": var})
    variables = {"time": made["time"], **{k: v for k, v in ds.variables.items() if k != "time"}}
    indexes = {"time": index, **ds.xindexes}
    return ds._replace(variables=variables, coord_names=set(ds._coord_names) | {"time"}, indexes=indexes)


def _variable(dims, values, attrs, dtype):
    attrs = dict(attrs)
    return xr.Variable(dims, values, attrs, _encoding(attrs, dtype))


def _encoding(attrs, dtype):
    """The encoding a variable writes back with (as xarray's decoder leaves it), its attributes moved."""
    dtype = np.dtype(np.int64) if np.dtype(dtype).kind == "M" else np.dtype(dtype)
    enc = {"dtype": dtype} if dtype != object else {}
    for k in ("_FillValue", "units", "calendar"):
        if k in attrs and (k != "units" or _time_decoder(attrs[k]) is not None):
            enc[k] = attrs.pop(k)
    # A real without a fill value in the file is written back without one (xarray would add NaN).
    if dtype.kind == "f" and "_FillValue" not in enc:
        enc["_FillValue"] = None
    return enc


def select(ds, start=None, end=None):
    """The samples of ds from start to end (both included; ISO texts or datetime64), with the windows and
    frame rows they hold and the tables' links made for them: an entry cut by the slice keeps the samples
    left (its key then the time of its first one, its window_start as it was), an entry left without
    samples is left out. Writing the result back (to_netcdf) gives a file every reader takes."""
    t = ds.time.values
    lo = instant(start) if start is not None else None
    hi = instant(end) if end is not None else None
    inside = np.ones(t.size, bool)
    if lo is not None:
        inside &= t >= lo
    if hi is not None:
        inside &= t <= hi
    if "window_sample_count" not in ds:
        return ds.isel(time=np.flatnonzero(inside))
    count = ds.window_sample_count.values.astype(np.int64)
    if int(count.sum()) != t.size:
        raise ValueError("velmor.select: the window table does not cover time window by window (a dataset whose "
                         "windows that go back in time were set apart: select from velmor.open(..., "
                         "time_back=\"drop\"))")
    first = np.concatenate([[0], np.cumsum(count)[:-1]]) if count.size else count
    entry = np.repeat(np.arange(count.size), count)
    kept_per = np.bincount(entry[inside], minlength=count.size) if count.size else count
    keep_w = kept_per > 0
    samples = np.flatnonzero(inside)
    out = ds.isel(time=samples, window=np.flatnonzero(keep_w))
    new_count = kept_per[keep_w]
    new_first = np.concatenate([[0], np.cumsum(new_count)[:-1]]) if new_count.size else new_count
    out["window_sample_count"] = out.window_sample_count.copy(data=new_count.astype(ds.window_sample_count.dtype))
    out["window_first_sample"] = out.window_first_sample.copy(data=new_first.astype(np.int64))
    key = out.time.values[new_first] if new_count.size else np.empty(0, "datetime64[ns]")
    out = out.assign_coords(window=out.window.copy(data=key))
    if "window_sample_offset" in out:
        # The first sample kept of each entry, counted in its window.
        skipped = (np.flatnonzero(inside)[new_first] - first[keep_w]) if new_count.size else new_count
        off = out.window_sample_offset.values
        out["window_sample_offset"] = out.window_sample_offset.copy(data=np.where(off >= 0, off + skipped, off)
                                                                    .astype(off.dtype))
    renumber = np.full(count.size, -1, np.int64)
    renumber[keep_w] = np.arange(int(keep_w.sum()))
    if "sample_window" in out:
        out["sample_window"] = out.sample_window.copy(data=renumber[entry[inside]].astype(np.int32))
    if "frame_window" in ds:
        fw = ds.frame_window.values.astype(np.int64)
        rows = np.flatnonzero(renumber[fw] >= 0) if fw.size else np.empty(0, np.int64)
        out = out.isel(frame=rows)
        out["frame_window"] = out.frame_window.copy(data=renumber[fw[rows]].astype(np.int32))
    # The display range of the slice: its data's extremes (the bounds of the units when it holds none).
    for name, var in out.data_vars.items():
        if {"SCALEMIN", "SCALEMAX", "VALIDMIN", "VALIDMAX"} <= var.attrs.keys() and var.dtype.kind == "f":
            lo, hi = (float(var.min(skipna=True)), float(var.max(skipna=True))) if var.size else (np.nan, np.nan)
            kind = type(var.attrs["SCALEMIN"])
            var.attrs["SCALEMIN"] = kind(lo) if np.isfinite(lo) else var.attrs["VALIDMIN"]
            var.attrs["SCALEMAX"] = kind(hi) if np.isfinite(hi) else var.attrs["VALIDMAX"]
    return out
