"""Spectral matrices of a three-component variable, segment by segment.

The segments are those of velmor.spectrum, with an overlap: nfft samples,
stepping by nfft - round(overlap * nfft), never across a window start, a
hole in the time axis or a fill value (a remainder shorter than nfft is left
out). Each segment is detrended (its mean, or its least-squares line, removed
per component), tapered by a periodic Hann window and transformed; with X_i
the coefficient of component i at k * fs / nfft (k = 1 .. nfft // 2), the
one-sided spectral matrix is

    S_ij = 2 X_i conj(X_j) / (fs * sum(taper^2))     (the Nyquist bin not doubled)

in unit^2/Hz: its trace is the power density velmor.spectrum gives, and
S_ij = conj(Pxy) of scipy.signal.csd(x_i, x_j), which conjugates the first
argument. The matrix is then averaged over `nseg` consecutive segments of one
stretch (the last group of a stretch may hold fewer) and over `nav`
neighbouring frequency bins (a centred running mean, narrower at the ends of
the band).

A Hermitian matrix is carried as its nine real numbers along a first axis,
in the order of PARTS: the three diagonal powers, then the real and the
imaginary parts of S_01, S_02, S_12.
"""

import numpy as np

from . import spectra

PARTS = ("s00", "s11", "s22", "re01", "re02", "re12", "im01", "im02", "im12")
DETRENDS = ("mean", "linear")
CHUNK = 128     # segments transformed at a time: keeps the work arrays to some 10 MB (24 h, nfft 512)


def _stretches(dataset, values, t):
    """(start, stop) index ranges of evenly spaced samples of one window whose
    three components are all finite."""
    finite = np.isfinite(values).all(axis=1)
    out = []
    for a, b in spectra._runs(dataset, t):
        ok = finite[a:b]
        if ok.all():
            out.append((a, b))
            continue
        edges = np.flatnonzero(np.diff(np.concatenate([[False], ok, [False]]).astype(np.int8)))
        out.extend((a + s, a + e) for s, e in zip(edges[::2], edges[1::2]))
    return out


class Segments:
    """Where the segments of a variable start and how they are grouped.

    `start` holds the first sample of every segment; `group` the index of
    the first segment of every group of nseg consecutive segments of one
    stretch (`group_count` their numbers of segments).
    """

    def __init__(self, dataset, values, t, nfft, overlap, nseg):
        # t: the samples' times, of which only the count is taken (any form).
        if not 0 <= overlap < 1:
            raise ValueError(f"overlap must be at least 0 and below 1, not {overlap}")
        self.nfft = nfft
        self.step = nfft - int(round(overlap * nfft))
        if self.step < 1:
            raise ValueError(f"overlap {overlap} leaves no step between segments of {nfft} samples")
        starts, groups = [], []
        total = 0
        for a, b in _stretches(dataset, values, t):
            s = np.arange(a, b - nfft + 1, self.step)
            if s.size:
                starts.append(s)
                groups.append(total + np.arange(0, s.size, nseg))
                total += s.size
        self.start = np.concatenate(starts) if starts else np.empty(0, np.int64)
        self.group = np.concatenate(groups) if groups else np.empty(0, np.int64)
        self.group_count = np.diff(np.append(self.group, self.start.size))


def _detrend(seg, how):
    """seg (segment, nfft) with the mean or the least-squares line of each row removed, in place."""
    seg -= seg.mean(axis=1, keepdims=True)
    if how == "linear":
        n = seg.shape[1]
        ramp = np.arange(n) - (n - 1) / 2.0
        seg -= np.outer(seg @ ramp / np.dot(ramp, ramp), ramp)
    return seg


