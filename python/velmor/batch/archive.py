"""The archive workflow's view of its days: which L1 files, which calibration
file each one opens, where its run goes, and what an outcome is owed to.

An outcome is owed either to the file or to the run. What the file makes of
the program (an ABORTED stop, the fatal text-file condition, no window
accepted, an unexpected termination) is settled: the day keeps it until its
L1 file, its calibration file or the answers change. What happened to the run
(a crash or a kill, the time limit, a runner error such as a full disk, a
failed export, plot or continuous step) says nothing of the file: the job
fails and the next run of the workflow does the day again.

Each day's run directory holds run.json (the runner's record, whatever the
outcome) and outcome.json, the job's output, written only for a settled
outcome; the engine sees a day as done exactly when that file is there.
"""

from __future__ import annotations

import glob
import json
import math
import os
import re
from pathlib import Path

# The answers, the program's time limit and the L1 header reader are
# imported where they are used: every job of the workflow imports this module
# at its start, and most need none of them.

RUN_NAME = "run.json"
OUTCOME_NAME = "outcome.json"
ATTEMPT_NAME = ".attempt"
LOG_DIR = "logs"
STEP_NAMES = ("export", "cdf", "plot", "waves", "continuous")

ANSWER_KEYS = ("level", "nbp", "fdet", "fc", "fmin", "fmax")

# Bytes of the shortest record line a file can hold (a time stamp and five
# numbers): an upper bound of the records of a file from its size.
MIN_RECORD_BYTES = 60
# Minutes a calibration job may take beyond the program's own limit (the
# runner's scan of the file), and the minutes of a step's job (export, plot, waves;
# the continuous job adds them to the program's limit).
SCAN_MINUTES = 10
STEP_MINUTES = 30
# Memory a job asks, MB, twice the peak resident size measured for a day at
# 128 Hz: runner and program stream (58 MB), so does the exporter; the plot
# loads the whole result (648 MB), so does the wave analysis (780 MB).
MEM_MB = {"calibrate": 200, "export": 200, "cdf": 200, "continuous": 200, "plot": 1400, "waves": 1600}
# Threads the wave analysis job asks, and its worker processes (velmor.waves --workers).
WAVES_THREADS = 1


# Run names go into job names, paths and the engine's job scripts: letters,
# digits and . _ + - only, so that no file name can reach a shell as syntax.
SAFE_NAME = re.compile(r"[A-Za-z0-9._+-]+")


def days(pattern: str) -> dict[str, str]:
    """Day name (file name without extension) -> L1 path, for the archive glob. A link to a
    missing file, a FIFO or a device is an error naming it (left out, its day would vanish
    without a word); directories the glob matches are left out."""
    from ..dataset.errors import input_file
    table = {}
    for path in sorted(glob.glob(pattern)):
        if os.path.islink(path) and not os.path.exists(path):
            raise ValueError(f"{path} is a link to a missing file ({os.readlink(path)})")
        if os.path.isdir(path):
            continue
        try:
            input_file(path)        # a FIFO or a device: an error naming it (left out, its day would vanish)
        except OSError:
            pass                    # unreadable: the program gives its own verdict on the file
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
    from .l1scan import ScanError, calibration_name
    try:
        return os.path.join(caldir, calibration_name(l1))
    except ScanError:
        return None


def answers(config: dict) -> dict:
    """The answers of every run; a level the program would refuse (above 6,
    or not an integer) stops the workflow before any job."""
    from . import answers as _answers
    level = config["level"]
    if isinstance(level, bool) or not isinstance(level, int) or level > _answers.level_max():
        raise ValueError(f"config: level {level!r} is not a processing level (an integer up to "
                         f"{_answers.level_max()}; 0 or below runs the whole chain)")
    return {k: config[k] for k in ANSWER_KEYS}


# Characters no configured path may hold: Snakemake reads braces in an output
# path as wildcards, and a line break or a NUL cannot reach the program whole.
_PATH_FAULTS = {"{": "a brace (Snakemake reads {...} as a wildcard)", "}": "a brace (Snakemake reads {...} as a "
                "wildcard)", "\n": "a line break", "\r": "a line break", "\0": "a NUL byte"}


