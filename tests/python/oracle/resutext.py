"""The text of a result file, taken apart into its header, windows and panels.

Only what reading needs is known here: the order of the lines, which line
holds which value, and the three 14-column fields of a data line. What the
values mean (variable names, units, times) is the dataset layout's business
(layout.py). The data lines of a panel are decoded by numpy in one go; only
the few label and value lines around them are handled one by one.
"""

from dataclasses import dataclass, field
import calendar
from fractions import Fraction
import mmap
import os

import numpy as np

SEPARATOR = b"-" * 72
DATA_WIDTH = 42  # three 14-column fields
FIELD_WIDTH = 14


class ResuFormatError(ValueError):
    """A result file that cannot be read: names the file and the line."""

    def __init__(self, path, line, message):
        self.path = os.fspath(path)
        self.line = line
        self.reason = message
        super().__init__(f"{self.path}:{line}: {message}")


@dataclass
class Header:
    """Values of the file header, in the order the header gives them."""
    data_set_number: int
    title: str
    project: str
    experiment: str
    spacecraft_id: str
    spacecraft_number: int
    field_nature: str
    input_file: str
    calibration_directory: str
    start_asked: tuple          # (year, month, day, hour, minute, second)
    duration_asked: np.float32
    window_points: int
    detrend_frequency: np.float32
    detrend_points: int
    cutoff_frequency: np.float32
    filter_band: np.ndarray     # 2 float32
    panels_asked: np.ndarray    # 7 int32
    panels_per_window: int
    window_count: int
    bit_rate: str
    sampling_frequency: np.float32
    spin_frequency: np.float32
    angles: np.ndarray          # 2 float32: spin axis (RA, Dec) or (lon, lat)


@dataclass
class Panel:
    step: int
    title: str
    dt: np.float32              # time resolution, s
    curves: int
    values: np.ndarray          # (points, 3) float32; curves beyond `curves` are NaN
    line: int                   # line of the panel's separator


@dataclass
class Window:
    number: int                 # counted from 1 in file order
    day_count: int              # as written
    from1950: bool              # the day count is from 1950 (label nJul50)
    date: tuple                 # (year, month, day)
    clock: tuple                # (hour, minute, second, millisecond, microsecond)
    anomaly: int
    panels: list = field(default_factory=list)
    line: int = 0               # line of the window's separator


@dataclass
class Resu:
    path: str
    header: Header | None       # None for a file that holds only "END OF FILE"
    windows: list


class _Cursor:
    """Position in the bytes of the file, with the number of the next line."""

    def __init__(self, path, data):
        self.path = path
        self.data = data
        self.pos = 0
        self.line = 1           # number of the line read next

    def fail(self, message, line=None):
        raise ResuFormatError(self.path, self.line if line is None else line, message)

    def at_end(self):
        return self.pos >= len(self.data)

    def next(self, what):
        """The next line without its line end; the end of the file is an error."""
        if self.at_end():
            # The line named is the last one the file has, as the export names it.
            self.fail(f"the file ends early (cut short) where {what} was expected", max(self.line - 1, 1))
        end = self.data.find(b"\n", self.pos)
        if end < 0:
            end = len(self.data)
        text = self.data[self.pos:end]
        self.pos = end + 1
        self.line += 1
        return text[:-1] if text.endswith(b"\r") else text

    def peek(self, count):
        """The next count lines (fewer at the end of the file), not consumed."""
        pos, line = self.pos, self.line
        try:
            return [self.next("") for _ in range(count) if not self.at_end()]
        finally:
            self.pos, self.line = pos, line

    def expect(self, what, test):
        text = self.next(what)
        if not test(text):
            self.fail(f"{what} expected, found {_show(text)}", self.line - 1)
        return text

    def data_lines(self, n, what):
        """n data lines as an (n, 3) array of 14-byte fields."""
        start_line = self.line
        width = DATA_WIDTH + 1
        block = self.data[self.pos:self.pos + n * width]
        if len(block) == n * width:
            raw = np.frombuffer(block, np.uint8).reshape(n, width)
            if np.all(raw[:, DATA_WIDTH] == 0x0A):
                self.pos += n * width
                self.line += n
                return raw[:, :DATA_WIDTH].copy().view(f"S{FIELD_WIDTH}"), start_line
        # Lines of another length (line ends in CR LF, trailing blanks) or a
        # short file: line by line, which also finds the faulty line.
        fields = np.empty((n, 3), f"S{FIELD_WIDTH}")
        for i in range(n):
            text = self.next(f"data line {i + 1} of {n} of {what}")
            if len(text) < DATA_WIDTH:
                self.fail(f"data line {i + 1} of {what} holds less than three "
                          f"{FIELD_WIDTH}-column fields: {_show(text)}", self.line - 1)
            fields[i] = [text[k:k + FIELD_WIDTH] for k in range(0, DATA_WIDTH, FIELD_WIDTH)]
        return fields, start_line


