"""Running the calibration program in a run directory.

The program writes its result file into its current directory and takes the
ten answers on standard input, so each run gets a directory of its own. The
console is kept in stdout.txt and stderr.txt; the console lines are also
handed to a watcher as they come, for the progress display.
"""

from __future__ import annotations

import os
import signal
import subprocess
import threading
import time
from dataclasses import dataclass
from pathlib import Path

from . import outcome as _outcome
from . import waiting

PROGRAM_NAME = "velmor_ORXscmwf"

# Measured speed of the program on the development machine: 19.3 s for a day
# at 128 Hz (11 059 200 records) at level 3 with windows of 2048, about 1.75
# microseconds a record, so 2 are taken. The time limit is a generous multiple
# of that, with a floor for start-up on a loaded machine.
SECONDS_PER_RECORD = 2.0e-6
TIME_LIMIT_FACTOR = 20
TIME_LIMIT_FLOOR = 60.0


def time_limit(records: int | None) -> float:
    """Seconds a run of `records` records may take before it is killed."""
    return TIME_LIMIT_FLOOR + TIME_LIMIT_FACTOR * SECONDS_PER_RECORD * (records or 0)


@dataclass
class ProgramRun:
    returncode: int | None     # negative: killed by that signal
    timed_out: bool
    seconds: float
    stderr: str
    resu: Path | None          # the result file, when one was written


def find_program(explicit: str | None = None) -> Path:
    """The program: --program, else $VELMOR_BUILD, else build/ of this checkout."""
    if explicit:
        return Path(explicit).absolute()
    build = os.environ.get("VELMOR_BUILD")
    if build:
        return (Path(build) / PROGRAM_NAME).absolute()
    return Path(__file__).resolve().parents[3] / "build" / PROGRAM_NAME


class EngineProcess(waiting.Child):
    """The program's run through the core's engine in a child process of this
    interpreter (velmor._core.spawn_program: a fork running the program's own
    console face, no program file started), with what Running uses of a
    subprocess.Popen (waiting.Child), and stdout and stderr (the reading ends
    of its pipes). A crash of the engine ends the child only."""

    def __init__(self, directory: Path, stdin, export: "InPassExport | None" = None):
        from ..dataset import core
        spawn = core.module().spawn_program
        out_r, out_w = os.pipe()
        err_r, err_w = os.pipe()
        try:
            asked = {} if export is None else export.spawn_options()
            pid = spawn(str(directory), stdin.fileno(), out_w, err_w, **asked)
        except BaseException:
            for fd in (out_r, err_r):
                os.close(fd)
            raise
        finally:
            os.close(out_w)
            os.close(err_w)
            if export is not None:
                export.close()   # the child has its own
        super().__init__(pid, ["velmor._core.spawn_program", str(directory)])
        self.stdout = os.fdopen(out_r, "rb")
        self.stderr = os.fdopen(err_r, "rb")


class InPassExport:
    """velmor.nc made by the engine's child in the pass of its run: the file
    velmor_export gives of the run's result file with the command `argv`
    (value for value, attribute for attribute; its history names that
    command), put in place only when the run ends normally; the export's
    lines in export.log. step() is the export's step record."""

    LOG_NAME = "export.log"

    def __init__(self, directory: Path, argv: list[str], output: str, result: Path, meta: str | None,
                 data_version: int = 0, time_of_day: bool = False):
        self.directory, self.argv, self.output, self.result = directory, argv, output, result
        self.meta = meta or ""
        self.data_version, self.time_of_day = data_version, time_of_day
        self.log = directory / self.LOG_NAME
        self._log_file = None

    @staticmethod
    def available() -> bool:
        from ..dataset import core
        return bool(getattr(core.module(), "spawn_exports", lambda: False)())

    def spawn_options(self) -> dict:
        self._log_file = open(self.log, "wb")
        return {"export_log_fd": self._log_file.fileno(), "export_output": str(self.output),
                "export_input": str(self.result), "export_meta": self.meta,
                "export_version": self.data_version, "export_time_of_day": self.time_of_day,
                "export_command": " ".join(["velmor_export", *self.argv[1:]])}

    def close(self) -> None:
        if self._log_file is not None:
            self._log_file.close()
            self._log_file = None

    def step(self, seconds: float) -> dict:
        """The record of the export (the run ended normally), as velmor_export's step gives it before
        its output is looked for: its exit status that of velmor_export (0 when its last line says
        what it wrote, else 1 after its error line); seconds those of the run, whose pass it shared."""
        self.close()
        try:
            lines = self.log.read_text(errors="replace").splitlines()
        except OSError:
            lines = []
        code = 0 if lines and lines[-1].startswith("velmor_export: wrote ") else 1
        return {"argv": self.argv, "exit_status": code, "ok": code == 0, "log": self.log.name,
                "seconds": round(seconds, 3), "in_pass": True}

    def discard(self) -> None:
        """The run did not end normally: no export was made, nor its log; the temporary file of a child
        killed on the way (a time limit, a signal) goes too."""
        self.close()
        self.log.unlink(missing_ok=True)
        for tmp in self.directory.glob(".velmor_export.*"):
            tmp.unlink(missing_ok=True)


