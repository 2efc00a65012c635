"""The figure and the spectra read their samples a block at a time: whatever
the block, and whether the dataset is in memory or read from its file, they
draw and compute what the whole dataset gives."""

import os
import signal
import time

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pytest  # noqa: E402
import xarray as xr  # noqa: E402

import velmor  # noqa: E402
from velmor.analysis import plot, plot_command, plot_content, spectra, spectrogram  # noqa: E402
from velmor.analysis.samples import Samples  # noqa: E402
from velmor.dataset import reading  # noqa: E402
import velmor_testdata as td  # noqa: E402
from export_helpers import continuous_pair, export  # noqa: E402

OPTIONS = ["--noise", "0.05", "--wave", "5,1,z", "--wave", "9.3,2,x,30", "--bperp", "20,10"]
# Blocks that cut windows, buckets of the envelope and spectral segments anywhere.
BLOCKS = [997, 4096]


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """Exported files: a run with a hole in time (a rejected window) and a flagged
    window, and a continuous pair with its fill stretches."""
    work = tmp_path_factory.mktemp("blocks")
    single = td.synth_run(work / "single", *OPTIONS, "--saturate", "x,9000,10239", "--time-jump", "2600,8",
                          windows=6, nbp=2048, level=3)
    single_nc = td.export(single, work / "single.nc")
    a, b, _ = continuous_pair(work / "pair", nbp=512, windows=12, synth=("--wave", "7,1,y", "--noise", "0.1"))
    assert export("--continuous", a, b, "-o", work / "pair.nc").returncode == 0
    return {"single": single_nc, "continuous": work / "pair.nc"}


def _whole(path):
    with xr.open_dataset(path) as ds:
        return ds.load()


def _read(path, block):
    s = Samples.open(path, reading.read_resu)
    s.block = block
    return s


@pytest.mark.parametrize("kind", ["single", "continuous"])
@pytest.mark.parametrize("block", BLOCKS)
def test_spectrum_read_in_blocks_is_that_of_the_whole_dataset(files, kind, block):
    whole = _whole(files[kind])
    var = plot.variables(whole)[-1]
    expected = velmor.spectrum(whole, var, 256)
    # The segments keep clear of the hole, the window starts and the fill values.
    if kind == "single":
        assert expected.sizes["time"] == 5 * 2048 // 256      # six windows, one rejected at the jump
    else:
        assert expected.sizes["time"] == np.count_nonzero(whole.sample_run.values >= 0) // 256
    with _read(files[kind], block) as s:
        got = spectra.spectrum(s, var, 256)
    xr.testing.assert_identical(got, expected)


@pytest.mark.parametrize("kind", ["single", "continuous"])
@pytest.mark.parametrize("block", BLOCKS)
def test_curves_read_in_blocks_are_those_of_the_whole_dataset(files, kind, block):
    whole = _whole(files[kind])
    names = plot.variables(whole)
    t = whole.time.values
    holes = int(np.count_nonzero(np.diff(t) > np.timedelta64(1, "s")))
    assert holes == (1 if kind == "single" else 0)
    for budget in (500, 10 ** 6):                   # an envelope, and every sample
        with _read(files[kind], block) as s:
            got = plot_content.all_curves(s, names, budget)
        for name in names:
            for k in range(3):
                tt, yy = plot_content.curve(t, whole[name].values[:, k], budget)
                np.testing.assert_array_equal(got[name][k][0], tt)
                np.testing.assert_array_equal(got[name][k][1], yy)
                # every sample and a break at the hole, or an envelope of about the budget
                assert yy.size == t.size + holes if budget > t.size else yy.size <= 1.2 * budget


@pytest.mark.parametrize("kind", ["single", "continuous"])
def test_spectrogram_and_shading_from_the_file_match_the_dataset_in_memory(files, kind):
    whole = _whole(files[kind])
    var = plot.variables(whole)[-1]
    with _read(files[kind], 997) as s:
        psd = spectrogram.spectrogram(s, var, 128)
        marks = plot_content.shaded_spans(s)
        # The figure's content takes the segments' times from its pass for the curves: the same.
        drawn = plot_content.content(s, var, 128, 900).psd
    np.testing.assert_array_equal(drawn.edges, psd.edges)
    np.testing.assert_array_equal(drawn.means, psd.means)
    assert drawn.bounds == psd.bounds
    edges, means, (bottom, top), units = psd.edges, psd.means, psd.bounds, psd.units
    psd = velmor.spectrum(whole, var, 128)
    want_edges, want_rows = spectrogram.columns(psd.segment_start.values, psd.segment_end.values,
                                                psd.values.reshape(psd.sizes["time"], -1))
    np.testing.assert_array_equal(edges, want_edges)
    np.testing.assert_allclose(means.reshape(means.shape[0], -1), want_rows, rtol=1e-12)
    # Colour bounds from the histogram of the densities, within its bins.
    finite = psd.values[psd.values > 0]
    assert top == pytest.approx(np.percentile(finite, 99.9), rel=3e-3)
    assert bottom == pytest.approx(max(np.percentile(finite, 1), top * 1e-8), rel=3e-3)
    assert units == "nT^2/Hz"
    # Shaded spans: the flagged window, or the continuous dataset's fill stretches.
    fig = plot.figure(whole)
    try:
        spans = sorted(p.get_path().get_extents(p.get_patch_transform()).intervalx.tolist()
                       for p in fig.axes[0].patches)
    finally:
        plt.close(fig)
    got = sorted([matplotlib.dates.date2num(a), matplotlib.dates.date2num(b)] for a, b, _ in marks)
    assert len(got) == (1 if kind == "single" else 2)
    np.testing.assert_allclose(got, spans, atol=1e-9)


