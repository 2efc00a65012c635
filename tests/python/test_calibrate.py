"""velmor.calibrate: the calibration in this process through the core's engine.

Against the program on the same answers: the dataset equals velmor.open of
the program's result file (exact times and tables, attributes, samples within
the file's five digits) over a table of levels and window faults, and
resu= writes the program's file to the byte; the program's stops, fatal
conditions and refused set-ups come back as CalibrationError with its texts;
bad arguments are refused before anything is read; calls on several threads
give what they give one by one; Ctrl-C stops a run within a window and leaves
no result file.
"""

import os
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import runtools as rt
import velmor
from velmor import calibration

# Attributes that name the run's own tool, time and output, not the data.
_PROVENANCE = {"history", "Generated_by", "source", "Logical_file_id", "Parents", "Generation_date"}


def _synth(base: Path, *options) -> Path:
    rt.synth(base / "l1.kff", base / "cal", *options)
    return base / "l1.kff"


def _program(directory: Path, text: str):
    directory.mkdir(parents=True, exist_ok=True)
    done = subprocess.run([str(rt.program("velmor_ORXscmwf"))], input=text, cwd=directory,
                          capture_output=True, text=True)
    return done


def _close(a, b):
    """Equal within the five significant digits of the result file (NaN where NaN)."""
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    both = np.isnan(a) & np.isnan(b)
    return bool(np.all(both | (np.abs(a - b) <= 5e-5 * np.maximum(np.abs(a), np.abs(b)) + 1e-30)))


def _same_as_open(ds, ref):
    assert list(ds.data_vars) == list(ref.data_vars)
    assert list(ds.coords) == list(ref.coords)
    assert dict(ds.sizes) == dict(ref.sizes)
    assert np.array_equal(ds.time.values, ref.time.values)
    for name, var in ref.variables.items():
        got = ds[name]
        assert got.dims == var.dims, name
        assert got.dtype == var.dtype, name
        if var.dtype.kind == "f" and var.dims[-1:] == ("component",):
            # The field in other frames mixes components: within the digits of the sample's largest.
            scale = np.nanmax(np.abs(var.values), axis=-1, keepdims=True) if var.ndim == 2 else np.abs(var.values)
            diff = np.abs(got.values.astype(np.float64) - var.values)
            assert bool(np.all(np.isnan(diff) | (diff <= 1e-4 * scale + 1e-30))), name
        elif var.dtype.kind == "f":
            assert _close(got.values, var.values), name
        else:
            assert np.array_equal(got.values, var.values), name
        for key, value in var.attrs.items():
            if key in ("SCALEMIN", "SCALEMAX"):
                assert _close(got.attrs[key], value), (name, key)
            else:
                assert np.array_equal(got.attrs[key], value), (name, key)
        assert set(got.attrs) == set(var.attrs), name
    for key, value in ref.attrs.items():
        if key not in _PROVENANCE:
            assert np.array_equal(ds.attrs[key], value), key
    assert set(ds.attrs) - set(ref.attrs) == {"values_precision"}
    assert "single precision" in ds.attrs["values_precision"]


CASES = [
    # name, generator options, calibrate arguments
    ("level0", ["--windows", "5", "--nbp", "512"], dict(level=0, nbp=512, fdet=0.3)),
    ("level1", ["--windows", "5", "--nbp", "512"], dict(level=1, nbp=512)),
    ("level2", ["--windows", "5", "--nbp", "512"], dict(level=2, nbp=512, fdet=0.3)),
    ("level3", ["--windows", "5", "--nbp", "512"], dict(level=3, nbp=512)),
    ("level4", ["--windows", "5", "--nbp", "512"], dict(level=4, nbp=512, fc=0.2)),
    ("level5", ["--windows", "5", "--nbp", "512"], dict(level=5, nbp=512, fmin=0.4, fmax=20.0)),
    ("level6", ["--windows", "5", "--nbp", "512", "--spinra", "80", "--spinde", "60"], dict(level=6, nbp=512)),
    ("faults", ["--windows", "8", "--nbp", "256", "--time-jump", "700,3.0", "--saturate", "x,1000,1270",
                "--bad-phase", "1400", "--rate-change", "1600,64"], dict(level=4, nbp=256)),
    ("time_back", ["--windows", "6", "--nbp", "256", "--time-jump", "900,-2.5"], dict(level=3, nbp=256)),
    ("start_given", ["--windows", "6", "--nbp", "256"],
     dict(level=4, nbp=256, start="2001-09-24T10:00:02.5Z", minutes=0.05)),
]


