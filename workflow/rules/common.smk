# The configuration, checked before anything is planned, and the days of the archive.

import functools
import os
import shlex
import sys
from pathlib import Path

from snakemake.exceptions import WorkflowError
from snakemake.utils import validate

ROOT = Path(workflow.basedir).resolve().parent
sys.path.insert(0, str(ROOT / "python"))
from velmor.batch import archive, summary  # noqa: E402

configfile: str(Path(workflow.basedir) / "config.yaml")
# --config key=value gives texts: true and false are the booleans they mean.
for _key, _value in list(config.items()):
    if isinstance(_value, str) and _value.lower() in ("true", "false"):
        config[_key] = _value.lower() == "true"
validate(config, str(Path(workflow.basedir) / "schemas" / "config.schema.yaml"))

PYTHON = "/usr/bin/python3"
PYTHONPATH = str(ROOT / "python")
RUNS = config["runs"]
CALDIR = os.path.abspath(config["calibration"])
BUILD = Path(config["build"] or ROOT / "build").absolute()
PROGRAM = str(BUILD / "velmor_ORXscmwf")
try:
    DAYS = archive.days(config["archive"])
except ValueError as exc:
    raise WorkflowError(f"archive {config['archive']!r}: {exc}")
if not DAYS:
    raise WorkflowError(f"the archive glob {config['archive']!r} matches no file "
                        f"(relative paths start at {os.getcwd()})")
# A Snakemake killed (kill -9, a lost node) leaves its lock behind and the next
# one refuses to start: the exact command that removes it, in one line.
if any(Path(".snakemake", "locks").glob("*")) and "--unlock" not in sys.argv:
    print("velmor workflow: .snakemake/locks holds the lock of an earlier Snakemake; if none runs here now, "
          "remove it with: " + " ".join(shlex.quote(a) for a in sys.argv) + " --unlock", file=sys.stderr)

# What every day's run would refuse or get wrong is refused here, before any job.
_faults = archive.check_config(config, DAYS, BUILD)
if _faults:
    raise WorkflowError("config: " + "\nconfig: ".join(_faults))
STEPS = [s for s in archive.STEP_NAMES if config[s]]
RUNNER_OPTIONS = " ".join(shlex.quote(o) for o in archive.runner_options(config))
# Days that would share a product name are named with the time of day, or refused.
TIMED_DAYS, _clashes = archive.product_naming(config, DAYS)
if _clashes:
    raise WorkflowError("products: " + "\nproducts: ".join(_clashes))


def step_options(day):
    """The runner options of a day's export, CDF and wave-analysis jobs."""
    return RUNNER_OPTIONS + (" --time-of-day" if day in TIMED_DAYS else "")


# The steps the day's calibration job makes in its own run of velmor.run: the export in the pass of the
# calibration, the plot after it in a fork of the job's interpreter that imported matplotlib while the
# calibration ran (no interpreter and no imports of its own). The export and plot jobs then take what the
# calibration job made (or make it, when that failed or is gone), so that a failed step fails its job and
# what reads its file, not the calibration.
IN_DAY_JOB = [s for s in ("export", "plot") if config[s]]


def calibrate_options(day):
    """The runner options of a day's calibration job: the steps it makes too, named as their jobs name them."""
    return step_options(day) + "".join(f" --{s}" for s in IN_DAY_JOB)


def calibrate_resources(day):
    """Memory and minutes of a day's calibration job with the steps it makes too."""
    mem = max([archive.MEM_MB["calibrate"]] + [archive.MEM_MB[s] for s in IN_DAY_JOB])
    minutes = archive.runtime_minutes(DAYS[day]) + archive.STEP_MINUTES * len(IN_DAY_JOB)
    return mem, minutes

# On Slurm a day's steps run in one job: several days per job when they are all
# small ("days", group-components in profiles/slurm), else one job a day ("day":
# each day's connected jobs are one group job). No effect on a workstation; see
# workflow/README.md.
SMALL = all(os.path.getsize(p) <= config["small_day_mb"] * 1e6 for p in DAYS.values())
DAY_GROUP = "days" if SMALL else "day"

# On a cluster Snakemake 7 asks how its jobs are (the profile's status.py) once every 10 s, or once a
# second when CI is "true": its own switch, read before each round of questions, that nothing else of
# it reads. A day's next job then starts within a second of the end of the one before, not up to 10 s
# later. The submission takes it out of the jobs' environment again (profiles/slurm/submit.py).
if not workflow.run_local and "CI" not in os.environ:
    os.environ["CI"] = "true"
    os.environ["VELMOR_CI_SET"] = "1"

