"""velmor.run as a hostile user and a careless operator use it: one table of
cases, each with what it does to a run directory, the exit status and the
message of the run under test, and what must be left on disk after it."""

from __future__ import annotations

import json
import os
import re
import resource
import shutil
import signal
import subprocess
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

import pytest

import runtools as rt
from velmor.batch.outcome import EXIT_CODES, EXIT_RUNNER

TERM = 130


def _script(path: Path, body: str) -> Path:
    path.write_text("#!/bin/sh\n" + body + "\n")
    path.chmod(0o755)
    return path


def _build_with(tmp: Path, exporter_body: str | None = None, program_body: str | None = None) -> Path:
    """A build directory of links to the real programs, with stand-ins."""
    build = tmp / "build"
    build.mkdir(exist_ok=True)
    for name in ("velmor_ORXscmwf", "velmor_export", "VERSION"):
        target = rt.build_dir() / name
        if target.exists() and not (build / name).exists():
            os.symlink(target, build / name)
    if exporter_body is not None:
        (build / "velmor_export").unlink()
        # The runner's check before the calibration (velmor_export --check) passes.
        _script(build / "velmor_export", '[ "$1" = --check ] && exit 0\n' + exporter_body)
    if program_body is not None:
        (build / "velmor_ORXscmwf").unlink()
        _script(build / "velmor_ORXscmwf", program_body)
    return build / "velmor_ORXscmwf"


@dataclass
class Ctx:
    """What a case works on: a good L1 file, its calibration, the run directory."""
    tmp: Path
    l1: Path
    cal: Path
    out: Path
    args: list = field(default_factory=list)    # options of the run under test
    popen_kw: dict = field(default_factory=dict)
    during: Callable | None = None               # done while the run under test goes
    expect_time: float = 120.0

    def run(self, *extra, **kw):
        r = rt.velmor_run(self.l1, "--cal", self.cal, "--out", self.out, *extra, **kw)
        assert r.returncode == 0, r.stdout + r.stderr
        return r


def _resu_deleted(c):
    c.run()
    (c.out / "velmor.resu").unlink()


def _resu_cut(c):
    c.run()
    with open(c.out / "velmor.resu", "r+b") as f:
        f.truncate(f.seek(0, 2) // 2)


def _resu_put_back(c):
    # Written again with the same bytes: kept, by its content.
    c.run()
    data = (c.out / "velmor.resu").read_bytes()
    (c.out / "velmor.resu").unlink()
    (c.out / "velmor.resu").write_bytes(data)


def _nc_deleted(c):
    c.args = ["--export"]
    c.run("--export")
    (c.out / "velmor.nc").unlink()


def _l1_cut_during_run(c):
    # The program reads a cut file; the file is put back (cp -p) before the
    # runner looks again: the result is no result of the file as it is.
    real = rt.program("velmor_ORXscmwf")
    c.args = ["--program", _build_with(c.tmp, program_body=(
        f"cp -p '{c.l1}' '{c.tmp}/whole'; head -c 300000 '{c.tmp}/whole' > '{c.l1}'\n"
        f"'{real}'; s=$?; cp -p '{c.tmp}/whole' '{c.l1}'; exit $s"))]


def _second_run_at_once(c):
    # A run that holds the directory (a program that never ends).
    stuck = _script(c.tmp / "stuck", "cat >/dev/null; exec sleep 600")
    holder = subprocess.Popen([rt.PYTHON, "-m", "velmor.run", str(c.l1), "--cal", str(c.cal), "--out",
                               str(c.out), "--program", str(stuck), "--level", "4"],
                              env=rt.env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    c.holder = holder
    deadline = time.monotonic() + 30
    while not (c.out / "stdout.txt").exists():
        assert time.monotonic() < deadline and holder.poll() is None
        time.sleep(0.05)


def _stamps_back(c):
    # Two hours back at record 16000 of 8 windows: the last stamp is before
    # the first; the span must run to the latest one.
    c.l1 = rt.synth(c.tmp / "back.kff", c.cal, "--windows", "8", "--nbp", "2048", "--time-jump", "16000,-7200")
    c.args = ["--level", "1"]


def _stamps_back_early(c):
    # 100 s back at record 300 of 8 windows: 7 windows lie after the first stamp's time, all
    # before the latest; from the first stamp the run spanned 2.3 s, one window.
    c.l1 = rt.synth(c.tmp / "back.kff", c.cal, "--windows", "8", "--nbp", "2048", "--time-jump", "300,-100")
    c.args = ["--level", "1"]


def _utf8_mission_cal_changed(c):
    c.l1 = rt.synth(c.tmp / "ünï.kff", c.cal, "--windows", "2", "--mission", "ÜNÏ")
    c.run()
    # A new calibration of the same sensors under the same name.
    rt.synth(c.tmp / "again.kff", c.cal, "--windows", "2", "--mission", "ÜNÏ", "--response", "x,0.6,1.0,400")


def _latin1_file_name(c):
    # A name that is no UTF-8 (é in Latin-1): the program gets its bytes, the
    # console and run.json give them back.
    named = Path(os.fsdecode(bytes(c.tmp) + b"/caf\xe9.kff"))
    shutil.copy(c.l1, named)
    c.l1 = named


def _time_limit_then_more_time(c):
    # A program slow to start: killed at a limit of 1 s, given the default next.
    real = rt.program("velmor_ORXscmwf")
    c.args = ["--program", _build_with(c.tmp, program_body=f"sleep 2; exec '{real}'")]
    first = rt.velmor_run(c.l1, "--cal", c.cal, "--out", c.out, *c.args, "--time-limit", "1")
    assert first.returncode == EXIT_CODES["time_limit"], first.stdout + first.stderr


def _tiny_disk(c, size_kb: int):
    """The run directory on a file system of `size_kb` KiB: a tmpfs as root,
    else a file-size limit of that much for the runner and what it runs."""
    small = c.tmp / "small"
    small.mkdir()
    mounted = os.geteuid() == 0 and subprocess.run(
        ["mount", "-t", "tmpfs", "-o", f"size={size_kb}k", "tmpfs", str(small)],
        capture_output=True).returncode == 0
    if mounted:
        c.cleanup = lambda: subprocess.run(["umount", "-l", str(small)], check=True)
    else:
        limit = size_kb * 1024
        c.popen_kw = {"preexec_fn": lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))}
    c.out = small / "run"