class WriteError(Exception):
    """A console file of the run directory cannot be written (a full disk):
    the program was stopped."""


class Running:
    """A started program run in `directory`, the answers on its standard
    input (left there as answers.txt): `program` started, or with program
    None the core's engine in a child process (EngineProcess). Its standard output and error are
    copied into stdout.txt and stderr.txt by two threads (`on_line` sees every
    console line as it comes); a copy that cannot write kills the program at
    once (it would block on a full pipe until its time limit), and finish()
    raises WriteError. finish(limit) kills a run longer than `limit` seconds."""

    STDERR_KEPT = 1 << 20   # bytes of standard error kept for the status line

    def __init__(self, directory: Path, program: Path, answers_text: str, on_line=None,
                 export: InPassExport | None = None):
        directory.mkdir(parents=True, exist_ok=True)
        answers = directory / "answers.txt"
        # The paths in the answers go to the program as the bytes they name.
        answers.write_bytes(answers_text.encode("utf-8", "surrogateescape"))
        self.resu = directory / "velmor.resu"
        self.resu.unlink(missing_ok=True)   # a result file of an earlier run is not this run's
        self.write_error: OSError | None = None
        self.stderr_tail = bytearray()
        self.t0 = time.monotonic()
        with open(answers, "rb") as fin:
            if program is None:
                self.proc = EngineProcess(directory, fin, export)
            else:
                self.proc = subprocess.Popen([str(program)], cwd=directory, stdin=fin,
                                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.threads = [
            threading.Thread(target=self._copy, daemon=True,
                             args=(self.proc.stdout, directory / "stdout.txt", on_line, False)),
            threading.Thread(target=self._copy, daemon=True,
                             args=(self.proc.stderr, directory / "stderr.txt", None, True))]
        for t in self.threads:
            t.start()

    def _copy(self, stream, path: Path, on_line, keep: bool) -> None:
        out = None
        try:
            out = open(path, "wb")
            for line in stream:
                out.write(line)
                if keep:
                    self.stderr_tail += line
                    del self.stderr_tail[:-self.STDERR_KEPT]
                if on_line is not None:
                    on_line(line.decode(errors="replace"))
            out.flush()
        except OSError as exc:
            self._failed(exc, path)
            for _ in stream:     # the program must not block on a full pipe while it goes
                pass
        finally:
            if out is not None:
                try:
                    out.close()
                except OSError as exc:
                    self._failed(exc, path)
            stream.close()

    def _failed(self, exc: OSError, path: Path) -> None:
        if self.write_error is None:
            self.write_error = OSError(exc.errno, exc.strerror, str(path))
        self.kill()

    def kill(self) -> None:
        try:
            self.proc.kill()
        except OSError:
            pass

    def finish(self, limit: float) -> ProgramRun:
        """Waits until the program ends, or kills it `limit` seconds after its start."""
        timed_out = False
        try:
            waiting.wait(self.proc, max(0.0, self.t0 + limit - time.monotonic()))
        except subprocess.TimeoutExpired:
            timed_out = True
            self.kill()
            self.proc.wait()
        except BaseException:
            # Interrupted (Ctrl-C, SIGTERM of a scheduler): the program goes too.
            self.kill()
            self.proc.wait()
            raise
        for t in self.threads:
            t.join()
        if self.write_error is not None:
            e = self.write_error
            raise WriteError(f"cannot write {e.filename}: {e.strerror}; the program was stopped")
        return ProgramRun(self.proc.returncode, timed_out, time.monotonic() - self.t0,
                          self.stderr_tail.decode(errors="replace"),
                          self.resu if self.resu.exists() else None)


class RunnerError(Exception):
    """The runner stops the run (run.json tells runner_error)."""


def run_record(ran: ProgramRun, watch: _outcome.ConsoleWatch, limit: float) -> dict:
    """A program run's section of run.json."""
    got = _outcome.classify(ran.returncode, ran.timed_out, watch, ran.stderr, ran.resu)
    return {"outcome": got.outcome, "exit_code": got.exit_code(), "status": got.status,
            "program_exit_status": ran.returncode, "timed_out": ran.timed_out,
            "seconds": round(ran.seconds, 3), "time_limit": round(limit, 1),
            "windows": got.windows.as_dict(), "result_file": "velmor.resu" if ran.resu is not None else None}


def finished(running: Running, watch: _outcome.ConsoleWatch, limit: float) -> dict:
    """The end of a started run (killed past `limit` seconds): its section of run.json. A run the
    program could not write (a full disk) is the runner's error, not the file's."""
    ran = running.finish(limit)
    failure = _outcome.write_failure(ran.stderr)
    if failure is not None:
        raise RunnerError(f"the program could not write {failure} (in {running.resu.parent})")
    return run_record(ran, watch, limit)


class Terminated(Exception):
    """SIGTERM arrived (a scheduler cancelling or timing out the job)."""


def raise_on_sigterm():
    def handler(signum, frame):
        # Once: a second SIGTERM must not cut short the stopping of a step
        # (a scheduler sends SIGKILL after its grace anyway).
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        raise Terminated()
    signal.signal(signal.SIGTERM, handler)
