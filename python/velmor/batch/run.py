"""python3 -m velmor.run: calibrates one L1 file in a run directory of its own.

    velmor.run L1_FILE --cal DIR --out RUN_DIR [--level L --nbp N --fdet F
               --fc F --fmin F --fmax F] [--start ISO --minutes M]
               [--export] [--plot] [--continuous] [--force]

Without --start/--minutes the whole file is calibrated: the start and the
duration are read from its first and last records. The run directory gets
answers.txt, stdout.txt, stderr.txt, velmor.resu and, last, run.json. The
exit status tells the outcome (see EXIT_CODES in velmor.batch.outcome); the program
itself exits 0 for every status line. --continuous runs the program a second
time, half a window later, in RUN_DIR.half and writes RUN_DIR/continuous.nc,
the two runs stitched without the windows' apodised ends.
"""

from __future__ import annotations

import argparse
import datetime as _dt
import os
import sys
from pathlib import Path

from . import answers as _answers
from . import outcome as _outcome
from . import program as _program
from . import halfwindow, provenance, record, steps
from .l1scan import ScanError, scan


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="velmor.run", description="Calibrates one L1 file in a run directory.",
        epilog="Exit status: " + ", ".join(f"{v} {k}" for k, v in _outcome.EXIT_CODES.items())
        + f", {_outcome.EXIT_RUNNER} runner error, {_outcome.EXIT_USAGE} usage,"
        f" {_outcome.EXIT_STEP} export or plot failed.")
    p.add_argument("l1", metavar="L1_FILE")
    p.add_argument("--cal", required=True, metavar="DIR", help="directory of the calibration files")
    p.add_argument("--out", required=True, metavar="RUN_DIR", help="run directory (made if missing)")
    d = _answers.Processing()
    p.add_argument("--level", type=_answers.level_answer, default=d.level,
                   help="processing level: the step whose panel is kept, 1 to 6 (5: despun SR2,"
                   f" 6: SR2 with DC; 0 or below: the whole chain, step-6 panel) (default {d.level})")
    p.add_argument("--nbp", type=int, default=d.nbp, help=f"points of a window (default {d.nbp})")
    p.add_argument("--fdet", type=float, default=d.fdet, help=f"detrend frequency, Hz (default {d.fdet})")
    p.add_argument("--fc", type=float, default=d.fc, help=f"calibration cut-off, Hz (default {d.fc})")
    p.add_argument("--fmin", type=float, default=d.fmin, help=f"filter low bound, Hz (default {d.fmin})")
    p.add_argument("--fmax", type=float, default=d.fmax,
                   help=f"filter high bound, Hz, 0 for half the sampling rate (default {d.fmax})")
    p.add_argument("--start", metavar="ISO", help="start, YYYY-MM-DDThh:mm:ss[.f][Z] (default: first record)")
    p.add_argument("--minutes", type=float, metavar="M", help="duration (default: to the last record)")
    p.add_argument("--export", action="store_true", help="also write velmor.nc")
    p.add_argument("--plot", action="store_true", help="also write velmor.png")
    p.add_argument("--continuous", action="store_true",
                   help="also run half a window later in RUN_DIR.half and write continuous.nc (the two stitched)")
    p.add_argument("--force", action="store_true", help="run even if RUN_DIR holds this run already")
    p.add_argument("--program", help="the calibration program (default: the build of this checkout)")
    p.add_argument("--time-limit", type=float, metavar="S",
                   help="kill the program after S seconds (default: from the number of records)")
    return p


class RunnerError(Exception):
    pass


class Display:
    """Progress on a terminal, nothing in a pipe or a log; the summary always."""

    def __init__(self, stream=None):
        self.stream = stream or sys.stdout
        self.live = self.stream.isatty()
        self._shown = None

    def show(self, watch: _outcome.ConsoleWatch) -> None:
        if not self.live:
            return
        state = (watch.done(), watch.asked)
        if state != self._shown and watch.asked:
            self._shown = state
            self.stream.write(f"\rvelmor.run: windows {state[0]} of {state[1]} done ...")
            self.stream.flush()

    def summary(self, text: str) -> None:
        if self.live and self._shown is not None:
            self.stream.write("\r\033[K")
        self.stream.write(text + "\n")
        self.stream.flush()


def prepare(args) -> dict:
    """Answers and what is known of the inputs, before anything is run."""
    l1 = os.path.abspath(args.l1)
    cal = os.path.abspath(args.cal)
    processing = _answers.Processing(args.level, args.nbp, args.fdet, args.fc, args.fmin, args.fmax)
    start = _answers.parse_start(args.start) if args.start else None
    span, span_error = None, None
    try:
        span = scan(l1)
    except ScanError as exc:
        span_error = str(exc)
    if start is not None and args.minutes is not None:
        ans = _answers.given(l1, cal, start, args.minutes, processing)
    elif span is not None:
        ans = _answers.whole_file(l1, cal, span, processing, start, args.minutes)
    else:
        # The span is needed and cannot be read: the program still gets the
        # file and says what it makes of it (a missing file, a header it
        # refuses); the placeholder date is never reached by a file it takes.
        ans = _answers.placeholder(l1, cal, processing)
    cal_file = os.path.join(cal, span.calibration_name()) if span else None
    return {"l1": l1, "cal": cal, "cal_file": cal_file, "answers": ans, "span": span,
            "span_error": span_error}