def _show(text):
    return repr(text[:80].decode("latin-1"))


def _text(line):
    """A text value: the whole line without its trailing blanks."""
    return line.decode("latin-1").rstrip(" ")


def _free(cur, line, kinds, what):
    """List-directed values of one line: numbers separated by blanks or commas."""
    tokens = line.replace(b",", b" ").split()
    if len(tokens) < len(kinds):
        cur.fail(f"{what}: {len(kinds)} number(s) expected, found {_show(line)}", cur.line - 1)
    try:
        return [int(t) if k is int else _float32(t) for k, t in zip(kinds, tokens)]
    except ValueError:
        cur.fail(f"{what}: not a number in {_show(line)}", cur.line - 1)


def _float32(token):
    return _to_float32(np.array([token], "S")).item() if token else float("nan")


def _to_float32(fields):
    """Decimal fields to single precision with one rounding, as the program's reader.

    Going through double rounds twice; that differs from a direct rounding
    only when the double is exactly halfway between two floats, and those few
    are settled from the exact decimal value.
    """
    wide = fields.astype(np.float64)
    narrow = wide.astype(np.float32)
    back = narrow.astype(np.float64)
    other = np.nextafter(narrow, np.where(wide > back, np.float32(np.inf), np.float32(-np.inf)))
    halfway = np.isfinite(wide) & (wide != back) & (2 * wide == back + other.astype(np.float64))
    for idx in zip(*np.nonzero(halfway)):
        exact = Fraction(fields[idx].decode().strip())
        lo, hi = sorted((narrow[idx], other[idx]))
        mid = (Fraction(float(lo)) + Fraction(float(hi))) / 2
        if exact != mid:
            narrow[idx] = lo if exact < mid else hi
        # exactly halfway: the even one, which the cast already chose
    return narrow


def _header(cur):
    def value(kinds, what):
        cur.next(f"the label of {what}")
        return _free(cur, cur.next(what), kinds, what)

    def text(what):
        cur.next(f"the label of {what}")
        return _text(cur.next(what))

    while True:
        if _text(cur.next("the end of the comment block")) == "END COMMENTS":
            break
    cur.expect("the separator line", lambda t: t.rstrip() == SEPARATOR)
    (number,) = value([int], "the data set number")
    title = text("the full title")
    project = text("the project")
    experiment = text("the experiment")
    spacecraft_id = text("the spacecraft identifier")
    (spacecraft_number,) = value([int], "the spacecraft number")
    nature = text("the field nature")
    input_file = text("the input data file")
    caldir = text("the calibration directory")
    cur.next("the label of the date asked")
    start, duration = _date_asked(cur, cur.next("the date, time and duration asked"))
    (nbp,) = value([int], "the number of points of a window")
    (fdet,) = value([float], "the detrend frequency")
    (ndet,) = value([int], "the number of points of the detrend")
    (fcut,) = value([float], "the cut-off frequency")
    band = value([float, float], "the filter bounds")
    flags = value([int] * 7, "the panels asked")
    (nbpan,) = value([int], "the number of panels per window")
    if not 0 <= nbpan <= 7:
        cur.fail(f"the header gives {nbpan} panels per window (0 to 7 expected)", cur.line - 1)
    (nbseq,) = value([int], "the number of windows")
    bit_rate = text("the bit rate")
    (fe,) = value([float], "the sampling frequency")
    (fspin,) = value([float], "the spin frequency")
    angles = value([float, float], "the spin axis angles")
    cur.expect('"END OF FILE HEADER"', lambda t: _text(t) == "END OF FILE HEADER")
    f32 = np.float32
    return Header(number, title, project, experiment, spacecraft_id, spacecraft_number,
                  nature, input_file, caldir, start, f32(duration), nbp, f32(fdet), ndet,
                  f32(fcut), np.array(band, f32), np.array(flags, np.int32), nbpan, nbseq,
                  bit_rate, f32(fe), f32(fspin), np.array(angles, f32))


