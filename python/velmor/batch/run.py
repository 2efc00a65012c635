"""python3 -m velmor.run: calibrates one L1 file in a run directory of its own.

    velmor.run L1_FILE --cal DIR --out RUN_DIR [--level L --nbp N --fdet F
               --fc F --fmin F --fmax F] [--start ISO --minutes M]
               [--export] [--plot] [--waves] [--continuous] [--meta FILE] [--force]

The calibration runs through the core's engine in a child process (--program
PATH: that program instead). Without --start/--minutes the whole file is calibrated: the start and the
duration are read from its first and last records. The run directory gets
answers.txt, stdout.txt, stderr.txt, velmor.resu and, last, run.json. The
exit status tells the outcome (see EXIT_CODES in velmor.batch.outcome); the program
itself exits 0 for every status line. --continuous runs the program a second
time, half a window later, in RUN_DIR/half and writes RUN_DIR/continuous.nc,
the two runs stitched without the windows' apodised ends.
"""

from __future__ import annotations

import argparse
import datetime as _dt
import os
import sys
from pathlib import Path

from .. import command
from ..dataset.errors import ResuFormatError, input_file
from . import answers as _answers
from . import outcome as _outcome
from . import program as _program
from . import halfwindow, kept, l1scan, lock, provenance, record, steps
from .l1scan import ENDS_UNMARKED, ScanError, scan


def _start(text):
    """--start as the answers' time stamp, read by the one time parser."""
    return _answers.parse_start(command.time_option(text).text)


def _data_version(text):
    if not text.isdigit() or not 1 <= int(text) <= 99:
        raise argparse.ArgumentTypeError(f"a whole number from 1 to 99, not {text!r}")
    return int(text)


def naming(args) -> steps.Naming:
    """How the run's products are named and placed (--data-version, --time-of-day, --products)."""
    products = os.path.abspath(args.products) if args.products else None
    return steps.Naming(args.data_version, args.time_of_day, products)


def _parser() -> argparse.ArgumentParser:
    p = command.Parser(
        prog="velmor.run", description="Calibrates one L1 file in a run directory.",
        epilog="Exit status: " + ", ".join(f"{v} {k}" for k, v in _outcome.EXIT_CODES.items())
        + f", {_outcome.EXIT_RUNNER} runner error, {_outcome.EXIT_USAGE} usage,"
        f" {_outcome.EXIT_STEP} a step (export, plot, waves, continuous) failed.")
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
    p.add_argument("--start", metavar="ISO", type=_start,
                   help=f"start, {command.TIME_FORMS} (default: first record)")
    p.add_argument("--minutes", type=float, metavar="M", help="duration (default: to the last record)")
    p.add_argument("--export", action="store_true", help="also write velmor.nc")
    p.add_argument("--plot", action="store_true", help="also write velmor.png")
    p.add_argument("--waves", action="store_true",
                   help="also write waves.nc, the wave analysis of the calibrated field (velmor.waves)")
    p.add_argument("--continuous", action="store_true",
                   help="also run half a window later in RUN_DIR/half and write continuous.nc (the two stitched)")
    p.add_argument("--meta", metavar="FILE",
                   help="metadata file of the exported datasets (PI_name, ...: velmor_export --meta)")
    p.add_argument("--data-version", type=_data_version, metavar="N",
                   help="the data's version, 1 to 99, the v<NN> of the product names (default: the metadata "
                   "file's Data_version, else 1)")
    p.add_argument("--time-of-day", action="store_true",
                   help="the product names hold the time of day after the date (days that would share a name)")
    p.add_argument("--products", metavar="DIR",
                   help="also place the products (export, CDF, wave analysis) in DIR/<Logical_source>/<yyyy>/")
    p.add_argument("--force", action="store_true", help="run even if RUN_DIR holds this run already")
    p.add_argument("--program", help="calibrate with this program (default: the engine of the package's core, in a"
                   " child process)")
    p.add_argument("--time-limit", type=float, metavar="S",
                   help="kill the program after S seconds (default: from the number of records)")
    return p


RunnerError = _program.RunnerError