def calibrate(directory: Path, program: Path, answers_text: str, limit: float,
              display: Display) -> dict:
    """One program run in `directory`: its section of run.json."""
    watch = _outcome.ConsoleWatch()

    def on_line(line):
        watch.feed(line)
        display.show(watch)

    ran = _program.run_in(directory, program, answers_text, limit, on_line)
    got = _outcome.classify(ran.returncode, ran.timed_out, watch, ran.stderr, ran.resu)
    return {"outcome": got.outcome, "exit_code": got.exit_code(), "status": got.status,
            "program_exit_status": ran.returncode, "timed_out": ran.timed_out,
            "seconds": round(ran.seconds, 3), "time_limit": round(limit, 1),
            "windows": got.windows.as_dict(), "result_file": "velmor.resu" if ran.resu is not None else None}


def continuous(directory: Path, program: Path, prep: dict, ans, limit: float, display: Display) -> dict:
    """The second run, half a window later, and the stitched dataset: the step's record."""
    other = halfwindow.sibling(directory)
    try:
        second, record_index, stamp = halfwindow.second_answers(prep["l1"], ans)
    except ScanError as exc:
        return {"ok": False, "error": str(exc)}
    text = second.text()
    run = calibrate(other, program, text, limit, display)
    step = {"run_dir": str(other), "start_record": record_index, "start": stamp, "answers_text": text,
            "run": run}
    if run["outcome"] != "normal":
        return dict(step, ok=False, error=f"the second run ended {run['outcome']}")
    step.update(halfwindow.stitch(directory, program, other))
    return step


def summary_line(name: str, rec: dict, directory: Path, kept: bool = False) -> str:
    w = rec["windows"]
    asked = w["asked"] if w["asked"] is not None else "?"
    codes = " ".join(f"{k}:{v}" for k, v in w["rejected_by_code"].items())
    text = (f"velmor.run: {name}: {rec['outcome']} (exit {rec['exit_code']}), windows "
            f"{w['accepted']} accepted of {asked} asked, {w['flagged']} flagged, "
            f"{w['rejected']} rejected{' [' + codes + ']' if codes else ''}, "
            f"{rec['seconds']:.1f} s")
    if rec.get("status") and rec["outcome"] != "normal":
        text += f", status: {rec['status'].strip()}"
    failed = [k for k, s in rec.get("steps", {}).items() if not s.get("ok")]
    if failed:
        text += f", failed step: {', '.join(failed)}"
    return text + (" (kept from an earlier run)" if kept else "") + f" -> {directory}"


def main(argv=None) -> int:
    args = _parser().parse_args(argv)
    display = Display()
    directory = Path(args.out).resolve()
    program = _program.find_program(args.program)
    try:
        if not os.access(program, os.X_OK):
            raise RunnerError(f"the calibration program {program} is not built (make build)")
        prep = prepare(args)
        ans = prep["answers"]
        answers_text = ans.text()
        version = provenance.program_version(program)
        wanted = {"export": args.export, "plot": args.plot}
        if args.continuous:
            wanted["continuous"] = True   # only when asked: earlier records keep their fingerprint
        key = provenance.fingerprint(provenance.file_digest(prep["l1"]),
                                     provenance.file_digest(prep["cal_file"]) if prep["cal_file"] else None,
                                     answers_text, wanted, version["version"])
        old = record.load(directory / record.RECORD_NAME)
        if old is not None and old.get("fingerprint") == key and not args.force:
            display.summary(summary_line(Path(prep["l1"]).name, old, directory, kept=True))
            return int(old["exit_code"])
        directory.mkdir(parents=True, exist_ok=True)
        record.remove(directory)
        for stale in (steps.NC_NAME, steps.PNG_NAME, halfwindow.CONTINUOUS_NAME):
            (directory / stale).unlink(missing_ok=True)
        span = prep["span"]
        limit = args.time_limit if args.time_limit is not None else \
            _program.time_limit(span.records if span else None)
        started = _dt.datetime.now(_dt.timezone.utc)
        _program.raise_on_sigterm()
        rec = calibrate(directory, program, answers_text, limit, display)
        rec["steps"] = {}
        if rec["outcome"] == "normal":
            if args.export:
                rec["steps"]["export"] = steps.export(directory, program)
            if args.plot:
                nc = directory / steps.NC_NAME
                source = nc if args.export and nc.is_file() else directory / "velmor.resu"
                rec["steps"]["plot"] = steps.plot(directory, source)
            if args.continuous:
                rec["steps"]["continuous"] = continuous(directory, program, prep, ans, limit, display)
        if any(not s["ok"] for s in rec["steps"].values()):
            rec["exit_code"] = _outcome.EXIT_STEP
        rec.update({
            "l1": prep["l1"], "calibration_dir": prep["cal"], "calibration_file": prep["cal_file"],
            "answers": ans.as_dict(), "answers_text": answers_text,
            "span": None if span is None else {
                "first": span.first.text, "last": span.last.text, "records": span.records},
            "span_error": prep["span_error"],
            "program": dict(version, path=str(program)),
            "requested": wanted,
            "started": started.isoformat(timespec="seconds"),
            "finished": _dt.datetime.now(_dt.timezone.utc).isoformat(timespec="seconds"),
            "fingerprint": key,
        })
        record.write(directory, rec)
    except (RunnerError, _answers.AnswerError, ScanError, OSError) as exc:
        print(f"velmor.run: {exc}", file=sys.stderr)
        return _outcome.EXIT_RUNNER
    except (KeyboardInterrupt, _program.Terminated):
        print("velmor.run: interrupted; no run.json written", file=sys.stderr)
        return 130
    display.summary(summary_line(Path(prep["l1"]).name, rec, directory))
    return int(rec["exit_code"])

