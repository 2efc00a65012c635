#!/usr/bin/python3
"""Submits one Snakemake job script to Slurm: the job and its log are named
by the day (or the first and last day of a group), with the cores, memory
and time the rule asks. Prints the Slurm job id."""

import json
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

GROUP_RUNNER = Path(__file__).resolve().with_name("group.py")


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


def target_jobs(jobscript: str) -> list[str]:
    """The jobs of a group job ("rule:day=DAY"), as its Snakemake command on the node names them."""
    with open(jobscript) as f:
        for line in f:
            if "--target-jobs" in line:
                words = shlex.split(line)
                k = words.index("--target-jobs") + 1
                names = []
                while k < len(words) and not words[k].startswith("--"):
                    names.append(words[k])
                    k += 1
                return names
    return []


def direct_group(jobscript: str, props: dict) -> str | None:
    """For a group job, a job script that runs the group's jobs itself (group.py: their commands, each
    once the jobs it waits for ended well), without a Snakemake of its own on the node, whose start
    and planning cost as much as a day's calibration. The commands are those of the run's job table
    (the Snakefile's, VELMOR_JOBS). None when a job is not in the table, or there is none: the group
    then runs through Snakemake on the node, as the job script Snakemake wrote has it."""
    table = os.environ.get("VELMOR_JOBS")
    if props.get("type") != "group" or not table:
        return None
    try:
        with open(table) as f:
            known = json.load(f)["jobs"]
    except (OSError, ValueError, KeyError, TypeError):
        return None
    names = target_jobs(jobscript)
    if not names or any(n not in known for n in names):
        return None
    plan = {"threads": props.get("threads", 1),
            "jobs": [{"name": n, "cmd": known[n]["cmd"], "after": [a for a in known[n]["after"] if a in names]}
                     for n in names]}
    plan_path, script = f"{jobscript}.plan.json", f"{jobscript}.direct.sh"
    with open(plan_path, "w") as f:
        json.dump(plan, f, indent=1)
    with open(script, "w") as f:
        f.write(f"#!/bin/sh\n# properties = {json.dumps(props)}\n"
                f"exec /usr/bin/python3 {shlex.quote(str(GROUP_RUNNER))} {shlex.quote(plan_path)}\n")
    os.chmod(script, 0o755)
    return script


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
        r = subprocess.run(argv + [direct_group(jobscript, props) or jobscript], capture_output=True, text=True,
                           env=job_environment(os.environ))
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
