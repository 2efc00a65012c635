# velmor_export --continuous: two runs offset by half a window stitched into
# one series. The checks compare the stitched file with the plain exports of
# the two result files, sample by sample and by time.
import subprocess

import matplotlib
import netCDF4
import numpy as np
import pytest
import xarray as xr
from matplotlib.patches import Polygon, Rectangle

import oracle
import velmor
from velmor.analysis import plot
from export_helpers import continuous_pair, export
from runtools import PYTHON

NBP = 512
FE = 128.0
US = 1e6          # the export's times are int64 microseconds
RAMP, QUARTER = NBP // 16, NBP // 4
FILL = np.float32(-1.0e31)
# One wave of constant amplitude on the spin axis (sensor z), no faults, no
# noise. 4 Hz makes a whole period per 1/16 window (32 samples); the phase
# puts the stitch points (every half window, 2 s) on its steepest slope.
AMP, FREQ = 2.0, 4.0
WAVE = ("--fe", "128", "--wave", f"{FREQ},{AMP},z,90")


def load(nc):
    with netCDF4.Dataset(nc) as d:
        d.set_auto_mask(False)
        out = {k: d[k][:] for k in d.variables if k != "component"}
        out["attrs"] = {k: d.getncattr(k) for k in d.ncattrs()}
    return out


def stitched(work, **kw):
    """The pair of runs, the continuous dataset and the plain export of each run."""
    a, b, l1 = continuous_pair(work, nbp=NBP, **kw)
    r = export("--continuous", a, b, "-o", work / "c.nc")
    assert r.returncode == 0, r.stderr
    plain = []
    for resu in (a, b):
        p = export(resu)
        assert p.returncode == 0, p.stderr
        plain.append(load(resu.with_name(resu.name + ".nc")))
    r.paths = (a, b, work / "c.nc")
    return load(work / "c.nc"), plain, r


def windows_of(plain):
    """(run, window number) -> (start, times, values) of every window of both plain exports."""
    out = {}
    for run, p in enumerate(plain):
        for k, num in enumerate(p["window_number"]):
            f, n = int(p["window_first_sample"][k]), int(p["window_sample_count"][k])
            out[run, int(num)] = (p["window_start"][k], p["time"][f:f + n], p["b_sensor"][f:f + n])
    return out


def index_in(start, times, t):
    """Index of time t in a window, -1 when no sample of it is at t."""
    i = np.rint((t - start) / US * FE).astype(np.int64)
    ok = (i >= 0) & (i < len(times))
    hit = np.where(ok, np.abs(times[np.clip(i, 0, len(times) - 1)] - t) < 0.25 * US / FE, False)
    return np.where(hit, i, -1)


def check_stitch(c, plain):
    """The rules of the stitch, checked from the outside: which samples there
    are, which are fill values, where each value comes from and that it is
    that window's own value at that time."""
    wins = windows_of(plain)
    time, data = c["time"], c["b_sensor"]
    # The series holds every time some window of either run holds, once, in order.
    every = np.unique(np.concatenate([t for _, t, _ in wins.values()]))
    assert np.all(np.diff(time) > 0.5 * US / FE)
    assert len(time) == len(every) and np.array_equal(time, every)

    # Per sample: its index in every window (-1: not held).
    idx = {key: index_in(s, t, time) for key, (s, t, _) in wins.items()}
    central = np.zeros(len(time), bool)
    clean = np.zeros(len(time), bool)
    for i in idx.values():
        central |= (i >= QUARTER) & (i < NBP - QUARTER)
        clean |= (i >= RAMP) & (i < NBP - RAMP)
    fill = c["sample_run"] == -1
    assert np.array_equal(fill, ~clean), "fill values exactly where no window has a sample outside its ramps"
    assert np.all(data[fill] == FILL) and np.all(data[~fill] != FILL)

    # The window table covers time exactly once, in order, and sample_window points into it.
    first, count = c["window_first_sample"], c["window_sample_count"]
    assert first[0] == 0 and np.array_equal(first[1:], np.cumsum(count)[:-1]) and count.sum() == len(time)
    assert np.array_equal(c["sample_window"], np.repeat(np.arange(len(first)), count))
    assert np.array_equal(c["sample_run"], c["window_run"][c["sample_window"]])
    assert np.array_equal(c["window_run"] == -1, c["window_sample_offset"] == -1)
    seen = set()
    for e in range(len(first)):
        run, num, off = int(c["window_run"][e]), int(c["window_number"][e]), int(c["window_sample_offset"][e])
        s = slice(int(first[e]), int(first[e] + count[e]))
        if run == -1:
            assert c["window_start"][e] == time[s][0]
            continue
        assert (run, num) not in seen
        seen.add((run, num))
        start, wt, wv = wins[run, num]
        assert c["window_start"][e] == start
        # The program's own values and times: those of the window's samples at the same time.
        assert np.array_equal(idx[run, num][s], np.arange(off, off + count[e]))
        assert np.array_equal(time[s], wt[off:off + count[e]])
        assert np.array_equal(data[s], wv[off:off + count[e]])
        # From its central half wherever some window has the sample there, else from outside its ramps.
        i = idx[run, num][s]
        in_central = (i >= QUARTER) & (i < NBP - QUARTER)
        assert np.array_equal(in_central, central[s])
        assert np.all((i >= RAMP) & (i < NBP - RAMP))
    assert seen == set(wins), "every window of both runs gives samples"
    return fill


