"""The Slurm profile's cluster-status script (workflow/profiles/slurm/status.py)
against fake sacct, scontrol and squeue on PATH: each prints what the real
command prints (Slurm 22.05: the formats status.py asks for, the message of
accounting disabled, of a job id the controller does not know), so that the
sacct path, which the test cluster cannot show (it keeps no accounting), and
each fall-back are covered in one table."""

import json
import os
import shlex
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest

import runtools as rt

JOB = "4242"
# The arguments status.py must pass for the answers below to be what the
# real commands print: one line per job, the state alone, no header.
ARGS = {"sacct": f"--jobs={JOB} --allocations --noheader --parsable2 --format=State",
        "scontrol": f"show job -o {JOB}",
        "squeue": f"--noheader --jobs={JOB} --states=all --format=%T"}


def sacct(state):
    return (0, f"{state}\n", "")


def scontrol(state):
    return (0, f"JobId={JOB} JobName=velmor-calibrate-d00 UserId=root(0) GroupId=root(0) "
               f"MCS_label=N/A Priority=4294901759 Nice=0 Account=(null) QOS=(null) "
               f"JobState={state} Reason=None Dependency=(null) Requeue=1 Restarts=0 "
               f"BatchFlag=1 Reboot=0 ExitCode=0:0 RunTime=00:00:03 TimeLimit=00:16:00\n", "")


def squeue(state):
    return (0, f"{state}\n", "")


NO_ACCOUNTING = (1, "", "Slurm accounting storage is disabled\n")
NO_DATABASE = (1, "", "sacct: error: Problem talking to the database: Connection refused\n")
NOT_RECORDED = (0, "", "")                      # accounting on, the job not in it yet
UNKNOWN_JOB = (1, "", "slurm_load_jobs error: Invalid job id specified\n")
NO_CONTROLLER = (1, "", "slurm_load_jobs error: Unable to contact slurm controller "
                        "(connect failure)\n")
MISSING = None                                   # the command is not installed

# (case, sacct, scontrol, squeue, what status.py must print)
CASES = [
    ("completed", sacct("COMPLETED"), MISSING, MISSING, "success"),
    ("failed", sacct("FAILED"), MISSING, MISSING, "failed"),
    ("time limit", sacct("TIMEOUT"), MISSING, MISSING, "failed"),
    ("out of memory", sacct("OUT_OF_MEMORY"), MISSING, MISSING, "failed"),
    ("cancelled by a user", sacct("CANCELLED by 0"), MISSING, MISSING, "failed"),
    ("node failure", sacct("NODE_FAIL"), MISSING, MISSING, "failed"),
    ("preempted", sacct("PREEMPTED"), MISSING, MISSING, "failed"),
    ("running", sacct("RUNNING"), MISSING, MISSING, "running"),
    ("pending", sacct("PENDING"), MISSING, MISSING, "running"),
    ("requeued", sacct("REQUEUED"), MISSING, MISSING, "running"),
    ("completing", sacct("COMPLETING"), MISSING, MISSING, "running"),
    ("not recorded yet, running", NOT_RECORDED, scontrol("RUNNING"), MISSING, "running"),
    ("not recorded yet, completed", NOT_RECORDED, scontrol("COMPLETED"), MISSING, "success"),
    ("not recorded yet, a warning on stderr", (0, "", "sacct: warning: a note\n"),
     scontrol("COMPLETED"), MISSING, "success"),
    ("no accounting: completed", NO_ACCOUNTING, scontrol("COMPLETED"), MISSING, "success"),
    ("no accounting: failed", NO_ACCOUNTING, scontrol("FAILED"), MISSING, "failed"),
    ("no accounting: time limit", NO_ACCOUNTING, scontrol("TIMEOUT"), MISSING, "failed"),
    ("no accounting: out of memory", NO_ACCOUNTING, scontrol("OUT_OF_MEMORY"), MISSING, "failed"),
    ("no accounting: cancelled", NO_ACCOUNTING, scontrol("CANCELLED"), MISSING, "failed"),
    ("no accounting: pending", NO_ACCOUNTING, scontrol("PENDING"), MISSING, "running"),
    ("no sacct: running", MISSING, scontrol("RUNNING"), MISSING, "running"),
    ("database down: completed", NO_DATABASE, scontrol("COMPLETED"), MISSING, "success"),
    ("unknown job", NOT_RECORDED, UNKNOWN_JOB, UNKNOWN_JOB, "failed"),
    ("no accounting: unknown job", NO_ACCOUNTING, UNKNOWN_JOB, UNKNOWN_JOB, "failed"),
    ("unknown to scontrol, no squeue", NO_ACCOUNTING, UNKNOWN_JOB, MISSING, "failed"),
    ("no scontrol: squeue completed", NO_ACCOUNTING, MISSING, squeue("COMPLETED"), "success"),
    ("no scontrol: squeue timeout", NO_ACCOUNTING, MISSING, squeue("TIMEOUT"), "failed"),
    ("no scontrol: squeue running", NO_ACCOUNTING, MISSING, squeue("RUNNING"), "running"),
    ("no scontrol: squeue no such job", NO_ACCOUNTING, MISSING, UNKNOWN_JOB, "failed"),
    ("scontrol failing: squeue completed", NO_ACCOUNTING, NO_CONTROLLER, squeue("COMPLETED"),
     "success"),
    ("controller not answering", NO_ACCOUNTING, NO_CONTROLLER, NO_CONTROLLER, "running"),
    # Nobody can ever answer: failed (with a line saying why), never running for ever.
    ("no command at all", MISSING, MISSING, MISSING, "failed"),
]


