"""Stacked panels and spectrograms of a result file or its exported dataset.

    python3 -m velmor.plot RESULT_OR_NC [-o OUT.png|.svg|.pdf] [--start ISO --end ISO]
                           [--spectrogram [VAR]] [--waves [VAR]] [--dop-threshold P] [--nfft N]
                           [--size WxH] [--dpi D]

One panel per variable (x, y, z in blue, green, red, a shared time axis with
the full date, window starts as dotted lines, flagged windows shaded a colour
per anomaly code, named in one legend above the panels; a continuous dataset
has no window edges to mark, its fill values are shaded grey); the title names
the spacecraft, the date, the level and the frames. With --spectrogram, one
more panel per component of VAR (default: the most processed variable) with
its dynamic power spectrum on a log frequency axis and a log colour scale, its
caption inside its first panel. With --waves, the wave analysis of VAR in its
place (waves_plot: power, degree of polarisation, ellipticity, wave-normal
angle and planarity, masked below the degree-of-polarisation threshold); a
dataset written by velmor.waves is drawn as it is.
"""

import matplotlib
matplotlib.use("Agg")   # headless: files only, never a window
import matplotlib.dates  # noqa: E402
import matplotlib.image  # noqa: E402
from matplotlib.patches import Patch  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.colors import LogNorm  # noqa: E402
from matplotlib.transforms import Bbox  # noqa: E402
import numpy as np  # noqa: E402

from . import plot_ticks  # noqa: E402
from .plot_content import LEFT, RIGHT, content, select, variables  # noqa: E402,F401  (select: velmor.plot.select)
from .samples import Samples  # noqa: E402
from .spectrogram import raster  # noqa: E402

COLOURS = {"x": "tab:blue", "y": "tab:green", "z": "tab:red"}
MAX_BOUNDARIES = 200        # window starts marked only when so few are in view
# Shades of the flagged windows, a colour per anomaly code in the order of the codes drawn (none of
# the curves' colours); fill values in grey.
SPAN_COLOURS = ("tab:orange", "tab:purple", "tab:brown", "tab:pink", "tab:olive", "tab:cyan", "gold")
SPAN_ALPHA = 0.25
FILL_COLOUR = "0.85"


def _span_colours(c):
    """Anomaly code -> its shade, for the codes among the spans."""
    codes = sorted({code for _, _, code in c.spans if code is not None})
    return {code: SPAN_COLOURS[k % len(SPAN_COLOURS)] for k, code in enumerate(codes)}


def _legend(fig, c):
    """One legend for the figure: each anomaly code shaded, by its English name (the core's
    table), and the fill values; above the first panel, at its right."""
    from .. import anomalies
    handles = [Patch(facecolor=colour, alpha=SPAN_ALPHA, label=f"anomaly {code}: {anomalies.description(code)}")
               for code, colour in _span_colours(c).items()]
    if any(code is None for _, _, code in c.spans):
        handles.append(Patch(facecolor=FILL_COLOUR, label="fill values (no sample)"))
    if handles:
        fig.legend(handles=handles, loc="lower right", bbox_to_anchor=(RIGHT, 0.95), ncol=min(len(handles), 3),
                   fontsize=7, frameon=False, borderaxespad=0.2, handlelength=1.5)


def _mark_windows(ax, c):
    if not c.has_windows:
        return
    for a, b, code in c.spans:
        if code is None:
            ax.axvspan(a, b, color=FILL_COLOUR, zorder=0)
    starts = c.window_starts
    if starts.size <= MAX_BOUNDARIES and not c.continuous:
        for s in starts:
            ax.axvline(s, color="0.6", linestyle=":", linewidth=0.8, zorder=0)
    colours = _span_colours(c)
    for a, b, code in c.spans:
        if code is None:
            continue
        # Named once, in the figure's legend: labels of adjacent windows would overprint.
        ax.axvspan(a, b, color=colours[code], alpha=SPAN_ALPHA, zorder=0, linewidth=0)


