"""The jobs of the archive workflow, one command per rule:

    /usr/bin/python3 -m velmor.batch.dayjob calibrate RUN_DIR L1 CAL PROGRAM ATTEMPT -- RUNNER_OPTION...
    /usr/bin/python3 -m velmor.batch.dayjob export RUN_DIR PROGRAM [-- RUNNER_OPTION...]   (--meta FILE)
    /usr/bin/python3 -m velmor.batch.dayjob cdf RUN_DIR PROGRAM [-- RUNNER_OPTION...]      (--meta FILE)
    /usr/bin/python3 -m velmor.batch.dayjob plot RUN_DIR
    /usr/bin/python3 -m velmor.batch.dayjob waves RUN_DIR
    /usr/bin/python3 -m velmor.batch.dayjob continuous RUN_DIR L1 CAL PROGRAM -- RUNNER_OPTION...

PROGRAM is the build's program, whose directory holds the exporter. The
calibration runs through the core's engine in a child process of the job's
own interpreter, or through the build's program when the runner options name
one (--program: the workflow's `build` key).

The calibration job makes the export and the plot too when the workflow asks
it to (the runner options hold --export, --plot): the export and plot jobs
then take what it made (their step records from run.json) and make it
themselves only when the calibration job's failed or its file is no longer
what run.json recorded (run.json then tells of this job's step).

Each job writes its output (outcome.json, export.json, cdf.json, plot.json,
waves.json, continuous.json) only when what it came to is settled, and exits 0; when the
run failed (a crash, the time limit, a runner error, a failed step) it says
so on its log and exits 1, so that the engine fails the job and plans it
again next time. run.json, the runner's record, is written in both cases.
"""

from __future__ import annotations

import os
import signal
import sys
from pathlib import Path

# Only what every job needs is imported here (the interpreter's start and its
# imports are a good part of a short job); each job imports the rest itself.
from . import archive, record, steps


def _say(text: str) -> None:
    print(f"velmor.dayjob: {text}", flush=True)


def _record_failure(run_dir: Path, outcome: str, code: int, error: str) -> None:
    """run.json for a runner that left none, so the summary tells why."""
    try:
        record.write(run_dir, {"outcome": outcome, "exit_code": code, "status": None,
                               "windows": {}, "error": error, "steps": {}})
    except OSError as exc:
        _say(f"{run_dir}: run.json not written either: {exc}")


def calibrate(run_dir: Path, l1: str, cal: str, program: str, attempt: str,
              options: list[str]) -> int:
    run_dir.mkdir(parents=True, exist_ok=True)
    # A record left by an earlier run is not this run's.
    (run_dir / archive.RUN_NAME).unlink(missing_ok=True)
    # The runner in this interpreter (one a job); it calibrates in a child
    # process (the core's engine, or the build's program when the runner
    # options name one), so a crash of the calibration ends the child only.
    # SIGTERM or SIGINT (the scheduler or Snakemake ending the job) stops the
    # runner and its child, and this job records the day as interrupted.
    from . import run as _run
    argv = [os.path.abspath(l1), "--cal", cal, "--out", str(run_dir), "--force", *options]
    try:
        code = _run.main(argv)
    except SystemExit as exc:      # the runner's usage error
        code = exc.code if isinstance(exc.code, int) else 2
    sys.stdout.flush()
    rec = record.load(run_dir / archive.RUN_NAME)
    if rec is None:
        from . import outcome as _outcome
        interrupted = code in (130, -signal.SIGTERM, -signal.SIGKILL, -signal.SIGINT)
        outcome = "interrupted" if interrupted else "runner_error"
        _record_failure(run_dir, outcome, code if code > 0 else _outcome.EXIT_RUNNER,
                        f"velmor.run exited with {code} and wrote no record "
                        f"(its message is in {archive.LOG_DIR}/calibrate.log)")
        _say(f"{run_dir.name}: {outcome}: velmor.run exited with {code} without a record; "
             "the next run of the workflow does this day again")
        return 1
    cause = archive.cause(rec["outcome"])
    if cause == "run":
        _say(f"{run_dir.name}: {rec['outcome']} (exit {rec['exit_code']}), owed to the run: "
             "the next run of the workflow does this day again")
        return 1
    archive.write_json(run_dir / archive.OUTCOME_NAME, {
        "day": run_dir.name, "outcome": rec["outcome"], "exit_code": rec["exit_code"],
        "cause": cause, "attempt": attempt})
    (run_dir / archive.ATTEMPT_NAME).write_text(attempt + "\n")
    if cause == "file":
        _say(f"{run_dir.name}: {rec['outcome']} (exit {rec['exit_code']}), owed to the file: "
             "settled until the L1 file, its calibration file or the answers change")
    return 0


