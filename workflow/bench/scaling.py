#!/usr/bin/python3
"""Scaling of the archive workflow on this machine (a benchmark, not a test).

    workflow/bench/scaling.py [--build DIR] [--days 24] [--hours 2] [--jobs 15] [--rounds 1] [--no-slurm | --slurm-only]

Makes an archive of DAYS days of HOURS hours at 128 Hz with velmor_synth,
then, side by side on the same archive: the workflow at -j 1 and at -j JOBS
(calibration, export and plot of every day), plain and through
workflow/profiles/local (the greedy job selection), GNU parallel running
velmor.run alone at -j 1 and -j JOBS for reference (what the machine gives
at the moment), and (as root, with Slurm installed) the workflow through
workflow/profiles/slurm on a one-node cluster started on the loopback
address. Prints the wall times, the speed-up of -j JOBS over
-j 1, the calibration programs running at once (peak, and mean while any
runs, sampled from /proc) and the load average around each run.

The machine is shared, so each parallel run also tells how long its jobs
took in all (Snakemake's --stats, GNU parallel's --joblog) against the same
jobs one at a time: what running side by side cost each job (Snakemake
counts a job until its one scheduling thread has taken note of its end, so
its sum also holds the waits of freed cores on that thread). From the jobs'
times at -j 1 it gives the best -j JOBS could do on an idle machine: the
workflow's own start-up and end (a run with nothing left to do) plus the
jobs laid on JOBS cores in the workflow's order (calibrations first, then
exports, then plots), and the bound of the sum of the job times over JOBS.
"""

from __future__ import annotations

import argparse
import heapq
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "python"))
PROGRAM = "velmor_ORXscmwf"


class Sampler:
    """Counts the calibration programs running under `where` every 50 ms
    (the machine may run other programs of the same name; a scan of /proc
    costs a few ms of a core, so it is not done more often)."""

    def __init__(self, where: Path):
        self.where = str(where)
        self.counts = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            n = 0
            for pid in os.listdir("/proc"):
                if pid.isdigit():
                    try:
                        with open(f"/proc/{pid}/comm") as f:
                            if f.read().strip() == PROGRAM:
                                n += os.readlink(f"/proc/{pid}/cwd").startswith(self.where)
                    except OSError:
                        pass
            self.counts.append(n)
            time.sleep(0.05)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()

    def text(self) -> str:
        busy = [c for c in self.counts if c]
        mean = sum(busy) / len(busy) if busy else 0.0
        return f"programs at once: peak {max(self.counts, default=0)}, mean {mean:.1f} while any ran"


def make_archive(work: Path, build: Path, days: int, hours: float) -> None:
    synth = build / "velmor_synth"
    (work / "archive").mkdir(parents=True)
    procs = []
    for k in range(days):
        day = f"2001-{9 + k // 28:02d}-{1 + k % 28:02d}"
        procs.append(subprocess.Popen(
            [str(synth), "--out", str(work / "archive" / f"d{k:02d}.kff"), "--caldir", str(work / "cal"),
             "--start", f"{day}T00:00:00Z", "--seconds", str(hours * 3600), "--bperp", "80,25",
             "--wave", "3.3,4,x,30", "--noise", "0.05"], stdout=subprocess.DEVNULL))
        if len(procs) >= 8:
            assert procs.pop(0).wait() == 0
    assert all(p.wait() == 0 for p in procs)


def write_config(work: Path, build: Path, runs: str) -> Path:
    path = work / f"{runs}.yaml"
    path.write_text(f'archive: "archive/*.kff"\ncalibration: "cal"\nruns: "{runs}"\nlevel: 3\n'
                    "nbp: 2048\nfdet: 0.0\nfc: 0.5\nfmin: 0.0\nfmax: 0.0\nexport: true\nplot: true\n"
                    f'build: "{build}"\n')
    return path


def env(build: Path) -> dict:
    return dict(os.environ, PYTHONPATH=str(ROOT / "python"), VELMOR_BUILD=str(build))


