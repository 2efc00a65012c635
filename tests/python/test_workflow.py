"""The archive workflow under Debian's snakemake, as an operator meets it: an
archive with one day of every fault, run twice; what each run planned, what
the summary marks each day, what a retry plans; then the configurations that
must be refused before any job, and a full disk."""

import os
import re
import shlex
import shutil
import subprocess

import netCDF4
import pytest

import runtools as rt
from velmor.batch import archive as velmor_archive
from velmor.batch import steps as velmor_steps
from velmor.batch import summary as velmor_summary
from workflowtools import (cut_mid_line, failing_build, make_archive, planned, read_summary, snakemake_argv,
                           snakemake, write_config)


def test_snakemake_is_installed():
    assert shutil.which("snakemake"), "snakemake is missing (make deps installs it)"


def _make_fault_archive(work):
    arch, cal = work / "archive", work / "cal"

    def day(name, *options, date="2001-09-24"):
        return rt.synth(arch / f"{name}.kff", cal, "--start", f"{date}T10:00:00Z", *options)

    day("good", "--windows", "3")
    day("good.half", "--windows", "3", date="2001-09-25")   # may not collide with good's half run
    day("crash", "--windows", "3")
    day("stepfail", "--windows", "3")
    cut_mid_line(day("cut", "--windows", "4", "--end-marker", "none"), 2048 * 2 + 2000)
    # Cut at a whole record: every window its stamps span is there; only the missing end marker tells.
    day("unmarked", "--windows", "3", "--end-marker", "none")
    day("flagged", "--windows", "4", "--null", "x,0,8191")
    rt.drop_line(day("bad", "--windows", "3"), "START CONSTANT_DATA")
    day("nocal", "--windows", "3", "--satnum", "7")
    (cal / "SYNTHMIS_SCM7.cal").unlink()
    (arch / "empty.kff").write_text("")


# day: (mark of the first run, outcome, exit, jobs the next run plans, mark after it)
FAULTS = {
    "good": ("ok", "normal", "0", set(), "ok"),
    "good.half": ("ok", "normal", "0", set(), "ok"),
    "crash": ("redo", "crashed", "8", {"calibrate", "export", "plot", "continuous"}, "ok"),
    "stepfail": ("redo", "normal", "9", {"export", "plot"}, "ok"),
    "cut": ("partial", "normal", "0", set(), "partial"),
    "unmarked": ("partial", "normal", "0", set(), "partial"),
    "flagged": ("partial", "normal", "0", set(), "partial"),
    "bad": ("failed", "text_fatal", "4", set(), "failed"),
    "nocal": ("failed", "aborted", "3", set(), "failed"),
    "empty": ("failed", "text_fatal", "4", set(), "failed"),
}


@pytest.fixture(scope="module")
def faults(tmp_path_factory):
    work = tmp_path_factory.mktemp("faults")
    _make_fault_archive(work)
    build = failing_build(work, crash_day="crash", export_day="stepfail")
    write_config(work, export=True, plot=True, continuous=True, build=str(build))
    got = {"first": snakemake(work, "-j", "4", "--keep-going")}
    got["rows1"] = read_summary(work / "runs" / "summary.tsv")
    got["html1"] = (work / "runs" / "summary.html").read_text()
    got["plan"] = snakemake(work, "-n")
    got["second"] = snakemake(work, "-j", "4", "--keep-going")
    got["rows2"] = read_summary(work / "runs" / "summary.tsv")
    got["plan_after"] = snakemake(work, "-n")
    return work, got


@pytest.mark.parametrize("day", sorted(FAULTS))
def test_fault_table(faults, day):
    work, got = faults
    mark, outcome, code, rerun, mark_after = FAULTS[day]
    r = got["rows1"][day]
    assert (r["mark"], r["outcome"], r["exit"]) == (mark, outcome, code), r
    assert {rule for rule, d in planned(got["plan"].stdout) if d == day} == rerun, got["plan"].stdout
    assert got["rows2"][day]["mark"] == mark_after, got["rows2"][day]
    # Every job left the day's record, failed or not.
    assert (work / "runs" / day / "run.json").is_file()


