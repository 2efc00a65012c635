"""The runner and the day job calibrate through the core's engine in a child
process of their own interpreter: the run directory is the one the program
leaves (its console copy, its result file, its ends), a crash of the engine
ends only the child, the time limit and the signals stop it, the day job
starts no second interpreter, children forked while other threads are in the
engine run to their end, and --export makes velmor.nc in the pass of the run,
value for value and attribute for attribute what velmor_export gives of the
result file."""

import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

import runtools as rt
from export_helpers import assert_same_content, netcdf_content

FILES = ("answers.txt", "stdout.txt", "stderr.txt", "velmor.resu")


def _children(pid: int) -> list[int]:
    kids = []
    for d in Path("/proc").iterdir():
        if d.name.isdigit():
            try:
                fields = (d / "stat").read_text().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                kids.append(int(d.name))
    return kids


def _cmdline(pid: int) -> bytes:
    return Path(f"/proc/{pid}/cmdline").read_bytes()


def _gone(pid: int) -> bool:
    """The process ended (reaped, or a zombie about to be)."""
    for _ in range(500):
        try:
            state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
        except OSError:
            return True
        if state == "Z":
            return True
        time.sleep(0.01)
    return False


@pytest.fixture(scope="module")
def long_day(tmp_path_factory):
    """A file whose calibration lasts a few seconds (the engine's child is seen running)."""
    base = tmp_path_factory.mktemp("long")
    rt.synth(base / "long.kff", base / "cal", "--windows", "800", "--nbp", "4096")
    return base


def _bad_record(path: Path) -> None:
    lines = path.read_bytes().splitlines(keepends=True)
    i = next(k for k, l in enumerate(lines) if l.startswith(b"START INDEXED_DATA")) + 3000
    lines[i] = lines[i][:-12] + b"   x.y0000\n"
    path.write_bytes(b"".join(lines))


CASES = {
    "normal": (lambda d: None, ["--level", "4"], "normal"),
    "stop": (lambda d: None, ["--level", "4", "--nbp", "1000"], "aborted"),
    "fatal": (lambda d: _bad_record(d / "good.kff"), ["--level", "3"], "text_fatal"),
}


@pytest.mark.parametrize("name", sorted(CASES))
def test_the_run_directory_is_the_programs(tmp_path, day, name):
    edit, options, outcome = CASES[name]
    for f in ("good.kff",):
        (tmp_path / f).write_bytes((day / f).read_bytes())
    edit(tmp_path)
    runs = {}
    for how, extra in (("engine", []), ("program", ["--program", rt.program("velmor_ORXscmwf")])):
        out = tmp_path / how
        r = rt.velmor_run(tmp_path / "good.kff", "--cal", day / "cal", "--out", out, *options, *extra)
        rec = rt.record(out)
        assert rec["outcome"] == outcome, r.stderr
        runs[how] = (r.returncode, rec, {f: (out / f).read_bytes() for f in FILES if (out / f).exists()})
    (code_e, rec_e, files_e), (code_p, rec_p, files_p) = runs["engine"], runs["program"]
    assert code_e == code_p
    assert files_e == files_p
    assert rec_e["program"]["path"] == "velmor._core (engine)"
    assert rec_e["program"]["version"] == rec_p["program"]["version"]
    for key in ("outcome", "exit_code", "status", "program_exit_status", "windows", "fingerprint", "result_file"):
        assert rec_e[key] == rec_p[key], key


