"""Stacked spectrograms of a wave analysis (velmor.plot --waves).

Five panels over time and a log frequency axis: the power (log colour
scale), the degree of polarisation, the ellipticity (diverging colours from
-1, left-handed, to +1, right-handed about the reference direction), the
wave-normal polar angle and the planarity; the last three are blank where
the degree of polarisation is below the threshold (default 0.7), where they
mean nothing, and the wave normal also where the polarisation is linear
(|ellipticity| below LINEAR: the normal of a linear wave is not defined).
Blank cells (masked, no data, or bins the analysis masked as unreliable near
the spin) are drawn in MASKED, a grey none of the colour maps takes. Dates on
the time axis. Above MAX_COLUMNS times, runs of adjacent ones are drawn as
their mean (blank cells left out of it).
"""

import matplotlib
matplotlib.use("Agg")   # headless: files only, never a window
import matplotlib.dates as mdates  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.colors import LogNorm, Normalize  # noqa: E402
import numpy as np  # noqa: E402

from . import waves

MAX_COLUMNS = 2000
THRESHOLD = 0.7
LINEAR = 0.2                 # |ellipticity| below which the wave normal is not drawn
MASKED = (0.5, 0.5, 0.5)     # a third of the RGB cube from every colour of the maps below

PANELS = (
    # variable, colour map, normalisation (None: log over the data), colour-bar label, masked below the
    # DOP threshold, masked where linear
    ("power", "turbo", None, None, False, False),
    ("degree_of_polarisation", "viridis", Normalize(0, 1), "DOP", False, False),
    ("ellipticity", "RdBu_r", Normalize(-1, 1), "ellipticity\n(+ right-handed)", True, False),
    ("wave_normal_polar", "plasma", Normalize(0, 90), "theta k [deg]", True, True),
    ("planarity", "viridis", Normalize(0, 1), "planarity", True, False),
)


def _columns(starts, ends, p):
    """Time edges and columns: one per time, an empty one over every hole, and
    above MAX_COLUMNS times the mean of runs of adjacent ones."""
    gap = (ends[0] - starts[0]) / 2 if starts.size else 0
    holes = np.flatnonzero(starts[1:] - ends[:-1] > gap) + 1
    per_column = max(1, -(-starts.size // MAX_COLUMNS))
    edges, rows = [], []
    with np.errstate(invalid="ignore"):
        for a, b in zip(np.append(0, holes), np.append(holes, starts.size)):
            if edges:
                rows.append(np.full(p.shape[1], np.nan))
            edges.append(starts[a])
            for c in range(a, b, per_column):
                d = min(c + per_column, b)
                block = p[c:d]
                n = np.sum(np.isfinite(block), axis=0)
                total = np.nansum(block, axis=0)
                rows.append(np.where(n > 0, total / np.maximum(n, 1), np.nan))
                edges.append(ends[d - 1])
    return np.array(edges), np.array(rows)


def figure(wds, threshold=THRESHOLD, size=(1200, 900), dpi=100, title=None):
    """The figure of a wave-analysis dataset (velmor.waves.analyse)."""
    if not 0 <= threshold <= 1:
        raise ValueError(f"the degree-of-polarisation threshold lies in 0..1, not {threshold}")
    fig, axes = plt.subplots(len(PANELS), 1, sharex=True, figsize=(size[0] / dpi, size[1] / dpi), dpi=dpi,
                             squeeze=False)
    axes = axes[:, 0]
    fig.subplots_adjust(left=0.1, right=0.9, top=0.94, bottom=0.07, hspace=0.08)
    attrs = wds.attrs
    if title is None and attrs.get("source_title"):
        title = f"{attrs['source_title']}: wave analysis"
    fig.suptitle(title or attrs.get("title", "wave analysis"), fontsize=10)
    f = wds.frequency.values
    df = f[1] - f[0] if f.size > 1 else f[0]
    f_edges = np.append(f - df / 2, f[-1] + df / 2)
    dop = wds.degree_of_polarisation.values
    ellipticity = wds.ellipticity.values
    starts, ends = wds.segment_start.values, wds.segment_end.values
    for ax, (name, cmap, norm, label, masked, linear) in zip(axes, PANELS):
        values = wds[name].values.astype(np.float64)
        with np.errstate(invalid="ignore"):
            if masked:
                values = np.where(dop >= threshold, values, np.nan)
            if linear:
                values = np.where(np.abs(ellipticity) >= LINEAR, values, np.nan)
        if norm is None:
            finite = values[np.isfinite(values) & (values > 0)]
            top = np.percentile(finite, 99.9) if finite.size else 1.0
            bottom = max(np.percentile(finite, 1), top * 1e-8) if finite.size else top * 1e-6
            norm = LogNorm(bottom, top, clip=True)
            label = f"power\n[{wds[name].attrs.get('units', '')}]"
        edges, rows = _columns(starts, ends, values)
        mesh = ax.pcolormesh(edges, f_edges, np.ma.masked_invalid(rows.T), norm=norm, cmap=cmap, shading="flat")
        ax.set_facecolor(MASKED)                 # blank cells: masked or no data
        ax.set_yscale("log")
        ax.set_ylim(f[0], f[-1])
        ax.set_ylabel("f [Hz]", fontsize=8)
        cax = ax.inset_axes([1.01, 0.0, 0.012, 1.0])
        bar = fig.colorbar(mesh, cax=cax)
        bar.set_label(label, fontsize=7)
        bar.ax.tick_params(labelsize=6)
    axes[0].set_title(f"{attrs.get('source_variable', '')}: nfft {attrs.get('nfft', '')}, overlap "
                      f"{attrs.get('overlap', '')}, {attrs.get('nseg', '')} segment(s) x {attrs.get('nav', '')} "
                      f"bin(s); reference {attrs.get('reference', '')}; grey: DOP below {threshold:g}, theta k "
                      f"also where |ellipticity| < {LINEAR:g}"
                      + ("; unreliable bins near the spin" if attrs.get("unreliable_masked") == "yes" else ""),
                      fontsize=8, loc="left")
    locator = mdates.AutoDateLocator()
    axes[-1].xaxis.set_major_locator(locator)
    axes[-1].xaxis.set_major_formatter(mdates.ConciseDateFormatter(locator))
    axes[-1].set_xlabel("time (UTC)")
    return fig


def figure_of(ds, var=None, nfft=256, threshold=THRESHOLD, size=(1200, 900), dpi=100):
    """The figure of a dataset: its wave analysis (of var, or the most processed
    variable) computed with nfft, or drawn as it is when ds is one already."""
    if "degree_of_polarisation" not in ds:
        ds = waves.analyse(ds, None if var is True else var, nfft)
    return figure(ds, threshold, size, dpi)