def _date_asked(cur, line):
    # Fixed columns: I3.2 day, I3.2 month, I5 year, 3X, I2.2 hour, 1X, I2.2
    # minute, 1X, I2.2 second, 11X, F8.2 duration (the ':' and "duration="
    # fall in the skipped columns).
    cols = {"day": (0, 3), "month": (3, 6), "year": (6, 11), "hour": (14, 16),
            "minute": (17, 19), "second": (20, 22)}
    text = line.decode("latin-1").ljust(41)
    try:
        v = {k: int(text[a:b].replace(" ", "") or "0") for k, (a, b) in cols.items()}
        duration = _float32(text[33:41].replace(" ", "").encode() or b"0")
    except ValueError:
        cur.fail(f"not a date, time and duration: {_show(line)}", cur.line - 1)
    return (v["year"], v["month"], v["day"], v["hour"], v["minute"], v["second"]), duration


def _panel(cur, number, k):
    what = f"panel {k} of window {number}"
    first_line = cur.line
    cur.expect(f"the separator of {what}", lambda t: t.rstrip() == SEPARATOR)
    cur.expect(f"the first line of {what}",
               lambda t: t.startswith(b"START OF WINDOW#") and b"/PANNEL#" in t)
    cur.next(f"the label of the step of {what}")
    (step,) = _free(cur, cur.next(f"the step of {what}"), [int], f"the step of {what}")
    if not 1 <= step <= 6:
        cur.fail(f"{what}: processing step {step} (1 to 6 expected)", cur.line - 1)
    cur.next(f"the label of the title of {what}")
    title = _text(cur.next(f"the title of {what}"))
    cur.next(f"the label of the time resolution of {what}")
    (dt,) = _free(cur, cur.next(f"the time resolution of {what}"), [float],
                  f"the time resolution of {what}")
    cur.next(f"the label of the number of curves of {what}")
    (curves,) = _free(cur, cur.next(f"the number of curves of {what}"), [int],
                      f"the number of curves of {what}")
    cur.next(f"the label of the number of points of {what}")
    (n,) = _free(cur, cur.next(f"the number of points of {what}"), [int],
                 f"the number of points of {what}")
    if n < 0:
        cur.fail(f"{what}: {n} points", cur.line - 1)
    if n > 0 and not (np.isfinite(dt) and dt > 0):
        cur.fail(f"{what}: the time resolution is not a positive number", first_line + 7)
    cur.next(f"the label of the data of {what}")
    if n == 0:
        # A panel without points has one empty line in place of its data.
        cur.next(f"the empty data line of {what}")
        values = np.empty((0, 3), np.float32)
    else:
        fields, first = cur.data_lines(n, what)
        try:
            values = _to_float32(fields)
        except ValueError:
            bad = next(i for i in range(n) if not _numbers(fields[i]))
            cur.fail(f"data line {bad + 1} of {what} does not hold three numbers: "
                     f"{_show(b''.join(fields[bad]))}", first + bad)
        values[:, max(curves, 0):] = np.nan   # curves the panel does not have
    cur.expect(f"the last line of {what}", lambda t: t.startswith(b"END OF WINDOW#"))
    return Panel(step, title, np.float32(dt), curves, values, first_line)