# The order a free core takes ready jobs in: calibrations, then the steps
# that follow them, exports before plots. With the job times of two-hour
# days (calibration 1.0 s, export 0.3 s, plot 1.6 s) this lays 24 days on 15
# cores in 5.5 s, against 5.8 s in Snakemake's own order (the largest inputs
# first: a day's plot before another day's export).
PRIORITY = {"calibrate": 3, "continuous": 2, "export": 2, "cdf": 2, "plot": 1, "waves": 1}

wildcard_constraints:
    day="[^/]+"


@functools.lru_cache(maxsize=None)
def calibration_of(day):
    """The calibration file a day opens, read from its header once, when its
    job is planned (a job on a cluster node reads only its own day's)."""
    return archive.calibration_file(DAYS[day], CALDIR)


def day_inputs(wildcards):
    inputs = {"l1": DAYS[wildcards.day]}
    cal = calibration_of(wildcards.day)
    if cal is not None and os.path.exists(cal):
        inputs["cal"] = cal
    return inputs


def run_dir(day):
    return f"{RUNS}/{day}"


def command(job, day, *args, options=""):
    """The shell command of a day's job, whole in one parameter, so that the
    Slurm profile's job script can run it without a Snakemake of its own."""
    rd = os.path.abspath(run_dir(day))
    log = os.path.join(rd, archive.LOG_DIR, f"{job}.log")
    words = [PYTHON, "-m", "velmor.batch.dayjob", job, rd, *args]
    text = " ".join(shlex.quote(str(w)) for w in words)
    if options:
        text += " -- " + options
    return (f"mkdir -p {shlex.quote(os.path.dirname(log))} && PYTHONPATH={shlex.quote(PYTHONPATH)}"
            f" MPLBACKEND=Agg {text} > {shlex.quote(log)} 2>&1")


def job_command(rule, day):
    """The command (`cmd` parameter) of a day's job of `rule`."""
    l1 = os.path.abspath(DAYS[day])
    if rule == "calibrate":
        # a new attempt number plans the day again (retry_failed, a deleted run.json)
        return command("calibrate", day, l1, CALDIR, PROGRAM,
                       archive.attempt(Path(run_dir(day)), config["retry_failed"]), options=calibrate_options(day))
    if rule == "continuous":
        return command("continuous", day, l1, CALDIR, PROGRAM, options=step_options(day))
    if rule in ("export", "cdf"):
        return command(rule, day, PROGRAM, options=step_options(day))
    if rule == "waves":
        return command("waves", day, options=step_options(day))
    return command(rule, day)


# The jobs of its day a job waits for (the inputs of its rule).
AFTER = {"calibrate": [], "export": ["calibrate"], "cdf": ["calibrate"], "continuous": ["calibrate"],
         "plot": ["calibrate"] + (["export"] if config["export"] else []),
         "waves": ["calibrate"] + (["export"] if config["export"] else [])}

# On a cluster a group job's jobs run on the node without a Snakemake of its own (profiles/slurm/submit.py,
# group.py): the command of every job this run may submit and the jobs it waits for, by Snakemake's name of
# the job ("rule:day=DAY"), in a table that the submission reads (VELMOR_JOBS names it). Written once the jobs
# are planned, with the commands the plan gave them; removed at the end of the run.
JOB_TABLE = Path(".snakemake", f"velmor-jobs.{os.getpid()}.json").absolute()


def write_job_table():
    if workflow.run_local:
        return
    jobs = {f"{rule}:day={day}": {"cmd": job_command(rule, day), "after": [f"{r}:day={day}" for r in AFTER[rule]]}
            for day in DAYS for rule in ["calibrate", *STEPS]}
    JOB_TABLE.parent.mkdir(exist_ok=True)
    # A table left by a Snakemake that was killed: its jobs were given their plans when submitted.
    for old in JOB_TABLE.parent.glob("velmor-jobs.*.json"):
        old.unlink(missing_ok=True)
    archive.write_json(JOB_TABLE, {"jobs": jobs})
    os.environ["VELMOR_JOBS"] = str(JOB_TABLE)


def day_records(day):
    """The outputs of a day's jobs: its calibration's outcome and a record per step."""
    return [f"{RUNS}/{day}/{archive.OUTCOME_NAME}"] + [f"{RUNS}/{day}/{s}.json" for s in STEPS]
