"""The exceptions of reading: a bad result file, two runs that do not fit
together. The compiled core raises them (core.py names them to it)."""

import os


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