def parse_args(argv) -> argparse.Namespace:
    """velmor.run's command line (the day jobs give theirs as the runner takes it)."""
    return _parser().parse_args(argv)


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
            try:
                self.stream.write(f"\rvelmor.run: windows {state[0]} of {state[1]} done ...")
                self.stream.flush()
            except OSError:
                self.live = False    # the terminal is gone; the run goes on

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
    start = args.start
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
    cal_file = _answers.calibration_path(cal, span.calibration_name()) if span else None
    cal_identity = _identity(cal_file)
    return {"l1": l1, "cal": cal, "cal_file": cal_file, "answers": ans, "span": span,
            "span_error": span_error, "cal_identity": cal_identity,
            "cal_digest": provenance.file_digest(cal_file) if cal_file else None}


def _identity(path) -> tuple | None:
    try:
        return l1scan.file_identity(os.stat(path)) if path else None
    except OSError:
        return None


def _span_record(span) -> dict | None:
    if span is None:
        return None
    return {"first": span.first.text, "last": span.last.text, "latest": span.latest.text,
            "earliest": span.earliest.text if span.earliest else None,
            "records": span.records, "steps_back": span.steps_back,
            "first_step_back": span.first_step_back, "sha256": span.sha256, "ended": span.ended}


def calibrate(directory: Path, program: Path, answers_text: str, limit: float,
              display: Display) -> dict:
    """One program run in `directory`: its section of run.json."""
    watch = _outcome.ConsoleWatch()

    def on_line(line):
        watch.feed(line)
        display.show(watch)

    return _program.finished(_program.Running(directory, program, answers_text, on_line), watch, limit)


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


def _say(text: str) -> None:
    print(f"velmor.run: {text}", file=sys.stderr)


def _stale(directory: Path, continuous: bool) -> None:
    """What an earlier run left that this run will not: its record, its
    outputs, temporary files of a step or runner that was killed."""
    record.remove(directory)
    for name in (steps.NC_NAME, steps.PNG_NAME, halfwindow.CONTINUOUS_NAME):
        (directory / name).unlink(missing_ok=True)
    for d in (directory, halfwindow.half_dir(directory)) if continuous else (directory,):
        for tmp in steps.temporaries(d):
            tmp.unlink(missing_ok=True)


def _sweep(directories) -> None:
    for d in directories:
        for tmp in steps.temporaries(d):
            try:
                tmp.unlink()
            except OSError:
                pass


def _error_record(directory: Path, message: str, base: dict) -> None:
    """run.json of a run the runner stopped, when the directory takes it."""
    rec = dict(base, outcome=_outcome.RUNNER_ERROR, exit_code=_outcome.EXIT_RUNNER,
               cause="run", error=message, status=None, seconds=base.get("seconds", 0.0),
               windows=base.get("windows") or _outcome.Windows().as_dict(),
               steps=base.get("steps", {}), fingerprint=None, outputs={})
    try:
        record.write(directory, rec)
    except OSError:
        pass