def _numbers(fields):
    try:
        fields.astype(np.float64)
        return True
    except ValueError:
        return False


def _window(cur, number, nbpan):
    line = cur.line - 1          # the separator was read by the caller
    cur.expect(f"the first line of window {number}", lambda t: t.startswith(b"START OF WINDOW#"))
    label = cur.next(f"the date label of window {number}")
    day_count, day, month, year = _free(cur, cur.next(f"the date of window {number}"),
                                        [int] * 4, f"the date of window {number}")
    cur.next(f"the time label of window {number}")
    clock = _free(cur, cur.next(f"the time of window {number}"), [int] * 5,
                  f"the time of window {number}")
    cur.next(f"the anomaly label of window {number}")
    (anomaly,) = _free(cur, cur.next(f"the anomaly level of window {number}"), [int],
                       f"the anomaly level of window {number}")
    date_line, time_line = line + 3, line + 5
    y, mo, d = year, month, day
    if not (1 <= mo <= 12 and y >= 1 and 1 <= d <= calendar.monthrange(y, mo)[1]):
        cur.fail(f"window {number}: the start date is not a date", date_line)
    h, mi, sec, ms, us = clock
    if not (0 <= h <= 23 and 0 <= mi <= 59 and 0 <= sec <= 59 and 0 <= ms <= 999 and 0 <= us <= 999):
        cur.fail(f"window {number}: the start time is not a time of day", time_line)
    w = Window(number, day_count, b"nJul50" in label, (year, month, day), tuple(clock),
               anomaly, line=line)
    # The header's panels per window is 1 even at the levels that write no
    # panel: a window has them when a panel's first line follows its header.
    ahead = cur.peek(2)
    if len(ahead) < 2 or ahead[0].rstrip() != SEPARATOR or b"/PANNEL#" not in ahead[1]:
        return w
    for k in range(1, max(nbpan, 1) + 1):
        p = _panel(cur, number, k)
        for q in w.panels:
            if q.step == p.step:
                cur.fail(f"window {number}, panel {k}: a second panel of processing step {p.step}",
                         p.line + 3)
            if q.values.shape[0] != p.values.shape[0] or q.dt != p.dt:
                cur.fail(f"window {number}, panel {k}: its points or time resolution differ from "
                         "the window's first panel", p.line + 7)
        w.panels.append(p)
    return w


def parse(path):
    """Header, windows and panels of the result file at path."""
    path = os.fspath(path)
    with open(path, "rb") as f:
        # Mapped, not read: a day of data is half a gigabyte of text.
        size = os.fstat(f.fileno()).st_size
        data = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) if size else b""
    try:
        return _parse(path, data)
    finally:
        if size:
            data.close()


def _parse(path, data):
    cur = _Cursor(path, data)
    if cur.at_end():
        cur.fail("the file is empty, not a result file")
    first = _text(cur.next("the first line"))
    header = None
    if first == "END OF FILE":
        # What a run that accepted no window leaves: no header, no window.
        windows = []
    elif first != "START OF FILE HEADER":
        cur.fail(f"not a result file (first line {first[:78]!r})", 1)
    else:
        header = _header(cur)
        windows = []
        while True:
            if cur.at_end():
                cur.fail('the file ends without its "END OF FILE" line (cut short)', cur.line - 1)
            text = cur.next("a window or the end of the file")
            if _text(text) == "END OF FILE":
                break
            if text.rstrip() != SEPARATOR:
                cur.fail(f"a window separator or \"END OF FILE\" expected, found {_show(text)}",
                         cur.line - 1)
            windows.append(_window(cur, len(windows) + 1, header.panels_per_window))
    while not cur.at_end():
        text = cur.next("nothing")
        if text.strip():
            cur.fail(f'text after the "END OF FILE" line: {_show(text)}', cur.line - 1)
    return Resu(path, header, windows)
