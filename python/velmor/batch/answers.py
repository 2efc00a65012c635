"""The ten dialogue answers of a run, built from the runner's options.

The answers are the program's only input besides its files, so they are
written to the run directory and recorded as they were given.
"""

from __future__ import annotations

import argparse
import math
import os
import struct
from dataclasses import dataclass, asdict
from fractions import Fraction

from .l1scan import L1Scan, Stamp, parse_stamp

# The program reads paths as texts of 255 characters and trims trailing blanks.
PATH_LIMIT = 255


class AnswerError(Exception):
    pass


@dataclass(frozen=True)
class Processing:
    """The numeric answers that do not depend on the file."""
    level: int = 3
    nbp: int = 2048
    fdet: float = 0.0
    fc: float = 0.5
    fmin: float = 0.0
    fmax: float = 0.0


@dataclass(frozen=True)
class Answers:
    l1: str
    cal: str
    year: int
    month: int
    day: int
    hour: int
    minute: int
    seconds: str   # as typed, so that the asked start is exactly the text
    minutes: str   # the duration as typed
    processing: Processing

    def text(self) -> str:
        p = self.processing
        lines = [self.l1, self.cal,
                 f"{self.year:04d} {self.month:02d} {self.day:02d}",
                 f"{self.hour:02d} {self.minute:02d} {self.seconds}",
                 self.minutes, str(p.nbp), _real(p.fdet), _real(p.fc),
                 f"{_real(p.fmin)} {_real(p.fmax)}", str(p.level)]
        return "\n".join(lines) + "\n"

    def as_dict(self) -> dict:
        d = asdict(self)
        d["start"] = (f"{self.year:04d}-{self.month:02d}-{self.day:02d}T"
                      f"{self.hour:02d}:{self.minute:02d}:{self.seconds}Z")
        return d


def level_max() -> int:
    """The highest processing level, the core's: the chain's last step (the program refuses a level above,
    LEVEL > 6)."""
    from ..dataset import core
    return core.module().max_level


NBP_MIN = 6       # the program's rate estimate needs two groups of five intervals


def band_fault(fmin: float, sampling: float | None) -> str | None:
    """Why a band filter from fmin holds nothing at this sampling frequency (the program takes half of it
    for fmax, and keeps nothing from fmin at or above it): "fmin F: at or above the Nyquist frequency N
    Hz"; None when it holds something or the rate is not known."""
    if sampling and fmin >= sampling / 2:
        return f"fmin {fmin:g}: at or above the Nyquist frequency {sampling / 2:g} Hz"
    return None


def level_answer(text) -> int:
    """A processing level as the program takes it: an integer up to 6 (0 and
    below run the whole chain); anything else is refused before a run."""
    try:
        level = int(text)
    except (TypeError, ValueError):
        raise argparse.ArgumentTypeError(f"the level is an integer, not {text!r}") from None
    if level > level_max():
        raise argparse.ArgumentTypeError(f"the level is at most {level_max()} (the chain has six steps), not {level}")
    return level


def _real(x: float) -> str:
    return repr(float(x))


def check_path(path: str, what: str) -> str:
    if "\n" in path or "\r" in path:
        raise AnswerError(f"{what} path holds a line break: {path!r}")
    if path != path.rstrip(" "):
        raise AnswerError(f"{what} path ends with a blank, which the program drops: {path!r}")
    # The limit is of bytes: a name in UTF-8 takes more bytes than characters.
    if len(os.fsencode(path)) > PATH_LIMIT:
        raise AnswerError(f"{what} path is longer than {PATH_LIMIT} bytes: {path}")
    return path


def calibration_path(cal: str, name: str) -> str:
    """The calibration file the program opens: the directory, a slash and
    the name from the L1 header, bytes as they are."""
    return check_path(os.path.join(cal, name), "calibration file")


def minutes_text(seconds: Fraction) -> str:
    """The duration in minutes as the smallest single-precision value that is
    not shorter than `seconds` (the program keeps it in single precision), in
    enough digits to read back as exactly that value."""
    exact = Fraction(seconds) / 60
    value = struct.unpack("<f", struct.pack("<f", float(exact)))[0]
    if Fraction(value) < exact:
        bits = struct.unpack("<I", struct.pack("<f", value))[0]
        value = struct.unpack("<f", struct.pack("<I", bits + 1))[0]
    return f"{value:.17g}"


def whole_file(l1: str, cal: str, span: L1Scan, processing: Processing,
               start: Stamp | None = None, minutes: float | None = None) -> Answers:
    """Answers for the file's own span: the start at the earliest record (its
    whole second: the positioning takes the first record at or after it, the
    file's first, exactly) and the duration to the latest record (the last one,
    unless the stamps go back), unless given. From the first record's stamp, a
    file whose stamps step back before it would lose the windows before it. The
    earliest stamp is taken on the first record's date only: the positioning
    skips the records of other dates."""
    if start is None:
        first = span.first
        if span.earliest is not None and span.earliest.date == first.date:
            first = span.earliest
        start = Stamp(first.text, first.date, first.hour, first.minute, first.second, Fraction(0))
        seconds = f"{first.second:02d}"
    else:
        seconds = _seconds_text(start)
    if minutes is None:
        mtext = minutes_text(max(Fraction(0), span.latest.seconds_since(start)))
    else:
        mtext = _minutes_given(minutes)
    return Answers(check_path(l1, "L1"), check_path(cal, "calibration"),
                   start.date.year, start.date.month, start.date.day,
                   start.hour, start.minute, seconds, mtext, processing)


def given(l1: str, cal: str, start: Stamp, minutes: float, processing: Processing) -> Answers:
    return Answers(check_path(l1, "L1"), check_path(cal, "calibration"),
                   start.date.year, start.date.month, start.date.day,
                   start.hour, start.minute, _seconds_text(start), _minutes_given(minutes),
                   processing)


def placeholder(l1: str, cal: str, processing: Processing) -> Answers:
    """Answers for a file whose span cannot be read: the program is still run
    and gives its own verdict on the file (it checks the file before it uses
    the date), so the start is a date no L1 file holds."""
    return Answers(check_path(l1, "L1"), check_path(cal, "calibration"),
                   0, 1, 1, 0, 0, "00", "0", processing)


def _seconds_text(stamp: Stamp) -> str:
    if stamp.fraction == 0:
        return f"{stamp.second:02d}"
    digits = stamp.text.split(".", 1)[1].rstrip("Z")
    return f"{stamp.second:02d}.{digits}"


def _minutes_given(minutes: float) -> str:
    if not math.isfinite(minutes) or minutes < 0:
        raise AnswerError(f"--minutes must be a finite number not below 0: {minutes}")
    return repr(float(minutes))


def parse_start(text: str) -> Stamp:
    return parse_stamp(text if text.endswith("Z") else text + "Z")
