"""The archive workflow through the Slurm profile, on a one-node cluster that
the test starts on the loopback address from a configuration of its own
(munged, slurmctld and slurmd in the foreground, stopped by their pids)."""

import os
import re
import shutil
import subprocess
import time
from pathlib import Path

import pytest

import runtools as rt
from slurmtools import CLIENTS, DAEMONS, SBIN, START_TIMEOUT, Cluster, short_tempdir
from workflowtools import make_archive, read_summary, snakemake_argv, write_config

WORKFLOW_TIMEOUT = 300


def test_slurm_daemons_and_clients_are_installed():
    missing = [n for n in DAEMONS if not os.access(SBIN / n, os.X_OK)]
    missing += [n for n in CLIENTS if shutil.which(n) is None]
    assert not missing, f"missing {missing} (make deps installs slurm-wlm and munge)"


@pytest.fixture(scope="module")
def cluster():
    for n in DAEMONS:
        assert os.access(SBIN / n, os.X_OK), f"{SBIN / n} is missing (make deps installs it)"
    d = short_tempdir()
    # Snakemake 7 asks the status of cluster jobs every 10 s, every second
    # with CI=true: the same code, a shorter wait for the test.
    c = Cluster(d, dict(rt.env(), CI="true"))
    try:
        c.start()
        yield c
    finally:
        c.stop()
        still = [n for n, p in c.procs.items() if p.poll() is None]
        shutil.rmtree(d, ignore_errors=True)
        assert not still, f"daemons still running: {still}"


def _slow_build(work: Path, day: str) -> Path:
    """A build whose program hangs at its first run for `day` (until the
    scheduler ends the job); otherwise the real programs."""
    d = work / "slow-build"
    d.mkdir()
    (d / "velmor_ORXscmwf").write_text(
        "#!/bin/sh\n"
        f"case \"$PWD\" in */{day})\n"
        f"  if [ ! -e {d}/hung ]; then touch {d}/hung; exec sleep 600; fi;;\nesac\n"
        f"exec {rt.program('velmor_ORXscmwf')} \"$@\"\n")
    (d / "velmor_ORXscmwf").chmod(0o755)
    (d / "velmor_export").symlink_to(rt.program("velmor_export"))
    return d


def _squeue(cluster) -> dict[str, str]:
    r = subprocess.run(["squeue", "-h", "-o", "%j %T"], capture_output=True, text=True,
                       env=cluster.env, timeout=30)
    return dict(line.split() for line in r.stdout.splitlines() if line.strip())


def _profile_run(work, cluster, *extra, timeout=WORKFLOW_TIMEOUT):
    profile = rt.root_dir() / "workflow" / "profiles" / "slurm"
    try:
        return subprocess.run(snakemake_argv(work, "--profile", str(profile), *extra), cwd=work,
                              capture_output=True, text=True, stdin=subprocess.DEVNULL,
                              env=cluster.env, timeout=timeout)
    except subprocess.TimeoutExpired as exc:
        pytest.fail(f"the workflow did not end in {timeout} s:\n{exc.stdout}\n{exc.stderr}\n"
                    + cluster.logs())


