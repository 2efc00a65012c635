"""The scan of an L1 file a run needs, by the core (rw_kfflib/scan.hpp): the
header values, the time stamps of its first and last indexed-data records and
the steps back between, the calibration file its header names, the record
half a window on.

The batch runner answers the start and the duration of a whole-file run from
these, so the scan is the one that knows the file layout the program reads:
the core's, fed here block by block the bytes read once, which are hashed on
the way.
"""

from __future__ import annotations

import hashlib
import os
import queue
import stat
import threading
from dataclasses import dataclass
from fractions import Fraction
import datetime as _dt


def _core():
    from ..dataset import core
    return core.module()


# What is said of a file whose records end without an end marker (at the end of the file): its day is
# partial, however many windows it gave.
ENDS_UNMARKED = "ends without its end marker: the file may be cut"


class ScanError(Exception):
    """The file cannot give what the runner needs; the message says why."""


@dataclass(frozen=True)
class Stamp:
    """A record time stamp: the text as written and its parts, exact."""
    text: str
    date: _dt.date
    hour: int
    minute: int
    second: int
    fraction: Fraction  # of a second, exact from the digits

    def seconds_since(self, other: "Stamp") -> Fraction:
        days = self.date.toordinal() - other.date.toordinal()
        return (days * 86400 + self.seconds_of_day()) - other.seconds_of_day()

    def seconds_of_day(self) -> Fraction:
        return self.hour * 3600 + self.minute * 60 + self.second + self.fraction

    def key(self) -> tuple:
        """Orders stamps as times."""
        return (self.date.toordinal(), self.seconds_of_day())


@dataclass(frozen=True)
class L1Scan:
    mission: str
    expename: str
    satnum: int
    dataformat: str
    first: Stamp
    last: Stamp            # of the last record
    latest: Stamp          # the latest of all records (the last one unless stamps go back)
    records: int
    steps_back: int = 0    # records whose stamp is earlier than the one before
    first_step_back: int | None = None   # index of the first such record, from 0
    sha256: str | None = None            # of the whole file, as read by the scan
    identity: tuple | None = None        # file_identity() when the scan opened it
    earliest: Stamp | None = None        # the earliest of all records
    ended: bool | None = None            # an end marker closed the records (else the end of the file)
    calibration: str | None = None       # the file the program opens in the calibration directory

    def calibration_name(self) -> str:
        """The file the program opens in the calibration directory."""
        return self.calibration


def file_identity(st: os.stat_result) -> tuple:
    """What changes whenever a file is written, replaced or put back: device,
    inode, size, mtime and ctime (which no user can set back)."""
    return (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)


def _stamp(parts) -> Stamp | None:
    """A Stamp of the core's (text, year, month, day, hour, minute, second, fraction digits)."""
    if parts is None:
        return None
    text, y, mo, d, h, mi, sec, digits = parts
    frac = Fraction(int(digits), 10 ** len(digits)) if digits else Fraction(0)
    return Stamp(text.decode("latin-1"), _dt.date(y, mo, d), h, mi, sec, frac)


def stamp_columns(dataformat: str) -> tuple[int, int]:
    """Columns (start, end) from 0 of the time stamp in a record, from the
    record format: where the record readers place its first field, a text."""
    core = _core()
    try:
        return tuple(core.stamp_columns(dataformat))
    except core.ScanError as exc:
        raise ScanError(str(exc)) from None


def parse_stamp(text: str) -> Stamp:
    parsed = _stamp(_core().parse_stamp(text.encode("utf-8", "surrogateescape")))
    if parsed is None:
        raise ScanError(f"not an ISO time stamp: {text!r}")
    return parsed


def _open_regular(path):
    try:
        # A pipe or a device is left to the program: opening it may block.
        if not stat.S_ISREG(os.stat(path).st_mode):
            raise ScanError(f"{path} is not a regular file")
        return open(path, "rb")
    except OSError as exc:
        raise ScanError(f"cannot open {path}: {exc.strerror}") from exc


BUFFER = 1 << 20


def _blocks(path):
    """The file's blocks, read once, and its identity when opened."""
    f = _open_regular(path)
    return f, file_identity(os.fstat(f.fileno()))


def _fed(path, core_scan, digest: bool):
    """Feeds the file to a core scan, hashing every byte read on a thread of its own beside it (hashlib
    and the scan let go of the interpreter lock on a block): the scan costs the larger of the two, not their
    sum. Returns (what the scan found, the sha256 or None, the file's identity)."""
    core = _core()
    f, identity = _blocks(path)
    with f:
        hashed = hashlib.sha256()
        blocks = queue.Queue(maxsize=16) if digest else None
        thread = None
        if digest:
            def hashing():
                while (block := blocks.get()) is not None:
                    hashed.update(block)
            thread = threading.Thread(target=hashing, name="sha256", daemon=True)
            thread.start()
        try:
            wanted = True
            while True:
                block = f.read(BUFFER)
                if not block:
                    break
                if digest:
                    blocks.put(block)
                if wanted:
                    wanted = core_scan.feed(block)
                if not wanted and not digest:
                    break
            found = core_scan.finish()
        except core.ScanError as exc:
            raise ScanError(str(exc)) from None
        finally:
            if thread is not None:
                blocks.put(None)
                thread.join()
    return found, (hashed.hexdigest() if digest else None), identity


def calibration_name(path) -> str:
    """The calibration file a run of this L1 file opens, from its header only."""
    found, _, _ = _fed(path, _core().L1Scan("header"), digest=False)
    return os.fsdecode(found["calibration_name"])


def sampling_frequency(path) -> float | None:
    """The sampling frequency (Hz) the header of an L1 file names (its records carry the one the
    program uses, normally the same); None when the header does not give a positive number."""
    found, _, _ = _fed(path, _core().L1Scan("header"), digest=False)
    try:
        value = float(found["sampling_frequency"].decode("latin-1"))
    except ValueError:
        return None
    return value if 0 < value < float("inf") else None


def half_on(path, date: _dt.date, seconds: float, half: int) -> tuple[int, Stamp]:
    """The record `half` records after the first one dated `date` at or after `seconds` of the day (a
    time of day in double precision, as the program's positioning computes it), and its stamp."""
    request = (date.year, date.month, date.day, float(seconds), int(half))
    found, _, _ = _fed(path, _core().L1Scan("half", request), digest=False)
    return found["half_record"], _stamp(found["half_stamp"])


def scan(path, digest: bool = True) -> L1Scan:
    """Reads the file once, forward, the way the program does, and its sha256
    on the way (digest False: without it, sha256 None). Stamps are compared as bytes record by record, which orders
    the stamps of one layout (fields of fixed width, as a writer with a fixed
    format writes them) as times; each stamp that is less than the one before
    and earlier in time is a step back, and the latest stamp is the greatest
    of those just before a step back and the last one."""
    found, digest, identity = _fed(path, _core().L1Scan("whole"), digest=digest)
    first, latest = _stamp(found["first"]), _stamp(found["latest"])
    return L1Scan(os.fsdecode(found["mission"]), os.fsdecode(found["expename"]), found["satnum"],
                  os.fsdecode(found["dataformat"]), first, _stamp(found["last"]), latest, found["records"],
                  found["steps_back"], found["first_step_back"], digest, identity,
                  _stamp(found["earliest"]), found["ended"], os.fsdecode(found["calibration_name"]))
