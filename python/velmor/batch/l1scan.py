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

import os
import re
import stat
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


@dataclass(frozen=True)
class L1Scan:
    mission: str
    expename: str
    satnum: int
    dataformat: str
    first: Stamp
    last: Stamp
    records: int

    def calibration_name(self) -> str:
        """The file the program opens in the calibration directory."""
        return f"{self.mission}_{self.expename}{self.satnum}.cal"


def _is_start_marker(line: bytes, marker: bytes) -> bool:
    # Columns 1-37, blank-padded, against the marker padded the same way.
    head = line.rstrip(b"\r\n")[:37].ljust(37)
    return head == marker.ljust(37)


def _is_end_marker(line: bytes) -> bool:
    return (line[:16] == b"END INDEXED_DATA" or line[:8] == b"END DATA"
            or (line[:22] == b"END KESTAL_FORMAT_FILE"
                and line[22:23] in (b"", b" ", b"\n", b"\r")))


def _text_field(line: bytes, width: int) -> str:
    return line.rstrip(b"\r\n")[37:37 + width].decode("latin-1").rstrip()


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


def scan(path) -> L1Scan:
    """Reads the file once, forward, the way the program does."""
    with _open_regular(path) as f:
        lines = iter(f)
        params = _mandatory(lines)
        mission = _text_field(params[LINE_MISSION - 1], 32)
        satnum = _int_field(params[LINE_SATNUM - 1])
        expename = _text_field(params[LINE_EXPENAME - 1], 32)
        dataformat = _text_field(params[LINE_DATAFORMAT - 1], 64)
        a, b = stamp_columns(dataformat)
        for line in lines:
            if _is_start_marker(line, MARK_CONSTANT):
                break
        else:
            raise ScanError("no START CONSTANT_DATA line")
        for line in lines:
            if _is_start_marker(line, MARK_INDEXED):
                break
        else:
            raise ScanError("no START INDEXED_DATA line")
        next(lines, None)  # the column line
        first_text = last_text = None
        records = 0
        for line in lines:
            if line[:3] == b"END" and _is_end_marker(line):
                break
            if first_text is None:
                first_text = line[a:b]
            last_text = line
            records += 1
        if first_text is None:
            raise ScanError("no indexed-data record")
    first = parse_stamp(first_text.decode("latin-1"))
    last = parse_stamp(last_text[a:b].decode("latin-1"))
    return L1Scan(mission, expename, satnum, dataformat, first, last, records)