def test_fault_runs_fail_while_days_are_not_normal(faults):
    work, got = faults
    for run in ("first", "second"):
        log = got[run].stdout + got[run].stderr
        assert got[run].returncode != 0, log[-3000:]
        assert re.search(r"velmor workflow: 10 files: ", log), log[-3000:]
    second = got["second"].stdout + got["second"].stderr
    assert "3 of 10 days did not end normally" in second, second[-3000:]
    # Settled days are not done again: nothing is planned after the second run.
    assert "Nothing to be done" in got["plan_after"].stdout, got["plan_after"].stdout
    assert planned(got["plan_after"].stdout) == set()


def test_fault_summary_explains_each_day(faults):
    work, got = faults
    rows, page = got["rows1"], got["html1"]
    assert "ended early" in rows["cut"]["note"] and "end of file" in rows["cut"]["note"], rows["cut"]
    for cut in ("cut", "unmarked"):
        assert "ends without its end marker: the file may be cut" in rows[cut]["note"], rows[cut]
    assert "rejected or flagged" in rows["flagged"]["note"], rows["flagged"]
    assert rows["stepfail"]["note"].startswith("export failed"), rows["stepfail"]
    assert "logs/calibrate.log" in rows["crash"]["note"], rows["crash"]
    # The page links each day's run directory and logs and names the anomaly codes.
    for day in FAULTS:
        assert f'<a href="{day}">{day}</a>' in page
    assert 'href="crash/logs/calibrate.log"' in page and 'href="stepfail/logs/export.log"' in page
    assert "8 X null: 4" in page, page
    assert 'href="good/velmor.png"' in page
    # The half-window run of good stays in good's own directory; good.half keeps its own result.
    half = rt.record(work / "runs" / "good.half")
    assert half["l1"].endswith("good.half.kff") and half["outcome"] == "normal"
    assert (work / "runs" / "good" / "half" / "velmor.resu").is_file()
    assert (work / "runs" / "good" / "continuous.nc").is_file()


def test_retries_plan_the_settled_failures(faults):
    work, _ = faults
    settled = {d for d, row in FAULTS.items() if row[4] == "failed"}
    dry = snakemake(work, "-n", "--config", "retry_failed=true")
    assert {d for rule, d in planned(dry.stdout) if rule == "calibrate"} == settled, dry.stdout
    # The manual retry: deleting the day's run.json, or its outcome.json.
    (work / "runs" / "bad" / "run.json").unlink()
    (work / "runs" / "nocal" / "outcome.json").unlink()
    dry = snakemake(work, "-n")
    assert {d for rule, d in planned(dry.stdout) if rule == "calibrate"} == {"bad", "nocal"}, dry.stdout
    again = snakemake(work, "-j", "4", "--keep-going", "--config", "retry_failed=true")
    assert again.returncode != 0
    assert read_summary(work / "runs" / "summary.tsv")["bad"]["mark"] == "failed"
    # After the retry a plain run plans nothing: the retry is not asked for again.
    assert "Nothing to be done" in snakemake(work, "-n").stdout
    # A calibration file that appears settles the day anew: that day is planned.
    rt.synth(work / "scratch" / "x.kff", work / "cal", "--satnum", "7")
    dry = snakemake(work, "-n")
    assert {d for rule, d in planned(dry.stdout) if rule == "calibrate"} == {"nocal"}, dry.stdout


def _newer_than(path, ref):
    # Now, not later: a time in the future would stay newer than the rerun's outputs.
    os.utime(path)
    assert os.stat(path).st_mtime_ns > os.stat(ref).st_mtime_ns


def _calibrations(dry) -> set[str]:
    return {d for rule, d in planned(dry.stdout) if rule == "calibrate"}


