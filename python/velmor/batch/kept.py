"""Whether a run directory already holds the run asked for, checked before
it is kept: the same fingerprint (inputs, answers, steps, program version),
an outcome that the inputs decide (an outcome of the run itself, a time limit
or a kill, is redone), and every output of the record still there, whole and
unchanged.
"""

from __future__ import annotations

import hashlib
import os
import stat
from pathlib import Path

from . import outcome as _outcome
from .l1scan import file_identity


def output_entry(path: Path) -> dict:
    """size, sha256 and identity of an output just written."""
    with open(path, "rb") as f:
        h = hashlib.sha256()
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
        st = os.fstat(f.fileno())
    return {"size": st.st_size, "sha256": h.hexdigest(), "identity": list(file_identity(st))}


def outputs(directory: Path, paths: list[Path]) -> dict:
    """The entries of the outputs that exist, by path relative to `directory`."""
    return {os.path.relpath(p, directory): output_entry(p) for p in paths if p.is_file()}


def _changed(path: Path, entry: dict) -> str | None:
    try:
        st = os.stat(path)
    except FileNotFoundError:
        return "is missing"
    if not stat.S_ISREG(st.st_mode):
        return "is not a regular file"
    if st.st_size != entry["size"]:
        return f"has {st.st_size} bytes, not {entry['size']}"
    if list(file_identity(st)) == list(entry["identity"]):
        return None
    # Written again or put back: its content decides.
    if output_entry(path)["sha256"] != entry["sha256"]:
        return "has changed"
    return None


def reason_to_rerun(directory: Path, rec: dict, key: str) -> str | None:
    """None when `rec` (the loaded run.json) can be kept for the fingerprint
    `key`; else why not, for the console ("" when it is simply another run).
    Raises KeyError, TypeError or ValueError on a record without the fields a
    kept run is shown with (a damaged record)."""
    if rec.get("fingerprint") != key:
        return ""
    if not isinstance(rec["exit_code"], int) or rec["outcome"] not in _outcome.EXIT_CODES:
        raise ValueError("no outcome")
    if rec.get("cause") != "file":
        return f"the earlier outcome {rec['outcome']} (exit {rec['exit_code']}) came from that run"
    entries = rec["outputs"]
    if rec.get("result_file") and rec["result_file"] not in entries:
        raise ValueError("the result file is not among the outputs")
    for name, entry in entries.items():
        why = _changed(directory / name, entry)
        if why is not None:
            return f"{name} of the earlier run {why}"
    return None