def check_config(config: dict, days: dict[str, str], build: Path) -> list[str]:
    """What every run would refuse or get wrong, known before any job: one line per fault,
    "<key> <value>: why" (empty: none). The window size the program's chain cannot take, a band
    that starts at or above a day's Nyquist frequency (its field would be all zero), a path with
    a character no run can use, a calibration directory that is not one, a metadata file the
    export would refuse (checked by the exporter itself, by its own rule)."""
    from . import answers as _answers
    from .l1scan import ScanError, sampling_frequency
    out = []
    for key in ("archive", "calibration", "runs", "meta", "build", "products"):
        value = config.get(key) or ""
        for ch, why in _PATH_FAULTS.items():
            if ch in value and not (key == "archive" and ch in "{}"):
                out.append(f"{key} {value!r}: the path holds {why}")
                break
    level, nbp = config["level"], int(config["nbp"])
    if nbp < _answers.NBP_MIN:
        out.append(f"nbp {nbp}: the program needs at least {_answers.NBP_MIN} points a window")
    # The levels whose chain runs the FFT deconvolution (3 and up, 0 and below) need a power of two.
    if (level >= 3 or level <= 0) and nbp & (nbp - 1):
        out.append(f"nbp {nbp}: not a power of two, which level {level} needs (levels 1 and 2 take any)")
    if not os.path.isdir(config["calibration"]):
        out.append(f"calibration {config['calibration']!r}: not a directory")
    # (fmin at or above fmax is the program's to correct: it takes half the sampling frequency for fmax.)
    fmin = float(config["fmin"])
    lowest = None
    for day, path in days.items():
        try:
            fs = sampling_frequency(path)
        except ScanError:
            continue                            # the program gives its own verdict on the file
        if fs is not None and (lowest is None or fs < lowest[0]):
            lowest = (fs, day)
    if lowest is not None:
        why = _answers.band_fault(fmin, lowest[0])
        if why:
            out.append(f"{why} of day {lowest[1]} (sampled at {lowest[0]:g} Hz): the band would hold nothing")
    if config.get("export") or config.get("continuous"):
        from .steps import export_check
        why = export_check(Path(build) / "velmor_ORXscmwf", config.get("meta") or None)
        if why is not None:
            out.append(f"meta {config['meta']!r}: {why}" if config.get("meta") and "SOURCE_DATE_EPOCH" not in why
                       else why)
    return out


def runner_options(config: dict) -> list[str]:
    """The answers and the products' naming as velmor.run options (the steps a job makes are added by
    the rules)."""
    opts = []
    for k, v in answers(config).items():
        if k in ("level", "nbp"):
            v = int(v)   # the schema takes 2048.0 as an integer; the runner wants 2048
        opts += [f"--{k}", str(v)]
    if config.get("meta"):
        opts += ["--meta", os.path.abspath(config["meta"])]   # the exports' metadata file
    if config.get("data_version"):
        opts += ["--data-version", str(int(config["data_version"]))]
    if config.get("products"):
        opts += ["--products", os.path.abspath(config["products"])]
    if config.get("build"):
        # A build named: its program calibrates (else the core's engine does).
        opts += ["--program", os.path.join(os.path.abspath(config["build"]), "velmor_ORXscmwf")]
    return opts


def _meta_logical_source(meta) -> str | None:
    """The metadata file's Logical_source (None: none, or no file to read; the exporter's check of the file
    says what is wrong with it)."""
    if not meta:
        return None
    try:
        lines = Path(meta).read_text(encoding="utf-8", errors="replace").splitlines()
    except OSError:
        return None
    for line in lines:
        key, eq, value = line.strip().partition("=")
        if eq and not key.startswith("#") and key.strip() == "Logical_source":
            return value.strip()
    return None


def product_naming(config: dict, days: dict[str, str]) -> tuple[set, list[str]]:
    """How the days' products are named, known before any job: (the days whose names hold the time of
    day, the faults). A product is named "<Logical_source>_<yyyymmdd>_v<NN>" of its first time; the days
    that would share a name (one spacecraft, experiment and level, the same date and version) are named
    with the time of day after the date; days that would share that too are refused. A day is known by
    its L1 file's mission, experiment, spacecraft number and first record (the first window's date, which
    the name takes, is that of the first record unless the file starts a moment before midnight)."""
    from .l1scan import ScanError, scan
    if not any(config.get(k) for k in ("export", "cdf", "waves")):
        return set(), []
    level = int(config["level"])
    kind = "l2" if level >= 3 or level <= 0 else "l1"
    version = int(config.get("data_version") or 1)
    # A Logical_source of the metadata file names every day's products alike, whatever its spacecraft.
    own = _meta_logical_source(config.get("meta"))
    keys = {}
    for day, path in days.items():
        try:
            s = scan(path, digest=False)
        except ScanError:
            continue                      # the day's own run says what is wrong with its file
        if s.first is None:
            continue
        source = (s.mission, s.expename, s.satnum, kind, version) if own is None else (own, version)
        keys[day] = (source, s.first.date.isoformat(), f"{s.first.hour:02d}:{s.first.minute:02d}:{s.first.second:02d}")

    def groups(with_time):
        out = {}
        for day, (source, date, clock) in keys.items():
            out.setdefault((source, date, clock if with_time else None), []).append(day)
        return [sorted(g) for g in out.values() if len(g) > 1]

    timed = {day for g in groups(False) for day in g}
    faults = []
    # The names meet in the products tree (the run directories keep each day apart).
    for g in groups(True) if config.get("products") else []:
        source, date, clock = keys[g[0]]
        what = (f"spacecraft {source[0]} {source[2]}, {source[1]}, {source[3].upper()}, v{source[4]:02d}"
                if own is None else f"the metadata's Logical_source {source[0]}, v{source[1]:02d}")
        faults.append(f"days {', '.join(g)} would get the same product name ({what}, first record at "
                      f"{date}T{clock}): give each its own day or data_version")
    return timed, faults