def test_reruns_plan_only_what_changed(tmp_path):
    work = tmp_path
    days = make_archive(work)
    write_config(work, export=True)
    first = snakemake(work, "-j", "2", "--keep-going")
    assert first.returncode != 0, "the bad day fails the workflow"
    dry = snakemake(work, "-n")
    assert dry.returncode == 0 and "Nothing to be done" in dry.stdout + dry.stderr, dry.stdout

    # A changed calibration file reruns the day that uses it, no other. (The
    # engine compares the content of small inputs: a touch alone is no change.)
    cal2 = work / "cal" / "SYNTHMIS_SCM2.cal"
    original = cal2.read_bytes()
    stat2 = os.stat(cal2)
    rt.synth(work / "scratch" / "other.kff", work / "cal", "--satnum", "2",
             "--response", "x,0.6,1.0,400")
    assert cal2.read_bytes() != original
    _newer_than(cal2, work / "runs" / days["other"] / "run.json")
    assert _calibrations(snakemake(work, "-n")) == {days["other"]}
    cal2.write_bytes(original)
    os.utime(cal2, ns=(stat2.st_atime_ns, stat2.st_mtime_ns))
    assert "Nothing to be done" in snakemake(work, "-n").stdout
    # A changed answer reruns every day, the settled bad one too.
    assert _calibrations(snakemake(work, "-n", "--config", "level=2")) == set(days.values())

    # Touching one day's input reruns that day (and its steps) only; the bad day stays settled.
    _newer_than(work / "archive" / f"{days['one']}.kff", work / "runs" / days["one"] / "run.json")
    before = {d: (work / "runs" / d / "stdout.txt").stat().st_mtime_ns for d in days.values()}
    dry = snakemake(work, "-n")
    assert planned(dry.stdout) == {("calibrate", days["one"]), ("export", days["one"])}, dry.stdout
    again = snakemake(work, "-j", "2", "--keep-going")
    assert "1 of 3 days did not end normally" in again.stderr, again.stderr[-3000:]
    after = {d: (work / "runs" / d / "stdout.txt").stat().st_mtime_ns for d in days.values()}
    assert [d for d in days.values() if after[d] != before[d]] == [days["one"]]
    assert read_summary(work / "runs" / "summary.tsv")[days["bad"]]["mark"] == "failed"
    assert "Nothing to be done" in snakemake(work, "-n").stdout


@pytest.mark.parametrize("setting,message", [
    ("levle=5", "'levle' was unexpected"),
    ("nbp=abc", "'abc' is not of type 'integer'"),
    ("nbp=2.5", "2.5 is not of type 'integer'"),
    ("level=7", "7 is greater than the maximum of 6"),
    ("plot=maybe", "'maybe' is not of type 'boolean'"),
    ("archive=nowhere/*.kff", "matches no file"),
    # What every run would refuse or get wrong, with the key and the value.
    ("nbp=1000", "config: nbp 1000: not a power of two, which level 3 needs"),
    ("nbp=5", "config: nbp 5: the program needs at least 6 points a window"),
    ("fmin=64", "config: fmin 64: at or above the Nyquist frequency 64 Hz of day d (sampled at 128 Hz)"),
    ("fmin=80 fmax=70", "config: fmin 80: at or above the Nyquist frequency 64 Hz of day d"),
    ("runs=ru{n}s", "config: runs 'ru{n}s': the path holds a brace"),
    ("calibration=nowhere", "config: calibration 'nowhere': not a directory"),
    ("export=true meta=none.txt", "config: meta 'none.txt': "),
    ("export=true meta=bad.txt", "bad.txt:2: unknown key \"PI\""),
    ("archive=links/*.kff", "links/gone.kff is a link to a missing file"),
    ("archive=fifos/*.kff", "fifos/p.kff: cannot open the file (not a regular file: a FIFO)"),
])
def test_bad_configurations_are_refused_before_any_job(tmp_path, setting, message):
    rt.synth(tmp_path / "archive" / "d.kff", tmp_path / "cal", "--windows", "1")
    (tmp_path / "bad.txt").write_text("PI_name = A\nPI = B\n")
    (tmp_path / "links").mkdir()
    os.symlink(tmp_path / "archive" / "d.kff", tmp_path / "links" / "d.kff")
    os.symlink(tmp_path / "archive" / "gone.kff", tmp_path / "links" / "gone.kff")
    (tmp_path / "fifos").mkdir()
    os.symlink(tmp_path / "archive" / "d.kff", tmp_path / "fifos" / "d.kff")
    os.mkfifo(tmp_path / "fifos" / "p.kff")
    write_config(tmp_path)
    r = snakemake(tmp_path, "-j", "1", "--config", *setting.split())
    assert r.returncode != 0 and message in r.stderr, r.stderr[-2000:]
    assert not (tmp_path / "runs").exists() and not (tmp_path / "ru{n}s").exists()
    # The test configuration of the sample data passes the same checks.
    config = {"archive": "x", "calibration": str(tmp_path / "cal"), "runs": "runs", "level": 3, "nbp": 2048,
              "fdet": 0.0, "fc": 0.5, "fmin": 0.0, "fmax": 0.0, "meta": "", "export": False}
    assert velmor_archive.check_config(config, {"d": str(tmp_path / "archive" / "d.kff")}, rt.build_dir()) == []