def main(argv=None) -> int:
    args = parse_args(argv)
    # Names go out as the bytes they came in as.
    for stream in (sys.stdout, sys.stderr):
        if hasattr(stream, "reconfigure"):
            stream.reconfigure(errors="surrogateescape")
    # An L1 path that is not a regular file (a FIFO, a device, a directory) is refused here, before
    # the run directory is touched: the program would wait on it or refuse it, and that refusal would
    # be recorded as the file's settled verdict. A missing or unreadable file is still the program's
    # to report, as before.
    try:
        input_file(args.l1)
    except ResuFormatError as exc:
        _say(str(exc))
        return _outcome.EXIT_RUNNER
    except OSError:
        pass
    display = Display()
    directory = Path(args.out).resolve()
    program = _program.find_program(args.program)   # its directory holds the exporter
    calibrator = program if args.program else None    # None: the core's engine in a child process
    locks = []
    swept = []           # the directories whose temporaries a stopped run removes
    base = {}            # what run.json of a stopped run can tell
    second = None
    started_runs = []    # program runs to stop when the runner stops
    plot_ahead = None
    try:
        if calibrator is not None and not os.access(program, os.X_OK):
            raise RunnerError(f"the calibration program {program} is not built (make build)")
        if calibrator is None:
            try:
                version = provenance.engine_version()
            except ImportError as exc:
                raise RunnerError(str(exc)) from None
        locks.append(lock.DirectoryLock(directory).acquire())   # RUN_DIR/half with it
        swept = [directory, halfwindow.half_dir(directory)] if args.continuous else [directory]
        old = None if args.force else record.load(directory / record.RECORD_NAME)
        base = {"l1": os.path.abspath(args.l1), "calibration_dir": os.path.abspath(args.cal)}
        prep = prepare(args)
        ans = prep["answers"]
        # A band that holds nothing calibrates to an all-zero field: refused before the calibration.
        if prep["span"] is not None:
            why = _answers.band_fault(args.fmin, l1scan.sampling_frequency(prep["l1"]))
            if why:
                raise RunnerError(f"{why} of {Path(prep['l1']).name}: the band would hold nothing; nothing calibrated")
        answers_text = ans.text()
        span = prep["span"]
        if calibrator is not None:
            version = provenance.program_version(program)
        wanted = {"export": args.export, "plot": args.plot}
        if args.continuous:
            wanted["continuous"] = True   # only when asked: earlier records keep their fingerprint
        if args.waves:
            wanted["waves"] = True
        if args.export or args.continuous:
            # What the export would refuse is refused before the calibration.
            why = steps.export_check(program, args.meta)
            if why is not None:
                raise RunnerError(f"the export would refuse it: {why}")
        if args.meta and (args.export or args.continuous):
            wanted["meta"] = provenance.file_digest(os.path.abspath(args.meta))   # another file: exported anew
        l1_digest = span.sha256 if span else provenance.file_digest(prep["l1"])
        key = provenance.fingerprint(l1_digest, prep["cal_digest"], answers_text, wanted, version["version"])
        base.update({"calibration_file": prep["cal_file"], "answers": ans.as_dict(),
                     "answers_text": answers_text, "span": _span_record(span),
                     "span_error": prep["span_error"], "program": dict(version, path=str(program) if calibrator else provenance.ENGINE),
                     "requested": wanted})
        if old is not None:
            try:
                why = kept.reason_to_rerun(directory, old, key)
                line = summary_line(Path(prep["l1"]).name, old, directory, kept=True) if why is None else None
            except (KeyError, TypeError, ValueError, AttributeError) as exc:
                raise record.DamagedRecord(f"{directory / record.RECORD_NAME} is not a complete record"
                                           f" of a run ({exc!r} missing or wrong)") from None
            if why is None:
                display.summary(line)
                return int(old["exit_code"])
            if why:
                _say(f"{why}; running again")
        _stale(directory, args.continuous)
        older = halfwindow.older_half(directory) if args.continuous else None
        if older is not None:
            _say(f"{older} holds the half-window run of an earlier runner: left as it is; this run's goes"
                 f" to {halfwindow.half_dir(directory)}")
        if span is not None and span.steps_back:
            _say(f"{Path(prep['l1']).name}: time stamps go back at {span.steps_back} record(s), the first at"
                 f" record {span.first_step_back}; the span runs from the earliest stamp,"
                 f" {(span.earliest or span.first).text}, to the latest, {span.latest.text}")
        if span is not None and span.ended is False:
            _say(f"{Path(prep['l1']).name}: {ENDS_UNMARKED}")
        limit = args.time_limit if args.time_limit is not None else \
            _program.time_limit(span.records if span else None)
        started = _dt.datetime.now(_dt.timezone.utc)
        _program.raise_on_sigterm()
        watch = _outcome.ConsoleWatch()

        def on_line(line):
            watch.feed(line)
            display.show(watch)

        # The engine's child makes velmor.nc in the same pass (a program keeps the export after it).
        in_pass = steps.export_in_pass(directory, program, args.meta, naming(args)) \
            if args.export and calibrator is None and _program.InPassExport.available() else None
        if args.plot:
            # The plot's child, forked now (this runner has no other thread yet), imports its modules
            # while the calibration runs: the plot after it starts without an interpreter or imports.
            # No process to be had now: the plot is a process of its own after the calibration.
            try:
                plot_ahead = steps.PlotAhead()
            except OSError:
                plot_ahead = None
        first = _program.Running(directory, calibrator, answers_text, on_line, export=in_pass)
        started_runs.append(first)
        if args.continuous:
            # The second run needs nothing of the first: both go at once.
            second = halfwindow.Second(directory, program, prep["l1"], ans, calibrator=calibrator)
            started_runs.append(second)
        rec = _program.finished(first, watch, limit)
        rec["steps"] = {}
        early = kept.Early()
        if rec["result_file"]:
            early.take(directory / "velmor.resu")
        if second is not None and rec["outcome"] == "normal":
            second.start_step(directory, program, limit, early, args.meta, naming(args))
        if in_pass is not None and rec["outcome"] != "normal":
            in_pass.discard()
        if rec["outcome"] == "normal":
            if args.export:
                rec["steps"]["export"] = \
                    steps.in_pass_step(in_pass, directory, naming(args), rec["seconds"]) if in_pass is not None \
                    else steps.export(directory, program, args.meta, naming(args))
                if rec["steps"]["export"]["ok"]:
                    early.take(directory / steps.NC_NAME)
            if args.plot:
                source = steps.input_of(directory, args.export)
                rec["steps"]["plot"] = plot_ahead.plot(directory, source) if plot_ahead is not None \
                    else steps.plot(directory, source)
            if args.waves:
                rec["steps"]["waves"] = steps.waves(directory, steps.input_of(directory, args.export), naming(args))
        if second is not None:
            if rec["outcome"] == "normal":
                rec["steps"]["continuous"] = second.step_record()
            else:
                # As without --continuous: a first run that is not normal has no steps.
                second.kill()
                second.wait()
        # The inputs the program read must be those scanned and fingerprinted.
        if span is not None and _identity(prep["l1"]) != span.identity:
            raise RunnerError(f"the L1 file {prep['l1']} changed during the run; run again")
        if prep["cal_file"] and _identity(prep["cal_file"]) != prep["cal_identity"]:
            raise RunnerError(f"the calibration file {prep['cal_file']} changed during the run; run again")
        steps_ok = all(s["ok"] for s in rec["steps"].values())
        if not steps_ok:
            rec["exit_code"] = _outcome.EXIT_STEP
        made = [directory / "velmor.resu", directory / steps.NC_NAME, directory / steps.PNG_NAME,
                directory / steps.WAVES_NAME,
                directory / halfwindow.CONTINUOUS_NAME]
        if second is not None:
            made.append(second.directory / "velmor.resu")
        rec.update(base)
        rec.update({
            "cause": _outcome.cause(rec["outcome"], steps_ok),
            "outputs": kept.outputs(directory, made, early),
            "started": started.isoformat(timespec="seconds"),
            "finished": _dt.datetime.now(_dt.timezone.utc).isoformat(timespec="seconds"),
            "fingerprint": key,
        })
        record.write(directory, rec)
    except record.DamagedRecord as exc:
        _say(f"{exc}; --force replaces it")
        return _outcome.EXIT_RUNNER
    except lock.Busy as exc:
        _say(str(exc))
        return _outcome.EXIT_RUNNER
    except (RunnerError, _program.WriteError, _answers.AnswerError, ScanError, OSError) as exc:
        message = _os_text(exc) if isinstance(exc, OSError) else str(exc)
        for r in started_runs:
            r.kill()
        if second is not None:
            second.wait()
        _sweep(swept)
        if locks:
            _error_record(directory, message, base)
        _say(message)
        return _outcome.EXIT_RUNNER
    except (KeyboardInterrupt, _program.Terminated):
        for r in started_runs:
            r.kill()
        if second is not None:
            second.wait()
        _sweep(swept)
        _say("interrupted; no run.json written")
        return 130
    finally:
        for l in locks:
            l.release()
        if plot_ahead is not None:
            plot_ahead.cancel()    # no plot made (a run not normal, stopped): its child ends
    display.summary(summary_line(Path(prep["l1"]).name, rec, directory))
    return int(rec["exit_code"])


def _os_text(exc: OSError) -> str:
    if exc.filename:
        return f"{exc.filename}: {exc.strerror}"
    return exc.strerror or str(exc)
