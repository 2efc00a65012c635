"""velmor.run: outcome classes and exit statuses of single runs, the answers
of a whole-file run, the kept-run rule, interruption and the display."""

import hashlib
import os
import pty
import re
import signal
import struct
import subprocess
import time
from fractions import Fraction

import netCDF4
import pytest

import runtools as rt
from velmor.batch import answers, l1scan, outcome
from velmor.batch.outcome import EXIT_CODES


# `day` (conftest.py): a good L1 file of four windows of 2048 and its calibration.


def _missing_cal(base, d):
    return d / "good.kff", d / "nocal"


def _missing_l1(base, d):
    return d / "absent.kff", d / "cal"


def _short(base, d):
    # Fewer records than one window: the first window meets the end of the file.
    return rt.synth(base / "short.kff", base / "cal", "--nsamples", "100"), base / "cal"


def _refused_header(base, d):
    # Without its constant-data marker the header reader reads to the end of
    # the file: a fatal read of the text layer.
    l1 = rt.synth(base / "refused.kff", base / "cal", "--windows", "1")
    rt.drop_line(l1, "START CONSTANT_DATA")
    return l1, base / "cal"


def _normal(base, d):
    return d / "good.kff", d / "cal"


def _flagged(base, d):
    # A null Z over a whole window flags that window; a time jump rejects one.
    l1 = rt.synth(base / "faults.kff", base / "cal", "--windows", "5", "--nbp", "2048",
                  "--null", "z,2048,4095", "--time-jump", "6000,30")
    return l1, base / "cal"


# name, inputs, outcome, accepted windows, a result file written
CASES = [
    ("normal", _normal, "normal", 4, True),
    ("flagged_and_rejected", _flagged, "normal", None, True),
    ("missing_calibration", _missing_cal, "aborted", 0, False),
    ("missing_l1", _missing_l1, "aborted", 0, False),
    ("no_window_accepted", _short, "no_window", 0, True),
    ("refused_header", _refused_header, "text_fatal", 0, False),
]


@pytest.mark.parametrize("name,inputs,outcome,accepted,resu", CASES, ids=[c[0] for c in CASES])
def test_single_run_outcome(tmp_path, day, name, inputs, outcome, accepted, resu):
    l1, cal = inputs(tmp_path, day)
    out = tmp_path / "run"
    r = rt.velmor_run(l1, "--cal", cal, "--out", out, "--level", "3")
    assert r.returncode == EXIT_CODES[outcome], r.stdout + r.stderr
    rec = rt.record(out)
    assert rec["outcome"] == outcome and rec["exit_code"] == r.returncode
    assert rec["complete"] is True
    for kept in ("answers.txt", "stdout.txt", "stderr.txt"):
        assert (out / kept).is_file()
    assert (out / "velmor.resu").is_file() == resu
    if accepted is not None:
        assert rec["windows"]["accepted"] == accepted
    # In a pipe only the summary line is printed, and it names the outcome.
    assert r.stdout.count("\n") == 1 and f": {outcome} (exit {r.returncode})" in r.stdout
    stderr_last = (out / "stderr.txt").read_text().strip().splitlines()
    if outcome == "normal":
        assert rec["status"] == "velmor_ORXscmwf    NORMAL TERMINATION"
    elif outcome == "aborted":
        assert "ABORTED" in rec["status"] and rec["status"] == stderr_last[-1].rstrip()
    elif outcome == "text_fatal":
        assert rec["program_exit_status"] != 0


def test_windows_by_code(tmp_path, day):
    """Flagged windows come from the result file, rejected ones from the console."""
    l1, cal = _flagged(tmp_path, day)
    out = tmp_path / "run"
    r = rt.velmor_run(l1, "--cal", cal, "--out", out)
    rec = rt.record(out)
    w = rec["windows"]
    assert r.returncode == 0
    # The jump is rejected; the span reaches 30 s past the data, so the window
    # after the last full one meets the end marker (rejected) and then the end.
    assert w["rejected_by_code"] == {"17": 1, "18": 1} and w["ended_by"] == "end of file"
    assert w["asked"] == 7 and w["accepted"] == 4
    assert w["flagged"] == 1 and w["accepted_by_code"].get("10") == 1
    assert w["accepted"] == sum(w["accepted_by_code"].values())
    resu = (out / "velmor.resu").read_text()
    headers = [l for l in resu.splitlines() if re.fullmatch(r"START OF WINDOW#\s*\d+", l)]
    assert len(headers) == w["accepted"]


