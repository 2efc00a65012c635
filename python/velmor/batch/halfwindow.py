"""The second run of a continuous calibration and the stitched dataset.

The second run starts at the time stamp of the record half a window after
the record the first run starts at, read from the L1 file (never computed
from the rate, which need not match the stamps), with otherwise the same
answers. It runs in a sibling directory, RUN_DIR.half; velmor_export
--continuous then writes RUN_DIR/continuous.nc from the two result files.
"""

from __future__ import annotations

import dataclasses
from pathlib import Path

from . import answers as _answers
from . import l1scan, steps
from .l1scan import ScanError, parse_stamp

CONTINUOUS_NAME = "continuous.nc"
SIBLING_SUFFIX = ".half"


def sibling(directory: Path) -> Path:
    return directory.with_name(directory.name + SIBLING_SUFFIX)


def _time_of_day(hour, minute, second, frac) -> float:
    # As the program's positioning computes it, in double precision.
    return float(hour) * 3600.0 + float(minute) * 60.0 + float(second) + frac


def _stamps(path):
    """The time stamp texts of the indexed-data records, in order."""
    with l1scan._open_regular(path) as f:
        lines = iter(f)
        params = l1scan._mandatory(lines)
        a, b = l1scan.stamp_columns(l1scan._text_field(params[l1scan.LINE_DATAFORMAT - 1], 64))
        for marker in (l1scan.MARK_CONSTANT, l1scan.MARK_INDEXED):
            for line in lines:
                if l1scan._is_start_marker(line, marker):
                    break
            else:
                raise ScanError(f"no {marker.decode()} line")
        next(lines, None)  # the column line
        for line in lines:
            if line[:3] == b"END" and l1scan._is_end_marker(line):
                return
            yield line[a:b].decode("latin-1")


def second_answers(l1: str, first: _answers.Answers) -> tuple[_answers.Answers, int, str]:
    """The second run's answers, the record it starts at and its time stamp."""
    half = first.processing.nbp // 2
    date = (first.year, first.month, first.day)
    tasked = _time_of_day(first.hour, first.minute, 0, float(first.seconds))
    start = None
    for k, text in enumerate(_stamps(l1)):
        if start is None:
            st = parse_stamp(text)
            if ((st.date.year, st.date.month, st.date.day) == date
                    and _time_of_day(st.hour, st.minute, st.second, float(st.fraction)) >= tasked):
                start = k
        if start is not None and k == start + half:
            stamp = parse_stamp(text)
            break
    else:
        raise ScanError(f"{l1}: no record {half} records after the first run's start")
    seconds = _answers._seconds_text(stamp)
    # The stamp as typed starts the program at that record unless rounding
    # puts the asked time a hair past it; then ask 10 ns earlier (the records
    # are at least microseconds apart).
    if _time_of_day(stamp.hour, stamp.minute, 0, float(seconds)) > \
            _time_of_day(stamp.hour, stamp.minute, stamp.second, float(stamp.fraction)):
        seconds = f"{float(seconds) - 1e-8:012.9f}"
    second = dataclasses.replace(first, year=stamp.date.year, month=stamp.date.month, day=stamp.date.day,
                                 hour=stamp.hour, minute=stamp.minute, seconds=seconds)
    return second, start + half, stamp.text


def stitch(directory: Path, program: Path, other: Path, meta=None, group=None) -> dict:
    """velmor_export --continuous of the two runs' result files: the step's record."""
    exporter = program.parent / steps.EXPORT_NAME
    return steps.writing(CONTINUOUS_NAME, [str(exporter), "--continuous", str(directory / "velmor.resu"),
                                           str(other / "velmor.resu"), "-o", str(directory / CONTINUOUS_NAME),
                                           "--force", *steps.meta_options(meta)],
                         directory, "continuous", group=group)