def _fake(bindir, name, answer, wrong):
    """A command that gives `answer` (exit status, stdout, stderr) to the
    arguments status.py must pass, and notes any other arguments in `wrong`."""
    code, out, err = answer
    (bindir / name).write_text(
        "#!/bin/sh\n"
        f"if [ \"$*\" != {shlex.quote(ARGS[name])} ]; then\n"
        f"  echo \"{name} $*\" >> {shlex.quote(str(wrong))}; exit 64\nfi\n"
        f"printf '%s' {shlex.quote(out)}\n"
        f"printf '%s' {shlex.quote(err)} >&2\n"
        f"exit {code}\n")
    (bindir / name).chmod(0o755)


@pytest.mark.parametrize("case,sacct_answer,scontrol_answer,squeue_answer,expected", CASES,
                         ids=[c[0] for c in CASES])
def test_status_of_a_job(tmp_path, case, sacct_answer, scontrol_answer, squeue_answer, expected):
    bindir = tmp_path / "bin"
    bindir.mkdir()
    wrong = tmp_path / "wrong-arguments"
    for name, answer in (("sacct", sacct_answer), ("scontrol", scontrol_answer),
                         ("squeue", squeue_answer)):
        if answer is not MISSING:
            _fake(bindir, name, answer, wrong)
    script = rt.root_dir() / "workflow" / "profiles" / "slurm" / "status.py"
    r = subprocess.run([rt.PYTHON, str(script), JOB], capture_output=True, text=True,
                       env={"PATH": str(bindir)}, timeout=60)
    assert r.returncode == 0, r.stderr
    assert not wrong.exists(), f"unexpected arguments: {wrong.read_text()}"
    assert r.stdout == f"{expected}\n", f"{case}: {r.stdout!r} {r.stderr}"


def test_status_without_a_job_id_is_a_usage_error():
    script = rt.root_dir() / "workflow" / "profiles" / "slurm" / "status.py"
    for args in ([], [""], ["1", "2"]):
        r = subprocess.run([rt.PYTHON, str(script), *args], capture_output=True, text=True, timeout=60)
        assert (r.returncode, r.stdout) == (2, "") and r.stderr.startswith("usage: status.py JOBID"), args


