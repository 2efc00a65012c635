"""The small archive of the workflow and Slurm tests: three days, the third
one a header the program refuses, the second one of another spacecraft
(its own calibration file)."""

from __future__ import annotations

import csv
from pathlib import Path

import runtools as rt


def make_archive(work: Path) -> dict[str, str]:
    arch, cal = work / "archive", work / "cal"
    rt.synth(arch / "d20010924.kff", cal, "--start", "2001-09-24T10:00:00Z", "--windows", "3")
    rt.synth(arch / "d20010925.kff", cal, "--start", "2001-09-25T10:00:00Z", "--windows", "3",
             "--satnum", "2")
    bad = rt.synth(arch / "d20010926.kff", cal, "--start", "2001-09-26T10:00:00Z", "--windows", "3")
    rt.drop_line(bad, "START CONSTANT_DATA")
    return {"one": "d20010924", "other": "d20010925", "bad": "d20010926"}


def write_config(work: Path, **extra) -> Path:
    config = {"archive": "archive/*.kff", "calibration": "cal", "runs": "runs", "level": 3,
              "nbp": 2048, "fdet": 0.0, "fc": 0.5, "fmin": 0.0, "fmax": 0.0,
              "export": False, "plot": False, "retry_failed": False,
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


def read_summary(path: Path) -> dict[str, dict]:
    with open(path, newline="") as f:
        return {row["day"]: row for row in csv.DictReader(f, delimiter="\t")}
