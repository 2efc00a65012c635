"""A small exact scan of an L1 file: the header values a run needs and the
time stamps of its first and last indexed-data records.

The batch runner answers the start and the duration of a whole-file run from
these, so the scan follows the file layout the program reads: the mandatory
parameters by their line after the START marker, the indexed data after the
START INDEXED_DATA marker and its column line, up to the first end marker or
the end of the file. Only the time stamp of a record is taken, through the
leading descriptors of the record format the file carries.
"""

from __future__ import annotations

import hashlib
import io
import os
import queue
import re
import stat
import threading
from dataclasses import dataclass
from fractions import Fraction
import datetime as _dt

MARK_MANDATORY = b"START MANDATORY_PARAMETERS"
MARK_CONSTANT = b"START CONSTANT_DATA"
MARK_INDEXED = b"START INDEXED_DATA"

# Lines of the mandatory parameters after their marker (+1 is the first).
LINE_MISSION, LINE_SATNUM, LINE_EXPENAME, LINE_DATAFORMAT = 7, 9, 10, 33
N_MANDATORY = 38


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

    def calibration_name(self) -> str:
        """The file the program opens in the calibration directory."""
        return f"{self.mission}_{self.expename}{self.satnum}.cal"


def file_identity(st: os.stat_result) -> tuple:
    """What changes whenever a file is written, replaced or put back: device,
    inode, size, mtime and ctime (which no user can set back)."""
    return (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)


def _is_start_marker(line: bytes, marker: bytes) -> bool:
    # Columns 1-37, blank-padded, against the marker padded the same way.
    head = line.rstrip(b"\r\n")[:37].ljust(37)
    return head == marker.ljust(37)


def _is_end_marker(line: bytes) -> bool:
    return (line[:16] == b"END INDEXED_DATA" or line[:8] == b"END DATA"
            or (line[:22] == b"END KESTAL_FORMAT_FILE"
                and line[22:23] in (b"", b" ", b"\n", b"\r")))


def _text_field(line: bytes, width: int) -> str:
    # Bytes as they are (UTF-8 or not): decoded as the file system decodes a
    # name, so that the name encodes back to the very bytes the program uses.
    return os.fsdecode(line.rstrip(b"\r\n")[37:37 + width].rstrip(b" "))


def _int_field(line: bytes) -> int:
    # I7 in columns 38-44: blanks ignored, all blank reads as 0.
    field = line.rstrip(b"\r\n")[37:44].decode("latin-1").replace(" ", "")
    if field in ("", "+", "-"):
        return 0
    if not re.fullmatch(r"[+-]?\d+", field):
        raise ScanError(f"not an integer in columns 38-44: {field!r}")
    return int(field)


_ITEM = re.compile(r"\s*(\d*)\s*([A-Za-z]+)\s*(\d*)")


def stamp_columns(dataformat: str) -> tuple[int, int]:
    """Columns (start, end) from 0 of the time stamp in a record, from the
    record format: leading blanks (nX) and then the first A field."""
    text = dataformat.strip()
    if not (text.startswith("(") and ")" in text):
        raise ScanError(f"record format is not a parenthesised list: {dataformat!r}")
    pos = 0
    for item in text[1:text.rindex(")")].split(","):
        m = _ITEM.fullmatch(item)
        if not m:
            break
        count, letter, width = m.group(1), m.group(2).upper(), m.group(3)
        if letter == "X":
            pos += int(count or "1")
            continue
        if letter == "A" and not count:
            # A without a width takes the 29 characters of the time-stamp field.
            return pos, pos + (int(width) if width else 29)
        break
    raise ScanError(f"record format does not start with the time-stamp text: {dataformat!r}")


_STAMP = re.compile(r"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.(\d*))?Z")


def parse_stamp(text: str) -> Stamp:
    t = text.strip()
    m = _STAMP.match(t)
    if not m:
        raise ScanError(f"not an ISO time stamp: {text!r}")
    y, mo, d, h, mi, s = (int(g) for g in m.groups()[:6])
    digits = m.group(7) or ""
    frac = Fraction(int(digits), 10 ** len(digits)) if digits else Fraction(0)
    try:
        date = _dt.date(y, mo, d)
    except ValueError as exc:
        raise ScanError(f"not a calendar date: {text!r}") from exc
    return Stamp(t[:m.end()], date, h, mi, s, frac)


def _open_regular(path):
    try:
        # A pipe or a device is left to the program: opening it may block.
        if not stat.S_ISREG(os.stat(path).st_mode):
            raise ScanError(f"{path} is not a regular file")
        return open(path, "rb")
    except OSError as exc:
        raise ScanError(f"cannot open {path}: {exc.strerror}") from exc


def _mandatory(lines) -> list[bytes]:
    for line in lines:
        if _is_start_marker(line, MARK_MANDATORY):
            break
    else:
        raise ScanError("no START MANDATORY_PARAMETERS line")
    params = []
    for _ in range(N_MANDATORY):
        line = next(lines, None)
        if line is None:
            raise ScanError("the file ends inside the mandatory parameters")
        params.append(line)
    return params


