"""The archive workflow's view of its days: which L1 files, which calibration
file each one opens, where its run goes, and whether a failed day is settled.

A day whose run failed keeps its record as failed.json in its run directory
(the engine removes the outputs of a failed job, run.json among them). That
record stands for the day as long as the L1 file, its calibration file and the
answers are those it was made with, so a rerun does not try a bad file again
and again; a change of any of them, or retry_failed, runs the day again.
"""

from __future__ import annotations

import glob
import json
import math
import os
import re
from pathlib import Path

from . import answers as _answers
from . import program as _program
from .l1scan import ScanError, calibration_name

FAILED_NAME = "failed.json"
RUN_NAME = "run.json"
ANSWER_KEYS = ("level", "nbp", "fdet", "fc", "fmin", "fmax")

# Bytes of the shortest record line a file can hold (a time stamp and five
# numbers): an upper bound of the records of a file from its size.
MIN_RECORD_BYTES = 60
# Minutes a job may take beyond the program's own limit: scan, export, plot.
STEP_MINUTES = 30
# Memory a job asks, MB: the peak resident size of runner, program and export
# was 58 MB for a day at 128 Hz (they all stream); with the plot step, which
# loads the whole result, 648 MB. Jobs ask for twice the peak.
MEM_MB_CALIBRATE = 100
MEM_MB_PLOT = 700


# Run names go into job names, paths and the engine's job scripts: letters,
# digits and . _ + - only, so that no file name can reach a shell as syntax.
SAFE_NAME = re.compile(r"[A-Za-z0-9._+-]+")


def days(pattern: str) -> dict[str, str]:
    """Day name (file name without extension) -> L1 path, for the archive glob."""
    table = {}
    for path in sorted(glob.glob(pattern)):
        if not os.path.isfile(path):
            continue
        name = Path(path).stem
        if not SAFE_NAME.fullmatch(name) or name.startswith("."):
            raise ValueError(f"{path}: a run name takes letters, digits and . _ + - only; "
                             "rename the file or link it under such a name")
        if name in table:
            raise ValueError(f"two L1 files give the run name {name}: {table[name]} and {path}")
        table[name] = path
    return table


def calibration_file(l1: str, caldir: str) -> str | None:
    """The calibration file the program will open for `l1`, if its header
    tells; None for a header that cannot be read (the program will refuse it)."""
    try:
        return os.path.join(caldir, calibration_name(l1))
    except ScanError:
        return None


def answers(config: dict) -> dict:
    """The answers of every run; a level the program would refuse (above 6,
    or not an integer) stops the workflow before any job."""
    level = config["level"]
    if isinstance(level, bool) or not isinstance(level, int) or level > _answers.LEVEL_MAX:
        raise ValueError(f"config: level {level!r} is not a processing level (an integer up to "
                         f"{_answers.LEVEL_MAX}; 0 or below runs the whole chain)")
    return {k: config[k] for k in ANSWER_KEYS}


def runner_options(config: dict) -> list[str]:
    opts = []
    for k in ANSWER_KEYS:
        opts += [f"--{k}", str(config[k])]
    if config.get("export"):
        opts.append("--export")
    if config.get("plot"):
        opts.append("--plot")
    if config.get("continuous"):
        opts.append("--continuous")
    return opts


def requested(config: dict) -> dict:
    """The steps asked, as velmor.run records them in run.json."""
    steps = {"export": bool(config.get("export")), "plot": bool(config.get("plot"))}
    if config.get("continuous"):
        steps["continuous"] = True
    return steps


def runtime_minutes(l1: str, runs: int = 1) -> int:
    """Minutes of a job: `runs` program runs (2 for a continuous series) and the steps."""
    try:
        records = os.path.getsize(l1) // MIN_RECORD_BYTES
    except OSError:
        records = 0
    return math.ceil(runs * _program.time_limit(records) / 60) + STEP_MINUTES


def mem_mb(config: dict) -> int:
    return 2 * (MEM_MB_PLOT if config.get("plot") else MEM_MB_CALIBRATE)


def settled_failure(run_dir: Path, l1: str, cal_file: str | None, caldir: str,
                    config: dict) -> bool:
    """True when failed.json of `run_dir` is the verdict on these very inputs."""
    path = run_dir / FAILED_NAME
    try:
        rec = json.loads(path.read_text())
        made = path.stat().st_mtime
    except (OSError, ValueError):
        return False
    if rec.get("complete") is not True or rec.get("l1") != os.path.abspath(l1):
        return False
    if rec.get("calibration_dir") != os.path.abspath(caldir):
        return False
    processing = rec.get("answers", {}).get("processing", {})
    if any(float(processing.get(k, math.nan)) != float(v) for k, v in answers(config).items()):
        return False
    if rec.get("requested") != requested(config):
        return False
    for source in (l1, cal_file):
        if source is None:
            continue
        try:
            st = os.stat(source)
            # ctime too: a file put back with its old mtime (cp -p) is new here.
            if max(st.st_mtime, st.st_ctime) > made:
                return False
        except FileNotFoundError:
            continue
    return True