@pytest.mark.parametrize("name,accepted", [
    ("d2001-09-24.kff", True),
    ("orbit_0042+b.v2.kff", True),
    ("a b.kff", False),
    ("x;touch y.kff", False),
    ("$(id).kff", False),
    ("tick`id`.kff", False),
])
def test_run_names_that_reach_job_scripts(tmp_path, name, accepted):
    (tmp_path / name).write_text("")
    pattern = str(tmp_path / "*.kff")
    if accepted:
        assert velmor_archive.days(pattern) == {name[:-4]: str(tmp_path / name)}
    else:
        with pytest.raises(ValueError, match="letters, digits"):
            velmor_archive.days(pattern)


def test_two_files_of_one_run_name_are_refused(tmp_path):
    for sub in ("a", "b"):
        (tmp_path / sub).mkdir()
        (tmp_path / sub / "day.kff").write_text("")
    with pytest.raises(ValueError, match="two L1 files"):
        velmor_archive.days(str(tmp_path / "*" / "day.kff"))


@pytest.mark.parametrize("level, accepted", [(6, True), (5, True), (0, True), (-1, True), (7, False),
                                             (8, False), ("3", False), (True, False), (2.5, False)])
def test_config_level_is_checked(level, accepted):
    config = {"level": level, "nbp": 2048, "fdet": 0.0, "fc": 0.5, "fmin": 0.0, "fmax": 0.0}
    if accepted:
        assert velmor_archive.answers(config)["level"] == level
    else:
        with pytest.raises(ValueError, match="not a processing level"):
            velmor_archive.answers(config)


@pytest.fixture
def small_runs_fs(tmp_path):
    """runs/ on a tmpfs too small for the archive (root mounts it; CI runs as root)."""
    assert os.geteuid() == 0, "the full-disk test mounts a tmpfs and needs root"
    runs = tmp_path / "runs"
    runs.mkdir()
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=600k", "tmpfs", str(runs)],
                       capture_output=True, text=True)
    assert r.returncode == 0, f"mount of a tmpfs failed: {r.stderr}"
    try:
        yield runs
    finally:
        subprocess.run(["umount", str(runs)], capture_output=True)


