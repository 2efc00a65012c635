"""The program's version and the identity of a run's inputs.

The version number comes from the CMake project (the build writes it into
VERSION next to the program); git describe of the checkout is added when git
can tell it. The fingerprint of a run is what decides whether a run directory
already holds this run: the inputs' contents, the answers and the steps.
"""

from __future__ import annotations

import hashlib
import os
import shutil
import stat
import subprocess
from pathlib import Path


# The calibrator of a run through the core's engine, as run.json names it.
ENGINE = "velmor._core (engine)"


def engine_version() -> dict:
    """The version of the core's engine (the project's, as the program's VERSION file holds it) and of
    the checkout; ImportError when the core is not built."""
    from ..dataset import core
    return {"version": core.module().__version__, "git": _git_describe(Path(__file__).resolve().parents[3])}


def program_version(program: Path) -> dict:
    version_file = program.parent / "VERSION"
    try:
        number = version_file.read_text().strip() or None
    except OSError:
        number = None
    return {"version": number, "git": _git_describe(Path(__file__).resolve().parents[3])}


def _git_describe(root: Path) -> str | None:
    git = shutil.which("git")
    if git is None or not (root / ".git").exists():
        return None
    try:
        r = subprocess.run([git, "-C", str(root), "describe", "--always", "--dirty", "--tags"],
                           capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return r.stdout.strip() or None if r.returncode == 0 else None


def file_digest(path) -> str | None:
    """sha256 of a regular file's content; None when it is missing or not a
    regular file (a pipe or a device is never read here)."""
    try:
        if not stat.S_ISREG(os.stat(path).st_mode):
            return None
        h = hashlib.sha256()
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
        return h.hexdigest()
    except OSError:
        return None


def fingerprint(l1_digest, cal_digest, answers_text: str, steps: dict, version) -> str:
    h = hashlib.sha256()
    for part in (l1_digest, cal_digest, answers_text, repr(sorted(steps.items())), version):
        h.update(repr(part).encode())
        h.update(b"\0")
    return h.hexdigest()