def _calibrated(run_dir: Path) -> str | None:
    """The calibration's outcome, as its job settled it."""
    done = archive.read_json(run_dir / archive.OUTCOME_NAME)
    return None if done is None else done.get("outcome")


def _skip(run_dir: Path, name: str, outcome: str | None) -> int:
    archive.write_json(run_dir / f"{name}.json",
                       {"ok": None, "skipped": f"the calibration ended {outcome}"})
    return 0


def _step_done(run_dir: Path, name: str, step: dict) -> int:
    if not step.get("ok"):
        _say(f"{run_dir.name}: the {name} step failed (exit status {step.get('exit_status')}), "
             f"see {run_dir / (name + '.log')}; the next run of the workflow does it again")
        return 1
    archive.write_json(run_dir / f"{name}.json", step)
    return 0


def _meta(options: list[str]):
    """The metadata file among the runner options (--meta FILE), or None."""
    return options[options.index("--meta") + 1] if "--meta" in options[:-1] else None


def _naming(options: list[str]) -> steps.Naming:
    """How the day's products are named and placed, from the runner options (--data-version N,
    --time-of-day, --products DIR)."""
    def value(name):
        return options[options.index(name) + 1] if name in options[:-1] else None
    version = value("--data-version")
    return steps.Naming(int(version) if version else None, "--time-of-day" in options, value("--products"))


def _run_record(run_dir: Path) -> dict | None:
    """run.json as the runner wrote it (None: none, or not a record)."""
    try:
        return record.load(run_dir / archive.RUN_NAME)
    except record.DamagedRecord:
        return None


def _tried(rec: dict | None, name: str) -> dict | None:
    """The record of step `name` in a run record, if the run made that step."""
    made = (rec or {}).get("steps")
    step = made.get(name) if isinstance(made, dict) else None
    return step if isinstance(step, dict) else None


def _made_in_day_job(run_dir: Path, name: str, output: str, source: str | None = None) -> dict | None:
    """The record of step `name` as the day's calibration job made it (velmor.run --export, --plot: run.json's
    step), when it succeeded, read `source` when one is named (the plot: velmor.nc, or velmor.resu when the
    export failed in that job), and its output (the link `output` and the product it names, the copy in the
    products tree) is still what that run recorded; else None."""
    from . import kept
    rec = _run_record(run_dir)
    step = _tried(rec, name)
    entry = ((rec or {}).get("outputs") or {}).get(output)
    if step is None or step.get("ok") is not True or not isinstance(entry, dict):
        return None
    if source is not None and [Path(a).name for a in step.get("argv", [])[3:4]] != [source]:
        return None
    try:
        if kept.changed(run_dir / output, entry) is not None:
            return None
    except (KeyError, TypeError):
        return None
    if step.get("products") and not os.path.isfile(step["products"]):
        return None
    return step


def _record_step(run_dir: Path, name: str, step: dict, output: str) -> None:
    """run.json told of the calibration job's own try of step `name` (failed, or its output gone): now it
    tells of the step this job made, its exit status and cause as velmor.run gives them."""
    from . import kept
    from . import outcome as _outcome
    rec = _run_record(run_dir)
    if _tried(rec, name) is None or rec.get("outcome") not in _outcome.EXIT_CODES:
        return
    rec["steps"][name] = step
    steps_ok = all(s.get("ok") for s in rec["steps"].values())
    rec["exit_code"] = _outcome.EXIT_CODES[rec["outcome"]] if steps_ok else _outcome.EXIT_STEP
    rec["cause"] = _outcome.cause(rec["outcome"], steps_ok)
    outputs = rec.setdefault("outputs", {})
    outputs.pop(output, None)
    if step.get("ok") and (run_dir / output).is_file():
        outputs[output] = kept.output_entry(run_dir / output)
    try:
        record.write(run_dir, rec)
    except OSError as exc:
        _say(f"{run_dir.name}: run.json not brought up to date: {exc}")


