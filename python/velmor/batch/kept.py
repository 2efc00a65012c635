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
import threading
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


class Early:
    """Entries of outputs taken as soon as they are written, on threads beside
    the steps still running; used only while the file keeps the identity it
    had when it was read (else read again)."""

    def __init__(self):
        self._entries = {}
        self._threads = []

    def take(self, path: Path) -> None:
        def work():
            try:
                self._entries[path] = output_entry(path)
            except OSError:
                pass          # read again at the end, which reports it
        t = threading.Thread(target=work, name="sha256", daemon=True)
        t.start()
        self._threads.append(t)

    def entry(self, path: Path) -> dict:
        for t in self._threads:
            t.join()
        early = self._entries.get(path)
        if early is not None:
            try:
                if list(file_identity(os.stat(path))) == early["identity"]:
                    return early
            except OSError:
                pass
        return output_entry(path)


def outputs(directory: Path, paths: list[Path], early: Early | None = None) -> dict:
    """The entries of the outputs that exist, by path relative to `directory`."""
    entry = early.entry if early is not None else output_entry
    return {os.path.relpath(p, directory): entry(p) for p in paths if p.is_file()}


def changed(path: Path, entry: dict) -> str | None:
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
        why = changed(directory / name, entry)
        if why is not None:
            return f"{name} of the earlier run {why}"
    return None
