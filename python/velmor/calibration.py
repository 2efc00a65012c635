"""velmor.calibrate: the calibration of an L1 file in this process, through
the core's engine, its dataset made window by window as the chain goes.

The dataset has the variables, attributes and times that velmor.open gives
of the program's result file for the same answers; its samples are the
chain's own single-precision values, not the five digits the result file
keeps (the global attribute values_precision says so). resu=PATH also writes
that result file, in the same pass. The interpreter's lock is released while
the chain runs, so calls on several threads go on side by side; Ctrl-C stops
a run at the end of the window it is on (KeyboardInterrupt; a result file
begun is removed).
"""

from __future__ import annotations

import datetime as _dt
import math
import numbers
import os
import sys
import warnings

from .dataset import core, decoding

__all__ = ["calibrate", "CalibrationError"]


class CalibrationError(RuntimeError):
    """A run that ended without its dataset.

    kind: "stop" (a stop text, such as a calibration file without the
    frequencies asked), "fatal" (a file that cannot be read, a failed write,
    memory) or "aborted" (the status line of a run refused at its set-up: no
    L1 file, the first record outside the asked period). text: the stop text,
    the diagnostic line or the status line, as the program ends with it;
    condition, file and line: what a fatal condition says is wrong and where
    (file "" and line 0 when it names none); console and console_error: what
    the program would have printed on standard output and standard error;
    exit_status: the program's (2 for a fatal condition, else 0).
    """

    def __init__(self, kind, condition, text, file, line, console, console_error, exit_status):
        self.kind = kind
        self.condition = condition
        self.text = text
        self.file = file
        self.line = line
        self.console = console
        self.console_error = console_error
        self.exit_status = exit_status
        super().__init__(text.strip())

    def __reduce__(self):
        return type(self), (self.kind, self.condition, self.text, self.file, self.line, self.console,
                            self.console_error, self.exit_status)


def _module():
    m = core.module()
    m.set_calibration_error(CalibrationError)
    return m


def _path(value, what):
    """A path answer, by the runner's rule of what the program can take (velmor.batch.answers.check_path)."""
    from .batch.answers import AnswerError, check_path
    if not isinstance(value, (str, bytes, os.PathLike)):
        raise TypeError(f"{what} must be a path, not {type(value).__name__}")
    try:
        return check_path(os.fsdecode(os.fspath(value)), what)
    except AnswerError as e:
        raise ValueError(str(e)) from None


def _integer(value, what):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}")
    value = int(value)
    if not -2**31 <= value < 2**31:
        raise ValueError(f"{what} does not fit the program's integer: {value}")
    return value


def _real(value, what):
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{what} must be a number, not {type(value).__name__}")
    value = float(value)
    if not math.isfinite(value):
        raise ValueError(f"{what} must be finite, not {value}")
    return value


def _start_stamp(start):
    """The start as the answers' time stamp (date, hour, minute, seconds as text)."""
    from .batch.l1scan import Stamp, parse_stamp
    from .command import parse_time
    if isinstance(start, Stamp):
        return start
    if isinstance(start, _dt.datetime):
        if start.tzinfo is not None:
            start = start.astimezone(_dt.timezone.utc).replace(tzinfo=None)
        start = start.isoformat(timespec="microseconds")
    elif hasattr(start, "dtype") and getattr(start.dtype, "kind", "") == "M":
        import numpy as np
        start = np.datetime_as_string(start.astype("datetime64[us]"), unit="us")
    elif not isinstance(start, str):
        raise TypeError(f"start must be an ISO 8601 text, a datetime or a datetime64, not {type(start).__name__}")
    return parse_stamp(parse_time(start).text)


class _Bar:
    """progress=True: windows done on the terminal of standard error, nothing elsewhere."""

    def __init__(self, stream=None):
        self.stream = stream or sys.stderr
        self.live = self.stream.isatty()
        self.shown = False

    def __call__(self, done, asked):
        if not self.live or not asked:
            return
        self.shown = True
        try:
            self.stream.write(f"\rvelmor.calibrate: windows {done} of {asked} done ...")
            self.stream.flush()
        except OSError:
            self.live = False

    def close(self):
        if self.live and self.shown:
            self.stream.write("\r\033[K")
            self.stream.flush()