def _frame_variable(ax, c, name):
    ax.set_ylabel(c.labels[name], fontsize=8)
    # Component labels at the right edge, in their colours, as the field's plots do.
    for i, comp in enumerate(c.components):
        ax.text(1.005, 0.8 - 0.3 * i, comp, color=COLOURS.get(comp, "k"),
                transform=ax.transAxes, fontsize=9, va="center")


def _draw_variable(ax, c, name):
    for (tt, yy), comp in zip(c.curves[name], c.components):
        ax.plot(tt, yy, color=COLOURS.get(comp, None), linewidth=0.6, label=comp)
    _mark_windows(ax, c)


def _frame_spectrogram(ax, comp):
    ax.xaxis_date()
    ax.set_yscale("log")
    plot_ticks.log_axis(ax.yaxis)
    ax.set_ylabel(f"{comp}\nf [Hz]", fontsize=8)
    # The colour bar lives inside the panel's box (a child axes), so the
    # figure keeps one axes per panel.
    return ax.inset_axes([1.01, 0.0, 0.012, 1.0])


def _draw_spectrogram(ax, cax, psd, k, norm, width):
    edges, f, rows = psd.edges, psd.f, psd.means[:, :, k]
    df = f[1] - f[0] if f.size > 1 else f[0]
    # An image of the columns a pixel wide each, on the log axis as the
    # cells' mesh would be drawn, for a fraction of the mesh's time (and a
    # vector file holds one image, not a rectangle a cell).
    image = raster(edges, rows, max(width, 1))
    t0, t1 = matplotlib.dates.date2num(edges[0]), matplotlib.dates.date2num(edges[-1])
    mesh = sampled_imshow(ax, image.T, origin="lower", extent=(t0, t1, f[0] - df / 2, f[-1] + df / 2),
                          aspect="auto", norm=norm, cmap="turbo")
    ax.set_ylim(f[0], f[-1])
    bar = ax.figure.colorbar(mesh, cax=cax)
    bar.set_label(psd.units, fontsize=7)
    bar.ax.tick_params(labelsize=6)
    bar.minorticks_off()            # a tick a decade: eight minor ones each cost more than the panel
    plot_ticks.log_colorbar(bar)


def sampled_imshow(ax, image, **options):
    """ax.imshow(image, interpolation="nearest", **options), drawn as a _SampledImage."""
    mesh = ax.imshow(image, interpolation="nearest", **options)
    mesh.__class__ = _SampledImage          # the image imshow set up (limits, clip, aspect), drawn for less
    return mesh


class _SampledImage(matplotlib.image.AxesImage):
    """An image on axes of a linear x and any monotonic y scale (the log frequency axis), each
    pixel of the output the cell under its centre (the nearest), picked by numpy: matplotlib's
    resampler for a scale that is not linear was a fifth of the figure's drawing, and it took
    the cell under a pixel's corner, on the edge between two columns a pixel wide each."""

    def make_image(self, renderer, magnification=1.0, unsampled=False):
        trans = self.get_transform()
        x0, x1, y0, y1 = self.get_extent()
        corners = np.sort(trans.transform([[x0, y0], [x1, y1]]), axis=0)
        clip = (self.get_clip_box() or self.axes.bbox) if self.get_clip_on() else self.figure.bbox
        drawn = Bbox.intersection(Bbox(corners), clip)
        if drawn is None:
            return None, 0, 0, None
        width, height = int(drawn.width * magnification), int(drawn.height * magnification)
        if width <= 0 or height <= 0:
            return None, 0, 0, None
        # The data coordinates of the pixels' centres: x along a row of them, y along a
        # column (the scales are separable); then the cell of each.
        inverse = trans.inverted()
        xs = inverse.transform(np.column_stack([drawn.x0 + (np.arange(width) + 0.5) / magnification,
                                                np.full(width, drawn.y0)]))[:, 0]
        ys = inverse.transform(np.column_stack([np.full(height, drawn.x0),
                                                drawn.y0 + (np.arange(height) + 0.5) / magnification]))[:, 1]
        a = self.get_array()
        rows, cols = a.shape[:2]
        col = np.clip(np.floor((xs - x0) / (x1 - x0) * cols), 0, cols - 1).astype(np.intp)
        row = np.clip(np.floor((ys - y0) / (y1 - y0) * rows), 0, rows - 1).astype(np.intp)
        if self.origin == "upper":
            row = rows - 1 - row
        # Colours of the cells, then the pixels' picks of them (a cell is many pixels).
        return self.to_rgba(a, bytes=True)[row][:, col], drawn.x0, drawn.y0, None


