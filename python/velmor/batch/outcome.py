"""What a finished run of the program came to.

The program ends every run with exit status 0 and a status line on standard
error, ABORTED or not; only a fatal text-file condition gives a non-zero
status. The class of the outcome is read from those, and the windows from the
console (asked, rejected) and from the result file (accepted, flagged).
"""

from __future__ import annotations

import re
from collections import Counter
from dataclasses import dataclass, field

NORMAL = "velmor_ORXscmwf    NORMAL TERMINATION"
UNEXPECTED = "velmor_ORXscmwf    UNEXPECTED TERMINATION"

EXIT_RUNNER = 1         # the runner could not run the program (options, files)
EXIT_USAGE = 2          # command line not understood (argparse)
EXIT_STEP = 9           # the calibration was normal but --export, --plot or --continuous failed
EXIT_INTERRUPTED = 130  # the runner was stopped (a signal) and wrote no record


@dataclass(frozen=True)
class Kind:
    exit_code: int      # the runner's exit status (the program keeps 0 for every status line)
    owed: str           # "file": the inputs decided it, a rerun on them gives it again; "run": this run did
    meaning: str


# The one table of the outcomes a run.json can tell, whoever wrote it: the
# program's (classify), then the runner's and the day job's own.
OUTCOMES = {
    "normal": Kind(0, "file", "NORMAL TERMINATION with at least one window accepted"),
    "aborted": Kind(3, "file", "a stop other than the normal end (ABORTED texts and the like)"),
    "text_fatal": Kind(4, "file", "the program's fatal text-file condition (non-zero exit)"),
    "no_window": Kind(5, "file", "NORMAL TERMINATION but no window accepted"),
    "unexpected": Kind(6, "file", "UNEXPECTED TERMINATION"),
    "time_limit": Kind(7, "run", "killed after the time limit"),
    "crashed": Kind(8, "run", "killed by a signal, or ended without any status line"),
    "runner_error": Kind(EXIT_RUNNER, "run", "the runner stopped the run (a full disk, a file changed)"),
    "interrupted": Kind(EXIT_INTERRUPTED, "run", "the runner was stopped and left no record (the day job's)"),
}
RUNNER_ERROR = "runner_error"   # the outcome in run.json of a run the runner stopped (exit 1)
# The outcomes of a program run and their exit statuses (a record of another outcome is never kept).
EXIT_CODES = {name: kind.exit_code for name, kind in OUTCOMES.items()
              if name not in (RUNNER_ERROR, "interrupted")}


def cause(outcome: str, steps_ok: bool = True) -> str:
    """What decided a run, as run.json tells it: "file" (the inputs) or "run" (this run: a limit, a
    kill, a failed step, the runner itself). An outcome the table does not know is this run's."""
    kind = OUTCOMES.get(outcome)
    return kind.owed if kind is not None and steps_ok else "run"


def failure_cause(outcome: str) -> str:
    """What a day's outcome is owed to, as the archive settles it: "none" for a normal calibration,
    else "file" (settled until an input changes) or "run" (done again)."""
    return "none" if outcome == "normal" else cause(outcome)


_WRITE_FAILURE = re.compile(r"^velmor: fatal: write failure \((.*)\), file (.*?)\s*$")


def write_failure(stderr: str) -> str | None:
    """What the program's fatal write diagnostic says ("FILE: reason"), if
    that is how it ended: a fault of the run directory, not of the file."""
    m = _WRITE_FAILURE.match(status_line(stderr) or "")
    return f"{m.group(2)}: {m.group(1)}" if m else None


def _codes(kind: str) -> frozenset:
    """The anomaly codes of one kind (flagged, rejected, end), from the core's table."""
    from .. import anomalies
    return anomalies.codes(kind)


_SEQUENCE = re.compile(r"^\s*sequence\s+(\d+)\s*/\s*(\d+)\s*$")
_ANOMALY = re.compile(r"^\s*anom\.\s+(\d+)\s*:")
_NBSEQ = re.compile(r"So Nb of windows to read=\s*(\d+)")