def answers(l1, caldir, *, start=None, minutes=None, nbp=2048, fdet=0.0, fc=0.5, fmin=0.0, fmax=0.0, level=3):
    """The ten answers of a run as the batch runner makes them (velmor.batch.answers.Answers): start and
    minutes None take the L1 file's span from its first record (the whole second) to its latest."""
    from .batch import answers as _answers
    from .batch.l1scan import ScanError, scan
    l1 = _path(l1, "l1")
    caldir = _path(caldir, "caldir")
    nbp = _integer(nbp, "nbp")
    level = _integer(level, "level")
    if level > _answers.level_max():
        raise ValueError(f"the level is at most {_answers.level_max()} (the chain has six steps), not {level}")
    reals = {name: _real(v, name) for name, v in (("fdet", fdet), ("fc", fc), ("fmin", fmin), ("fmax", fmax))}
    if minutes is not None:
        minutes = _real(minutes, "minutes")
        if minutes < 0:
            raise ValueError(f"minutes must not be below 0: {minutes}")
    stamp = None if start is None else _start_stamp(start)
    processing = _answers.Processing(level, nbp, **reals)
    try:
        if stamp is not None and minutes is not None:
            return _answers.given(l1, caldir, stamp, minutes, processing)
        try:
            span = scan(l1, digest=False)   # the span only: no fingerprint to take
        except ScanError:
            # No span to take: the engine says what it makes of the file (a
            # missing file, a header it refuses), never reaching the date.
            return _answers.placeholder(l1, caldir, processing)
        return _answers.whole_file(l1, caldir, span, processing, stamp, minutes)
    except _answers.AnswerError as exc:
        raise ValueError(str(exc)) from None


def run_answers(ans, *, resu=None, progress=None, command="velmor.calibrate", now=0):
    """The core's run of Answers: the dict of velmor._core.calibrate (the dataset's parts, the console)."""
    p = ans.processing
    return _module().calibrate(ans.l1, ans.cal, ans.year, ans.month, ans.day, ans.hour, ans.minute, ans.seconds,
                               ans.minutes, p.nbp, repr(float(p.fdet)), repr(float(p.fc)), repr(float(p.fmin)),
                               repr(float(p.fmax)), p.level, resu=resu, progress=progress, command=command, now=now)


def calibrate(l1, caldir, *, start=None, minutes=None, nbp=2048, fdet=0.0, fc=0.5, fmin=0.0, fmax=0.0, level=3,
              resu=None, progress=None):
    """The calibrated dataset of an L1 file (an xarray.Dataset, loaded).

    The answers of the program's dialogue: l1 and caldir (the directory of
    the calibration files), start (an ISO 8601 UTC text, a datetime or a
    datetime64; None: the file's first record, its whole second) and minutes
    (None: to the file's latest record), nbp, fdet, fc, fmin, fmax and the
    processing level (1 to 6; 0 or below: the whole chain). resu: a path
    where the result file is also written. progress: a callable given
    (windows done, windows asked) after each window, or True for a line on
    the terminal of standard error.

    Raises TypeError or ValueError for arguments that cannot be answers
    (before anything is read), CalibrationError when the run ends without its
    dataset (a stop, a fatal condition, a refused set-up), KeyboardInterrupt
    on Ctrl-C (within a window; no result file left).
    """
    from .dataset.reading import _now
    ans = answers(l1, caldir, start=start, minutes=minutes, nbp=nbp, fdet=fdet, fc=fc, fmin=fmin, fmax=fmax,
                  level=level)
    if resu is not None:
        resu = _path(resu, "resu")
    bar = None
    if progress is True:
        progress = bar = _Bar()
    elif progress is not None and progress is not False and not callable(progress):
        raise TypeError(f"progress must be a callable or True, not {type(progress).__name__}")
    elif progress is False:
        progress = None
    m = _module()
    try:
        built = run_answers(ans, resu=resu, progress=progress, command=f"velmor.calibrate {ans.l1}", now=_now())
    finally:
        if bar is not None:
            bar.close()
    for line in built["warnings"]:
        warnings.warn(f"{ans.l1}: {line}", stacklevel=2)
    return decoding.dataset(m, built)
