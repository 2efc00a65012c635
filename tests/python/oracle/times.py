"""Times of windows and samples, and the count of windows missing between them.

Whole microseconds since 1970-01-01 in int64, from the date and clock fields
of each window (leap seconds not counted); sample i of a window at
i * 10^6 / fe microseconds after its start, rounded to the nearest
microsecond (halves up), computed with Python's exact fractions. The windows
missing since the first window are worked out in single precision exactly as
the program's own result-file reader does, so both give the same number.
"""

from fractions import Fraction
from functools import lru_cache

import numpy as np


def days_from_civil(year, month, day):
    """Days since 1970-01-01 of a proleptic Gregorian date (any integers)."""
    year = np.asarray(year, np.int64) - (np.asarray(month) <= 2)
    era = np.floor_divide(year, 400)
    yoe = year - era * 400
    m = np.asarray(month, np.int64)
    doy = (153 * (m + np.where(m > 2, -3, 9)) + 2) // 5 + np.asarray(day, np.int64) - 1
    doe = yoe * 365 + yoe // 4 - yoe // 100 + doy
    return era * 146097 + doe - 719468


def window_starts(windows):
    """Start of each window in microseconds since 1970 (int64)."""
    if not windows:
        return np.empty(0, np.int64)
    y, mo, d = np.array([w.date for w in windows], np.int64).T
    h, mi, s, ms, us = np.array([w.clock for w in windows], np.int64).T
    return (((days_from_civil(y, mo, d) * 24 + h) * 60 + mi) * 60 + s) * 1_000_000 + ms * 1000 + us


def rate(fe, dt):
    """The rate the sample times count with: the header's frequency fe, or 1 / dt (as float32) when fe is
    no positive number or differs from 1 / dt by more than 0.1 %."""
    fe, dt = np.float32(fe), np.float32(dt)
    if np.isfinite(fe) and fe > 0 and abs(float(fe) * float(dt) - 1.0) <= 1e-3:
        return fe
    return np.float32(1.0 / float(dt))


@lru_cache(maxsize=None)
def _offsets(count, fe):
    step = Fraction(10**6) / Fraction(float(fe))
    return np.array([int(i * step + Fraction(1, 2)) for i in range(count)], np.int64)


def sample_offsets(index, fe):
    """Microseconds of samples `index` (from 0) after their window's start at the rate fe."""
    index = np.asarray(index, np.int64)
    if not index.size:
        return np.empty(0, np.int64)
    return _offsets(int(index.max()) + 1, float(np.float32(fe)))[index]


def window_gaps(missing):
    """Windows missing just before each window: the change of the count since the first."""
    missing = np.asarray(missing, np.int32)
    return np.diff(missing, prepend=missing[:1]).astype(np.int32)


def sample_times(start, count, fe):
    """Times (int64 us) of `count` samples of a window from `start` at the rate fe."""
    return start + sample_offsets(np.arange(count), fe)


def window_missing(windows):
    """Windows missing before each window since the first (negative when time goes back).

    The place of a window in a gap-free series is its distance from the first
    window's start over the window length (points x resolution of its first
    panel), all in single precision; the count is the integer part of the
    difference from its number. A window without panel has no length: 0.
    """
    gaps = np.zeros(len(windows), np.int32)
    if not windows:
        return gaps
    f32 = np.float32

    def origin(w):
        day = w.day_count - 18262 if w.from1950 else w.day_count
        h, mi, s, ms, _ = w.clock
        return day, h * 3_600_000 + mi * 60_000 + s * 1000 + ms

    day0, ms0 = origin(windows[0])
    for k, w in enumerate(windows[1:], start=1):
        if not w.panels:
            continue             # no window length, no expected place
        wdur = f32(w.panels[0].values.shape[0]) * f32(w.panels[0].dt) * f32(1000)
        if not wdur > 0:
            continue
        day, t = origin(w)
        tt = (day - day0) * 86_400_000 + t
        expected = f32(tt - ms0) / wdur + f32(1)
        g = np.trunc(expected - f32(w.number))
        if np.isfinite(g):
            gaps[k] = int(np.clip(g, f32(-2147483520.0), f32(2147483520.0)))
    return gaps
