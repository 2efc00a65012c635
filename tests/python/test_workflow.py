"""The archive workflow under Debian's snakemake: three days, one of them bad,
two jobs at a time; then what a rerun plans."""

import os
import re
import shutil
import subprocess

import pytest

import runtools as rt
from velmor.batch import archive as velmor_archive
from workflowtools import make_archive, read_summary, snakemake_argv, write_config


def _snakemake(work, *extra, timeout=300):
    return subprocess.run(snakemake_argv(work, *extra), cwd=work, capture_output=True,
                          text=True, stdin=subprocess.DEVNULL, timeout=timeout, env=rt.env())


def _planned_days(dry_output: str) -> set[str]:
    return set(re.findall(r"wildcards: day=(\S+)", dry_output))


def _newer_than(path, ref):
    t = os.stat(ref).st_mtime + 10
    os.utime(path, (t, t))


def test_snakemake_is_installed():
    assert shutil.which("snakemake"), "snakemake is missing (make deps installs it)"


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    work = tmp_path_factory.mktemp("wf")
    days = make_archive(work)
    write_config(work, export=True, plot=True)
    first = _snakemake(work, "-j", "2", "--keep-going")
    return work, days, first


def test_bad_day_fails_alone_and_summary_says_which(archive):
    work, days, first = archive
    log = first.stdout + first.stderr
    assert first.returncode != 0, "a failed day must fail the workflow"
    failed_jobs = re.findall(r"Error in rule (\w+):\n\s+jobid: \d+\n(?:\s+.*\n)*?\s+output: runs/(\w+)/", log)
    assert failed_jobs == [("calibrate", days["bad"])], log[-3000:]
    rows = read_summary(work / "runs" / "summary.tsv")
    assert sorted(rows) == sorted(days.values())
    for key, day in days.items():
        expected = "text_fatal" if key == "bad" else "normal"
        assert rows[day]["outcome"] == expected, rows[day]
        assert (work / "runs" / day / ("failed.json" if key == "bad" else "run.json")).is_file()
    assert rows[days["one"]]["accepted"] == "3" and rows[days["other"]]["accepted"] == "3"
    html = (work / "runs" / "summary.html").read_text()
    assert days["bad"] in html and "text_fatal" in html
    # Good days link their plot, the bad day has none.
    for key in ("one", "other"):
        link = f"{days[key]}/velmor.png"
        assert rows[days[key]]["plot"] == link and f'href="{link}"' in html
        assert (work / "runs" / link).is_file() and (work / "runs" / days[key] / "velmor.nc").is_file()
    assert rows[days["bad"]]["plot"] == ""


def test_reruns_plan_only_what_changed(archive):
    work, days, _ = archive
    dry = _snakemake(work, "-n")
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
    dry = _snakemake(work, "-n")
    assert _planned_days(dry.stdout) == {days["other"]}, dry.stdout
    cal2.write_bytes(original)
    os.utime(cal2, ns=(stat2.st_atime_ns, stat2.st_mtime_ns))
    assert "Nothing to be done" in _snakemake(work, "-n").stdout
    # A changed answer reruns every day, the settled bad one too.
    dry = _snakemake(work, "-n", "--config", "level=2")
    assert _planned_days(dry.stdout) == set(days.values()), dry.stdout

    # Touching one day's input reruns that day only; the bad day stays settled.
    _newer_than(work / "archive" / f"{days['one']}.kff", work / "runs" / days["one"] / "run.json")
    before = {d: (work / "runs" / d / "stdout.txt").stat().st_mtime_ns for d in days.values()}
    dry = _snakemake(work, "-n")
    assert _planned_days(dry.stdout) == {days["one"]}, dry.stdout
    again = _snakemake(work, "-j", "2", "--keep-going")
    assert again.returncode == 0, again.stdout + again.stderr
    after = {d: (work / "runs" / d / "stdout.txt").stat().st_mtime_ns for d in days.values()}
    assert [d for d in days.values() if after[d] != before[d]] == [days["one"]]
    assert read_summary(work / "runs" / "summary.tsv")[days["bad"]]["outcome"] == "text_fatal"
    assert "Nothing to be done" in _snakemake(work, "-n").stdout


def test_retry_failed_tries_the_bad_day_again(archive):
    work, days, _ = archive
    dry = _snakemake(work, "-n", "--config", "retry_failed=true")
    assert _planned_days(dry.stdout) == {days["bad"]}, dry.stdout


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
