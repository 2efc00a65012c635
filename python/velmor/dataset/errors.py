"""The exceptions of reading: a bad result file, two runs that do not fit
together. The compiled core raises them (core.py names them to it). And the
check every face makes of a file it is given to read (input_file)."""

import contextlib
import os
import stat


class ResuFormatError(ValueError):
    """A result file that cannot be read: names the file and the line.

    path and line (from 1; 0 when no line applies) say where, reason what,
    condition the reader's name for it ("cut_short", "bad_data_line", ...).
    """

    def __init__(self, path, line, reason, condition=None):
        self.path = os.fspath(path)
        self.line = line
        self.reason = reason
        self.condition = condition
        super().__init__(f"{self.path}:{line}: {reason}" if line else f"{self.path}: {reason}")

    def __reduce__(self):
        return type(self), (self.path, self.line, self.reason, self.condition)


class StitchError(ValueError):
    """Two result files that do not fit together; the message says why."""


class DatasetReadError(ValueError):
    """A dataset file that the netCDF library cannot read to the end: one cut,
    damaged, or changed while it was read. Names the file."""

    def __init__(self, path, cause):
        self.path = os.fspath(path)
        super().__init__(f"{self.path}: cannot be read ({cause}): the file is damaged, cut, or changed while read")


@contextlib.contextmanager
def netcdf_reading(path):
    """Inside: the netCDF library's own errors become a DatasetReadError naming the file (the
    library's OSError of negative errno at the open, its RuntimeError "NetCDF: ..." on a read);
    other errors pass as they are."""
    try:
        yield
    except OSError as e:
        if e.errno is None or e.errno >= 0:
            raise
        raise DatasetReadError(path, e.strerror) from None
    except RuntimeError as e:
        if not str(e).startswith("NetCDF:"):
            raise
        raise DatasetReadError(path, e) from None


def input_file(path):
    """The path of a file to be read, as a str, once it is seen to be one.

    ResuFormatError (condition "cannot_open") naming it when the path holds a NUL
    byte (the system would open the path before it) or is not a regular file: a
    FIFO would hold the reader for ever, a device be read without end, a
    directory cannot be read. OSError (FileNotFoundError, PermissionError) when
    it cannot be opened. The file is opened without waiting and looked at open,
    so that what is checked is what was opened.
    """
    path = os.fsdecode(os.fspath(path))
    if "\0" in path:
        raise ResuFormatError(path.replace("\0", "\\0"), 0, "cannot open the file (the path holds a NUL byte)",
                              "cannot_open")
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    try:
        mode = os.fstat(fd).st_mode
    finally:
        os.close(fd)
    if not stat.S_ISREG(mode):
        kind = ("a FIFO" if stat.S_ISFIFO(mode) else "a directory" if stat.S_ISDIR(mode)
                else "a device" if stat.S_ISCHR(mode) or stat.S_ISBLK(mode) else "a socket" if stat.S_ISSOCK(mode)
                else "not a file")
        raise ResuFormatError(path, 0, f"cannot open the file (not a regular file: {kind})", "cannot_open")
    return path
