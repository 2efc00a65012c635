"""The archives of the workflow and Slurm tests, the stand-in programs that
fail once, and reading what a workflow run planned and wrote."""

from __future__ import annotations

import csv
import re
import subprocess
from pathlib import Path

import runtools as rt


def make_archive(work: Path) -> dict[str, str]:
    """Three days: two normal ones (the second of another spacecraft, its own
    calibration file) and one whose header the program refuses."""
    arch, cal = work / "archive", work / "cal"
    rt.synth(arch / "d20010924.kff", cal, "--start", "2001-09-24T10:00:00Z", "--windows", "3")
    rt.synth(arch / "d20010925.kff", cal, "--start", "2001-09-25T10:00:00Z", "--windows", "3",
             "--satnum", "2")
    bad = rt.synth(arch / "d20010926.kff", cal, "--start", "2001-09-26T10:00:00Z", "--windows", "3")
    rt.drop_line(bad, "START CONSTANT_DATA")
    return {"one": "d20010924", "other": "d20010925", "bad": "d20010926"}


def cut_mid_line(path: Path, keep_records: int) -> None:
    """Cuts the file in the middle of a record line (after its time stamp),
    after `keep_records` whole records: a transfer that stopped."""
    lines = path.read_bytes().splitlines(keepends=True)
    start = next(i for i, l in enumerate(lines) if l.startswith(b"START INDEXED_DATA")) + 2
    body = b"".join(lines[:start + keep_records])
    path.write_bytes(body + lines[start + keep_records][:40])


def failing_build(work: Path, crash_day: str, export_day: str) -> Path:
    """A build directory whose program is killed (SIGKILL) at its first run
    for `crash_day` and whose exporter fails at its first two exports of
    `export_day` (the calibration job's and the export job's of one workflow
    run); otherwise both are the real ones."""
    d = work / "failing-build"
    d.mkdir()
    program, exporter = rt.program("velmor_ORXscmwf"), rt.program("velmor_export")
    (d / "velmor_ORXscmwf").write_text(
        "#!/bin/sh\n"
        f"case \"$PWD\" in */{crash_day})\n"
        f"  if [ ! -e {d}/crashed ]; then touch {d}/crashed; kill -9 $$; fi;;\nesac\n"
        f"exec {program} \"$@\"\n")
    (d / "velmor_export").write_text(
        "#!/bin/sh\n"
        f"case \"$*\" in *--continuous*) ;; */{export_day}/*)\n"
        f"  if [ ! -e {d}/export-failed-2 ]; then if [ -e {d}/export-failed ]; then touch {d}/export-failed-2;"
        f" else touch {d}/export-failed; fi; echo 'export failed on purpose' >&2; exit 1; fi;;\nesac\n"
        f"exec {exporter} \"$@\"\n")
    for f in d.iterdir():
        f.chmod(0o755)
    return d


def write_config(work: Path, **extra) -> Path:
    config = {"archive": "archive/*.kff", "calibration": "cal", "runs": "runs", "level": 3,
              "nbp": 2048, "fdet": 0.0, "fc": 0.5, "fmin": 0.0, "fmax": 0.0,
              "export": False, "plot": False, "retry_failed": False, "products": "",
              "build": str(rt.build_dir())}
    config.update(extra)
    path = work / "config.yaml"
    path.write_text("".join(f"{k}: {_yaml(v)}\n" for k, v in config.items()))
    return path


def _yaml(v) -> str:
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, str):
        return '"' + v.replace("\\", "\\\\").replace('"', '\\"') + '"'
    return str(v)


def snakemake_argv(work: Path, *extra: str) -> list[str]:
    return ["snakemake", "-s", str(rt.root_dir() / "workflow" / "Snakefile"),
            "--configfile", str(work / "config.yaml"), "--directory", str(work), *extra]


def snakemake(work: Path, *extra: str, timeout=300, env=None) -> subprocess.CompletedProcess:
    return subprocess.run(snakemake_argv(work, *extra), cwd=work, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=timeout, env=env or rt.env())


def planned(dry_output: str) -> set[tuple[str, str]]:
    """(rule, day) of every job a dry run lists."""
    return set(re.findall(r"^rule (\w+):\n(?:    .*\n)*?    wildcards: day=(\S+)$", dry_output,
                          flags=re.M))


def read_summary(path: Path) -> dict[str, dict]:
    with open(path, newline="") as f:
        return {row["day"]: row for row in csv.DictReader(f, delimiter="\t")}