@pytest.fixture(scope="module")
def clean(tmp_path_factory):
    return stitched(tmp_path_factory.mktemp("clean"), windows=8, synth=WAVE)


def block_rms(x):
    n = len(x) // RAMP
    return np.sqrt(np.mean(x[:n * RAMP].astype(np.float64).reshape(n, RAMP) ** 2, axis=1))


def test_stitched_series_is_uniform_where_run_a_has_notches(clean):
    c, plain, _ = clean
    fill = check_stitch(c, plain)
    # No window rejected: fill values only at the two ends, 1/16 window each.
    assert np.array_equal(np.where(fill)[0], np.r_[0:RAMP, len(fill) - RAMP:len(fill)])
    assert len(fill) == 8 * NBP + NBP // 2
    z = c["b_sensor"][~fill, 2]
    rms = block_rms(z)[QUARTER // RAMP:-(QUARTER // RAMP)]  # the run's ends excepted
    med = np.median(rms)
    # Stitched: every 1/16 window within 0.01 % of the median (2 % asked), the
    # median within 0.01 % of the wave's true RMS, AMP/sqrt(2).
    assert np.all(np.abs(rms / med - 1) < 0.02), (rms.min() / med, rms.max() / med)
    assert abs(med / (AMP / np.sqrt(2)) - 1) < 0.02, med
    # Plain concatenation of run A: the first and last 1/16 of each window
    # (the ramps) hold 0.53 of the median RMS.
    rms_a = block_rms(plain[0]["b_sensor"][:, 2])
    notches = rms_a / np.median(rms_a)
    assert notches.min() < 0.7 and np.all(notches[0::16] < 0.7) and np.all(notches[15::16] < 0.7), notches.min()

    # The wave itself, sample by sample, away from the series' ends, as the
    # recovery test of the program asks (2 % of the amplitude; 0.004 nT seen).
    t = (c["time"][~fill] - plain[0]["time"][0]) / US
    truth = AMP * np.cos(2 * np.pi * FREQ * t + np.pi / 2)
    inner = slice(QUARTER, -QUARTER)
    assert np.max(np.abs(z[inner] - truth[inner])) < 0.02 * AMP


def test_no_jump_at_stitch_points(clean):
    c, _, _ = clean
    keep = c["sample_run"] != -1
    v = c["b_sensor"][keep].astype(np.float64)
    src = c["sample_window"][keep]
    step = np.abs(np.diff(v, axis=0))
    at_stitch = np.diff(src) != 0
    assert at_stitch.sum() == 15
    jump, elsewhere = step[at_stitch].max(axis=0), step[~at_stitch].max(axis=0)
    # The wave's steepest step is 0.39 nT at every stitch point on z; the
    # stitch jump is 1.00 of the largest step away from stitch points (one
    # sample off would make it near 2). x and y hold only a small leak of it.
    assert jump[2] > 0.3
    assert np.all(jump <= 1.1 * elsewhere), (jump, elsewhere)


# Time jump in the L1 file: (record, seconds). At 1536, a window boundary of A:
# only B's window across it is rejected, and 0.3 s puts A's later windows off
# the sample grid of the earlier ones (a new grid after the hole). At 1300
# both runs reject the window across it.
@pytest.mark.parametrize("record,seconds,kept", [(1536, 0.3, (8, 7)), (1300, 0.5, (7, 7))],
                         ids=["one-run-rejects", "both-reject"])
def test_rejected_window_gives_fill_exactly_where_no_clean_sample(tmp_path, record, seconds, kept):
    c, plain, r = stitched(tmp_path, windows=8, synth=(*WAVE, "--time-jump", f"{record},{seconds}"))
    assert (len(plain[0]["window_number"]), len(plain[1]["window_number"])) == kept
    fill = check_stitch(c, plain)
    # Besides the two ends, a stretch of fill values on each side of the hole.
    assert np.sum(c["window_run"] == -1) == 4
    assert np.any(np.diff(c["time"]) > seconds * US / 2), "the hole in time stays"
    assert "fill values" in r.stderr and "hole" in r.stderr


def change(line, text):
    def f(answers):
        answers = list(answers)
        answers[line] = text
        return answers
    return f


# What is different in B -> what the refusal names.
MISMATCHES = {
    "level": (dict(b_change=change(9, "4")), "the level (answer 10) differs"),
    "window length": (dict(b_change=change(5, "256")), "the window length (answer 6) differs"),
    "cut-off": (dict(b_change=change(7, "0.7")), "the cut-off frequency (answer 8) differs"),
    "quarter offset": (dict(b_record=NBP // 4), "half a window (256) expected"),
}


@pytest.mark.parametrize("case", MISMATCHES)
def test_mismatched_runs_are_refused(tmp_path, case):
    kw, message = MISMATCHES[case]
    a, b, _ = continuous_pair(tmp_path, nbp=NBP, windows=3, synth=WAVE, **kw)
    out = tmp_path / "c.nc"
    r = export("--continuous", a, b, "-o", out)
    assert r.returncode == 1 and message in r.stderr and "do not fit together" in r.stderr, r.stderr
    assert not out.exists() and list(tmp_path.glob(".c.nc*")) == []
    # read_resu refuses them alike.
    with pytest.raises(velmor.StitchError, match="do not fit together") as refused:
        velmor.read_resu(a, b)
    assert message in str(refused.value)


def test_other_time_base_and_same_run_are_refused(tmp_path):
    a, b, _ = continuous_pair(tmp_path / "one", nbp=NBP, windows=3, synth=WAVE)
    # The same L1 path and answers, on a file whose time stamps are 0.3 sample later.
    _, b_late, _ = continuous_pair(tmp_path / "late", nbp=NBP, windows=3,
                                   synth=(*WAVE, "--start", "2001-09-24T10:00:00.002344Z"))
    cases = [((a, b_late), "samples off the sample grid"), ((a, a), "starts 0 samples after window 1 of"),
             ((a, tmp_path / "none"), "cannot open the file")]
    for (x, y), message in cases:
        out = tmp_path / "c.nc"
        r = export("--continuous", x, y, "-o", out)
        assert r.returncode == 1 and message in r.stderr, (message, r.stderr)
        assert not out.exists()
    # The command line: two files and an output are needed.
    for args in (("--continuous", a, "-o", tmp_path / "c.nc"), ("--continuous", a, b)):
        assert export(*args).returncode == 2


@pytest.mark.parametrize("synth", [WAVE, (*WAVE, "--time-jump", "1536,0.3")], ids=["clean", "time-jump"])
def test_read_resu_of_two_runs_equals_the_export(tmp_path, monkeypatch, synth):
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1700000000")   # both date their dataset alike
    _, _, r = stitched(tmp_path, windows=6, synth=synth)
    a, b, nc = r.paths
    ours = velmor.read_resu(a, b)
    numpy_oracle = oracle.read_resu(a, b)
    with xr.open_dataset(nc) as ds:
        theirs = ds.load()
    for ds in (ours, theirs, numpy_oracle):
        assert "history" in ds.attrs
        del ds.attrs["history"]
    # The tool and the output's name: the export's are its own.
    assert theirs.attrs["Logical_file_id"] == "c" and theirs.attrs["Generated_by"].endswith(", velmor_export")
    for key in ("Logical_file_id", "Generated_by"):
        theirs.attrs[key] = ours.attrs[key]
    xr.testing.assert_identical(ours, theirs)
    xr.testing.assert_identical(ours, numpy_oracle)
    assert ours.sizes["run"] == 2 and int(ours.sample_run.min()) == -1
    opened = velmor.open(nc)
    del opened.attrs["history"]
    for key in ("Logical_file_id", "Generated_by"):
        opened.attrs[key] = ours.attrs[key]
    xr.testing.assert_identical(opened, theirs)


def test_plot_and_spectrum_take_the_continuous_dataset(clean, tmp_path):
    c, plain, r = clean
    nc = r.paths[2]
    ds = velmor.open(nc)
    fig = plot.figure(ds)
    try:
        (ax,) = fig.axes
        # No window edges in a continuous series; its two fill stretches shaded.
        assert [line for line in ax.get_lines() if line.get_linestyle() == ":"] == []
        shaded = [p for p in ax.patches if isinstance(p, (Polygon, Rectangle))]
        assert len(shaded) == 2
        x0, _ = sorted(shaded[0].get_path().get_extents(shaded[0].get_patch_transform()).intervalx)
        assert x0 == pytest.approx(matplotlib.dates.date2num(ds.time.values[0]), abs=1e-9)
    finally:
        matplotlib.pyplot.close(fig)

    # Segments of a whole window run across the stitch points, never over a fill value.
    psd = velmor.spectrum(ds, "b_sensor", NBP)
    seg_start, seg_end = psd.segment_start.values, psd.segment_end.values
    filled = ds.time.values[ds.sample_run.values == -1]
    assert psd.sizes["time"] == (len(c["time"]) - 2 * RAMP) // NBP == 8
    assert not np.any((filled[:, None] >= seg_start) & (filled[:, None] < seg_end))
    stitches = ds.time.values[ds.window_first_sample.values[1:]]
    assert np.all(np.any((stitches[:, None] > seg_start) & (stitches[:, None] < seg_end), axis=0))

    # A time range keeps sample_window pointing at the kept entries.
    t = ds.time.values
    part = plot.select(ds, t[1000], t[2000])
    np.testing.assert_array_equal(part.sample_window.values,
                                  np.repeat(np.arange(part.sizes["window"]), part.window_sample_count.values))
    out = tmp_path / "c.png"
    done = subprocess.run([PYTHON, "-m", "velmor.plot", str(nc), "-o", str(out)], capture_output=True,
                          text=True)
    assert done.returncode == 0 and out.read_bytes()[:4] == b"\x89PNG", done.stderr


@pytest.mark.parametrize("bad_a, bad_b, named", [
    (None, 6, "b"),          # B's window 6 damaged
    (7, None, "a"),          # A's window 7, after all of B's earlier windows were read
    (7, 2, "b"),             # both: the error met first in time order, B's window 2
    (2, 7, "a"),
])
def test_damaged_run_names_the_file_and_line_met_first(tmp_path, bad_a, bad_b, named):
    # The two files are read at the same time; the error reported is the one
    # a window-by-window reading in time order meets first.
    from bad_resu_cases import bad_file
    a, b, _ = continuous_pair(tmp_path, nbp=NBP, windows=8, synth=WAVE)
    lines = {}
    for path, k, key in ((a, bad_a, "a"), (b, bad_b, "b")):
        if k is None:
            continue
        good = path.read_text().splitlines()
        bad, line = bad_file(good, dict(replace=("data", k, 100), text="   0.12345X+01" * 3,
                                        line=("data", k, 100)))
        path.write_text("\n".join(bad) + "\n")
        lines[key] = (path, line)
    out = tmp_path / "c.nc"
    r = export("--continuous", a, b, "-o", out)
    path, line = lines[named]
    assert r.returncode == 1 and f"{path}:{line}:" in r.stderr, r.stderr
    assert len(r.stderr.strip().splitlines()) == 1
    assert not out.exists() and list(tmp_path.glob(".c.nc*")) == []


@pytest.mark.parametrize("faults, named", [
    # (place damaged, how), ...; the place the error names
    ([(("data", 3, 100), "bad"), (("data", 4, 100), "bad")], ("data", 3, 100)),
    ([(("data", 5, 300), "bad"), (("data", 5, 100), "bad")], ("data", 5, 100)),
    ([(("data", 3, 100), "bad"), (("panel_end", 3), "label")], ("data", 3, 100)),
    ([(("data", 3, 100), "bad"), (("data", 3, 200), "short")], ("data", 3, 100)),
    ([(("data", 3, 100), "bad"), (("data", 4, 50), "cut")], ("data", 3, 100)),
    ([(("panel_end", 3), "label"), (("data", 4, 100), "bad")], ("panel_end", 3)),
    ([(("data", 6, 400), "bad"), (("value", 6, "Starting date"), "date")], ("data", 6, 400)),
], ids=["two-windows", "one-window", "then-its-label", "then-a-short-line", "then-cut-short",
        "label-then-data", "data-then-its-date"])
def test_several_faults_in_a_run_name_the_one_a_sequential_reading_meets_first(tmp_path, faults, named):
    # A run's windows are decoded by several threads out of order: the error
    # reported is still the first a window-by-window reading of the file meets
    # (a data line before a fault later in its window, a window before the next).
    from bad_resu_cases import line_of
    a, b, _ = continuous_pair(tmp_path, nbp=NBP, windows=8, synth=WAVE)
    good = a.read_text().splitlines()
    bad = list(good)
    cut = None
    for place, how in faults:
        n = line_of(good, place)
        if how == "bad":
            bad[n - 1] = "   0.12345X+01" * 3
        elif how == "short":
            bad[n - 1] = bad[n - 1][:-1]
        elif how == "label":
            bad[n - 1] = "END OF WINDOW#     9" + bad[n - 1][20:]
        elif how == "date":
            bad[n - 1] = "  632 31 02 2001"
        elif how == "cut":
            cut = n
    if cut:
        bad = bad[:cut]
    a.write_text("\n".join(bad) + "\n")
    out = tmp_path / "c.nc"
    r = export("--continuous", a, b, "-o", out)
    assert r.returncode == 1 and f"{a}:{line_of(good, named)}:" in r.stderr, r.stderr
    assert len(r.stderr.strip().splitlines()) == 1
    assert not out.exists()
