"""Helpers of the runner, workflow and Slurm tests: where things are, making
L1 files with the generator, and running the runner."""

from __future__ import annotations

import json
import os
import subprocess
from pathlib import Path

PYTHON = "/usr/bin/python3"


def _env_path(name: str) -> Path:
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(f"{name} is not set (run the tests through ctest)")
    return Path(value)


def build_dir() -> Path:
    return _env_path("VELMOR_BUILD")


def root_dir() -> Path:
    return _env_path("VELMOR_ROOT")


def program(name: str) -> Path:
    path = build_dir() / name
    if not os.access(path, os.X_OK):
        raise RuntimeError(f"{path} is not built")
    return path


def synth(out: Path, caldir: Path, *options: str) -> Path:
    """Writes an L1 file and its calibration file with the generator."""
    out.parent.mkdir(parents=True, exist_ok=True)
    r = subprocess.run([str(program("velmor_synth")), "--out", str(out), "--caldir", str(caldir),
                        "--bperp", "80,25", "--wave", "3.3,4,x,30", "--noise", "0.05", *options],
                       capture_output=True, text=True)
    assert r.returncode == 0, f"velmor_synth failed: {r.stderr}"
    return out


def drop_line(path: Path, text: str) -> None:
    """Removes the line that is exactly `text` (after trailing blanks)."""
    lines = path.read_text().splitlines(keepends=True)
    kept = [l for l in lines if l.rstrip() != text]
    assert len(kept) == len(lines) - 1, f"{text!r} not found once in {path}"
    path.write_text("".join(kept))


def env() -> dict:
    e = dict(os.environ)
    e["PYTHONPATH"] = str(root_dir() / "python")
    e["VELMOR_BUILD"] = str(build_dir())
    return e


def velmor_run(*args, timeout=300, **kw) -> subprocess.CompletedProcess:
    return subprocess.run([PYTHON, "-m", "velmor.run", *map(str, args)], capture_output=True,
                          text=True, env=env(), stdin=subprocess.DEVNULL, timeout=timeout, **kw)


def record(run_dir: Path) -> dict:
    return json.loads((run_dir / "run.json").read_text())
