"""An index of `time` that holds no time: the samples' times are read from the files where they are asked for.

A dataset of many days opened lazily (velmor.open_mfdataset or velmor.open with chunks) would otherwise
hold a pandas index of every sample's time, 8 bytes a sample, before any value is asked for. TimeIndex
holds the first sample of each window (its position and time: the window table's keys) and finds a time by
bisection between two of them, reading the few times it compares. Times are strictly increasing (files
whose time goes back are refused by velmor.open_mfdataset, read otherwise by velmor.open), which the
bisection needs.

What it answers itself: a slice of times (ds.sel(time=slice(a, b)), with pandas' reading of the bounds, a
partial date such as "2001-09-25" its whole day at the end of a slice), a slice of positions (ds.isel), the
variable of its times (lazy). An isel by positions reads the times taken, indexed by pandas. Everything
else (a time or a list of times, method="nearest", concatenation, alignment with another index) is pandas'
answer over the times read whole, as the dataset's index would have given it; such an answer indexes by
pandas from then on.

Alignment (xarray matches indexes of the same type only): combining with a dataset whose `time` has
pandas' index is refused by xarray as "conflicting indexes"; `ds.assign_coords(time=ds.time.values)` gives
`time` pandas' index first.
"""

import numpy as np
import pandas as pd
import xarray as xr
from xarray.core import indexing
from xarray.core.indexes import Index, PandasIndex, _sanitize_slice_element
from xarray.core.indexing import IndexSelResult

__all__ = ["SampleTimes", "TimeIndex"]

_NS = np.dtype("datetime64[ns]")


class SampleTimes:
    """The times of n samples: read(a, b) gives samples [a, b) as datetime64[ns], at(positions) the int64 ns
    of the samples at those positions. anchor_pos, anchor_ns: positions and times of some samples (each
    window's first), strictly increasing, which bound a bisection."""

    def __init__(self, n, read, at, anchor_pos, anchor_ns):
        self.n, self.read, self.at = int(n), read, at
        self.anchor_pos = np.asarray(anchor_pos, np.int64)
        self.anchor_ns = np.asarray(anchor_ns, np.int64)

    def search(self, x, side):
        """Positions where the times x (int64 ns) would go in the times (numpy's searchsorted, side "left" or
        "right"), over all n samples."""
        x = np.atleast_1d(np.asarray(x, np.int64))
        j = np.searchsorted(self.anchor_ns, x, side)
        k = self.anchor_pos.size
        lo = np.where(j > 0, self.anchor_pos[np.maximum(j - 1, 0)], 0) if k else np.zeros(x.size, np.int64)
        hi = np.where(j < k, self.anchor_pos[np.minimum(j, k - 1)], self.n) if k else np.full(x.size, self.n)
        lo, hi = lo.astype(np.int64), hi.astype(np.int64)
        while True:
            act = np.flatnonzero(lo < hi)
            if not act.size:
                return lo
            mid = (lo[act] + hi[act]) // 2
            t = self.at(mid)
            after = t < x[act] if side == "left" else t <= x[act]
            lo[act] = np.where(after, mid + 1, lo[act])
            hi[act] = np.where(after, hi[act], mid)


class _Times(indexing.ExplicitlyIndexedNDArrayMixin):
    """Samples [lo, hi) of SampleTimes as a lazy array (what the variable `time` holds): an index of it reads
    what it covers (xarray's own lazy array would make an array of every position for some)."""

    def __init__(self, times, lo, hi):
        self.times, self.lo, self.hi = times, lo, hi

    @property
    def shape(self):
        return (self.hi - self.lo,)

    @property
    def dtype(self):
        return _NS

    def __repr__(self):
        return f"{type(self).__name__}(samples {self.lo} to {self.hi})"

    def __getitem__(self, key):
        if isinstance(key, indexing.BasicIndexer):
            return self._get(key.tuple)      # as _Along (multi.py): a backward slice read as asked
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.BASIC, self._get)

    def _get(self, key):
        first = key[0] if key else slice(None)
        if isinstance(first, (int, np.integer)):
            i = self.lo + int(first) % self.shape[0]
            return self.times.read(i, i + 1)[0]
        a, b, step = first.indices(self.shape[0])
        if step < 0:
            # Backwards: the samples from the last taken to the first, read forwards and turned.
            a, b = b + 1, a + 1
            return self.times.read(self.lo + a, self.lo + max(a, b))[::-1][::-step]
        return self.times.read(self.lo + a, self.lo + max(a, b))[::step]