def test_full_disk_is_owed_to_the_run_and_redone(tmp_path, small_runs_fs):
    runs = small_runs_fs
    for k in range(4):
        rt.synth(tmp_path / "archive" / f"d{k}.kff", tmp_path / "cal", "--windows", "3",
                 "--start", f"2001-09-2{k}T10:00:00Z")
    write_config(tmp_path, export=True)
    first = snakemake(tmp_path, "-j", "1", "--keep-going")
    log = first.stdout + first.stderr
    assert first.returncode != 0, log[-3000:]
    table = velmor_summary.rows(runs, [f"d{k}" for k in range(4)], ["export"])
    marks = {r["day"]: r["mark"] for r in table}
    # A full disk settles nothing: a day is done, to be redone, or has no record.
    assert set(marks.values()) <= {"ok", "redo", "not_run"} and set(marks.values()) != {"ok"}, \
        (marks, log[-3000:])
    assert (runs / "summary.tsv").is_file() or \
        "ERROR: the summary could not be written" in log, log[-3000:]
    calibrated = {d for d in marks if (runs / d / "outcome.json").is_file()}
    kept = {d: (runs / d / "stdout.txt").stat().st_mtime_ns for d in calibrated}
    subprocess.run(["mount", "-o", "remount,size=20m", str(runs)], check=True)
    dry = snakemake(tmp_path, "-n")
    assert {d for rule, d in planned(dry.stdout) if rule == "calibrate"} == set(marks) - calibrated, \
        dry.stdout
    second = snakemake(tmp_path, "-j", "2", "--keep-going")
    assert second.returncode == 0, (second.stdout + second.stderr)[-3000:]
    rows = read_summary(runs / "summary.tsv")
    assert {d: r["mark"] for d, r in rows.items()} == {f"d{k}": "ok" for k in range(4)}
    # Calibrations that were done are kept; only their failed steps were redone.
    assert {d: (runs / d / "stdout.txt").stat().st_mtime_ns for d in kept} == kept


def test_the_test_configuration_runs_every_step_on_the_sample_data(tmp_path):
    """Through the workstation profile, as the README has it."""
    shutil.copytree(rt.root_dir() / "examples", tmp_path / "examples")
    r = subprocess.run(["snakemake", "-s", str(rt.root_dir() / "workflow" / "Snakefile"),
                        "--profile", str(rt.root_dir() / "workflow" / "profiles" / "local"), "-j", "4",
                        "--configfile", str(rt.root_dir() / "workflow" / "test" / "config.yaml"),
                        "--config", f"build={rt.build_dir()}", "--directory", str(tmp_path)],
                       cwd=tmp_path, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                       timeout=300, env=rt.env())
    assert r.returncode == 0, (r.stdout + r.stderr)[-3000:]
    rows = read_summary(tmp_path / "runs-test" / "summary.tsv")
    assert {d: row["mark"] for d, row in rows.items()} == {"sample": "ok"}
    for name in ("velmor.nc", "velmor.png", "continuous.nc", "half/velmor.resu"):
        assert (tmp_path / "runs-test" / "sample" / name).is_file(), name


def test_cdf_key_writes_velmor_cdf_in_a_job_of_its_own_linked_from_the_summary(tmp_path):
    from cdf_readback import jcdf
    rt.synth(tmp_path / "archive" / "d.kff", tmp_path / "cal", "--windows", "2")
    write_config(tmp_path, cdf=True)
    dry = snakemake(tmp_path, "-n")
    assert planned(dry.stdout) == {("calibrate", "d"), ("cdf", "d")}, dry.stdout
    r = snakemake(tmp_path, "-j", "2")
    assert r.returncode == 0, r.stderr[-3000:]
    run = tmp_path / "runs" / "d"
    assert velmor_archive.read_json(run / "cdf.json")["ok"] is True
    variables, attributes, _ = jcdf(run / "velmor.cdf")
    assert variables["Epoch"][0] == "TIME_TT2000" and ("<global>", "Logical_source") in attributes
    assert not (run / "velmor.nc").exists()
    row = read_summary(tmp_path / "runs" / "summary.tsv")["d"]
    # Under its product name (velmor.cdf is the run directory's link to it).
    product = "synthsat_l2_scm_20010924_v01.cdf"
    assert os.readlink(run / "velmor.cdf") == product
    assert row["mark"] == "ok" and f"d/{product}" in row["products"].split(), row
    assert f'href="d/{product}"' in (tmp_path / "runs" / "summary.html").read_text()