@pytest.mark.parametrize("kind", ["single", "continuous"])
@pytest.mark.parametrize("start, end", [("2001-09-24T10:00:20", "2001-09-24T10:00:50"),
                                        (None, "2001-09-24T10:00:31")])
def test_select_of_the_file_keeps_what_select_of_the_dataset_keeps(files, kind, start, end):
    whole = _whole(files[kind])
    want = plot.select(whole, start, end)
    with _read(files[kind], 997) as s:
        got = plot.select(s, start, end)
        assert got.n == want.sizes["time"] > 0
        np.testing.assert_array_equal(got.time_of(0, got.n), want.time.values.view(np.int64))
        for name in ("window_number", "window_first_sample", "window_sample_count"):
            np.testing.assert_array_equal(got.ds[name].values, want[name].values)
        var = plot.variables(whole)[-1]
        np.testing.assert_array_equal(got.values(var, 0, got.n), want[var].values)
        xr.testing.assert_identical(spectra.spectrum(got, var, 128), velmor.spectrum(want, var, 128))


def test_select_of_a_file_going_back_in_time_reads_it_whole(tmp_path):
    # Window 3 moved to 8 s before window 1: a range over both is not one stretch of the file.
    from export_helpers import generated_run, read_text
    resu = generated_run(tmp_path, 1, windows=3, nbp=512)
    _, windows = read_text(resu)
    lines = resu.read_text().split("\n")
    w1, w3 = windows[0], windows[2]
    lines[w3["first_line"] + 2] = lines[w1["first_line"] + 2]
    h, m, s, ms, us = w1["time"]
    h, m, s = (h * 3600 + m * 60 + s - 8) // 3600, (h * 3600 + m * 60 + s - 8) // 60 % 60, (s - 8) % 60
    lines[w3["first_line"] + 4] = f" {h:02d} {m:02d} {s:02d} {ms:3d} {us:3d}  {w1['tag']}"
    resu.write_text("\n".join(lines))
    nc = td.export(resu, tmp_path / "back.nc")
    whole = _whole(nc)
    t0 = whole.time.values[0]
    start, end = t0 - np.timedelta64(5, "s"), t0 + np.timedelta64(3, "s")
    want = plot.select(whole, start, end)
    with _read(nc, 997) as s:
        got = plot.select(s, start, end)
        assert got.n == want.sizes["time"] and got.n < whole.sizes["time"]
        np.testing.assert_array_equal(got.time_of(0, got.n), want.time.values.view(np.int64))
        np.testing.assert_array_equal(got.ds.window_number.values, [1, 3])
        np.testing.assert_array_equal(got.ds.window_first_sample.values, want.window_first_sample.values)


@pytest.mark.parametrize("kind", ["single", "continuous"])
def test_content_made_by_the_child_is_that_made_here(files, kind):
    # The command reads the samples in a child process while this one frames the figure:
    # here it draws a figure of the same file meanwhile.
    with _read(files[kind], 997) as s:
        alone = plot_content.content(s, True, 128, 900)
    with _read(files[kind], 997) as s, _read(files[kind], 4096) as other:
        child, fig = plot_command.meanwhile(lambda: plot_content.content(s, True, 128, 900),
                                            lambda: plot.figure(other, True, 128), fork=True)
        plt.close(fig)
    assert child.names == alone.names and child.components == alone.components == ["x", "y", "z"]
    assert child.labels == alone.labels and child.psd_title == alone.psd_title
    for name in alone.names:
        for (t0, y0), (t1, y1) in zip(alone.curves[name], child.curves[name]):
            np.testing.assert_array_equal(t1, t0)
            np.testing.assert_array_equal(y1, y0)
    np.testing.assert_array_equal(child.psd.edges, alone.psd.edges)
    np.testing.assert_array_equal(child.psd.f, alone.psd.f)
    np.testing.assert_array_equal(child.psd.means, alone.psd.means)
    assert child.psd.bounds == alone.psd.bounds and child.spans == alone.spans
    np.testing.assert_array_equal(child.window_starts, alone.window_starts)


def _no_child_left():
    with pytest.raises(ChildProcessError):
        os.waitpid(-1, os.WNOHANG)


def test_what_the_child_raises_is_raised_where_its_result_is_awaited():
    def failing():
        raise ValueError("b_sensor: no window holds 256 evenly spaced samples")
    with pytest.raises(ValueError, match="^b_sensor: no window holds 256 evenly spaced samples$"):
        plot_command.meanwhile(failing, lambda: None, fork=True)
    _no_child_left()
    # a failure here ends the child, which is not left behind
    with pytest.raises(KeyError):
        plot_command.meanwhile(lambda: time.sleep(30), lambda: {}["missing"], fork=True)
    _no_child_left()
    # a child that dies without a word
    with pytest.raises(RuntimeError, match="child reading the samples ended with status 9"):
        plot_command.meanwhile(lambda: os.kill(os.getpid(), signal.SIGKILL), lambda: None, fork=True)
    _no_child_left()
