#!/usr/bin/python3
"""Submits one Snakemake job script to Slurm: the job and its log are named
by the day (or the first and last day of a group), with the cores, memory
and time the rule asks. Prints the Slurm job id."""

import json
import os
import re
import subprocess
import sys
from pathlib import Path


def read_job_properties(jobscript: str) -> dict:
    """The properties Snakemake writes on the job script's second line
    (read here rather than with snakemake.utils, whose import costs more
    than the submission: Snakemake submits one job at a time)."""
    with open(jobscript) as f:
        for line in f:
            if line.startswith("# properties = "):
                return json.loads(line[len("# properties = "):])
    raise SystemExit(f"{jobscript}: no properties line")


def days_of(props: dict) -> tuple[list[str], Path]:
    """The days of a job and the runs directory, from its outputs
    (<runs>/<day>/<record>.json)."""
    outputs = [Path(o) for o in props.get("output", []) if len(Path(o).parts) >= 2]
    days = sorted({o.parent.name for o in outputs})
    runs = outputs[0].parent.parent if outputs else Path(".")
    return days, runs


def job_environment(environ) -> dict:
    """The environment sbatch gives the job: the submitter's, without the CI switch the Snakefile set
    for Snakemake's own status rounds (rules/common.smk), which is no business of the jobs."""
    env = dict(environ)
    if env.pop("VELMOR_CI_SET", None) is not None:
        env.pop("CI", None)
    return env


def main(jobscript: str) -> int:
    props = read_job_properties(jobscript)
    res = props.get("resources", {})
    days, runs = days_of(props)
    if props.get("type") == "group":
        label = f"{days[0]}..{days[-1]}" if len(days) > 1 else (days[0] if days else "group")
        name = f"velmor-{label}"
        log_dir = runs / "logs"
        log = log_dir / f"slurm-{label}-%j.log"
    else:
        day = props.get("wildcards", {}).get("day") or (days[0] if days else "job")
        name = f"velmor-{props.get('rule', 'job')}-{day}"
        log_dir = runs / day / "logs"
        log = log_dir / f"slurm-{props.get('rule', 'job')}-%j.log"
    log_dir.mkdir(parents=True, exist_ok=True)
    argv = ["sbatch", "--parsable", f"--job-name={name}", "--ntasks=1",
            f"--cpus-per-task={props.get('threads', 1)}", f"--output={log}"]
    if res.get("mem_mb"):
        argv.append(f"--mem={int(res['mem_mb'])}M")
    if res.get("runtime"):
        argv.append(f"--time={int(res['runtime'])}")
    try:
        r = subprocess.run(argv + [jobscript], capture_output=True, text=True, env=job_environment(os.environ))
    except OSError as exc:
        sys.stderr.write(f"submit.py: sbatch cannot be run: {exc.strerror} (is Slurm's client on PATH?)\n")
        return 1
    if r.returncode != 0:
        sys.stderr.write(r.stderr or f"submit.py: sbatch ended with status {r.returncode} and said nothing\n")
        return r.returncode if r.returncode > 0 else 1
    job = r.stdout.strip().split(";")[0]
    # --parsable prints "JOBID" or "JOBID;CLUSTER": anything else is no job Snakemake could ask about.
    if not re.fullmatch(r"[0-9]+", job):
        sys.stderr.write(f"submit.py: sbatch gave no job id (it printed {r.stdout.strip()!r})\n")
        return 1
    if props.get("type") == "group":
        # The group's days beside its log, for the summary page to link the log from each day.
        (log_dir / f"slurm-{label}-{job}.days").write_text("".join(f"{d}\n" for d in days))
    print(job)
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.stderr.write("usage: submit.py JOBSCRIPT (the job script Snakemake writes)\n")
        sys.exit(2)
    sys.exit(main(sys.argv[-1]))