@pytest.mark.parametrize("name,options,kw", CASES, ids=[c[0] for c in CASES])
def test_the_dataset_of_the_programs_file(tmp_path, name, options, kw):
    l1 = _synth(tmp_path, *options)
    ans = calibration.answers(l1, tmp_path / "cal", **kw)
    done = _program(tmp_path / "program", ans.text())
    assert "NORMAL TERMINATION" in done.stderr, done.stderr
    ref = velmor.open(tmp_path / "program" / "velmor.resu", time_back="keep")
    seen = []
    ds = velmor.calibrate(l1, tmp_path / "cal", resu=tmp_path / "in.resu", progress=lambda d, a: seen.append((d, a)),
                          **kw)
    _same_as_open(ds, ref)
    assert (tmp_path / "in.resu").read_bytes() == (tmp_path / "program" / "velmor.resu").read_bytes()
    # The chain's own values: most samples are not five-digit numbers.
    step = next(n for n in ds.data_vars if ds[n].dims == ("time", "component"))
    assert np.mean(ds[step].values != ref[step].values) > 0.5
    # Progress: the set-up, then each window handed over, of those asked.
    asked = int(ref.attrs["resu_window_count"])
    assert seen == [(0, 0)] + [(k, asked) for k in range(1, ds.sizes["window"] + 1)]


def _edit(path: Path, old: str, new: str, count=1):
    text = path.read_text()
    assert old in text
    path.write_text(text.replace(old, new, count))


def _zero_spin(base):
    # The constant data's spin period: the first constant-data record's second value.
    lines = (base / "l1.kff").read_text().splitlines(keepends=True)
    i = next(k for k, l in enumerate(lines) if l.startswith("START CONSTANT_DATA")) + 2
    fields = lines[i].split()
    lines[i] = lines[i].replace(fields[1], "0." + "0" * (len(fields[1]) - 2), 1)
    (base / "l1.kff").write_text("".join(lines))


def _bad_record(base):
    lines = (base / "l1.kff").read_text().splitlines(keepends=True)
    i = next(k for k, l in enumerate(lines) if l.startswith("START INDEXED_DATA")) + 300
    lines[i] = lines[i][:-12] + "   x.y0000\n"
    (base / "l1.kff").write_text("".join(lines))


ENDS = [
    # name, edit of the files, calibrate arguments, kind, what the text holds
    ("no_l1", lambda b: (b / "l1.kff").unlink(), {}, "aborted", "NO N1 FILE"),
    ("position_after", None, dict(start="2001-09-24T09:00:00Z", minutes=1.0), "aborted", "POSITION AFTER EPOCH"),
    ("nbp_not_power_of_two", None, dict(nbp=1000), "stop", "NBP NOT A POWER OF 2"),
    ("nbp_below_6", None, dict(nbp=4, level=1), "stop", "NBP < 6"),
    ("spin_period_zero", _zero_spin, {}, "stop", "TSPIN = 0"),
    ("missing_calibration", lambda b: next((b / "cal").iterdir()).unlink(), {}, "stop", "BAD PATH FOR CALIFILE"),
    ("calibration_a_directory", lambda b: (lambda f: (f.unlink(), f.mkdir()))(next((b / "cal").iterdir())), {},
     "fatal", "not a regular file"),
    ("bad_record", _bad_record, {}, "fatal", "input conversion error"),
]


@pytest.mark.parametrize("name,edit,kw,kind,says", ENDS, ids=[e[0] for e in ENDS])
def test_the_programs_ends_as_calibration_errors(tmp_path, name, edit, kw, kind, says):
    l1 = _synth(tmp_path, "--windows", "3", "--nbp", "512")
    kw = dict(dict(nbp=512), **kw)
    if edit:
        edit(tmp_path)
    ans = calibration.answers(l1, tmp_path / "cal", **kw)
    done = _program(tmp_path / "program", ans.text())
    with pytest.raises(velmor.CalibrationError) as caught:
        velmor.calibrate(l1, tmp_path / "cal", resu=tmp_path / "in.resu", **kw)
    e = caught.value
    assert e.kind == kind
    assert says in e.text
    # The program's own end, to the byte: its last line, its console, its exit status.
    assert e.console_error == done.stderr
    assert e.console == done.stdout
    assert e.exit_status == done.returncode
    assert e.text == done.stderr.splitlines()[-1]
    # What the program leaves of its result file, the engine leaves too.
    program_resu = tmp_path / "program" / "velmor.resu"
    assert (tmp_path / "in.resu").exists() == program_resu.exists()
    if program_resu.exists():
        assert (tmp_path / "in.resu").read_bytes() == program_resu.read_bytes()
    if kind == "fatal":
        assert e.text == f"velmor: fatal: {e.condition}, file {e.file}" + (f", line {e.line}" if e.line else "")
    if name == "bad_record":
        assert e.file == str(l1) and e.line > 300


