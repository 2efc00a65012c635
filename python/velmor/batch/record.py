"""run.json: the record of a run, written last and atomically, so that a run
directory holds a complete record or none (an interrupted run leaves none)."""

from __future__ import annotations

import json
import os
import tempfile
from pathlib import Path

RECORD_NAME = "run.json"
FORMAT = 1


def write(directory: Path, record: dict) -> Path:
    record = dict(record, format=FORMAT, complete=True)
    path = directory / RECORD_NAME
    fd, tmp = tempfile.mkstemp(prefix=".run.json.", dir=directory)
    try:
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(tmp, 0o666 & ~umask)   # as an ordinary file, not mkstemp's 0600
        with os.fdopen(fd, "w") as f:
            json.dump(record, f, indent=2, sort_keys=False)
            f.write("\n")
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise
    return path


def load(path: Path) -> dict | None:
    """A complete record, or None (missing, cut short, or of another format)."""
    try:
        with open(path) as f:
            record = json.load(f)
    except (OSError, ValueError):
        return None
    if not isinstance(record, dict) or record.get("complete") is not True \
            or record.get("format") != FORMAT:
        return None
    return record


def remove(directory: Path) -> None:
    try:
        (directory / RECORD_NAME).unlink()
    except FileNotFoundError:
        pass
