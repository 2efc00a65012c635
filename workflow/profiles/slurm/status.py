#!/usr/bin/python3
"""How a Slurm job ended, for Snakemake: prints running, success or failed.

sacct when the cluster keeps accounting; otherwise (accounting disabled,
the database not answering, or the job not recorded yet) scontrol, then
squeue over jobs of every state. A job ended by the scheduler (time or
memory limit, cancelled, node failure) is failed, so that Snakemake fails
it and the next run does it again. A job that the controller no longer
knows is failed too: its outputs cannot be trusted. When the commands are
there but none answers (the controller down a while), the job is still
running: Snakemake asks again later. When none of them can be run at all
(not on PATH), nobody will ever know the job: it is failed, with a line on
standard error saying why, never "running" for ever. Only standard output
is read as an answer; what the commands say on standard error only tells
that they could not answer.

    status.py JOBID"""

import os
import shutil
import subprocess
import sys

COMMANDS = ("sacct", "scontrol", "squeue")

RUNNING = {"PENDING", "CONFIGURING", "RUNNING", "COMPLETING", "SUSPENDED", "REQUEUED",
           "REQUEUE_HOLD", "REQUEUE_FED", "RESIZING", "SIGNALING", "STAGE_OUT", "STOPPED",
           "RESV_DEL_HOLD", "SPECIAL_EXIT"}
# What scontrol and squeue say of a job id the controller does not know.
FORGOTTEN = "Invalid job id"


def _run(argv):
    """Exit status, standard output and standard error; no status when the
    command cannot be started or does not end in time."""
    try:
        r = subprocess.run(argv, capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None, "", ""
    return r.returncode, r.stdout, r.stderr


def _first_word(text: str) -> str | None:
    """The state on the first line ("CANCELLED by 1000" is CANCELLED)."""
    words = text.split()
    return words[0] if words else None


def _sacct(jobid: str) -> str | None:
    code, out, _ = _run(["sacct", f"--jobs={jobid}", "--allocations", "--noheader",
                         "--parsable2", "--format=State"])
    return _first_word(out) if code == 0 else None


def _scontrol(jobid: str) -> tuple[str | None, bool]:
    """The state, and whether the controller said it does not know the job."""
    code, out, err = _run(["scontrol", "show", "job", "-o", jobid])
    if code == 0:
        for word in out.split():
            if word.startswith("JobState="):
                return word.split("=", 1)[1], False
    return None, code is not None and code != 0 and FORGOTTEN in err + out


def _squeue(jobid: str) -> tuple[str | None, bool]:
    code, out, err = _run(["squeue", "--noheader", f"--jobs={jobid}", "--states=all",
                           "--format=%T"])
    if code == 0:
        state = _first_word(out)
        return state, state is None   # every state asked: no line, no such job
    return None, code is not None and FORGOTTEN in err + out


def state(jobid: str) -> str | None:
    """The job's state, "UNKNOWN" for a job the controller has forgotten,
    None when nobody answered."""
    s = _sacct(jobid)
    if s is not None:
        return s
    s, forgotten = _scontrol(jobid)
    if s is not None:
        return s
    s, gone = _squeue(jobid)
    if s is not None:
        return s
    return "UNKNOWN" if forgotten or gone else None


def main(jobid: str) -> int:
    s = state(jobid)
    if s is None and not any(shutil.which(c) for c in COMMANDS):
        sys.stderr.write(f"status.py: none of {', '.join(COMMANDS)} can be run (PATH={os.environ.get('PATH', '')}):"
                         f" job {jobid} is taken as failed\n")
        print("failed")
    elif s is None or s in RUNNING:
        print("running")
    elif s == "COMPLETED":
        print("success")
    else:
        print("failed")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2 or not sys.argv[1].strip():
        sys.stderr.write("usage: status.py JOBID (the Slurm job id Snakemake asks about)\n")
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