def test_no_command_at_all_says_why(tmp_path):
    script = rt.root_dir() / "workflow" / "profiles" / "slurm" / "status.py"
    r = subprocess.run([rt.PYTHON, str(script), JOB], capture_output=True, text=True, env={"PATH": str(tmp_path)},
                       timeout=60)
    assert r.stdout == "failed\n" and "none of sacct, scontrol, squeue can be run" in r.stderr, r.stderr


# sbatch as it may answer: (exit status, stdout, stderr or None: not installed) -> submit.py's exit status, the
# words of its error line, the job id printed
SBATCH = {
    "a job id": ((0, "4242\n", ""), 0, "", "4242\n"),
    "a job id and its cluster": ((0, "4242;main\n", ""), 0, "", "4242\n"),
    "not installed": (None, 1, "submit.py: sbatch cannot be run", ""),
    "exit 0, no id": ((0, "\n", ""), 1, "submit.py: sbatch gave no job id", ""),
    "exit 0, words": ((0, "Submitted batch job\n", ""), 1, "sbatch gave no job id (it printed 'Submitted batch job')",
                      ""),
    "refused": ((1, "", "sbatch: error: Batch job submission failed: Invalid account\n"), 1, "Invalid account", ""),
    "refused in silence": ((3, "", ""), 3, "sbatch ended with status 3 and said nothing", ""),
}


@pytest.mark.parametrize("case", SBATCH)
def test_submit_answers_every_failure_of_sbatch(tmp_path, case):
    import json
    answer, code, words, printed = SBATCH[case]
    bindir = tmp_path / "bin"
    bindir.mkdir()
    if answer is not None:
        c, out, err = answer
        (bindir / "sbatch").write_text(f"#!/bin/sh\nprintf '%s' {shlex.quote(out)}\nprintf '%s' {shlex.quote(err)} >&2\n"
                                       f"exit {c}\n")
        (bindir / "sbatch").chmod(0o755)
    runs = tmp_path / "runs"
    props = {"type": "single", "rule": "calibrate", "wildcards": {"day": "d1"}, "threads": 1,
             "output": [str(runs / "d1" / "outcome.json")], "resources": {}}
    jobscript = tmp_path / "job.sh"
    jobscript.write_text(f"#!/bin/sh\n# properties = {json.dumps(props)}\n")
    script = rt.root_dir() / "workflow" / "profiles" / "slurm" / "submit.py"
    r = subprocess.run([rt.PYTHON, str(script), str(jobscript)], capture_output=True, text=True,
                       env={"PATH": f"{bindir}:/usr/bin:/bin"} if answer is not None else {"PATH": str(bindir)},
                       timeout=60)
    assert (r.returncode, r.stdout) == (code, printed), (case, r.stdout, r.stderr)
    assert words in r.stderr and r.stderr.count("\n") <= 1, (case, r.stderr)
    r = subprocess.run([rt.PYTHON, str(script)], capture_output=True, text=True, timeout=60)
    assert r.returncode == 2 and r.stderr.startswith("usage: submit.py JOBSCRIPT")