def _smooth(parts, nav):
    """Centred running mean over nav frequency bins (the last axis), narrower at the ends."""
    nf = parts.shape[-1]
    if nav <= 1 or nf < 2:
        return parts
    half = nav // 2
    c = np.zeros(parts.shape[:-1] + (nf + 1,))
    np.cumsum(parts, axis=-1, out=c[..., 1:])
    out = np.empty_like(parts)
    inner = range(half, nf - half)          # the bins with all nav neighbours, as slices
    if len(inner):
        out[..., inner.start:inner.stop] = (c[..., nav:] - c[..., :nf + 1 - nav]) / nav
    for k in sorted(set(range(nf)) - set(inner)):
        lo, hi = max(k - half, 0), min(k + half + 1, nf)
        out[..., k] = (c[..., hi] - c[..., lo]) / (hi - lo)
    return out


def matrices(values, segments, fs, detrend="mean", nav=1):
    """The averaged spectral matrices, CHUNK segments at a time.

    values: (time, component) array of the samples (any float type; taken to
    double precision a chunk at a time). Yields (first group, parts) with
    parts of shape (9, group, frequency) in the order of PARTS, for the
    groups whose segments lie in the chunk.
    """
    if detrend not in DETRENDS:
        raise ValueError(f"detrend must be one of {DETRENDS}, not {detrend!r}")
    offsets = np.arange(segments.nfft)
    groups, counts = segments.group, segments.group_count
    g = 0
    while g < groups.size:
        # Whole groups of about CHUNK segments.
        g_end = min(g + max(1, CHUNK // max(1, int(counts[g]))), groups.size)
        s0, s1 = groups[g], groups[g_end - 1] + counts[g_end - 1]
        index = segments.start[s0:s1, None] + offsets
        yield g, chunk_parts([values[index, c] for c in range(3)], counts[g:g_end], fs, detrend, nav)
        g = g_end


def chunk_parts(segs, counts, fs, detrend="mean", nav=1):
    """The averaged spectral matrices (9, group, frequency) of the segments segs (component, segment,
    nfft), consecutive groups of `counts` segments each (what matrices makes of a chunk)."""
    if detrend not in DETRENDS:
        raise ValueError(f"detrend must be one of {DETRENDS}, not {detrend!r}")
    nfft = segs[0].shape[1]
    nf = nfft // 2
    taper = np.hanning(nfft + 1)[:nfft]
    scale = np.full(nf, 2.0 / (fs * np.sum(taper ** 2)))
    if nfft % 2 == 0:
        scale[-1] /= 2                                   # the Nyquist bin has no negative twin
    root_scale = np.sqrt(scale)
    re, im = [], []
    for c in range(3):
        seg = np.array(segs[c], np.float64)                    # (segment, nfft), our own copy
        _detrend(seg, detrend)
        seg *= taper
        x = np.fft.rfft(seg, axis=1)[:, 1:nf + 1]
        x *= root_scale
        re.append(x.real)
        im.append(x.imag)
    del seg, x
    parts = np.empty((9,) + re[0].shape)
    for k in range(3):
        np.add(re[k] ** 2, im[k] ** 2, out=parts[k])
    for k, (i, j) in enumerate(((0, 1), (0, 2), (1, 2))):
        # X_i conj(X_j) = (a + ib)(c - id) = (ac + bd) + i(bc - ad)
        np.add(re[i] * re[j], im[i] * im[j], out=parts[3 + k])
        np.subtract(im[i] * re[j], re[i] * im[j], out=parts[6 + k])
    del re, im
    n = np.asarray(counts)
    if n.max() > 1:
        parts = np.add.reduceat(parts, np.concatenate([[0], np.cumsum(n)[:-1]]), axis=1) / n[:, None]
    return _smooth(parts, nav)


def hermitian(parts):
    """The complex 3x3 matrices (..., 3, 3) of parts (9, ...)."""
    s = np.empty(parts.shape[1:] + (3, 3), np.complex128)
    s[..., 0, 0], s[..., 1, 1], s[..., 2, 2] = parts[0], parts[1], parts[2]
    for (i, j), re, im in (((0, 1), 3, 6), ((0, 2), 4, 7), ((1, 2), 5, 8)):
        s[..., i, j] = parts[re] + 1j * parts[im]
        s[..., j, i] = parts[re] - 1j * parts[im]
    return s
