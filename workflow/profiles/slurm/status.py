#!/usr/bin/python3
"""How a Slurm job ended, for Snakemake: prints running, success or failed.

sacct when the cluster keeps accounting; otherwise (or while accounting does
not know the job yet) scontrol, then squeue. A job ended by the scheduler
(time or memory limit, cancelled, node failure) is failed, so that
Snakemake fails it and the next run does it again. A job that none of them
knows any more is failed too: its outputs cannot be trusted."""

import subprocess
import sys

RUNNING = {"PENDING", "CONFIGURING", "RUNNING", "COMPLETING", "SUSPENDED", "REQUEUED",
           "REQUEUE_HOLD", "REQUEUE_FED", "RESIZING", "SIGNALING", "STAGE_OUT", "STOPPED",
           "RESV_DEL_HOLD", "SPECIAL_EXIT"}


def _run(argv):
    try:
        r = subprocess.run(argv, capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None, ""
    return r.returncode, r.stdout + r.stderr


def state(jobid: str) -> str | None:
    code, out = _run(["sacct", "-j", jobid, "-X", "-n", "-P", "-o", "State"])
    if code == 0 and out.strip() and "disabled" not in out:
        return out.split()[0]
    code, out = _run(["scontrol", "show", "job", "-o", jobid])
    if code == 0:
        for word in out.split():
            if word.startswith("JobState="):
                return word.split("=", 1)[1]
    elif "Invalid job id" in out:
        code, out = _run(["squeue", "-h", "-j", jobid, "-o", "%T"])
        return out.split()[0] if code == 0 and out.strip() else "UNKNOWN"
    return None   # the controller did not answer: ask again later


def main(jobid: str) -> int:
    s = state(jobid)
    if s is None or s in RUNNING:
        print("running")
    elif s == "COMPLETED":
        print("success")
    else:
        print("failed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
