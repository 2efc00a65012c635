"""The second run of a continuous calibration and the stitched dataset.

The second run starts at the time stamp of the record half a window after
the record the first run starts at, read from the L1 file (never computed
from the rate, which need not match the stamps), with otherwise the same
answers. It runs in RUN_DIR/half, inside the first run's own directory, where
no other run can land (the runner and the workflow alike); velmor_export
--continuous then writes the continuous series from the two result files, under its product name in
RUN_DIR, RUN_DIR/continuous.nc a link to it.
Second is that flow, for the runner (beside the first run and its steps) and
the workflow's continuous job (after the first run's job).
"""

from __future__ import annotations

import dataclasses
import datetime as _dt
import threading
from pathlib import Path

from . import answers as _answers
from . import l1scan, steps
from . import outcome as _outcome
from . import program as _program
from .l1scan import ScanError

CONTINUOUS_NAME = "continuous.nc"
HALF_DIR = "half"
# Where runners before HALF_DIR put the second run, beside the run directory: read (an earlier record may
# name its result) and told, never written.
OLD_SUFFIX = ".half"


def half_dir(directory: Path) -> Path:
    return directory / HALF_DIR


def older_half(directory: Path) -> Path | None:
    """RUN_DIR.half when it holds a second run of an earlier runner (its result and console, no record
    of its own: a run directory with run.json is another file's run, not ours)."""
    old = directory.with_name(directory.name + OLD_SUFFIX)
    if (old / "velmor.resu").is_file() and not (old / "run.json").exists():
        return old
    return None


def _time_of_day(hour, minute, second, frac) -> float:
    # As the program's positioning computes it, in double precision.
    return float(hour) * 3600.0 + float(minute) * 60.0 + float(second) + frac


def second_answers(l1: str, first: _answers.Answers) -> tuple[_answers.Answers, int, str]:
    """The second run's answers, the record it starts at and its time stamp."""
    half = first.processing.nbp // 2
    tasked = _time_of_day(first.hour, first.minute, 0, float(first.seconds))
    try:
        start_half, stamp = l1scan.half_on(l1, _dt.date(first.year, first.month, first.day), tasked, half)
    except ScanError as exc:
        raise ScanError(f"{l1}: {exc}") from None
    seconds = _answers._seconds_text(stamp)
    # The stamp as typed starts the program at that record unless rounding
    # puts the asked time a hair past it; then ask 10 ns earlier (the records
    # are at least microseconds apart).
    if _time_of_day(stamp.hour, stamp.minute, 0, float(seconds)) > \
            _time_of_day(stamp.hour, stamp.minute, stamp.second, float(stamp.fraction)):
        seconds = f"{float(seconds) - 1e-8:012.9f}"
    second = dataclasses.replace(first, year=stamp.date.year, month=stamp.date.month, day=stamp.date.day,
                                 hour=stamp.hour, minute=stamp.minute, seconds=seconds)
    return second, start_half, stamp.text


def stitch(directory: Path, program: Path, other: Path, meta=None, group=None, naming=None) -> dict:
    """velmor_export --continuous of the two runs' result files, under the series' own product name
    (velmor_export -o RUN_DIR/), continuous.nc a link to it: the step's record."""
    exporter = program.parent / steps.EXPORT_NAME
    naming = naming or steps.Naming()
    step = steps._run([str(exporter), "--continuous", str(directory / "velmor.resu"), str(other / "velmor.resu"),
                       "-o", f"{directory}/", "--force", *steps.meta_options(meta), *naming.export_options()],
                      directory, "continuous", group=group)
    return steps.publish(steps._written(step, directory, ".nc"), directory, CONTINUOUS_NAME, naming)


class Second:
    """The second run of a continuous calibration in RUN_DIR/half, started at once, then the stitch.
    error: why it could not start (the file holds no record half a window on), else None."""

    def __init__(self, directory: Path, program: Path, l1: str, first: _answers.Answers, calibrator=...):
        # calibrator: the program the run starts (default `program`), None for the core's engine.
        self.directory = half_dir(directory)
        self.running = None
        self.group = steps.Stoppable()     # the stitch, started on a thread of its own
        self.thread = None
        self.result = self.failure = None
        self.watch = _outcome.ConsoleWatch()
        try:
            second, self.record_index, self.stamp = second_answers(l1, first)
        except ScanError as exc:
            self.error = str(exc)
            return
        self.error = None
        self.text = second.text()
        self.running = _program.Running(self.directory, program if calibrator is ... else calibrator, self.text,
                                        self.watch.feed)

    def kill(self):
        if self.running is not None:
            self.running.kill()
        self.group.kill()

    def wait(self):
        if self.running is not None:
            self.running.proc.wait()
            for t in self.running.threads:
                t.join()
        if self.thread is not None:
            self.thread.join()

    def start_step(self, directory: Path, program: Path, limit: float, early=None, meta=None, naming=None) -> None:
        """step() on a thread of its own, beside the first run's export and plot (they need nothing of
        each other); step_record() gives its result."""
        def work():
            try:
                self.result = self.step(directory, program, limit, early, meta, naming)
            except BaseException as exc:   # raised again on the main thread
                self.failure = exc
        self.thread = threading.Thread(target=work, name="continuous", daemon=True)
        self.thread.start()

    def step_record(self) -> dict:
        self.thread.join()
        if self.failure is not None:
            raise self.failure
        return self.result

    def step(self, directory: Path, program: Path, limit: float, early=None, meta=None, naming=None) -> dict:
        """The end of the second run and, when it is normal, the stitch: the step's record ("run": the
        second run's section, as run.json has the first's). early: a kept.Early taking the outputs; naming:
        how the series' product is named and placed (steps.Naming)."""
        if self.error is not None:
            return {"ok": False, "error": self.error}
        run = _program.finished(self.running, self.watch, limit)
        if run["result_file"] and early is not None:
            early.take(self.directory / "velmor.resu")
        step = {"run_dir": str(self.directory), "start_record": self.record_index, "start": self.stamp,
                "answers_text": self.text, "run": run}
        if run["outcome"] != "normal":
            return dict(step, ok=False, error=f"the second run ended {run['outcome']}")
        step.update(stitch(directory, program, self.directory, meta, self.group, naming))
        if step["ok"] and early is not None:
            early.take(directory / CONTINUOUS_NAME)
        return step