def figure(ds, spectrogram=None, nfft=256, size=(1200, 900), dpi=100, title=None):
    """The figure of a dataset; spectrogram names a variable (or True for the last).

    `ds` is an xarray dataset or the Samples of a file (velmor.analysis.samples):
    the samples are read a block at a time either way.
    """
    samples = ds if isinstance(ds, Samples) else Samples.of(ds)
    return draw(content(samples, spectrogram, nfft, size[0]), size, dpi, title)


def draw(c, size=(1200, 900), dpi=100, title=None):
    """The figure of a plot_content.Content."""
    return fill(frame(c, size, dpi, title), c)


# Titles at the top of their panel: nothing is drawn above a panel, and
# placing them by the tick labels of every panel and colour bar costs more
# than drawing the panel.
_STYLE = {"axes.titley": 1.0}


class Frame:
    """A figure's panels, labels and titles, drawn before its samples: the figure `fig`, its
    panels `axes` and the spectrogram panels' colour-bar axes `bars`."""

    def __init__(self, fig, axes, bars):
        self.fig, self.axes, self.bars = fig, axes, bars


def frame(c, size=(1200, 900), dpi=100, title=None):
    """The Frame of the figure of a plot_content.Content, from what its heading() gives:
    the command draws it while its child process reads the samples."""
    nspec = 3 if c.psd_var else 0
    rows = max(len(c.names) + nspec, 1)
    with matplotlib.rc_context(_STYLE):
        fig, axes = plt.subplots(rows, 1, sharex=True, figsize=(size[0] / dpi, size[1] / dpi), dpi=dpi,
                                 squeeze=False)
        axes = axes[:, 0]
        fig.subplots_adjust(left=LEFT, right=RIGHT, top=0.95, bottom=0.07, hspace=0.08)
        fig.suptitle(title or c.title, fontsize=10, x=LEFT, ha="left", y=0.995, va="top")
        for ax, name in zip(axes, c.names):
            _frame_variable(ax, c, name)
        bars = []
        if c.psd_var:
            bars = [_frame_spectrogram(ax, comp) for ax, comp in zip(axes[len(c.names):], c.components)]
            # The caption inside its panel, clear of the panel above.
            axes[len(c.names)].text(0.005, 0.97, c.psd_title, transform=axes[len(c.names)].transAxes, fontsize=8,
                                    ha="left", va="top", zorder=6,
                                    bbox={"facecolor": "white", "edgecolor": "none", "alpha": 0.8, "pad": 1})
        if not c.names:
            axes[0].text(0.5, 0.5, "no panel in the file", ha="center", va="center",
                         transform=axes[0].transAxes)
        axes[-1].set_xlabel("time (UTC)")
        # The full date: ticks as short as they can be, the rest (year, month, day) in the offset.
        axes[-1].xaxis_date()
        locator = matplotlib.dates.AutoDateLocator()
        axes[-1].xaxis.set_major_locator(locator)
        axes[-1].xaxis.set_major_formatter(matplotlib.dates.ConciseDateFormatter(locator, show_offset=True))
    return Frame(fig, axes, bars)


def fill(f, c):
    """The figure of a Frame with the samples of its Content (all of it, read())."""
    with matplotlib.rc_context(_STYLE):
        for ax, name in zip(f.axes, c.names):
            _draw_variable(ax, c, name)
        if c.psd_var:
            norm = LogNorm(*c.psd.bounds, clip=True)
            for k, (ax, cax) in enumerate(zip(f.axes[len(c.names):], f.bars)):
                _draw_spectrogram(ax, cax, c.psd, k, norm, c.pixels)
        if c.has_windows or c.spans:
            _legend(f.fig, c)
    return f.fig