def test_a_group_job_without_snakemake_runs_each_job_after_those_it_waits_for(tmp_path):
    """group.py, the node's runner of a group job (submit.py's plan): two days of two cores; the first
    day's calibration fails, so its export is not run, and the other day's jobs run all the same, each
    after the one it waits for; the job's exit status says that one did not end well."""
    ran = tmp_path / "ran"

    def job(name, after, ok=True):
        return {"name": name, "cmd": f"echo {name} >> {ran}" + ("" if ok else "; exit 3"), "after": after}

    plan = tmp_path / "plan.json"
    plan.write_text(json.dumps({"threads": 2, "jobs": [
        job("export:day=a", ["calibrate:day=a"]), job("plot:day=b", ["calibrate:day=b", "export:day=b"]),
        job("calibrate:day=a", [], ok=False), job("export:day=b", ["calibrate:day=b"]),
        job("calibrate:day=b", [])]}))
    r = subprocess.run([rt.PYTHON, str(rt.root_dir() / "workflow" / "profiles" / "slurm" / "group.py"), str(plan)],
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 1, r.stdout + r.stderr
    order = ran.read_text().split()
    assert sorted(order) == ["calibrate:day=a", "calibrate:day=b", "export:day=b", "plot:day=b"], order
    assert order.index("calibrate:day=b") < order.index("export:day=b") < order.index("plot:day=b")
    assert "velmor group: calibrate:day=a: failed (exit status 3)" in r.stdout
    assert "velmor group: export:day=a: not run, a job it waits for did not end well" in r.stdout


def _tools(bindir, *names):
    """The few commands of the system a script needs, beside the fakes."""
    for name in names:
        (bindir / name).symlink_to(shutil.which(name))


@pytest.mark.parametrize("age,held,expected", [(0, True, "success"), (10, True, "running"), (0, False, "running")],
                         ids=["fresh table", "table 10 s old", "job not in the table"])
def test_status_sh_answers_from_the_sidecar_s_table_while_it_is_fresh(tmp_path, age, held, expected):
    """status.sh: the sidecar's answer of the job (here success) from a table at most 5 s old that
    holds it; else status.py's, from the controller (here scontrol: running)."""
    bindir = tmp_path / "bin"
    bindir.mkdir()
    wrong = tmp_path / "wrong-arguments"
    _fake(bindir, "sacct", NO_ACCOUNTING, wrong)
    _fake(bindir, "scontrol", scontrol("RUNNING"), wrong)
    _tools(bindir, "date", "stat", "dirname")
    table = tmp_path / "jobs"
    table.write_text("17 failed\n" + (f"{JOB} success\n" if held else "") + "99 running\n")
    os.utime(table, (time.time() - age, time.time() - age))
    script = rt.root_dir() / "workflow" / "profiles" / "slurm" / "status.sh"
    r = subprocess.run(["/bin/sh", str(script), JOB], capture_output=True, text=True, timeout=60,
                       env={"PATH": str(bindir), "SNAKEMAKE_CLUSTER_SIDECAR_VARS": str(table)})
    assert (r.returncode, r.stdout) == (0, f"{expected}\n"), r.stderr
    assert not wrong.exists(), wrong.read_text()


def test_the_sidecar_keeps_status_py_s_answer_of_every_job(tmp_path):
    """sidecar.py over a fake squeue of four jobs: the table holds each job's answer as status.py gives
    it; the sidecar ends on SIGTERM (Snakemake's end of the run) and takes its table with it."""
    bindir = tmp_path / "bin"
    bindir.mkdir()
    (bindir / "squeue").write_text(
        "#!/bin/sh\n"
        "[ \"$*\" = '--me --noheader --states=all --format=%i %T' ] || exit 64\n"
        "printf '11 RUNNING\\n12 COMPLETED\\n13 TIMEOUT\\n14 PENDING\\n'\n")
    (bindir / "squeue").chmod(0o755)
    script = rt.root_dir() / "workflow" / "profiles" / "slurm" / "sidecar.py"
    p = subprocess.Popen([rt.PYTHON, str(script)], stdout=subprocess.PIPE, text=True,
                         env={"PATH": str(bindir)})
    try:
        table = Path(p.stdout.readline().strip())
        deadline = time.monotonic() + 30
        while not table.is_file():
            assert time.monotonic() < deadline and p.poll() is None, "no table"
            time.sleep(0.05)
        assert table.read_text() == "11 running\n12 success\n13 failed\n14 running\n"
    finally:
        p.send_signal(signal.SIGTERM)
        assert p.wait(timeout=30) == 0
    assert not table.parent.exists()