def test_local_profile_honours_j_and_resumes_after_a_killed_snakemake(tmp_path):
    import signal
    import time
    rt.synth(tmp_path / "archive" / "d.kff", tmp_path / "cal", "--windows", "1")
    slow = tmp_path / "slow-build"
    slow.mkdir()
    (slow / "velmor_ORXscmwf").write_text(f"#!/bin/sh\nsleep 30\nexec {rt.program('velmor_ORXscmwf')} \"$@\"\n")
    (slow / "velmor_ORXscmwf").chmod(0o755)
    os.symlink(rt.program("velmor_export"), slow / "velmor_export")
    write_config(tmp_path, build=str(slow))
    profile = ["--profile", str(rt.root_dir() / "workflow" / "profiles" / "local")]
    # Snakemake killed while its job runs: it leaves its lock and the job incomplete.
    p = subprocess.Popen(snakemake_argv(tmp_path, *profile, "-j", "2"), cwd=tmp_path, env=rt.env(),
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True)
    deadline = time.monotonic() + 120
    while not list((tmp_path / ".snakemake" / "incomplete").glob("*")):
        assert time.monotonic() < deadline and p.poll() is None, "the job did not start"
        time.sleep(0.1)
    os.killpg(p.pid, signal.SIGKILL)
    out = p.communicate()[0]
    assert "Provided cores: 2\n" in out, out[-2000:]            # -j wins over the profile's every core
    write_config(tmp_path)                                      # the real program from now on
    refused = snakemake(tmp_path, *profile, "-j", "2")
    assert refused.returncode != 0
    said = [line for line in refused.stderr.splitlines() if line.startswith("velmor workflow: .snakemake/locks")]
    assert len(said) == 1 and said[0].endswith(" --unlock"), refused.stderr[-2000:]
    command = shlex.split(said[0].split("remove it with: ", 1)[1])
    assert subprocess.run(command, cwd=tmp_path, capture_output=True, env=rt.env()).returncode == 0
    # Then the run resumes by itself: the incomplete job is done again, not refused.
    again = snakemake(tmp_path, *profile, "-j", "2")
    assert again.returncode == 0, again.stderr[-3000:]
    assert "velmor workflow: 1 files: 1 ok" in again.stdout + again.stderr


def test_products_are_named_placed_and_never_share_a_name(tmp_path):
    # Two files of one spacecraft on one date: named with the time of day, placed in
    # products/<Logical_source>/<yyyy>/ beside the runs, linked from the summary; the data's version.
    for name, start in (("am", "2001-09-24T10:00:00Z"), ("pm", "2001-09-24T14:30:05Z")):
        rt.synth(tmp_path / "archive" / f"{name}.kff", tmp_path / "cal", "--windows", "2", "--start", start)
    write_config(tmp_path, export=True, waves=True, data_version=3, products="products")
    r = snakemake(tmp_path, "-j", "2")
    assert r.returncode == 0, r.stderr[-3000:]
    tree = tmp_path / "products"
    assert sorted(p.relative_to(tree).as_posix() for p in tree.rglob("*.nc")) == [
        "synthsat_l2_scm/2001/synthsat_l2_scm_20010924100000_v03.nc",
        "synthsat_l2_scm/2001/synthsat_l2_scm_20010924143005_v03.nc",
        "synthsat_l3_scm/2001/synthsat_l3_scm_20010924100000_v03.nc",
        "synthsat_l3_scm/2001/synthsat_l3_scm_20010924143005_v03.nc"]
    am = tmp_path / "runs" / "am"
    assert os.readlink(am / "velmor.nc") == "synthsat_l2_scm_20010924100000_v03.nc"
    with netCDF4.Dataset(tree / "synthsat_l2_scm" / "2001" / "synthsat_l2_scm_20010924100000_v03.nc") as f:
        assert (f.Logical_file_id, f.Data_version) == ("synthsat_l2_scm_20010924100000_v03", "3")
    assert "am/synthsat_l2_scm_20010924100000_v03.nc" in read_summary(tmp_path / "runs" / "summary.tsv")["am"][
        "products"].split()
    # The analysis runs in as many processes as the threads its job asked of the scheduler.
    argv = velmor_archive.read_json(am / "waves.json")["argv"]
    assert argv[argv.index("--workers") + 1] == str(velmor_archive.WAVES_THREADS), argv

    # A third file starting the same second as another: refused before any job, naming both.
    rt.synth(tmp_path / "archive" / "again.kff", tmp_path / "cal", "--windows", "2", "--start", "2001-09-24T10:00:00Z")
    dry = snakemake(tmp_path, "-n")
    assert dry.returncode != 0 and "products: days again, am would get the same product name" in dry.stdout + \
        dry.stderr, dry.stdout + dry.stderr
    assert not (tmp_path / "runs" / "again").exists()


