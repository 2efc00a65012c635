"""The steps after a normal calibration: the netCDF export, its CDF twin, the plot and the wave analysis.

All four are other programs of the project, run as subprocesses with
argument lists: the C++ exporter next to the calibration program, and the
plot and waves modules of this package under Debian's Python.
"""

from __future__ import annotations

import os
import subprocess
import threading
import time
from pathlib import Path

from . import waiting

PYTHON = "/usr/bin/python3"
EXPORT_NAME = "velmor_export"
NC_NAME = "velmor.nc"
CDF_NAME = "velmor.cdf"
PNG_NAME = "velmor.png"
WAVES_NAME = "waves.nc"
STEP_TIMEOUT = 1800.0


# Seconds a step has to end on SIGTERM (the exporter removes its temporary
# file) before it is killed.
TERM_GRACE = 10.0


class Stoppable:
    """The steps a thread beside the runner's main thread starts, so that the
    main thread can stop them when the runner is stopped: a step started
    after stop() is stopped at once."""

    def __init__(self):
        self._lock = threading.Lock()
        self._procs = []
        self._stopped = False

    def started(self, proc: subprocess.Popen) -> None:
        with self._lock:
            self._procs.append(proc)
            stopped = self._stopped
        if stopped:
            proc.terminate()

    def kill(self) -> None:
        with self._lock:
            self._stopped = True
            procs = list(self._procs)
        for proc in procs:
            if proc.poll() is None:
                stop(proc)


def _run(argv: list[str], directory: Path, name: str, env=None, group: Stoppable | None = None) -> dict:
    t0 = time.monotonic()
    log = directory / f"{name}.log"
    with open(log, "wb") as f:
        try:
            proc = subprocess.Popen(argv, cwd=directory, stdin=subprocess.DEVNULL, stdout=f,
                                    stderr=subprocess.STDOUT, env=env)
        except FileNotFoundError:
            f.write(f"{argv[0]}: not found\n".encode())
            code = None
        else:
            if group is not None:
                group.started(proc)
            try:
                code = waiting.wait(proc, STEP_TIMEOUT)
            except subprocess.TimeoutExpired:
                stop(proc)
                code = None
            except BaseException:
                # Interrupted: the step is asked to end, so that it removes
                # its temporary file, and killed only if it does not.
                stop(proc)
                raise
    ok = code == 0
    return {"argv": argv, "exit_status": code, "ok": ok, "log": log.name,
            "seconds": round(time.monotonic() - t0, 3)}


def stop(proc: subprocess.Popen) -> None:
    proc.terminate()
    try:
        proc.wait(timeout=TERM_GRACE)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def temporaries(directory: Path) -> list[Path]:
    """Temporary files the steps and the record make in a run directory
    (".NAME.XXXXXX"): left only by a step or a runner that was killed."""
    names = (NC_NAME, CDF_NAME, PNG_NAME, WAVES_NAME, "continuous.nc", "run.json")
    try:
        entries = list(directory.iterdir())
    except OSError:
        return []
    return [p for p in entries if any(p.name.startswith(f".{n}.") for n in names)]


def meta_options(meta) -> list[str]:
    """velmor_export's option of the metadata file (PI_name, ...), none without one."""
    return ["--meta", os.path.abspath(meta)] if meta else []


def writing(output: str, argv: list[str], directory: Path, name: str, env=None,
            group: Stoppable | None = None) -> dict:
    """A step that writes `output` in the run directory: its record, ok when it
    exited 0 and the file is there."""
    step = _run(argv, directory, name, env=env, group=group)
    step["output"] = output
    step["ok"] = step["ok"] and (directory / output).is_file()
    return step


def input_of(directory: Path, exported: bool = True) -> Path:
    """What the steps after the export read: velmor.nc when it was exported,
    else the result file."""
    nc = directory / NC_NAME
    return nc if exported and nc.is_file() else directory / "velmor.resu"


def _package_env() -> dict:
    """The environment of a module of this package run under Debian's Python:
    this package first on PYTHONPATH."""
    env = dict(os.environ)
    package_root = str(Path(__file__).resolve().parents[2])
    env["PYTHONPATH"] = os.pathsep.join(p for p in (package_root, env.get("PYTHONPATH")) if p)
    return env


def export_check(program: Path, meta=None) -> str | None:
    """What the exporter beside the program would refuse before any work (the metadata file,
    SOURCE_DATE_EPOCH), checked by it (velmor_export --check): its line, None when all is well."""
    exporter = program.parent / EXPORT_NAME
    try:
        done = subprocess.run([str(exporter), "--check", *meta_options(meta)], capture_output=True, text=True,
                              stdin=subprocess.DEVNULL)
    except OSError as exc:
        return f"{exporter} cannot be run: {exc.strerror} (make build)"
    if done.returncode == 0:
        return None
    return done.stderr.strip().removeprefix("velmor_export: ") or f"{exporter} --check ended with status " \
        f"{done.returncode}"


def export(directory: Path, program: Path, meta=None) -> dict:
    exporter = program.parent / EXPORT_NAME
    return writing(NC_NAME, [str(exporter), "-o", str(directory / NC_NAME), "--force", *meta_options(meta),
                             str(directory / "velmor.resu")], directory, "export")


def cdf(directory: Path, program: Path, meta=None) -> dict:
    """velmor.cdf: the result file as an ISTP CDF file (velmor_export --format cdf)."""
    exporter = program.parent / EXPORT_NAME
    return writing(CDF_NAME, [str(exporter), "--format", "cdf", "-o", str(directory / CDF_NAME), "--force",
                              *meta_options(meta), str(directory / "velmor.resu")], directory, "cdf")


def plot(directory: Path, source: Path) -> dict:
    env = _package_env()
    env.setdefault("MPLBACKEND", "Agg")
    return writing(PNG_NAME, [PYTHON, "-m", "velmor.plot", str(source), "-o", str(directory / PNG_NAME)],
                   directory, "plot", env=env)


def waves(directory: Path, source: Path) -> dict:
    """waves.nc: the wave analysis (velmor.waves, its default options) of the most processed variable."""
    return writing(WAVES_NAME, [PYTHON, "-m", "velmor.waves", str(source), "-o", str(directory / WAVES_NAME),
                                "--force"], directory, "waves", env=_package_env())