@pytest.mark.parametrize("start,records", [
    ("2001-09-24T10:00:00Z", 8192),
    ("2001-09-24T10:00:00.500000Z", 8192),     # first record inside a second
    ("2001-09-24T23:59:30.25Z", 8192 + 1500),   # crosses midnight, a partial window
])
def test_whole_file_answers(tmp_path, start, records):
    """The default answers start at the first record and reach the last one."""
    l1 = rt.synth(tmp_path / "f.kff", tmp_path / "cal", "--start", start,
                  "--nsamples", str(records), "--nbp", "2048")
    out = tmp_path / "run"
    r = rt.velmor_run(l1, "--cal", tmp_path / "cal", "--out", out, "--level", "1")
    rec = rt.record(out)
    console = (out / "stdout.txt").read_text()
    # The positioning takes the first record of the file.
    assert "Nb of vectors skipped:       0" in console, console[:3000]
    span = l1scan.scan(l1)
    assert rec["span"]["first"] == span.first.text and rec["span"]["records"] == records
    # The duration read back in single precision reaches the last record.
    minutes = Fraction(struct.unpack("<f", struct.pack("<f", float(rec["answers"]["minutes"])))[0])
    # from the whole second of the first record to the last record
    elapsed = span.last.seconds_since(span.first) + span.first.fraction
    assert minutes * 60 >= elapsed and (minutes * 60 - elapsed) < Fraction(1, 100)
    if span.first.date == span.last.date:
        assert r.returncode == 0 and rec["windows"]["accepted"] == records // 2048


@pytest.mark.parametrize("seconds", [Fraction(0), Fraction(63992188, 10**6), Fraction(86399, 1),
                                     Fraction(1, 3), Fraction(123456789, 1000)])
def test_minutes_text_is_the_least_float_not_shorter(seconds):
    text = answers.minutes_text(seconds)
    value = Fraction(struct.unpack("<f", struct.pack("<f", float(text)))[0])
    assert Fraction(float(text)) == value           # the text is that float exactly
    assert value * 60 >= seconds
    bits = struct.unpack("<I", struct.pack("<f", float(value)))[0]
    if value > 0:
        below = Fraction(struct.unpack("<f", struct.pack("<I", bits - 1))[0])
        assert below * 60 < seconds


@pytest.mark.parametrize("fmt,columns", [
    ("(A27,F10.4,F11.5,3E15.7)", (0, 27)),
    ("(a29,f10.3,3e14.5)", (0, 29)),
    ("(2X,A29,F10.3)", (2, 31)),
    ("(1x, A, 4F10.3)", (1, 30)),
    ("(F10.3,A29)", None),
    ("A29,F10.3", None),
])
def test_stamp_columns(fmt, columns):
    if columns is None:
        with pytest.raises(l1scan.ScanError):
            l1scan.stamp_columns(fmt)
    else:
        assert l1scan.stamp_columns(fmt) == columns


def test_kept_run_force_and_changed_answer(tmp_path, day):
    out = tmp_path / "run"
    args = (day / "good.kff", "--cal", day / "cal", "--out", out)
    assert rt.velmor_run(*args).returncode == 0
    first = rt.record(out)
    again = rt.velmor_run(*args)
    assert again.returncode == 0 and "kept from an earlier run" in again.stdout
    assert rt.record(out)["started"] == first["started"]
    mtime = (out / "run.json").stat().st_mtime_ns
    time.sleep(0.01)
    for extra in (("--force",), ("--level", "2")):
        r = rt.velmor_run(*args, *extra)
        assert r.returncode == 0 and "kept from an earlier run" not in r.stdout, extra
        assert (out / "run.json").stat().st_mtime_ns > mtime
        mtime = (out / "run.json").stat().st_mtime_ns
    assert "processing level for .resu file" in (out / "stdout.txt").read_text()
    assert rt.record(out)["answers"]["processing"]["level"] == 2


