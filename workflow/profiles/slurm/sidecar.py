#!/usr/bin/python3
"""The Slurm profile's sidecar, started once by Snakemake for the run: asks
the controller about all of the user's jobs a few times a second (one squeue)
and keeps what status.py would answer of each (running, success, failed) in a
table, one "JOBID ANSWER" a line, replaced whole each time. status.sh answers
from it, so that a round of Snakemake's questions costs a read of the table
a job, not a Python interpreter and a question to the controller a job.
Prints the table's path (Snakemake hands it to status.sh); ends with
Snakemake (SIGTERM, or Snakemake gone), removing the table.

    sidecar.py"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from status import RUNNING  # noqa: E402

INTERVAL = 0.2      # seconds between two questions to the controller


def answer(state: str) -> str:
    """status.py's answer of a state squeue gives."""
    return "running" if state in RUNNING else "success" if state == "COMPLETED" else "failed"


def main() -> int:
    where = tempfile.mkdtemp(prefix="velmor-sidecar-")
    table = os.path.join(where, "jobs")
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(0))
    print(table, flush=True)
    parent = os.getppid()
    try:
        while os.getppid() == parent:
            try:
                r = subprocess.run(["squeue", "--me", "--noheader", "--states=all", "--format=%i %T"],
                                   capture_output=True, text=True, timeout=30, stdin=subprocess.DEVNULL)
            except (OSError, subprocess.TimeoutExpired):
                r = None
            # No answer: the table grows old, and status.sh asks status.py instead.
            if r is not None and r.returncode == 0:
                lines = [line.split() for line in r.stdout.splitlines()]
                with open(table + ".tmp", "w") as f:
                    f.write("".join(f"{w[0]} {answer(w[1])}\n" for w in lines if len(w) == 2))
                os.replace(table + ".tmp", table)
            time.sleep(INTERVAL)
    finally:
        shutil.rmtree(where, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
