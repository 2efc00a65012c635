"""python3 -m velmor.plot and velmor.plot.figure on generated runs."""

import os
import subprocess

import matplotlib
matplotlib.use("Agg")
import matplotlib.image as mpimg  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.patches import Polygon, Rectangle  # noqa: E402
import numpy as np  # noqa: E402
import pytest  # noqa: E402

import velmor  # noqa: E402
from velmor.analysis import plot, plot_command, plot_content, spectrogram  # noqa: E402
import velmor_testdata as td  # noqa: E402

OPTIONS = ["--noise", "0.05", "--wave", "5,1,z", "--wave", "9.3,2,x,30", "--bperp", "20,10"]


@pytest.fixture(scope="module")
def flagged(tmp_path_factory):
    # four windows, the third saturated on x at its end (anomaly code 1)
    return td.synth_run(tmp_path_factory.mktemp("flagged"), *OPTIONS, "--saturate", "x,5000,6143",
                        windows=4, nbp=2048, level=3)


def _panels_vary(png, fig):
    """Every axes' box in the image is drawn over: a curve panel shows its three
    colours, a spectrogram panel is covered and not of one colour."""
    image = mpimg.imread(png)
    height = image.shape[0]
    for ax in fig.axes:
        x0, y0, x1, y1 = ax.get_window_extent().extents.astype(int)
        pixels = image[height - y1 + 2:height - y0 - 2, x0 + 2:x1 - 2, :3].reshape(-1, 3)
        if ax.get_yscale() == "log":
            assert (pixels < 0.95).any(axis=1).mean() > 0.9, ax.get_ylabel()
            assert pixels.std(axis=0).max() > 0.1, ax.get_ylabel()
            continue
        for colour in ("tab:blue", "tab:green", "tab:red"):
            rgb = np.array(matplotlib.colors.to_rgb(colour))
            near = (np.abs(pixels - rgb) < 0.08).all(axis=1).mean()
            assert near > 0.01, (ax.get_ylabel(), colour, near)


@pytest.mark.parametrize("spectrogram, extra_vars, axes", [
    (None, 0, 1),            # one variable
    (True, 0, 1 + 3),        # and the spectrogram of its three components
    (None, 1, 2),            # a second variable: a panel more
    ("b_sensor", 1, 2 + 3),
])
def test_figure_has_a_panel_per_variable_and_component(flagged, tmp_path, spectrogram, extra_vars, axes):
    ds = velmor.read_resu(flagged)
    for i in range(extra_vars):
        ds[f"copy{i}"] = ds.b_sensor * 2
    fig = plot.figure(ds, spectrogram=spectrogram, nfft=256, size=(900, 700), dpi=100)
    try:
        assert len(fig.axes) == axes
        png = tmp_path / "f.png"
        fig.savefig(png, dpi=100)
        assert mpimg.imread(png).shape[:2] == (700, 900)
        _panels_vary(png, fig)
        for ax in fig.axes[len(fig.axes) - (3 if spectrogram else 0):]:
            assert ax.get_yscale() == "log"
            lo, hi = ax.get_ylim()
            assert (lo, hi) == pytest.approx((128 / 256, 64))
    finally:
        plt.close(fig)


def test_panel_shows_components_windows_and_flags(flagged):
    ds = velmor.read_resu(flagged)
    fig = plot.figure(ds)
    try:
        (ax,) = fig.axes
        lines = [line for line in ax.get_lines() if line.get_label() in "xyz"]
        assert [(line.get_label(), line.get_color()) for line in lines] == \
            [("x", "tab:blue"), ("y", "tab:green"), ("z", "tab:red")]
        assert "nT" in ax.get_ylabel() and "sensor" in ax.get_ylabel()
        # a dotted line at every window start
        starts = [line for line in ax.get_lines() if line.get_linestyle() == ":"]
        assert len(starts) == ds.window.size
        # the flagged window shaded over its own span, with its code
        shaded = [p for p in ax.patches if isinstance(p, (Polygon, Rectangle))]
        assert len(shaded) == 1
        # Named once, in the figure's legend, by the core's English description; nothing written over the panel.
        assert [t.get_text() for t in ax.texts] == ["x", "y", "z"]
        (legend,) = fig.legends
        assert [t.get_text() for t in legend.get_texts()] == ["anomaly 1: X saturated"]
        # The title: spacecraft, date, level and frame; the time axis shows the date.
        assert fig._suptitle.get_text().startswith("SYNTHSAT 1 (SYNTHMIS SCM), 2001-09-24, level 3, sensor: ")
        fig.canvas.draw()
        assert "2001" in ax.xaxis.get_major_formatter().get_offset()
        x0, x1 = sorted(shaded[0].get_path().get_extents(shaded[0].get_patch_transform()).intervalx)
        k = int(np.flatnonzero(ds.window_anomaly.values)[0])
        start = matplotlib.dates.date2num(ds.window_start.values[k])
        end = matplotlib.dates.date2num(ds.window_start.values[k] + np.timedelta64(16, "s"))
        assert (x0, x1) == pytest.approx((start, end), abs=1e-7)
    finally:
        plt.close(fig)