BAD = [
    (dict(l1=3), TypeError), (dict(caldir=None), TypeError), (dict(nbp=2048.0), TypeError),
    (dict(level=True), TypeError), (dict(fc="0.5"), TypeError), (dict(start=12), TypeError),
    (dict(progress=3), TypeError),
    (dict(level=7), ValueError), (dict(fdet=float("nan")), ValueError), (dict(minutes=-1.0), ValueError),
    (dict(minutes=float("inf")), ValueError), (dict(start="yesterday"), ValueError),
    (dict(l1="x" * 300), ValueError), (dict(caldir="cal "), ValueError), (dict(resu="a\nb"), ValueError),
]


@pytest.mark.parametrize("kw,error", BAD, ids=[f"{next(iter(k))}={list(k.values())[0]!r}"[:40] for k, _ in BAD])
def test_bad_arguments_are_refused_before_anything_is_read(tmp_path, kw, error):
    fifo = tmp_path / "l1.fifo"
    os.mkfifo(fifo)       # opening it to read would block: nothing may be read
    args = dict(l1=fifo, caldir=tmp_path, resu=tmp_path / "out.resu", start="2001-09-24T10:00:00Z", minutes=1.0)
    args.update(kw)
    with pytest.raises(error):
        velmor.calibrate(args.pop("l1"), args.pop("caldir"), **args)
    assert not (tmp_path / "out.resu").exists()


def test_calls_on_several_threads_give_what_they_give_one_by_one(tmp_path):
    runs = []
    for k, (options, kw) in enumerate([(["--windows", "6", "--nbp", "1024"], dict(level=4, nbp=1024)),
                                       (["--windows", "4", "--nbp", "512", "--mission", "SORBAND"], dict(level=6, nbp=512)),
                                       (["--windows", "5", "--nbp", "256", "--time-jump", "500,2.0"], dict(level=3, nbp=256)),
                                       (["--windows", "3", "--nbp", "512"], dict(level=2, nbp=512, fdet=0.3))]):
        base = tmp_path / f"run{k}"
        runs.append((_synth(base, *options), base / "cal", kw))
    alone = [velmor.calibrate(l1, cal, **kw) for l1, cal, kw in runs]
    together = [None] * len(runs)
    failures = []

    def one(k):
        try:
            l1, cal, kw = runs[k]
            together[k] = velmor.calibrate(l1, cal, **kw)
        except BaseException as exc:   # noqa: BLE001 (reported below)
            failures.append(exc)

    for _ in range(3):
        threads = [threading.Thread(target=one, args=(k,)) for k in range(len(runs))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert not failures
        for a, b in zip(alone, together):
            for name in a.variables:
                assert np.array_equal(a[name].values, b[name].values, equal_nan=a[name].dtype.kind == "f"), name


_INTERRUPTED = r"""
import os, signal, sys, threading
import velmor
seen = []
def progress(done, asked):
    seen.append((done, asked))
    if done == 1:
        # Ctrl-C 50 ms into window 2, while the chain runs without the interpreter's lock.
        threading.Timer(0.05, os.kill, (os.getpid(), signal.SIGINT)).start()
try:
    velmor.calibrate(sys.argv[1], sys.argv[2], nbp=65536, level=4, fdet=0.3, resu=sys.argv[3], progress=progress)
except KeyboardInterrupt:
    print("interrupted", seen[-1][0], seen[-1][1], os.path.exists(sys.argv[3]), flush=True)
else:
    print("finished", flush=True)
"""


def test_ctrl_c_stops_within_a_window_and_leaves_no_result_file(tmp_path):
    l1 = _synth(tmp_path, "--windows", "24", "--nbp", "65536")
    script = tmp_path / "interrupted.py"
    script.write_text(_INTERRUPTED)
    resu = tmp_path / "out.resu"
    done = subprocess.run([sys.executable, str(script), str(l1), str(tmp_path / "cal"), str(resu)],
                          capture_output=True, text=True, env=rt.env(), timeout=120)
    word, windows, asked, left = done.stdout.split()
    assert word == "interrupted", done.stderr
    # Stopped at the end of a window, long before the last one, and the result file begun is gone.
    assert 1 <= int(windows) < int(asked) == 24
    assert left == "False" and not resu.exists()


def test_progress_true_writes_nothing_off_a_terminal(tmp_path, capsys):
    l1 = _synth(tmp_path, "--windows", "2", "--nbp", "512")
    ds = velmor.calibrate(l1, tmp_path / "cal", nbp=512, progress=True)
    assert ds.sizes["window"] == 2
    assert capsys.readouterr().err == ""
