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
    except BaseException as exc:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        if isinstance(exc, OSError) and not exc.filename:
            raise OSError(exc.errno, exc.strerror, str(path)) from None
        raise
    return path


class DamagedRecord(Exception):
    """run.json is there but is no record of a run."""


def load(path: Path) -> dict | None:
    """The record, or None when there is none. A file that is not a record
    (not JSON, cut short, not of this format, not a regular file) raises
    DamagedRecord: it is not replaced without --force."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return None
    except OSError as exc:
        raise DamagedRecord(f"{path}: {exc.strerror}") from exc
    try:
        record = json.loads(data)
    except (ValueError, RecursionError) as exc:
        raise DamagedRecord(f"{path} is not JSON: {exc}") from None
    if not isinstance(record, dict) or record.get("complete") is not True \
            or record.get("format") != FORMAT:
        raise DamagedRecord(f"{path} is not a complete record of a run")
    return record


def remove(directory: Path) -> None:
    (directory / RECORD_NAME).unlink(missing_ok=True)