def test_the_metadata_s_logical_source_names_every_day_alike(tmp_path):
    # Two spacecraft on one date: named apart by the header's Logical_source, alike by the metadata's.
    days = {name: str(rt.synth(tmp_path / f"{name}.kff", tmp_path / "cal", "--windows", "1", "--satnum", sat))
            for name, sat in (("one", "1"), ("two", "2"))}
    config = {"export": True, "level": 3, "products": "products"}
    assert velmor_archive.product_naming(config, days) == (set(), [])
    (tmp_path / "meta.txt").write_text("PI_name = A. Person\n Logical_source = c3_l2_scm-burst \n")
    timed, faults = velmor_archive.product_naming(dict(config, meta=str(tmp_path / "meta.txt")), days)
    assert timed == {"one", "two"} and faults == [
        "days one, two would get the same product name (the metadata's Logical_source c3_l2_scm-burst, v01, first "
        "record at 2001-09-24T10:00:00): give each its own day or data_version"]


def test_the_calibration_job_exports_in_its_pass_what_the_export_job_made_alone(tmp_path, monkeypatch):
    """With the core's engine (no build named) the day's calibration job makes the product in the pass of
    the calibration; the export job takes it. It is the product the export job made on its own before, named
    and placed alike, value for value and attribute for attribute (SOURCE_DATE_EPOCH dates both alike). A
    rerun after the export job's record is gone takes the product again, without exporting; after the product
    is gone, the export job makes it."""
    from export_helpers import assert_same_content, netcdf_content
    assert rt.build_dir().resolve() == (rt.root_dir() / "build").resolve(), \
        "the engine of this checkout calibrates with no build named: its build must be build/ here"
    rt.synth(tmp_path / "archive" / "d.kff", tmp_path / "cal", "--windows", "3", "--nbp", "512")
    (tmp_path / "meta.txt").write_text("PI_name = A. Person\n")
    write_config(tmp_path, export=True, nbp=512, level=4, build="", products="products", data_version=2,
                 meta="meta.txt")
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1700000000")   # the workflow's jobs and the export here
    env = rt.env()
    r = snakemake(tmp_path, "-j", "2", env=env)
    assert r.returncode == 0, r.stderr[-3000:]
    run = tmp_path / "runs" / "d"
    step = rt.record(run)["steps"]["export"]
    assert step["in_pass"] and step["ok"], step
    assert velmor_archive.read_json(run / "export.json") == step
    name = "synthsat_l2_scm_20010924_v02.nc"
    tree = tmp_path / "products" / "synthsat_l2_scm" / "2001" / name
    assert os.readlink(run / "velmor.nc") == name and step["products"] == str(tree)
    assert os.path.samefile(run / name, tree)
    assert f"d/{name}" in read_summary(tmp_path / "runs" / "summary.tsv")["d"]["products"].split()
    made = os.stat(tree)

    (run / "export.json").unlink()
    assert planned(snakemake(tmp_path, "-n", env=env).stdout) == {("export", "d")}
    assert snakemake(tmp_path, "-j", "2", env=env).returncode == 0
    assert velmor_archive.read_json(run / "export.json") == step
    assert os.stat(tree).st_mtime_ns == made.st_mtime_ns and os.stat(tree).st_ino == made.st_ino

    # What the export job made alone (its command, from the workflow's options) of the same result file.
    day_job = tmp_path / "day_job.nc"
    shutil.copyfile(tree, day_job)
    alone = velmor_steps.export(run, rt.build_dir() / "velmor_ORXscmwf", str(tmp_path / "meta.txt"),
                                velmor_steps.Naming(2, False, str(tmp_path / "products")))
    assert alone["ok"] and alone["argv"] == step["argv"], (alone, step)
    assert (alone["output"], alone["product"], alone["products"]) == ("velmor.nc", name, str(tree))
    assert_same_content(netcdf_content(day_job), netcdf_content(tree))

    # The product gone: the export job (planned by its record's absence) makes it again.
    (run / name).unlink()
    (run / "export.json").unlink()
    assert snakemake(tmp_path, "-j", "2", env=env).returncode == 0
    again = velmor_archive.read_json(run / "export.json")
    assert again["ok"] and "in_pass" not in again and rt.record(run)["steps"]["export"] == again
    assert_same_content(netcdf_content(day_job), netcdf_content(run / name))