def timed(label: str, argv: list[str], cwd: Path, environ: dict, jobs: str = "") -> float:
    """Runs argv, prints its wall time, the programs at once, the load
    average before and after and, when `jobs` is given, the sum of the job
    times (and its ratio to `jobs` of an earlier run). Returns the wall time."""
    load = os.getloadavg()[0]
    with Sampler(cwd) as s:
        t0 = time.monotonic()
        r = subprocess.run(argv, cwd=cwd, env=environ, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        seconds = time.monotonic() - t0
    if r.returncode != 0:
        sys.exit(f"{label} failed ({r.returncode}):\n{r.stdout[-3000:]}")
    print(f"{label:<38} {seconds:7.1f} s   {s.text()}; load {load:.1f} -> {os.getloadavg()[0]:.1f}",
          flush=True)
    return seconds


def job_times(stats: Path) -> dict[str, float]:
    """Output -> seconds of the job that wrote it, from Snakemake's --stats."""
    with open(stats) as f:
        return {name: v["duration"] for name, v in json.load(f)["files"].items()}


def parallel_times(joblog: Path) -> list[float]:
    """The run times of GNU parallel's --joblog (its fourth column)."""
    lines = joblog.read_text().splitlines()[1:]
    return [float(line.split("\t")[3]) for line in lines if line.strip()]


def per_rule(times: dict[str, float]) -> str:
    """Mean job time per rule, the rule told by the output's name."""
    groups: dict[str, list[float]] = {}
    for name, t in times.items():
        rule = {"outcome.json": "calibrate"}.get(Path(name).name, Path(name).stem)
        groups.setdefault(rule, []).append(t)
    return ", ".join(f"{r} {sum(v) / len(v):.2f} s" for r, v in sorted(groups.items()))


# The order a free core takes a day's steps in (calibration, export, plot):
# the workflow's rule priorities, and Snakemake's own order without them
# (the largest inputs first: a plot's inputs outweigh an export's).
WORKFLOW_ORDER = (0, 1, 2)
SNAKEMAKE_ORDER = (0, 2, 1)


def list_schedule(times: dict[str, float], cores: int, ranks=WORKFLOW_ORDER) -> float:
    """Makespan of the jobs' chains (a day's calibration, then its export,
    then its plot; the summary after all) on `cores`, a free core always
    taking the ready job of the lowest rank."""
    order = ("outcome.json", "export.json", "plot.json")
    days: dict[str, list[float]] = {}
    summary = 0.0
    for name, t in times.items():
        p = Path(name)
        if p.name in order:
            days.setdefault(p.parent.name, [0.0] * len(order))[order.index(p.name)] = t
        elif p.name == "summary.tsv":
            summary = t
    ready = [(ranks[0], 0, day) for day in sorted(days)]
    running: list[tuple[float, int, str]] = []
    now, free = 0.0, cores
    while ready or running:
        while free and ready:
            _, step, day = heapq.heappop(ready)
            heapq.heappush(running, (now + days[day][step], step, day))
            free -= 1
        now, step, day = heapq.heappop(running)
        free += 1
        if step + 1 < len(order):
            heapq.heappush(ready, (ranks[step + 1], step + 1, day))
    return now + summary


def snakemake(work: Path, config: Path, *extra: str) -> list[str]:
    return ["snakemake", "-s", str(ROOT / "workflow" / "Snakefile"), "--configfile", str(config),
            "--directory", str(work), *extra]


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default=str(ROOT / "build"))
    p.add_argument("--days", type=int, default=24)
    p.add_argument("--hours", type=float, default=2.0)
    p.add_argument("--jobs", type=int, default=15)
    p.add_argument("--rounds", type=int, default=1,
                   help="runs at -j JOBS of each kind, taken in turn (the load of a shared machine "
                        "changes from one to the next): the fastest and the median are told; on Slurm, "
                        "the pairs of a local and a Slurm run, and the median of their ratios")
    p.add_argument("--no-slurm", action="store_true")
    p.add_argument("--slurm-only", action="store_true", help="only the Slurm part")
    a = p.parse_args()
    build = Path(a.build).resolve()
    work = Path(tempfile.mkdtemp(prefix="velmor-scaling-"))
    try:
        t0 = time.monotonic()
        make_archive(work, build, a.days, a.hours)
        print(f"archive: {a.days} days of {a.hours:g} h at 128 Hz in {time.monotonic() - t0:.0f} s "
              f"({sum(f.stat().st_size for f in (work / 'archive').iterdir()) / 1e6:.0f} MB), {work}")
        e = env(build)
        print(f"load average before: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
        if a.slurm_only:
            slurm(work, build, e, a.rounds)
            return 0
        runs = {}

        def workflow(label, name, *extra):
            stats = work / f"{name}.stats.json"
            seconds = timed(label, snakemake(work, write_config(work, build, name), *extra,
                                             "--stats", str(stats)), work, e)
            runs[name] = (seconds, job_times(stats))
            return seconds

        def jobs_line(name):
            total1 = sum(runs["runs1"][1].values())
            total = sum(runs[name][1].values())
            print(f"{'':<38} jobs {total:6.1f} s in all ({total / total1:.2f}x their -j 1 times): "
                  f"{per_rule(runs[name][1])}")

        one = workflow("workflow -j 1", "runs1", "-j", "1")
        print(f"{'':<38} jobs {sum(runs['runs1'][1].values()):6.1f} s in all: "
              f"{per_rule(runs['runs1'][1])}")
        profile = ("--profile", str(ROOT / "workflow" / "profiles" / "local"))
        files = sorted(str(f) for f in (work / "archive").iterdir())

        def parallel(jobs, name):
            # The same work without the workflow: what this machine gives at the moment.
            log = work / f"{name}.log"
            seconds = timed(f"GNU parallel -j {jobs} (velmor.run)",
                            ["parallel", "-j", str(jobs), "--joblog", str(log), "/usr/bin/python3",
                             "-m", "velmor.run", "{}", "--cal", "cal", "--out", f"{name}/{{/.}}",
                             "--export", "--plot", ":::", *files], work, e)
            runs[name] = (seconds, sum(parallel_times(log)))
            shutil.rmtree(work / name, ignore_errors=True)
            return seconds

        has_parallel = shutil.which("parallel") is not None
        if has_parallel:
            par1 = parallel(1, "runsP1")
        kinds = {"plain": [], "profile": [], "parallel": []}
        for k in range(a.rounds):
            kinds["plain"].append(workflow(f"workflow -j {a.jobs}", f"runsN{k}", "-j", str(a.jobs)))
            jobs_line(f"runsN{k}")
            kinds["profile"].append(workflow(f"workflow -j {a.jobs}, local profile", f"runsG{k}",
                                             *profile, "-j", str(a.jobs)))
            jobs_line(f"runsG{k}")
            if has_parallel:
                kinds["parallel"].append(parallel(a.jobs, f"runsP{a.jobs}_{k}"))
                total = runs[f"runsP{a.jobs}_{k}"][1]
                print(f"{'':<38} jobs {total:6.1f} s in all ({total / runs['runsP1'][1]:.2f}x "
                      f"their -j 1 times)")
            if k == 0:
                # The workflow's own time: start-up, the graph, the verdict (nothing left to run).
                idle = timed("workflow, nothing to do",
                             snakemake(work, work / "runsN0.yaml", "-j", str(a.jobs)), work, e)
            for name in (f"runsN{k}", f"runsG{k}"):
                shutil.rmtree(work / name, ignore_errors=True)
        for kind, label, base in (("plain", f"workflow -j {a.jobs}", one),
                                  ("profile", f"workflow -j {a.jobs}, local profile", one),
                                  ("parallel", f"GNU parallel -j {a.jobs}", par1 if has_parallel else 0)):
            t = sorted(kinds[kind])
            if t:
                median = t[len(t) // 2]
                print(f"speed-up of {label} over -j 1: {base / t[0]:.1f}x"
                      + (f" (the fastest of {len(t)}; the median {base / median:.1f}x)" if len(t) > 1 else ""))
        times1 = runs["runs1"][1]
        bound = idle + sum(times1.values()) / a.jobs
        packed = idle + list_schedule(times1, a.jobs)
        own = idle + list_schedule(times1, a.jobs, SNAKEMAKE_ORDER)
        print(f"best -j {a.jobs} on an idle machine from the -j 1 job times: {packed:.1f} s "
              f"({one / packed:.1f}x; start-up and end {idle:.1f} s, the jobs laid on {a.jobs} cores); "
              f"in Snakemake's own order {own:.1f} s ({one / own:.1f}x); "
              f"bound {bound:.1f} s ({one / bound:.1f}x: the job times' sum over {a.jobs})")
        if not a.no_slurm:
            slurm(work, build, e, a.rounds)
        print(f"load average after: {os.getloadavg()[0]:.1f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


def slurm(work: Path, build: Path, e: dict, rounds: int = 1) -> None:
    from slurmtools import SBIN, Cluster
    if os.geteuid() != 0 or not os.access(SBIN / "slurmctld", os.X_OK):
        print("slurm: skipped (needs root and slurm-wlm)")
        return
    d = Path(tempfile.mkdtemp(prefix="velmor-slurm-"))
    cluster = Cluster(d, e)
    try:
        cluster.start()
        cpus = cluster.cpus()
        profile = ROOT / "workflow" / "profiles" / "slurm"
        local = ROOT / "workflow" / "profiles" / "local"
        # Each beside a local run at the node's cores, its ratio to it the goal's figure; with --rounds,
        # the pairs in turn round after round, and the median of their ratios.
        kinds = (("a job a day", 0), ("small days, 4 a job", 1000))
        ratios = {label: [] for label, _ in kinds}
        for _ in range(rounds):
            for k, (label, size) in enumerate(kinds):
                base = timed(f"local profile -j {cpus}", snakemake(work, write_config(work, build, f"runsL{k}"),
                                                                   "--profile", str(local), "-j", str(cpus)), work, e)
                config = write_config(work, build, f"runsS{k}")
                seconds = timed(f"slurm profile ({label})",
                                snakemake(work, config, "--profile", str(profile), "--config",
                                          f"small_day_mb={size}"), work, cluster.env)
                ratios[label].append(seconds / base)
                print(f"{'':<38} {seconds / base:.2f}x the local run on the node's {cpus} cores")
                for name in (f"runsL{k}", f"runsS{k}"):
                    shutil.rmtree(work / name, ignore_errors=True)
        if rounds > 1:
            for label, r in ratios.items():
                r.sort()
                print(f"slurm profile ({label}): {r[len(r) // 2]:.2f}x the local run, the median of {len(r)} "
                      f"({r[0]:.2f}x to {r[-1]:.2f}x)")
    finally:
        cluster.stop()
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