def _full_disk_console(c):
    # A program that writes its console for ever: the copy meets the full
    # disk and the program is stopped at once, not at its time limit.
    _tiny_disk(c, 64)
    c.args = ["--program", _build_with(c.tmp, program_body="cat >/dev/null; exec yes 'velmor console line'")]
    c.expect_time = 30


def _full_disk_result(c):
    # The real program: its result file does not fit.
    _tiny_disk(c, 64)
    c.expect_time = 30


def _export_terminated(c, exporter: str):
    c.args = ["--export", "--program", _build_with(c.tmp, exporter_body=exporter)]

    def term(proc):
        deadline = time.monotonic() + 60
        while not list(c.out.glob(".velmor.nc.*")):
            assert time.monotonic() < deadline and proc.poll() is None, "the export did not start"
            time.sleep(0.05)
        proc.send_signal(signal.SIGTERM)
    c.during = term


# (The run directory from -o DIR/, the product named in it, or -o DIR/velmor.nc.)
_MAKES_TMP = 'tmp=$(mktemp "${2%/*}/.velmor.nc.XXXXXX")\n'


def _sigterm_export(c):
    # An exporter that removes its temporary file on SIGTERM, as the real one does
    # (and ends its sleep, which would outlive the test otherwise).
    _export_terminated(c, _MAKES_TMP + "trap 'rm -f \"$tmp\"; kill $!; exit 143' TERM\nsleep 600 & wait")


def _sigterm_export_stubborn(c):
    # One that does not: killed after its grace, its temporary swept. SIGTERM is
    # ignored before the temporary shows; the sleep is the exporter itself (the
    # signal stays ignored across exec), so no child outlives it.
    _export_terminated(c, "trap '' TERM\n" + _MAKES_TMP + "exec sleep 600")


def _damaged_not_json(c):
    c.run()
    (c.out / "run.json").write_text('{"complete": tr')


def _damaged_fields(c):
    c.run()
    rec = json.loads((c.out / "run.json").read_text())
    del rec["windows"]
    (c.out / "run.json").write_text(json.dumps(rec))