def test_workflow_through_the_slurm_profile(tmp_path, cluster):
    """One Slurm job per large day (all its steps), its name and log named by
    the day; a job that the scheduler ends fails and is done again by the next run."""
    work = tmp_path
    days = make_archive(work)
    build = _slow_build(work, days["other"])
    write_config(work, export=True, small_day_mb=0, build=str(build))
    profile = rt.root_dir() / "workflow" / "profiles" / "slurm"
    run = subprocess.Popen(snakemake_argv(work, "--profile", str(profile)), cwd=work,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           stdin=subprocess.DEVNULL, env=cluster.env)
    hung = f"velmor-{days['other']}"
    try:
        deadline = time.monotonic() + START_TIMEOUT
        while not (build / "hung").exists() or _squeue(cluster).get(hung) != "RUNNING":
            assert time.monotonic() < deadline and run.poll() is None, \
                f"no running job {hung}: {_squeue(cluster)}\n" + cluster.logs()
            time.sleep(0.3)
        subprocess.run(["scancel", "--name", hung], env=cluster.env, check=True, timeout=30)
        log, _ = run.communicate(timeout=WORKFLOW_TIMEOUT)
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    assert run.returncode != 0, "the bad day and the cancelled job must fail the workflow:\n" + log[-3000:]
    for day in days.values():
        logs = list((work / "runs" / "logs").glob(f"slurm-{day}-*.log"))
        assert len(logs) == 1, (day, logs)
        # the day beside its job's log, for the summary to send the reader there
        assert logs[0].with_suffix(".days").read_text() == f"{day}\n", logs
    # A failed group job lists all its jobs, the ones it never got to included: its day is what counts.
    # (Snakemake lists a group's jobs in no fixed order: the days their outputs name.)
    groups = re.findall(r"Error in group day:\n\s+jobs:\n((?:\s+(?:rule \w+:|jobid: \d+|output: .*|log: .*)\n)+)",
                        log)
    failed = [sorted(set(re.findall(r"output: runs/(\w+)/", g))) for g in groups]
    assert failed == [[days["other"]]] and "Error in rule" not in log, log[-3000:]
    rows = read_summary(work / "runs" / "summary.tsv")
    assert {d: rows[d]["mark"] for d in rows} == {
        days["one"]: "ok", days["other"]: "redo", days["bad"]: "failed"}, rows
    assert rows[days["other"]]["outcome"] == "interrupted", rows[days["other"]]
    # The next run does the cancelled day again, and only it.
    again = _profile_run(work, cluster)
    rows = read_summary(work / "runs" / "summary.tsv")
    assert {d: rows[d]["mark"] for d in rows} == {
        days["one"]: "ok", days["other"]: "ok", days["bad"]: "failed"}, again.stdout[-3000:]
    assert again.returncode != 0   # the bad day still fails the workflow
    dry = _profile_run(work, cluster, "-n", timeout=120)
    assert "Nothing to be done" in dry.stdout + dry.stderr, dry.stdout


def test_small_days_share_a_slurm_job(tmp_path, cluster):
    work = tmp_path
    days = make_archive(work)
    write_config(work, export=True)
    r = _profile_run(work, cluster)
    log = r.stdout + r.stderr
    submitted = re.findall(r"Submitted group job \S+ with external jobid '(\d+)'", log)
    assert len(submitted) == 1, log[-3000:] + cluster.logs()
    first, last = sorted(days.values())[0], sorted(days.values())[-1]
    job_log = work / "runs" / "logs" / f"slurm-{first}..{last}-{submitted[0]}.log"
    assert job_log.is_file(), list((work / "runs").rglob("slurm-*"))
    # Its jobs ran without a Snakemake of its own on the node (profiles/slurm/group.py), each day's in turn.
    ran = re.findall(r"^velmor group: (\w+):day=(\w+): done in ", job_log.read_text(), flags=re.M)
    assert sorted(ran) == sorted((rule, d) for d in days.values() for rule in ("calibrate", "export")), \
        job_log.read_text()
    assert "Building DAG of jobs" not in job_log.read_text()
    assert not list((work / ".snakemake").glob("velmor-jobs.*")), "the run's job table is left behind"
    # The group asks the profile's cores (its jobs run two at a time in it), not the sum of its days'
    # jobs that could run at once.
    shown = subprocess.run(["scontrol", "show", "job", "-o", submitted[0]], capture_output=True, text=True,
                           env=cluster.env, timeout=30).stdout
    assert " NumCPUs=2 " in shown, shown
    rows = read_summary(work / "runs" / "summary.tsv")
    assert {d: rows[d]["mark"] for d in rows} == {
        days["one"]: "ok", days["other"]: "ok", days["bad"]: "failed"}, log[-3000:]