def calibration_name(path) -> str:
    """The calibration file a run of this L1 file opens, from its header only."""
    with _open_regular(path) as f:
        params = _mandatory(iter(f))
    return (f"{_text_field(params[LINE_MISSION - 1], 32)}_"
            f"{_text_field(params[LINE_EXPENAME - 1], 32)}{_int_field(params[LINE_SATNUM - 1])}.cal")


BUFFER = 1 << 20


class _HashingRaw(io.RawIOBase):
    """A file whose every byte read goes into a sha256, computed on a thread
    of its own beside the reading (hashlib lets go of the interpreter lock
    while it hashes a block): the scan costs the larger of the two, not their
    sum."""

    def __init__(self, f):
        super().__init__()
        self.f = f
        self.hash = hashlib.sha256()
        self.blocks = queue.Queue(maxsize=16)
        self.thread = threading.Thread(target=self._hashing, name="sha256", daemon=True)
        self.thread.start()

    def _hashing(self):
        while (block := self.blocks.get()) is not None:
            self.hash.update(block)

    def readable(self) -> bool:
        return True

    def readinto(self, buffer) -> int:
        n = self.f.readinto(buffer)
        if n:
            self.blocks.put(bytes(memoryview(buffer)[:n]))   # the buffer is the reader's, used again
        return n

    def digest(self) -> str:
        """sha256 of the whole file: what is left unread is read for it."""
        block = bytearray(BUFFER)
        while self.readinto(block):
            pass
        self.finish()
        return self.hash.hexdigest()

    def finish(self) -> None:
        """Ends the hashing thread (also when the scan stops early)."""
        if self.thread.is_alive():
            self.blocks.put(None)
            self.thread.join()


def _parsed(text: bytes) -> Stamp | None:
    try:
        return parse_stamp(text.decode("latin-1"))
    except ScanError:
        return None


def _is_back(before: bytes, after: bytes) -> bool:
    b, a = _parsed(before), _parsed(after)
    return b is not None and a is not None and a.key() < b.key()


def _latest(peaks: list[bytes]) -> Stamp | None:
    stamps = [s for s in map(_parsed, peaks) if s is not None]
    return max(stamps, key=Stamp.key) if stamps else None


def scan(path) -> L1Scan:
    """Reads the file once, forward, the way the program does, and its sha256
    on the way. Stamps are compared as bytes record by record, which orders
    the stamps of one layout (fields of fixed width, as a writer with a fixed
    format writes them) as times; each stamp that is less than the one before
    is a step back, and the latest stamp is the greatest of those just before
    a step back and the last one, parsed."""
    with _open_regular(path) as raw:
        identity = file_identity(os.fstat(raw.fileno()))
        hashing = _HashingRaw(raw)
        try:
            f = io.BufferedReader(hashing, BUFFER)
            params = _mandatory(f)
            mission = _text_field(params[LINE_MISSION - 1], 32)
            satnum = _int_field(params[LINE_SATNUM - 1])
            expename = _text_field(params[LINE_EXPENAME - 1], 32)
            dataformat = _text_field(params[LINE_DATAFORMAT - 1], 64)
            a, b = stamp_columns(dataformat)
            for marker in (MARK_CONSTANT, MARK_INDEXED):
                for line in f:
                    if _is_start_marker(line, marker):
                        break
                else:
                    raise ScanError(f"no {marker.decode()} line")
            next(f, None)  # the column line
            # Records a block of lines at a time, compared in bulk: whole lines
            # when the stamp starts them (equal stamps with other data after
            # them are no step back: each one found is checked on the stamps).
            width = b - a
            first_text = prev = None
            records = 0
            backs = []
            ended = False
            while not ended:
                lines = f.readlines(BUFFER)
                if not lines:
                    break
                if max(lines) >= b"END":
                    for k, line in enumerate(lines):
                        if line[:3] == b"END" and _is_end_marker(line):
                            lines, ended = lines[:k], True
                            break
                    if not lines:
                        break
                keys = lines if a == 0 else [line[a:b] for line in lines]
                if prev is None:
                    first_text = keys[0][:width]
                elif keys[0] < prev:
                    backs.append((records, prev[:width], keys[0][:width]))
                if sorted(keys) != keys:
                    for k in range(1, len(keys)):
                        if keys[k] < keys[k - 1]:
                            backs.append((records + k, keys[k - 1][:width], keys[k][:width]))
                prev = keys[-1]
                records += len(keys)
            if prev is None:
                raise ScanError("no indexed-data record")
            prev = prev[:width]
            # What the buffer holds past the end marker is hashed already.
            digest = hashing.digest()
        finally:
            hashing.finish()
    first = parse_stamp(first_text.decode("latin-1"))
    last = _parsed(prev)
    latest = _latest([peak for _, peak, _ in backs] + [prev]) or first
    # A step back in bytes that is none in time (stamps of two layouts, a
    # stamp that does not read) is not one.
    steps = [k for k, before, after in backs if _is_back(before, after)]
    return L1Scan(mission, expename, satnum, dataformat, first, last or latest, latest, records,
                  len(steps), steps[0] if steps else None, digest, identity)