def _truncating_build(work, day):
    """A build whose exporter writes the product of `day` cut short (an export that said it wrote it, a
    file no reader takes); otherwise the real programs."""
    d = work / "truncating-build"
    d.mkdir()
    os.symlink(rt.program("velmor_ORXscmwf"), d / "velmor_ORXscmwf")
    (d / "velmor_export").write_text(
        "#!/bin/sh\n"
        f"{rt.program('velmor_export')} \"$@\" || exit $?\n"
        f"case \"$*\" in */{day}/*) for f in {work}/runs/{day}/*_v01.nc; do truncate -s 2000 \"$f\"; done;; esac\n")
    (d / "velmor_export").chmod(0o755)
    return d


def test_the_calibration_job_plots_and_one_bad_plot_fails_its_day_only(tmp_path):
    """The calibration job draws the day's plot (in a fork of its interpreter): the plot job takes it, the
    image the plot job drew alone. A day whose plot cannot be drawn (its export cut short) fails its plot
    job only: its calibration is settled, the other day is ok, and a rerun plans that plot alone."""
    for name, start in (("a", "2001-09-24T10:00:00Z"), ("b", "2001-09-25T10:00:00Z")):
        rt.synth(tmp_path / "archive" / f"{name}.kff", tmp_path / "cal", "--windows", "3", "--start", start)
    write_config(tmp_path, export=True, plot=True, build=str(_truncating_build(tmp_path, "b")))
    r = snakemake(tmp_path, "-j", "2", "--keep-going")
    assert r.returncode != 0, r.stderr[-3000:]
    rows = read_summary(tmp_path / "runs" / "summary.tsv")
    assert (rows["a"]["mark"], rows["b"]["mark"], rows["b"]["exit"]) == ("ok", "redo", "9"), rows
    assert rows["b"]["note"].startswith("plot failed"), rows["b"]
    a, b = tmp_path / "runs" / "a", tmp_path / "runs" / "b"
    step = rt.record(a)["steps"]["plot"]
    assert step["ok"] and step["in_runner"] and velmor_archive.read_json(a / "plot.json") == step
    assert (b / "outcome.json").is_file() and not (b / "plot.json").exists()
    assert "velmor.plot: " in (b / "plot.log").read_text()
    assert planned(snakemake(tmp_path, "-n").stdout) == {("plot", "b")}
    # The image the plot job drew alone, from the same file.
    day_job = (a / "velmor.png").read_bytes()
    alone = velmor_steps.plot(a, a / "velmor.nc")
    assert alone["ok"] and alone["argv"] == step["argv"] and (a / "velmor.png").read_bytes() == day_job