def _start_runner(day, out, *extra):
    # On one core (the engine's threads take turns): the long day lasts 0.7 s, not the 0.2 s of all the
    # machine's cores, so that its child is seen running, and stopped, before it ends of itself.
    return subprocess.Popen(["taskset", "-c", str(min(os.sched_getaffinity(0))), rt.PYTHON, "-m", "velmor.run", str(day / "long.kff"), "--cal", str(day / "cal"),
                             "--out", str(out), "--level", "4", "--nbp", "4096", *map(str, extra)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=rt.env(),
                            stdin=subprocess.DEVNULL)


def _forks(pid: int) -> set[int]:
    """The children of `pid` with its command line (forks of it that started no program)."""
    found = set()
    for k in _children(pid):
        try:
            if _cmdline(k) == _cmdline(pid):
                found.add(k)
        except OSError:
            pass
    return found


def _engine_child(runner) -> int:
    """The pid of the runner's child once it is running: the engine's fork, with the runner's command line
    (other children come and go: git describe for the record, which has that command line too between its
    fork and its exec, so a child counts only when it still has it a while later)."""
    def forks():
        return _forks(runner.pid)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if seen := forks():
            time.sleep(0.1)
            if kept := seen & forks():
                return min(kept)
        assert runner.poll() is None, runner.communicate()
        time.sleep(0.005)
    raise AssertionError("the runner started no child")


def test_a_crash_of_the_engine_ends_the_child_only(tmp_path, long_day):
    out = tmp_path / "run"
    runner = _start_runner(long_day, out)
    child = _engine_child(runner)

    os.kill(child, signal.SIGKILL)
    stdout, stderr = runner.communicate(timeout=120)
    rec = rt.record(out)
    assert (runner.returncode, rec["outcome"], rec["program_exit_status"]) == (8, "crashed", -signal.SIGKILL), stderr
    assert "crashed" in stdout


def test_the_time_limit_stops_the_engine(tmp_path, long_day):
    out = tmp_path / "run"
    runner = _start_runner(long_day, out, "--time-limit", "0.3")
    child = _engine_child(runner)
    stdout, stderr = runner.communicate(timeout=120)
    rec = rt.record(out)
    assert (runner.returncode, rec["outcome"], rec["timed_out"]) == (7, "time_limit", True), stderr
    assert _gone(child)


@pytest.mark.parametrize("plot", [False, True], ids=["", "plot"])
@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT])
def test_a_signal_to_the_runner_stops_the_engine(tmp_path, long_day, sig, plot):
    """The engine's child goes with the runner; with --plot, so does the plot's child, forked before the
    calibration to import its modules meanwhile."""
    out = tmp_path / "run"
    runner = _start_runner(long_day, out, *(["--plot"] if plot else []))
    child = _engine_child(runner)
    forks = _forks(runner.pid) | {child}
    assert len(forks) == (2 if plot else 1), forks

    runner.send_signal(sig)
    stdout, stderr = runner.communicate(timeout=120)
    assert runner.returncode == 130, stderr
    assert "interrupted; no run.json written" in stderr
    assert not (out / "run.json").exists()
    assert all(_gone(k) for k in forks), forks