@pytest.mark.parametrize("start, end, windows", [
    ("2001-09-24T10:00:20", "2001-09-24T10:00:40", [2, 3]),
    ("2001-09-24T10:00:16", None, [2, 3, 4]),
    (None, "2001-09-24T10:00:15.9", [1]),
])
def test_select_keeps_the_windows_of_the_range(flagged, start, end, windows):
    ds = plot.select(velmor.read_resu(flagged), start, end)
    t = ds.time.values
    if start:
        assert t[0] >= np.datetime64(start)
    if end:
        assert t[-1] <= np.datetime64(end)
    np.testing.assert_array_equal(ds.window_number.values, windows)
    # the window table points into the selected samples
    first, count = ds.window_first_sample.values, ds.window_sample_count.values
    assert first[0] == 0 and first[-1] + count[-1] == t.size
    np.testing.assert_array_equal(first[1:], (first + count)[:-1])


@pytest.mark.parametrize("output, size, magic", [
    ("out.png", "640x480", b"\x89PNG"),
    ("out.svg", "640x480", b"<?xml"),
    ("out.pdf", "640x480", b"%PDF"),
])
def test_command_writes_the_image(flagged, tmp_path, output, size, magic):
    out = tmp_path / output
    done = subprocess.run([str(td.ROOT / "tools" / "velmor_plot"), str(flagged), "-o", str(out), "--spectrogram",
                           "--nfft", "128", "--size", size, "--start", "2001-09-24T10:00:10"],
                          capture_output=True, text=True, env={**os.environ, "MPLBACKEND": ""})
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == str(out)
    assert out.read_bytes().startswith(magic)
    if output.endswith(".png"):
        assert mpimg.imread(out).shape[:2] == (480, 640)


@pytest.mark.parametrize("args, message", [
    (["missing.resu"], "missing.resu"),
    (["{resu}", "-o", "{tmp}/out.gif"], ".png, .svg or .pdf"),
    (["{bad}"], "bad.resu:1:"),
    # raised by the child process that reads the file and makes the spectrogram, told by the command
    (["{resu}", "--spectrogram", "--nfft", "4096"], "velmor.plot: b_sensor: no window holds 4096 evenly spaced"),
])
def test_command_fails_with_a_message(flagged, tmp_path, args, message):
    bad = tmp_path / "bad.resu"
    bad.write_text("not a result file\n")
    args = [a.format(resu=flagged, tmp=tmp_path, bad=bad) for a in args]
    done = subprocess.run(["/usr/bin/python3", "-m", "velmor.plot", *args], capture_output=True, text=True,
                          cwd=tmp_path, env={**os.environ, "PYTHONPATH": str(td.ROOT / "python")})
    assert done.returncode != 0
    assert message in done.stderr
    assert not list(tmp_path.glob("*.png")) and not (tmp_path / "out.gif").exists()


@pytest.mark.parametrize("earlier", [None, b"the image of an earlier run"])
def test_failing_save_leaves_no_partial_image(flagged, tmp_path, monkeypatch, earlier):
    # the write fails half-way (a full disk): no image, no temporary, an earlier image untouched
    out = tmp_path / "velmor.png"
    if earlier is not None:
        out.write_bytes(earlier)

    def failing(fig, target, **options):
        target.write(b"\x89PNG half an image")
        raise OSError(28, "No space left on device")
    monkeypatch.setattr(matplotlib.figure.Figure, "savefig", failing)
    assert plot_command.main([str(flagged), "-o", str(out)]) == 1
    assert sorted(p.name for p in tmp_path.iterdir()) == ([] if earlier is None else ["velmor.png"])
    if earlier is not None:
        assert out.read_bytes() == earlier