@dataclass
class Windows:
    asked: int | None = None
    accepted: int = 0
    flagged: int = 0
    rejected: int = 0
    by_code: Counter = field(default_factory=Counter)   # accepted windows, by anomaly code
    rejected_by_code: Counter = field(default_factory=Counter)
    ended_by: str | None = None   # "end of file", "after the asked period"

    def as_dict(self) -> dict:
        return {"asked": self.asked, "accepted": self.accepted, "flagged": self.flagged,
                "rejected": self.rejected,
                "accepted_by_code": {str(k): v for k, v in sorted(self.by_code.items())},
                "rejected_by_code": {str(k): v for k, v in sorted(self.rejected_by_code.items())},
                "ended_by": self.ended_by}


class ConsoleWatch:
    """Follows the console lines as they come; tells the progress."""

    def __init__(self):
        self.asked = None
        self.current = 0         # number of the window being read
        self.rejected = Counter()
        self.ended_by = None
        self._code = None

    def feed(self, line: str) -> None:
        m = _SEQUENCE.match(line)
        if m:
            self.current, self.asked = int(m.group(1)), int(m.group(2))
            self._code = None
            return
        m = _ANOMALY.match(line)
        if m:
            self._code = int(m.group(1))
            return
        s = line.strip()
        if s == "sequence rejetee" and self._code is not None:
            self.rejected[self._code] += 1
        elif s == "arret de l'acquisition de sequences":
            self.ended_by = "end of file" if self._code in _codes("end") else "after the asked period"
        elif self.asked is None:
            m = _NBSEQ.search(line)
            if m:
                self.asked = int(m.group(1))

    def done(self) -> int:
        """Windows finished so far (the one being read is not)."""
        return max(0, self.current - 1)


_LABEL = b"\nWave form anomaly level:"
RESULT_BLOCK = 1 << 22


def result_windows(path) -> Counter:
    """Anomaly codes of the windows written to a result file: the line after
    each "Wave form anomaly level:" line, searched block by block (a day's
    result file is far larger than what it tells here)."""
    codes = Counter()
    pending = b""
    with open(path, "rb") as f:
        while True:
            block = f.read(RESULT_BLOCK)
            data = pending + block
            cut = data.rfind(b"\n") + 1 if block else len(data)   # whole lines, but at the end
            text, pending = b"\n" + data[:cut], data[cut:]
            at = 0
            while (k := text.find(_LABEL, at)) >= 0:
                end = text.find(b"\n", k + 1)           # the end of the label line
                stop = text.find(b"\n", end + 1) if end >= 0 else -1
                if stop < 0 and block:
                    pending = text[k + 1:] + pending    # its value is in the next block
                    break
                value = b"" if end < 0 else text[end + 1:stop if stop >= 0 else len(text)].strip()
                codes[int(value) if value.lstrip(b"-").isdigit() else -1] += 1
                if end < 0:
                    break
                at = end
            if not block:
                return codes


def status_line(stderr: str) -> str | None:
    lines = [l for l in stderr.splitlines() if l.strip()]
    return lines[-1] if lines else None


@dataclass
class Outcome:
    outcome: str
    status: str | None
    windows: Windows
    exit_status: int

    def exit_code(self) -> int:
        return EXIT_CODES[self.outcome]


def classify(returncode: int | None, timed_out: bool, watch: ConsoleWatch, stderr: str,
             resu) -> Outcome:
    """`watch` has seen the whole console; `resu` is the result file's path
    or None when the run wrote none."""
    windows = Windows(asked=watch.asked, rejected_by_code=watch.rejected,
                      ended_by=watch.ended_by)
    windows.rejected = sum(watch.rejected.values())
    if resu is not None:
        windows.by_code = result_windows(resu)
        windows.accepted = sum(windows.by_code.values())
        flagged = _codes("flagged")
        windows.flagged = sum(v for k, v in windows.by_code.items() if k in flagged)
    status = status_line(stderr)
    if timed_out:
        outcome = "time_limit"
    elif returncode is None or returncode < 0:
        outcome = "crashed"
    elif returncode != 0:
        outcome = "text_fatal"
    elif status is None:
        outcome = "crashed"
    elif status.rstrip() == NORMAL:
        outcome = "normal" if windows.accepted > 0 else "no_window"
    elif status.rstrip() == UNEXPECTED:
        outcome = "unexpected"
    else:
        outcome = "aborted"
    return Outcome(outcome, status.rstrip() if status else None, windows, returncode)