def _path_too_long(c):
    # 120 characters, 240 bytes in UTF-8: the path is over 255 bytes.
    deep = c.tmp / ("é" * 120)
    deep.mkdir()
    shutil.copy(c.l1, deep / "good.kff")
    c.l1 = deep / "good.kff"


def _meta_refused(c):
    (c.tmp / "meta.txt").write_text("PI_name = A\nPI = B\n")
    c.args = ["--export", "--meta", c.tmp / "meta.txt"]


def _band_above_nyquist(c):
    c.args = ["--fmin", "64"]


def _source_date_epoch_refused(c):
    c.args = ["--export"]
    os.environ["SOURCE_DATE_EPOCH"] = "1e9"                 # rt.env() hands it on
    c.cleanup = lambda: os.environ.pop("SOURCE_DATE_EPOCH")


KEPT = r"kept from an earlier run"

# name, set-up, exit status, message (stdout and stderr of the run under
# test), files left in the run directory (True present, False absent),
# run.json fields (None: no run.json; "same": the file as the set-up left it)
CASES = [
    ("result_deleted", _resu_deleted, 0, r"velmor\.resu of the earlier run is missing; running again",
     {"velmor.resu": True}, {"outcome": "normal", "cause": "file"}),
    ("result_cut", _resu_cut, 0, r"velmor\.resu of the earlier run has \d+ bytes, not \d+; running again",
     {"velmor.resu": True}, {"outcome": "normal"}),
    ("result_put_back", _resu_put_back, 0, KEPT, {"velmor.resu": True}, {"outcome": "normal"}),
    ("export_deleted", _nc_deleted, 0, r"velmor\.nc of the earlier run is missing; running again",
     {"velmor.nc": True}, {"outcome": "normal"}),
    ("l1_cut_during_run", _l1_cut_during_run, EXIT_RUNNER,
     r"the L1 file \S+ changed during the run; run again", {}, {"outcome": "runner_error", "cause": "run"}),
    ("second_run_at_once", _second_run_at_once, EXIT_RUNNER,
     r"\S+/run is in use by another run \(pid \d+\); nothing done", {"stdout.txt": True, "run.json": False},
     None),
    ("stamps_go_back", _stamps_back, 0,
     r"time stamps go back at 1 record\(s\), the first at record 16000; the span runs from the earliest stamp,"
     r" 2001-09-24T08:02:05\.000000Z, to the latest, 2001-09-24T10:02:04\.992188Z", {"velmor.resu": True},
     {"outcome": "normal", "windows.accepted": 7, "span.steps_back": 1}),
    ("stamps_go_back_early", _stamps_back_early, 0,
     r"the span runs from the earliest stamp, 2001-09-24T09:58:22\.343750Z, to the latest",
     {"velmor.resu": True}, {"outcome": "normal", "windows.accepted": 7, "span.earliest": "2001-09-24T09:58:22.343750Z"}),
    ("utf8_mission_calibration_changed", _utf8_mission_cal_changed, 0, r"ünï\.kff: normal \(exit 0\)",
     {"velmor.resu": True}, {"calibration_file": "/ÜNÏ_SCM1.cal"}),
    ("latin1_file_name", _latin1_file_name, 0, "caf\udce9\\.kff: normal \\(exit 0\\)",
     {"velmor.resu": True, "answers.txt": True}, {"answers.l1": "/caf\udce9.kff", "windows.accepted": 4}),
    ("time_limit_then_more_time", _time_limit_then_more_time, 0,
     r"the earlier outcome time_limit \(exit 7\) came from that run; running again",
     {"velmor.resu": True}, {"outcome": "normal", "cause": "file"}),
    ("full_disk_console", _full_disk_console, EXIT_RUNNER,
     r"cannot write \S+/stdout\.txt: (No space left on device|File too large); the program was stopped",
     {}, "any"),
    ("full_disk_result", _full_disk_result, EXIT_RUNNER,
     r"(the program could not write velmor\.resu: (No space left on device|File too large)"
     r"|cannot write \S+: (No space left on device|File too large))", {}, "any"),
    ("sigterm_during_export", _sigterm_export, TERM, r"interrupted; no run\.json written",
     {"velmor.resu": True, "velmor.nc": False}, None),
    ("sigterm_during_stubborn_export", _sigterm_export_stubborn, TERM, r"interrupted; no run\.json written",
     {"velmor.resu": True, "velmor.nc": False}, None),
    ("run_json_not_json", _damaged_not_json, EXIT_RUNNER,
     r"run\.json is not JSON: .*; --force replaces it", {"run.json": True}, "same"),
    ("run_json_without_fields", _damaged_fields, EXIT_RUNNER,
     r"run\.json is not a complete record of a run \(KeyError\('windows'\) missing or wrong\); --force replaces it",
     {"run.json": True}, "same"),
    # What the export would refuse, refused before the calibration.
    ("export_meta_refused", _meta_refused, EXIT_RUNNER,
     r'the export would refuse it: \S+/meta\.txt:2: unknown key "PI"', {"velmor.resu": False},
     {"outcome": "runner_error"}),
    ("band_above_nyquist", _band_above_nyquist, EXIT_RUNNER,
     r"fmin 64: at or above the Nyquist frequency 64 Hz of good\.kff: the band would hold nothing; nothing calibrated",
     {"velmor.resu": False}, {"outcome": "runner_error"}),
    ("export_source_date_epoch_refused", _source_date_epoch_refused, EXIT_RUNNER,
     r'the export would refuse it: SOURCE_DATE_EPOCH="1e9": not a whole number', {"velmor.resu": False},
     {"outcome": "runner_error"}),
    ("utf8_path_over_255_bytes", _path_too_long, EXIT_RUNNER, r"L1 path is longer than 255 bytes",
     {"velmor.resu": False}, {"outcome": "runner_error", "exit_code": 1}),
]