def _stuck(tmp_path):
    # A program that takes its answers and never ends (the real one refuses
    # an L1 path that is a pipe instead of blocking on it).
    fake = tmp_path / "stuck_program"
    fake.write_text("#!/bin/sh\ncat >/dev/null; exec sleep 600\n")
    fake.chmod(0o755)
    return fake


def test_time_limit_kills_and_classes(tmp_path, day):
    out = tmp_path / "run"
    t0 = time.monotonic()
    r = rt.velmor_run(day / "good.kff", "--cal", day / "cal", "--out", out, "--program", _stuck(tmp_path),
                      "--start", "2001-09-24T10:00:00", "--minutes", "1", "--time-limit", "1")
    assert time.monotonic() - t0 < 60
    assert r.returncode == EXIT_CODES["time_limit"], r.stdout + r.stderr
    rec = rt.record(out)
    assert rec["outcome"] == "time_limit" and rec["timed_out"] is True


def _empty_file(path):
    try:
        return path.stat().st_size == 0
    except FileNotFoundError:
        return False


def test_interrupted_run_leaves_no_record(tmp_path, day):
    out = tmp_path / "run"
    # A complete record of an earlier, different run must not survive either.
    assert rt.velmor_run(day / "good.kff", "--cal", day / "cal", "--out", out).returncode == 0
    proc = subprocess.Popen([rt.PYTHON, "-m", "velmor.run", str(day / "good.kff"), "--cal",
                             str(day / "cal"), "--out", str(out), "--program", str(_stuck(tmp_path)), "--start",
                             "2001-09-24T10:00:00", "--minutes", "1"],
                            env=rt.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    # Started: the earlier record gone and stdout.txt this run's (the stuck
    # program writes nothing; the earlier run's is not empty). The earlier
    # stdout.txt alone would be seen before the runner takes SIGTERM.
    assert (out / "stdout.txt").stat().st_size > 0
    deadline = time.monotonic() + 30
    while not _empty_file(out / "stdout.txt") or (out / "run.json").exists():
        assert time.monotonic() < deadline and proc.poll() is None, "the runner did not start"
        time.sleep(0.05)
    time.sleep(0.3)
    proc.send_signal(signal.SIGTERM)
    _, err = proc.communicate(timeout=30)
    assert proc.returncode == 130 and "interrupted" in err
    assert not (out / "run.json").exists()
    assert not any(p.name.startswith(".run.json") for p in out.iterdir())


_FAKE = {
    # Stand-ins for what the real program never does on its own.
    "unexpected": "cat >/dev/null; echo 'velmor_ORXscmwf    UNEXPECTED TERMINATION                  ' >&2",
    "crashed": "cat >/dev/null; kill -SEGV $$",
    "aborted": "cat >/dev/null; echo '*** read_kff_con_data: too much data, >100 !!!' >&2",
}


@pytest.mark.parametrize("outcome", sorted(_FAKE))
def test_status_lines_of_other_stops(tmp_path, day, outcome):
    fake = tmp_path / "fake_program"
    fake.write_text("#!/bin/sh\n" + _FAKE[outcome] + "\n")
    fake.chmod(0o755)
    out = tmp_path / "run"
    r = rt.velmor_run(day / "good.kff", "--cal", day / "cal", "--out", out, "--program", fake)
    assert r.returncode == EXIT_CODES[outcome], r.stdout + r.stderr
    assert rt.record(out)["outcome"] == outcome


def test_exit_codes_are_distinct():
    codes = list(EXIT_CODES.values())
    assert EXIT_CODES["normal"] == 0 and len(set(codes)) == len(codes) and 0 not in codes[1:]


def test_terminal_shows_progress_then_summary(tmp_path, day):
    out = tmp_path / "run"
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(rt.PYTHON, [rt.PYTHON, "-m", "velmor.run", str(day / "good.kff"), "--cal",
                              str(day / "cal"), "--out", str(out)], rt.env())
    chunks = []
    while True:
        try:
            data = os.read(fd, 4096)
        except OSError:
            break
        if not data:
            break
        chunks.append(data)
    _, status = os.waitpid(pid, 0)
    text = b"".join(chunks).decode(errors="replace")
    assert os.waitstatus_to_exitcode(status) == 0
    assert "windows 0 of 4 done" in text and "windows 3 of 4 done" in text, text
    assert text.rstrip().splitlines()[-1].split("\r")[-1].lstrip("\x1b[K").startswith("velmor.run: good.kff: normal")


def _exporter_real(build):
    os.symlink(rt.program("velmor_export"), build / "velmor_export")


def _exporter_failing(build):
    stub = build / "velmor_export"
    # It passes the runner's check before the calibration (--check), then fails the export.
    stub.write_text("#!/bin/sh\n[ \"$1\" = --check ] && exit 0\necho 'cannot write' >&2\nexit 1\n")
    stub.chmod(0o755)


PNG_MAGIC = b"\x89PNG\r\n\x1a\n"
HDF_MAGIC = b"\x89HDF\r\n\x1a\n"   # netCDF-4 is an HDF5 file


@pytest.mark.parametrize("flags,exporter,exit_code,written", [
    (["--export"], _exporter_real, 0, {"velmor.nc": HDF_MAGIC}),
    (["--export"], _exporter_failing, 9, {}),
    (["--export", "--plot"], _exporter_real, 0, {"velmor.nc": HDF_MAGIC, "velmor.png": PNG_MAGIC}),
    (["--plot"], _exporter_failing, 0, {"velmor.png": PNG_MAGIC}),   # drawn from the result file
], ids=["export", "export_fails", "export_and_plot", "plot_only"])
def test_steps_after_a_normal_run(tmp_path, day, flags, exporter, exit_code, written):
    build = tmp_path / "build"
    build.mkdir()
    os.symlink(rt.program("velmor_ORXscmwf"), build / "velmor_ORXscmwf")
    exporter(build)
    out = tmp_path / "run"
    r = rt.velmor_run(day / "good.kff", "--cal", day / "cal", "--out", out, *flags,
                      "--program", build / "velmor_ORXscmwf")
    assert r.returncode == exit_code, r.stdout + r.stderr
    rec = rt.record(out)
    assert rec["outcome"] == "normal"
    for name in ("velmor.nc", "velmor.png"):
        if name in written:
            assert (out / name).read_bytes()[:8] == written[name], name
        else:
            assert not (out / name).exists(), name
    for step in rec["steps"].values():
        assert step["ok"] is (step["output"] in written)
    if "velmor.nc" in written:
        # The export under its product name, velmor.nc the run directory's link to it.
        product = rec["steps"]["export"]["product"]
        assert product == "synthsat_l2_scm_20010924_v01.nc" and os.readlink(out / "velmor.nc") == product
    if exit_code:
        assert "failed step: export" in r.stdout


def test_launcher_runs_the_sample_without_pythonpath(tmp_path):
    env = {k: v for k, v in rt.env().items() if k != "PYTHONPATH"}
    root = rt.root_dir()
    r = subprocess.run([str(root / "tools" / "velmor_run"), str(root / "examples" / "sample.kff"),
                        "--cal", str(root / "examples" / "cal"), "--out", str(tmp_path / "sample")],
                       capture_output=True, text=True, env=env, stdin=subprocess.DEVNULL, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    assert rt.record(tmp_path / "sample")["windows"]["accepted"] == 4


@pytest.mark.parametrize("level", ["7", "12", "x"])
def test_level_the_program_refuses_is_a_usage_error(tmp_path, day, level):
    out = tmp_path / "run"
    r = rt.velmor_run(day / "good.kff", "--cal", day / "cal", "--out", out, "--level", level)
    assert r.returncode == 2 and "--level" in r.stderr, r.stderr
    assert not out.exists()


def test_levels_5_and_6_keep_their_despun_panel(tmp_path, day):
    for level, var in (("5", "b_sr2"), ("6", "b_sr2_dc")):
        out = tmp_path / f"run{level}"
        r = rt.velmor_run(day / "good.kff", "--cal", day / "cal", "--out", out, "--level", level, "--export")
        assert r.returncode == 0, r.stdout + r.stderr
        with netCDF4.Dataset(out / "velmor.nc") as ds:
            steps = [v for v in ds.variables if "processing_step" in ds[v].ncattrs()]
            assert steps == [var]
            assert ds[var].processing_step == int(level)
            # The despun field also in GSE and GSM.
            assert {"b_gse", "b_gsm"} <= set(ds.variables)


def _reference_span(path):
    """Every record stamp parsed, the plain way."""
    lines = path.read_bytes().split(b"\n")
    k = next(i for i, l in enumerate(lines) if l.startswith(b"START INDEXED_DATA")) + 2
    stamps = []
    for line in lines[k:]:
        if line.startswith(b"END") or not line:
            break
        stamps.append(l1scan.parse_stamp(line[:27].decode()))
    back = [i for i in range(1, len(stamps)) if stamps[i].key() < stamps[i - 1].key()]
    return stamps, back


@pytest.mark.parametrize("fault", [
    (), ("--repeat-stamp", "5000"), ("--time-jump", "3000,-0.5"), ("--time-jump", "9000,-7200"),
    ("--date-change", "4000"), ("--time-jump", "1,-100"),
], ids=["plain", "repeated_stamp", "half_second_back", "hours_back_late", "next_day", "back_at_once"])
def test_scan_agrees_with_every_stamp_parsed(tmp_path, fault):
    l1 = rt.synth(tmp_path / "f.kff", tmp_path / "cal", "--nsamples", "10000", *fault)
    span = l1scan.scan(l1)
    stamps, back = _reference_span(l1)
    assert span.records == len(stamps)
    assert (span.first.text, span.last.text) == (stamps[0].text, stamps[-1].text)
    assert span.latest.text == max(stamps, key=l1scan.Stamp.key).text
    assert span.steps_back == len(back) and span.first_step_back == (back[0] if back else None)
    assert span.sha256 == hashlib.sha256(l1.read_bytes()).hexdigest()


@pytest.mark.parametrize("block", [1, 7, 4096])
def test_scan_fed_in_any_blocks_finds_the_same(tmp_path, monkeypatch, block):
    """The core's scan takes the file's bytes in blocks that cut lines anywhere, a last line without its end."""
    l1 = rt.synth(tmp_path / "f.kff", tmp_path / "cal", "--nsamples", "3000", "--time-jump", "1000,-0.5")
    whole = l1scan.scan(l1)
    assert whole.steps_back == 1 and whole.ended
    cut = tmp_path / "cut.kff"
    text = l1.read_bytes()
    cut.write_bytes(text[:text.index(b"END", text.index(b"START INDEXED_DATA")) - 1])   # no end marker, no last line end
    monkeypatch.setattr(l1scan, "BUFFER", block)
    assert l1scan.scan(l1) == whole
    unended = l1scan.scan(cut)
    assert not unended.ended and (unended.records, unended.last, unended.latest) == \
        (whole.records, whole.last, whole.latest)
    assert l1scan.calibration_name(l1) == whole.calibration_name() == "SYNTHMIS_SCM1.cal"


@pytest.mark.parametrize("block", [7, 100, 4096, 1 << 22])
def test_result_windows_across_blocks(tmp_path, day, monkeypatch, block):
    """The anomaly codes found block by block are those of the lines read one by one."""
    l1, cal = _flagged(tmp_path, day)
    out = tmp_path / "run"
    assert rt.velmor_run(l1, "--cal", cal, "--out", out).returncode == 0
    lines = (out / "velmor.resu").read_bytes().split(b"\n")
    expected = {}
    for k, line in enumerate(lines):
        if line.startswith(b"Wave form anomaly level:"):
            code = int(lines[k + 1])
            expected[code] = expected.get(code, 0) + 1
    assert len(expected) > 1
    monkeypatch.setattr(outcome, "RESULT_BLOCK", block)
    for cut in (None, -1, -40):   # whole, without its last line end, cut inside the last window
        data = (out / "velmor.resu").read_bytes()
        part = tmp_path / "part.resu"
        part.write_bytes(data if cut is None else data[:cut])
        got = outcome.result_windows(part)
        assert (dict(got) == expected) if cut is None else sum(got.values()) == sum(expected.values())
