#!/usr/bin/python3
"""Runs the jobs of one Snakemake group job on a Slurm node without a Snakemake
of its own: the plan submit.py wrote (each job's command and the jobs of the
group it waits for, and the cores of the group), the jobs as many at a time as
the group has cores, each once the jobs it waits for ended well. A job that
fails leaves the jobs that wait for it unrun, never the others (another day's);
the exit status is 1 when any job did not end well, as Snakemake's on the node
was. The outputs and records of the jobs are the submitting Snakemake's
business, as they were.

    group.py PLAN"""

import json
import os
import signal
import subprocess
import sys
import time


def _say(text: str) -> None:
    print(f"velmor group: {text}", flush=True)


def run(plan: dict) -> int:
    jobs = {j["name"]: j for j in plan["jobs"]}
    order = [j["name"] for j in plan["jobs"]]
    cores = max(1, int(plan.get("threads") or 1))
    ended: dict[str, bool] = {}            # name -> ended well
    running: dict[int, tuple[str, subprocess.Popen, float]] = {}
    stopping = []

    def stop(signum, frame):
        # The scheduler ends the job: no job starts any more, the running ones are asked to end.
        stopping.append(signum)
        for _, proc, _ in running.values():
            proc.send_signal(signum)

    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, stop)
    while len(ended) < len(jobs):
        for name in order:
            if name not in ended and any(ended.get(a) is False for a in jobs[name]["after"]):
                ended[name] = False
                _say(f"{name}: not run, a job it waits for did not end well")
        busy = {n for n, _, _ in running.values()}
        ready = [n for n in order if n not in ended and n not in busy
                 and all(ended.get(a) for a in jobs[n]["after"])]
        while ready and len(running) < cores and not stopping:
            name = ready.pop(0)
            proc = subprocess.Popen(["/bin/sh", "-c", jobs[name]["cmd"]], stdin=subprocess.DEVNULL)
            running[proc.pid] = (name, proc, time.monotonic())
        if not running:
            for name in order:
                if name not in ended:
                    ended[name] = False
                    _say(f"{name}: not run" + (" (the job was stopped)" if stopping else ""))
            break
        try:
            pid, status = os.wait()
        except ChildProcessError:
            break
        except InterruptedError:
            continue
        if pid not in running:
            continue
        name, proc, t0 = running.pop(pid)
        proc.returncode = os.waitstatus_to_exitcode(status)
        ended[name] = proc.returncode == 0
        _say(f"{name}: {'done' if ended[name] else f'failed (exit status {proc.returncode})'} "
             f"in {time.monotonic() - t0:.2f} s")
    return 0 if all(ended.get(n) for n in order) else 1


def main(argv) -> int:
    if len(argv) != 2:
        sys.stderr.write("usage: group.py PLAN (the plan submit.py writes)\n")
        return 2
    with open(argv[1]) as f:
        return run(json.load(f))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
