"""The steps after a normal calibration: the netCDF export, its CDF twin, the plot and the wave analysis.

All four are other programs of the project, run as subprocesses with
argument lists: the C++ exporter next to the calibration program, and the
plot and waves modules of this package under Debian's Python.
"""

from __future__ import annotations

import os
import re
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


def _run(argv: list[str], directory: Path, name: str, env=None, group: Stoppable | None = None,
         start=None) -> dict:
    """The step `argv` run in `directory`, its output in NAME.log; start(log file), when given, starts it
    instead (a process of its own all the same)."""
    t0 = time.monotonic()
    log = directory / f"{name}.log"
    with open(log, "wb") as f:
        try:
            proc = start(f) if start is not None else \
                subprocess.Popen(argv, cwd=directory, stdin=subprocess.DEVNULL, stdout=f,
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
    # velmor_export -o DIR/ writes to DIR/.velmor_export.XXXXXX (so does the export in a run's pass).
    names = (NC_NAME, CDF_NAME, PNG_NAME, WAVES_NAME, "continuous.nc", "run.json", EXPORT_NAME)
    try:
        entries = list(directory.iterdir())
    except OSError:
        return []
    # Also those of the products named in the run directory (".<product>.nc.XXXXXX") and of their links.
    named = re.compile(r"\.[A-Za-z0-9_.-]+\.(nc|cdf)\.([A-Za-z0-9_]{6,}|link)")
    return [p for p in entries if any(p.name.startswith(f".{n}.") for n in names) or named.fullmatch(p.name)]


def meta_options(meta) -> list[str]:
    """velmor_export's option of the metadata file (PI_name, ...), none without one."""
    return ["--meta", os.path.abspath(meta)] if meta else []


class Naming:
    """How the products of a run are named and where else they go: the data's version (None: the
    metadata file's, else 1), the time of day in the name (days that would share a name), the
    products tree (None: none), products/<Logical_source>/<yyyy>/."""

    def __init__(self, data_version=None, time_of_day=False, products=None):
        self.data_version, self.time_of_day, self.products = data_version, time_of_day, products

    def export_options(self) -> list[str]:
        return ((["--data-version", str(self.data_version)] if self.data_version else []) +
                (["--time-of-day"] if self.time_of_day else []))


def product_parts(name: str) -> tuple[str, str]:
    """(Logical_source, yyyy) of a product name "<logical_source>_<yyyymmdd[hhmmss]>_v<NN>"."""
    stem = name.rsplit(".", 1)[0]
    source, date, _version = stem.rsplit("_", 2)
    return source, date[:4]


def _replace_link(target: str, link: Path) -> None:
    """link -> target (a name in the same directory), in place of what link was."""
    tmp = link.with_name(f".{link.name}.link")
    if os.path.lexists(tmp):
        os.unlink(tmp)
    os.symlink(target, tmp)
    os.replace(tmp, link)


def publish(step: dict, directory: Path, fixed: str, naming: "Naming | None") -> dict:
    """After a step that wrote a product under its product name in the run directory: `fixed`
    (velmor.nc, velmor.cdf, waves.nc, the names the run directory's readers know) made a link to it,
    the product placed in the products tree (a hard link, else a copy), the record naming both."""
    name = step.get("output")
    if not step["ok"] or not name or name == fixed:
        return step
    _replace_link(name, directory / fixed)
    # "output" stays the name the run directory's readers know; the product is the file it links to.
    step["output"], step["product"] = fixed, name
    if naming is not None and naming.products:
        source, year = product_parts(name)
        where = Path(naming.products) / source / year
        where.mkdir(parents=True, exist_ok=True)
        tmp = where / f".{name}.{os.getpid()}"
        if os.path.lexists(tmp):
            os.unlink(tmp)
        try:
            os.link(directory / name, tmp)
        except OSError:
            import shutil
            shutil.copyfile(directory / name, tmp)
        os.replace(tmp, where / name)
        step["products"] = str(where / name)
    return step


def _written(step: dict, directory: Path, suffix: str) -> dict:
    """The record of a step that named its output (velmor_export -o DIR/, velmor.waves -o DIR/): the
    name it says it wrote ("wrote PATH" in its log), ok when that file is there."""
    name = None
    try:
        text = (directory / step["log"]).read_text(errors="replace")
    except OSError:
        text = ""
    for line in text.splitlines():
        # velmor_export: "velmor_export: wrote PATH: ..."; velmor.waves: the path alone.
        path = line.split("wrote ", 1)[1].split(": ")[0].strip() if "wrote " in line else line.strip()
        if path.endswith(suffix) and os.path.dirname(os.path.abspath(path)) == os.path.abspath(directory):
            name = os.path.basename(path)
    step["output"] = name
    step["ok"] = step["ok"] and name is not None and (directory / name).is_file()
    return step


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


def export_argv(directory: Path, program: Path, meta=None, naming: Naming | None = None) -> list[str]:
    """velmor_export's command line of the run's netCDF product (-o RUN_DIR/: under its product name)."""
    exporter = program.parent / EXPORT_NAME
    naming = naming or Naming()
    return [str(exporter), "-o", f"{directory}/", "--force", *meta_options(meta), *naming.export_options(),
            str(directory / "velmor.resu")]


def export(directory: Path, program: Path, meta=None, naming: Naming | None = None) -> dict:
    """The netCDF export under its product name (velmor_export -o RUN_DIR/), velmor.nc a link to it."""
    step = _run(export_argv(directory, program, meta, naming), directory, "export")
    return publish(_written(step, directory, ".nc"), directory, NC_NAME, naming or Naming())


def export_in_pass(directory: Path, program: Path, meta=None, naming: Naming | None = None):
    """The same product made in the pass of the engine's run (velmor.batch.program.InPassExport);
    in_pass_step gives its record once the run ended normally."""
    from .program import InPassExport
    naming = naming or Naming()
    return InPassExport(directory, export_argv(directory, program, meta, naming), f"{directory}/",
                        directory / "velmor.resu", os.path.abspath(meta) if meta else None,
                        naming.data_version or 0, naming.time_of_day)


def in_pass_step(export, directory: Path, naming: Naming | None, seconds: float) -> dict:
    """The record of an export made in the run's pass, as export() gives its own: the product named by its
    log, velmor.nc a link to it, the products tree."""
    return publish(_written(export.step(seconds), directory, ".nc"), directory, NC_NAME, naming or Naming())


def cdf(directory: Path, program: Path, meta=None, naming: Naming | None = None) -> dict:
    """The result file as an ISTP CDF file under its product name (velmor_export --format cdf), velmor.cdf a
    link to it."""
    exporter = program.parent / EXPORT_NAME
    naming = naming or Naming()
    step = _run([str(exporter), "--format", "cdf", "-o", f"{directory}/", "--force", *meta_options(meta),
                 *naming.export_options(), str(directory / "velmor.resu")], directory, "cdf")
    return publish(_written(step, directory, ".cdf"), directory, CDF_NAME, naming)


def _plot_argv(directory: Path, source: Path) -> list[str]:
    return [PYTHON, "-m", "velmor.plot", str(source), "-o", str(directory / PNG_NAME)]


def plot(directory: Path, source: Path) -> dict:
    env = _package_env()
    env.setdefault("MPLBACKEND", "Agg")
    return writing(PNG_NAME, _plot_argv(directory, source), directory, "plot", env=env)


def _plot_ahead(r: int) -> int:
    """The child of PlotAhead: imports the plot's modules, then reads what to plot from `r` (a line of
    JSON; an empty line or none: it ends) and plots it as python3 -m velmor.plot SOURCE -o OUTPUT does, its lines appended to LOG."""
    import json
    import signal
    import sys
    # Until it plots, a signal ends it at once (the runner stops its own way); then velmor.plot's own.
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    try:
        import netCDF4  # noqa: F401
        from ..analysis import plot, plot_command  # noqa: F401
    except Exception:
        pass        # the plot imports them again below, and says what is wrong on its log
    # One line (a child forked later, a second run, may hold the pipe's writing end open: no EOF to wait for).
    data = b""
    while not data.endswith(b"\n") and (chunk := os.read(r, 1 << 16)):
        data += chunk
    if not data.strip():
        return 0
    job = json.loads(data)
    log = os.open(job["log"], os.O_WRONLY | os.O_APPEND)
    os.dup2(log, 1)
    os.dup2(log, 2)
    os.dup2(os.open(os.devnull, os.O_RDONLY), 0)
    signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        from .. import plot as _plot
        code = _plot.command([job["source"], "-o", job["output"]])
    except SystemExit as exc:
        code = exc.code if isinstance(exc.code, int) else 1
    except BaseException:
        import traceback
        traceback.print_exc()
        code = 1
    sys.stdout.flush()
    sys.stderr.flush()
    return code if isinstance(code, int) else 1


class PlotAhead:
    """A fork of this interpreter, made before a calibration starts, that imports the plot's modules
    (matplotlib, numpy, netCDF4: most of a plot's time on a day of a few hours) while the calibration
    runs, in a process of its own (a thread would take turns with the console's copy at this
    interpreter's lock), then waits to be told what to plot. plot() gives the step's record as plot()
    gives it ("in_runner" true): the plot pays neither an interpreter's start nor the imports. A crash
    of the plot ends the child only; cancel() ends a child that is not needed.

    Made while this interpreter runs no other thread: a fork copies only the thread that makes it."""

    def __init__(self):
        import sys
        for stream in (sys.stdout, sys.stderr):      # nothing buffered here is written twice
            stream.flush()
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            code = 1
            try:
                os.close(w)
                code = _plot_ahead(r)
            finally:
                os._exit(code)
        os.close(r)
        self._w = w
        self.child = waiting.Child(pid, [PYTHON, "-m", "velmor.plot"])

    def _tell(self, text: bytes) -> None:
        if self._w is None:
            return
        try:
            view = memoryview(text)
            while view:
                view = view[os.write(self._w, view):]
        except BrokenPipeError:
            pass            # the child is gone: its exit status tells
        finally:
            os.close(self._w)
            self._w = None

    def plot(self, directory: Path, source: Path) -> dict:
        import json
        argv = _plot_argv(directory, source)
        self.child.args = argv

        def start(log):
            self._tell(json.dumps({"source": str(source), "output": str(directory / PNG_NAME),
                                   "log": str(directory / "plot.log")}).encode() + b"\n")
            return self.child

        step = _run(argv, directory, "plot", start=start)
        step["output"] = PNG_NAME
        step["ok"] = step["ok"] and (directory / PNG_NAME).is_file()
        step["in_runner"] = True
        return step

    def cancel(self) -> None:
        """No plot after all (or it was made): the child ends, and is reaped."""
        self._tell(b"\n")
        if self.child.poll() is None:
            self.child.kill()
        self.child.wait()


def waves(directory: Path, source: Path, naming: Naming | None = None, workers: int | None = None) -> dict:
    """The wave analysis (velmor.waves, its default options) of the most processed variable under its own
    product name (level 3), waves.nc a link to it; `workers` its worker processes (None: its default)."""
    timed = ["--time-of-day"] if naming is not None and naming.time_of_day else []
    procs = [] if workers is None else ["--workers", str(workers)]
    step = _run([PYTHON, "-m", "velmor.waves", str(source), "-o", f"{directory}/", "--force", *timed, *procs],
                directory, "waves", env=_package_env())
    return publish(_written(step, directory, ".nc"), directory, WAVES_NAME, naming)