def test_terminated_save_leaves_no_partial_image(flagged, tmp_path):
    # SIGTERM half-way through the write (the runner stopping its steps): the command ends, no image, no temporary
    script = """if True:
        import os, signal, sys
        import matplotlib.figure
        def terminated(fig, target, **options):
            target.write(b"\\x89PNG half an image")
            target.flush()
            os.kill(os.getpid(), signal.SIGTERM)
            raise AssertionError("SIGTERM did not end the save")
        matplotlib.figure.Figure.savefig = terminated
        from velmor import plot
        sys.exit(plot.command(sys.argv[1:]))
    """
    done = subprocess.run(["/usr/bin/python3", "-c", script, str(flagged), "-o", str(tmp_path / "velmor.png")],
                          capture_output=True, text=True, cwd=tmp_path,
                          env={**os.environ, "PYTHONPATH": str(td.ROOT / "python")})
    assert done.returncode == 128 + 15, done.stderr
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("max_columns, edges, rows", [
    # a column per segment, an empty one over the hole
    (100, [0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12], [0, 1, 2, 3, 4, 5, np.nan, 6, 7, 8, 9]),
    # 10 segments for 3 columns: runs of 4 averaged, never across the hole
    (3, [0, 4, 6, 8, 12], [1.5, 4.5, np.nan, 7.5]),
])
def test_spectrogram_columns(monkeypatch, max_columns, edges, rows):
    monkeypatch.setattr(spectrogram, "MAX_COLUMNS", max_columns)
    t0 = np.datetime64("2001-09-24T10:00:00", "ns")
    seconds = np.array([0, 1, 2, 3, 4, 5, 8, 9, 10, 11])
    starts = t0 + seconds * np.timedelta64(1, "s")
    power = np.repeat(np.arange(10.0)[:, None], 4, axis=1)      # segment k holds k at every frequency
    got_edges, got_rows = spectrogram.columns(starts, starts + np.timedelta64(1, "s"), power)
    np.testing.assert_array_equal(got_edges, t0 + np.array(edges) * np.timedelta64(1, "s"))
    np.testing.assert_array_equal(got_rows, np.repeat(np.array(rows)[:, None], 4, axis=1))


@pytest.mark.parametrize("edges, width, shown", [
    # columns 0 1 over [0, 2) s, the hole (column 2) over [2, 4), column 3 over [4, 5): a step each 0.5 s
    ([0, 1, 2, 4, 5], 10, [0, 0, 1, 1, 2, 2, 2, 2, 3, 3]),
    # fewer steps than columns: each shows the column at its middle
    ([0, 1, 2, 4, 5], 2, [1, 2]),
])
def test_spectrogram_image_steps_show_the_column_at_their_middle(edges, width, shown):
    t0 = np.datetime64("2001-09-24T10:00:00", "ns")
    rows = np.array([[0.0], [1.0], [np.nan], [3.0]])
    image = spectrogram.raster(t0 + np.array(edges) * np.timedelta64(1, "s"), rows, width)
    np.testing.assert_array_equal(image[:, 0], rows[shown, 0])


@pytest.mark.parametrize("origin", ["lower", "upper"])
def test_sampled_image_shows_what_matplotlib_shows_but_on_cell_edges(tmp_path, origin):
    # Cells of distinct values on a log axis, partly out of view: drawn by matplotlib's resampler
    # and picked by the pixel centres, the two agree wherever a pixel is clear of a cell's edge.
    cells = np.arange(7 * 5, dtype=float).reshape(7, 5) + 1
    cells[2, 3] = np.nan                                    # a hole: nothing drawn
    extent = (0.0, 5.0, 0.25, 7.25)
    drawn = []
    for sampled in (False, True):
        fig, ax = plt.subplots(figsize=(3.1, 2.3), dpi=100)
        show = plot.sampled_imshow if sampled else lambda a, im, **o: a.imshow(im, interpolation="nearest", **o)
        show(ax, cells, origin=origin, extent=extent, aspect="auto", cmap="turbo",
             norm=matplotlib.colors.LogNorm(1, 35))
        ax.set_yscale("log")
        ax.set_ylim(0.5, 6.0)
        ax.set_xlim(-0.3, 5.2)
        fig.savefig(tmp_path / "i.png")
        drawn.append(mpimg.imread(tmp_path / "i.png")[..., :3])
        # the edges between cells and those of the panel, in pixels from the top left of the image
        height = fig.bbox.height
        x0, y0, x1, y1 = ax.bbox.extents
        xe = np.append(ax.transData.transform(np.column_stack([np.arange(6.0), np.ones(6)]))[:, 0], [x0, x1])
        ye = height - np.append(ax.transData.transform(np.column_stack([np.zeros(8), 0.25 + np.arange(8.0)]))[:, 1],
                                [y0, y1])
        hx, hy = ax.transData.transform([3.5, 2.75 if origin == "lower" else 4.75])    # the hole's middle
        hole = int(height - hy), int(hx)
        plt.close(fig)
    rows, cols = np.indices(drawn[0].shape[:2]) + 0.5
    near = (np.abs(cols[..., None] - xe).min(axis=-1) < 1.5) | (np.abs(rows[..., None] - ye).min(axis=-1) < 1.5)
    differ = (np.abs(drawn[0] - drawn[1]) > 1e-6).any(axis=-1)
    assert not (differ & ~near).any()
    assert near.mean() < 0.2
    # the hole is drawn as nothing (the white of the figure) by both, its neighbours in colour
    assert (drawn[0][hole] == 1.0).all() and (drawn[1][hole] == 1.0).all()
    assert not (drawn[1][hole[0], hole[1] + 30] == 1.0).all()