def _taken_or_made(run_dir: Path, name: str, output: str, make, source: str | None = None) -> int:
    """Step `name` of a day whose calibration was normal: the calibration job's own (the workflow asks it
    to make the export and the plot in its run) taken as it is, else make() run here."""
    made = _made_in_day_job(run_dir, name, output, source)
    if made is not None:
        return _step_done(run_dir, name, made)
    tried = _tried(_run_record(run_dir), name)
    if tried is not None:
        _say(f"{run_dir.name}: the {name} of the calibration job "
             f"{'failed' if not tried.get('ok') else 'is no longer there'}; made again")
    step = make()
    _record_step(run_dir, name, step, output)
    return _step_done(run_dir, name, step)


def export(run_dir: Path, program: str, options: list[str]) -> int:
    outcome = _calibrated(run_dir)
    if outcome != "normal":
        return _skip(run_dir, "export", outcome)
    return _taken_or_made(run_dir, "export", steps.NC_NAME,
                          lambda: steps.export(run_dir, Path(program), _meta(options), _naming(options)))


def cdf(run_dir: Path, program: str, options: list[str]) -> int:
    outcome = _calibrated(run_dir)
    if outcome != "normal":
        return _skip(run_dir, "cdf", outcome)
    return _step_done(run_dir, "cdf", steps.cdf(run_dir, Path(program), _meta(options), _naming(options)))


def _of_result(run_dir: Path, name: str, step, *more) -> int:
    """A step that reads the day's result, velmor.nc when the export job wrote it."""
    outcome = _calibrated(run_dir)
    if outcome != "normal":
        return _skip(run_dir, name, outcome)
    return _step_done(run_dir, name, step(run_dir, steps.input_of(run_dir), *more))


def plot(run_dir: Path) -> int:
    outcome = _calibrated(run_dir)
    if outcome != "normal":
        return _skip(run_dir, "plot", outcome)
    source = steps.input_of(run_dir)
    return _taken_or_made(run_dir, "plot", steps.PNG_NAME, lambda: steps.plot(run_dir, source), source.name)


def waves(run_dir: Path, options: list[str] = ()) -> int:
    # One process: the workflow's waves rule asks one thread (WAVES_THREADS), and days run side by side;
    # the analysis' default of several workers would take cores the scheduler gave to other jobs.
    return _of_result(run_dir, "waves", steps.waves, _naming(list(options)), archive.WAVES_THREADS)


def continuous(run_dir: Path, l1: str, cal: str, program: str, options: list[str]) -> int:
    outcome = _calibrated(run_dir)
    if outcome != "normal":
        return _skip(run_dir, "continuous", outcome)
    from . import halfwindow
    from . import program as _program
    from . import run as _run   # the runner's own reading of the answers and the inputs
    args = _run.parse_args([os.path.abspath(l1), "--cal", cal, "--out", str(run_dir), *options])
    prep = _run.prepare(args)
    span = prep["span"]
    limit = _program.time_limit(span.records if span else None)
    second = halfwindow.Second(run_dir, Path(program), prep["l1"], prep["answers"],
                               calibrator=Path(args.program) if args.program else None)
    if second.error is not None:
        # The file holds no record half a window on: its own doing, settled.
        archive.write_json(run_dir / "continuous.json", {"ok": False, "error": second.error})
        return 0
    step = second.step(run_dir, Path(program), limit, meta=args.meta, naming=_naming(options))
    cause = archive.cause(step["run"]["outcome"])
    if cause == "run":
        _say(f"{run_dir.name}: the half-window run ended {step['run']['outcome']}; "
             "the next run of the workflow does it again")
        return 1
    if cause == "file":
        archive.write_json(run_dir / "continuous.json", step)
        return 0
    return _step_done(run_dir, "continuous", step)


def main(argv=None) -> int:
    argv = list(sys.argv[1:] if argv is None else argv)
    options: list[str] = []
    if "--" in argv:
        k = argv.index("--")
        argv, options = argv[:k], argv[k + 1:]
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    job, rest = argv[0], argv[1:]
    commands = {"calibrate": (5, lambda a: calibrate(Path(a[0]).absolute(), *a[1:], options)),
                "export": (2, lambda a: export(Path(a[0]).absolute(), a[1], options)),
                "cdf": (2, lambda a: cdf(Path(a[0]).absolute(), a[1], options)),
                "plot": (1, lambda a: plot(Path(a[0]).absolute())),
                "waves": (1, lambda a: waves(Path(a[0]).absolute(), options)),
                "continuous": (4, lambda a: continuous(Path(a[0]).absolute(), *a[1:], options))}
    if job not in commands or len(rest) != commands[job][0]:
        print(__doc__, file=sys.stderr)
        return 2
    return commands[job][1](rest)


if __name__ == "__main__":
    sys.exit(main())