class TimeIndex(Index):
    """The index of `time` over SampleTimes: samples [lo, hi) of them."""

    def __init__(self, times, lo=0, hi=None, dim="time", name="time"):
        self.times, self.lo = times, int(lo)
        self.hi = times.n if hi is None else int(hi)
        self.dim, self.name = dim, name

    @classmethod
    def from_variables(cls, variables, *, options):
        raise NotImplementedError("a TimeIndex is made by velmor.open_mfdataset, not from a variable")

    def _pandas(self):
        return PandasIndex(self.to_pandas_index(), self.dim, coord_dtype=_NS)

    def to_pandas_index(self):
        return pd.Index(self.times.read(self.lo, self.hi), name=self.name)

    def create_variables(self, variables=None):
        var = (variables or {}).get(self.name)
        attrs = dict(var.attrs) if var is not None else None
        encoding = dict(var.encoding) if var is not None else None
        data = _Times(self.times, self.lo, self.hi)
        return {self.name: xr.Variable(self.dim, data, attrs, encoding)}

    def sel(self, labels, method=None, tolerance=None):
        label = labels.get(self.name, labels.get(self.dim))
        if isinstance(label, slice) and label.step is None and method is None and tolerance is None:
            start = self._position(label.start, "left")
            stop = self._position(label.stop, "right")
            start = self.lo if start is None else start
            stop = self.hi if stop is None else stop
            return IndexSelResult({self.dim: slice(start - self.lo, max(start, stop) - self.lo)})
        return self._pandas().sel(labels, method=method, tolerance=tolerance)

    def _position(self, bound, side):
        """Where a slice's bound falls among samples [lo, hi) (as pandas' slice_locs of the index)."""
        bound = _sanitize_slice_element(bound)
        if bound is None:
            return None
        # pandas' own reading of the bound: a partial date its period's start or end, as the index would.
        at = pd.DatetimeIndex([], dtype=_NS)._maybe_cast_slice_bound(bound, side)
        ns = pd.Timestamp(at).value
        pos = int(self.times.search([ns], side)[0])
        return min(max(pos, self.lo), self.hi)

    def isel(self, indexers):
        ix = indexers[self.dim]
        n = self.hi - self.lo
        if isinstance(ix, slice):
            a, b, step = ix.indices(n)
            if step == 1:
                return TimeIndex(self.times, self.lo + a, self.lo + max(a, b), self.dim, self.name)
            ix = np.arange(a, b, step)
        if isinstance(ix, xr.Variable):
            if ix.dims != (self.dim,):
                return None
            ix = ix.data
        if np.ndim(ix) == 0:
            return None                      # one sample: a scalar coordinate, no index (as pandas')
        ix = np.asarray(ix)
        if ix.dtype.kind == "b":
            ix = np.flatnonzero(ix)
        # The times of the samples taken, read alone, indexed by pandas.
        ix = np.where(ix < 0, ix + n, ix).astype(np.int64)
        if ix.size and (ix.min() < 0 or ix.max() >= n):
            raise IndexError(f"index out of range for dimension {self.dim!r} of size {n}")
        values = self.times.at(self.lo + ix).view(_NS)
        return PandasIndex(pd.Index(values, name=self.name), self.dim, coord_dtype=_NS)

    @classmethod
    def concat(cls, indexes, dim, positions=None):
        pandas = [i._pandas() if isinstance(i, TimeIndex) else i for i in indexes]
        return PandasIndex.concat(pandas, dim, positions)

    def equals(self, other):
        if isinstance(other, TimeIndex) and other.times is self.times:
            return (other.lo, other.hi) == (self.lo, self.hi)
        if isinstance(other, (TimeIndex, PandasIndex)):
            return self.to_pandas_index().equals(other.to_pandas_index())
        return False

    def join(self, other, how="inner"):
        return self._pandas().join(other._pandas() if isinstance(other, TimeIndex) else other, how=how)

    def reindex_like(self, other):
        return self._pandas().reindex_like(other._pandas() if isinstance(other, TimeIndex) else other)

    def roll(self, shifts):
        return self._pandas().roll(shifts)

    def rename(self, name_dict, dims_dict):
        return TimeIndex(self.times, self.lo, self.hi, dims_dict.get(self.dim, self.dim),
                         name_dict.get(self.name, self.name))

    def _copy(self, deep=True, memo=None):
        # Holds nothing that changes: a copy is the same index (a deep copy would copy the files' handles).
        return TimeIndex(self.times, self.lo, self.hi, self.dim, self.name)

    def __getitem__(self, indexer):
        return self._pandas()[indexer]

    def _repr_inline_(self, max_width):
        return "TimeIndex (times read from the files where asked for)"