def runtime_minutes(l1: str) -> int:
    """Minutes of a job that runs the program once on `l1`: its time limit
    and some for the runner's scan of the file."""
    from . import program as _program
    try:
        records = os.path.getsize(l1) // MIN_RECORD_BYTES
    except OSError:
        records = 0
    return math.ceil(_program.time_limit(records) / 60) + SCAN_MINUTES


def cause(outcome: str) -> str:
    """"none" for a normal calibration, "file" for a settled failure, "run"
    for anything else (velmor.batch.outcome holds the table)."""
    from .outcome import failure_cause
    return failure_cause(outcome)


def read_json(path: Path) -> dict | None:
    try:
        with open(path) as f:
            value = json.load(f)
    except (OSError, ValueError):
        return None
    return value if isinstance(value, dict) else None


# The fields of a run record that the workflow and its summary read, and their types.
_RECORD_FIELDS = {"outcome": str, "exit_code": int, "windows": dict, "answers": dict, "span": dict,
                  "status": str, "error": str}


_NESTED_FIELDS = {"windows": {"asked": int, "accepted": int, "flagged": int, "rejected": int, "ended_by": str,
                               "accepted_by_code": dict, "rejected_by_code": dict},
                  "span": {"first": str, "last": str, "latest": str},
                  "answers": {"year": int, "month": int, "day": int}}


def _wrong(value, kind) -> bool:
    return value is not None and (not isinstance(value, kind) or isinstance(value, bool))


def record_fault(rec: dict) -> str | None:
    """Why a run record (run.json as read) cannot be taken as one: a field the workflow reads of the
    wrong type (or a span without its first stamp); None when it can."""
    for name, kind in _RECORD_FIELDS.items():
        if _wrong(rec.get(name), kind):
            return f"{name} is {type(rec[name]).__name__}, not {kind.__name__}"
    for name, fields in _NESTED_FIELDS.items():
        for field, kind in fields.items():
            value = (rec.get(name) or {}).get(field)
            if _wrong(value, kind):
                return f"{name}.{field} is {type(value).__name__}, not {kind.__name__}"
    if rec.get("span") and not rec["span"].get("first"):
        return "span has no first stamp"
    return None


def attempt(run_dir: Path, retry_failed: bool) -> str:
    """The attempt number a day's job runs with. It is a parameter of the
    job, so a new number plans the job again. A settled job keeps its number
    in ATTEMPT_NAME (not an output: the engine never removes it), and the
    next plan asks for the same number, unless retry_failed asks for a new
    try of a settled failure or run.json was deleted by hand to try the day
    again. Only files that the engine leaves alone while a job waits to run
    are read, so a Snakemake that plans the job again on a cluster node
    finds the same number as the one that submitted it."""
    try:
        number = int((run_dir / ATTEMPT_NAME).read_text())
    except (OSError, ValueError):
        return "0"
    rec = read_json(run_dir / RUN_NAME)
    # A damaged record is done again, as a missing one.
    if rec is None or record_fault(rec) is not None or (retry_failed and cause(str(rec.get("outcome"))) == "file"):
        number += 1
    return str(number)


def write_text(path: Path, text: str) -> None:
    """Written whole or not at all (a full disk leaves the old file or none)."""
    tmp = path.with_name(f".{path.name}.tmp")
    try:
        with open(tmp, "w") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        tmp.unlink(missing_ok=True)
        raise


def write_json(path: Path, value: dict) -> None:
    write_text(path, json.dumps(value, indent=2) + "\n")