@pytest.mark.parametrize("n, holes, max_points", [
    (1000, [], 20000),          # short: every sample drawn
    (1000, [400], 20000),       # a hole: the line breaks there
    (200000, [50000, 150000], 2000),   # long: an envelope per run, still broken at the holes
])
def test_curve_breaks_at_holes_and_keeps_extremes(monkeypatch, n, holes, max_points):
    monkeypatch.setattr(plot_content, "MAX_POINTS", max_points)
    rng = np.random.default_rng(3)
    ticks = np.arange(n, dtype=np.int64) * 7_812_500
    for h in holes:
        ticks[h:] += 10_000_000_000              # 10 s missing before sample h
    t = np.datetime64("2001-09-24T10:00:00", "ns") + ticks.astype("timedelta64[ns]")
    y = rng.normal(size=n)
    tt, yy = plot_content.curve(t, y)
    gaps = np.flatnonzero(np.isnan(yy))
    assert gaps.size == len(holes)
    for g, h in zip(gaps, holes):
        assert t[h - 1] >= tt[g - 1] and tt[g - 1] < tt[g] < tt[g + 1] and tt[g + 1] >= t[h]
    if n <= max_points:
        assert yy.size == n + len(holes)
    else:
        assert yy.size <= 1.2 * max_points
    runs = np.split(np.arange(n), holes)
    for run, part in zip(runs, np.split(yy, gaps)):
        part = part[~np.isnan(part)]
        assert part.max() == y[run].max() and part.min() == y[run].min()


def test_adjacent_flags_legend_and_spectrogram_of_the_most_processed(tmp_path):
    # Two adjacent flagged windows of different codes, a level-0 run (SR2, GSE, GSM): one legend entry a
    # code, in the order of the codes, each shade its own colour; the spectrogram of SR2 by default; its
    # caption inside its own panel (below the top of the panel, not over the panel above).
    resu = td.synth_run(tmp_path, *OPTIONS, "--saturate", "x,5000,6143", "--null", "y,6144,8191",
                        windows=4, nbp=2048, level=0)
    ds = velmor.read_resu(resu)
    assert {"b_sr2_dc", "b_gse", "b_gsm"} <= set(ds.data_vars)
    fig = plot.figure(ds, spectrogram=True, nfft=256)
    try:
        (legend,) = fig.legends
        assert [t.get_text() for t in legend.get_texts()] == ["anomaly 1: X saturated", "anomaly 9: Y null"]
        first = fig.axes[0]
        shades = {tuple(p.get_facecolor()[:3]) for p in first.patches}
        assert len(shades) == 2
        spectrogram = fig.axes[3]
        assert spectrogram.get_yscale() == "log"
        (caption,) = [t for t in spectrogram.texts if "power spectral density" in t.get_text()]
        assert caption.get_text().startswith("B SR2 with DC:")
        fig.canvas.draw()
        box = caption.get_window_extent()
        assert box.y1 <= spectrogram.get_window_extent().y1 and box.y0 >= spectrogram.get_window_extent().y0
        assert "level 6" in fig._suptitle.get_text() and "SR2 with DC, GSE, GSM" in fig._suptitle.get_text()
    finally:
        plt.close(fig)