def test_the_day_job_starts_no_second_interpreter(tmp_path, long_day):
    run_dir = tmp_path / "runs" / "long"
    job = subprocess.Popen([rt.PYTHON, "-m", "velmor.batch.dayjob", "calibrate", str(run_dir),
                            str(long_day / "long.kff"), str(long_day / "cal"),
                            str(rt.program("velmor_ORXscmwf")), "1", "--", "--level", "4", "--nbp", "4096"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=rt.env(),
                           stdin=subprocess.DEVNULL)
    child = _engine_child(job)
    # The job's child is the engine's fork of it (the same command line: nothing was started in it), with
    # no child of its own: neither a runner's interpreter nor the program.
    assert _cmdline(child) == _cmdline(job.pid)
    assert _children(child) == []
    stdout, stderr = job.communicate(timeout=300)
    assert job.returncode == 0, stdout + stderr
    rec = rt.record(run_dir)
    assert rec["outcome"] == "normal" and rec["program"]["path"] == "velmor._core (engine)"
    assert json.loads((run_dir / "outcome.json").read_text())["outcome"] == "normal"


def test_runs_forked_while_other_threads_calibrate(tmp_path, day):
    """The engine's children forked while other threads of the interpreter are inside the engine (looking up
    the record format, creating, flushing and closing their result files) run to their end, and the files of
    those threads are written once: the child neither waits for a lock nor flushes its parent's files."""
    import threading

    import velmor
    from velmor import calibration
    from velmor.batch import program

    l1, cal = day / "good.kff", day / "cal"
    ans = calibration.answers(l1, cal, level=3)
    ref = program.Running(tmp_path / "ref", None, ans.text()).finish(120)
    assert ref.returncode == 0, ref.stderr
    expected = (tmp_path / "ref" / "velmor.resu").read_bytes()
    stop, wrong, failures = threading.Event(), [], []

    def calibrate(k):
        path = tmp_path / f"thread{k}.resu"
        try:
            while not stop.is_set():
                velmor.calibrate(l1, cal, level=3, resu=path)
                if path.read_bytes() != expected:
                    wrong.append(k)
        except BaseException as exc:   # noqa: BLE001 (reported below)
            failures.append(exc)

    threads = [threading.Thread(target=calibrate, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    try:
        for k in range(40):
            run = program.Running(tmp_path / f"spawn{k}", None, ans.text()).finish(60)
            assert not run.timed_out, f"run {k} did not end"
            assert run.returncode == 0, run.stderr
            assert (tmp_path / f"spawn{k}" / "velmor.resu").read_bytes() == expected, k
    finally:
        stop.set()
        for t in threads:
            t.join()
    assert not failures
    assert not wrong


EXPORT_CASES = {
    "level1 version": (["--windows", "4", "--nbp", "512"], ["--level", "1", "--nbp", "512", "--data-version", "2"],
                       False),
    "level4 faults": (["--windows", "6", "--nbp", "512", "--time-jump", "700,3.0", "--saturate", "x,900,1100"],
                      ["--level", "4", "--nbp", "512"], False),
    "level6 meta": (["--windows", "4", "--nbp", "256", "--bperp", "20,30"],
                    ["--level", "6", "--nbp", "256", "--time-of-day"], True),
}


@pytest.mark.parametrize("name", sorted(EXPORT_CASES))
def test_the_export_in_the_pass_is_velmor_export_of_the_result_file(tmp_path, name):
    synth, options, meta = EXPORT_CASES[name]
    rt.synth(tmp_path / "l1.kff", tmp_path / "cal", *synth)
    extra = []
    if meta:
        (tmp_path / "user.meta").write_text("PI_name = A. Person\nData_version = 3\n")
        assert "--data-version" not in options
        extra = ["--meta", tmp_path / "user.meta"]
    env = dict(rt.env(), SOURCE_DATE_EPOCH="1700000000")
    out = tmp_path / "run"
    done = subprocess.run([rt.PYTHON, "-m", "velmor.run", str(tmp_path / "l1.kff"), "--cal", str(tmp_path / "cal"),
                           "--out", str(out), "--export", *options, *map(str, extra)], capture_output=True,
                          text=True, env=env, stdin=subprocess.DEVNULL, timeout=300)
    rec = rt.record(out)
    assert done.returncode == 0, done.stderr
    step = rec["steps"]["export"]
    assert step["in_pass"] and step["ok"] and step["exit_status"] == 0
    product = out / step["product"]
    assert os.readlink(out / "velmor.nc") == step["product"]
    in_pass = tmp_path / "in_pass.nc"
    product.rename(in_pass)
    logged = (out / "export.log").read_text()
    # The command the step names, run on the result file the run left: the same product, the same lines.
    again = subprocess.run(step["argv"], capture_output=True, text=True, env=env, stdin=subprocess.DEVNULL)
    assert again.returncode == 0, again.stderr
    assert again.stderr + again.stdout == logged
    assert_same_content(netcdf_content(in_pass), netcdf_content(product))


def test_a_run_that_does_not_end_normally_exports_nothing(tmp_path, day, long_day):
    """A stop, and a child killed at its time limit while its export was being written: no product, no
    export log, no temporary file."""
    for name, l1, options in (("stop", day / "good.kff", ["--cal", day / "cal", "--nbp", "1000"]),
                              ("time limit", long_day / "long.kff", ["--cal", long_day / "cal", "--nbp", "4096",
                                                                     "--time-limit", "0.05"])):
        out = tmp_path / name.replace(" ", "_")
        r = rt.velmor_run(l1, "--out", out, "--level", "4", "--export", *options)
        rec = rt.record(out)
        assert rec["outcome"] == {"stop": "aborted", "time limit": "time_limit"}[name], r.stderr
        assert "export" not in rec["steps"]
        left = sorted(p.name for p in out.iterdir() if p.name not in ("velmor.resu", *FILES))
        assert left == [".velmor.lock", "run.json"], name
