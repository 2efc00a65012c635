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
    return Path(__file__).resolve().parents[2] / "build" / PROGRAM_NAME


def run_in(directory: Path, program: Path, answers_text: str, limit: float,
           on_line=None) -> ProgramRun:
    """Runs the program in `directory` with the answers on standard input.
    Leaves answers.txt, stdout.txt, stderr.txt (and velmor.resu, if the
    program writes one) there; `on_line` sees every console line as it comes.
    A run longer than `limit` seconds is killed."""
    directory.mkdir(parents=True, exist_ok=True)
    answers = directory / "answers.txt"
    answers.write_text(answers_text)
    resu = directory / "velmor.resu"
    if resu.exists():
        resu.unlink()          # a result file left by an earlier run is not this run's
    out_path, err_path = directory / "stdout.txt", directory / "stderr.txt"
    t0 = time.monotonic()
    with open(answers, "rb") as fin, open(out_path, "w") as fout, open(err_path, "wb") as ferr:
        proc = subprocess.Popen([str(program)], cwd=directory, stdin=fin,
                                stdout=subprocess.PIPE, stderr=ferr,
                                text=True, errors="replace")
        reader = threading.Thread(target=_copy_lines, args=(proc.stdout, fout, on_line),
                                  daemon=True)
        reader.start()
        timed_out = False
        try:
            proc.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            timed_out = True
            proc.kill()
            proc.wait()
        except BaseException:
            # Interrupted (Ctrl-C, SIGTERM of a scheduler): the program goes too.
            proc.kill()
            proc.wait()
            raise
        reader.join(timeout=10)
    seconds = time.monotonic() - t0
    return ProgramRun(proc.returncode, timed_out, seconds,
                      err_path.read_text(errors="replace"),
                      resu if resu.exists() else None)


def _copy_lines(stream, fout, on_line):
    for line in stream:
        fout.write(line)
        if on_line is not None:
            on_line(line)
    stream.close()


class Terminated(Exception):
    """SIGTERM arrived (a scheduler cancelling or timing out the job)."""


def raise_on_sigterm():
    def handler(signum, frame):
        raise Terminated()
    signal.signal(signal.SIGTERM, handler)