# `day` (conftest.py): a good L1 file of four windows of 2048 and its calibration.


def _field(rec, dotted):
    for part in dotted.split("."):
        rec = rec[part]
    return rec


@pytest.mark.parametrize("name,setup,code,message,left,fields", CASES, ids=[c[0] for c in CASES])
def test_runner_faults(tmp_path, day, name, setup, code, message, left, fields):
    cal = tmp_path / "cal"
    shutil.copytree(day / "cal", cal)
    l1 = tmp_path / "good.kff"
    shutil.copy(day / "good.kff", l1)
    c = Ctx(tmp_path, l1, cal, tmp_path / "run")
    c.cleanup = c.holder = None
    try:
        setup(c)
        before = (c.out / "run.json").read_bytes() if (c.out / "run.json").is_file() else None
        t0 = time.monotonic()
        proc = subprocess.Popen([rt.PYTHON, "-m", "velmor.run", str(c.l1), "--cal", str(c.cal), "--out",
                                 str(c.out), *map(str, c.args)], env=rt.env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                errors="surrogateescape", **c.popen_kw)
        if c.during:
            c.during(proc)
        out, err = proc.communicate(timeout=300)
        took = time.monotonic() - t0
        said = out + err
        assert proc.returncode == code, said
        assert re.search(message, said), said
        assert "Traceback" not in said, said
        assert took < c.expect_time, f"{took:.1f} s"
        if message != KEPT:
            assert KEPT not in said
        for entry, present in left.items():
            assert (c.out / entry).exists() == present, entry
        # Every way out leaves no temporary file behind.
        leftovers = [p.name for p in c.out.glob(".*") if p.name != ".velmor.lock"] if c.out.is_dir() else []
        assert not leftovers, leftovers
        if fields is None:
            assert not (c.out / "run.json").exists()
        elif fields == "same":
            assert (c.out / "run.json").read_bytes() == before
        elif fields != "any":
            rec = rt.record(c.out)
            for k, v in fields.items():
                got = _field(rec, k)
                assert (got.endswith(v) if isinstance(v, str) and v.startswith("/") else got == v), (k, got)
        if name == "second_run_at_once":
            assert c.holder.poll() is None, "the first run must go on"
        if name == "l1_cut_during_run":
            # The next run calibrates the file as it is now, whole.
            again = rt.velmor_run(c.l1, "--cal", c.cal, "--out", c.out)
            assert again.returncode == 0 and KEPT not in again.stdout, again.stdout + again.stderr
            assert rt.record(c.out)["windows"]["accepted"] == 4
    finally:
        if c.holder is not None:
            c.holder.send_signal(signal.SIGTERM)
            c.holder.wait(timeout=30)
        if c.cleanup is not None:
            c.cleanup()
