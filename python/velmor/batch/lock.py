"""The lock of a run directory for the time of a run.

A second run into a directory in use stops at once with a message naming
the run that holds it (it does not wait: a rerun of the same directory while
one runs is an operator's mistake to be told, not a queue). The lock is a
POSIX record lock (fcntl) on the file .velmor.lock in the directory, which
also works on network file systems; the kernel drops it when the process
ends, however it ends, so a killed run never leaves a directory locked. The
file stays, empty but for the pid of the last run: removing it would let a
third run lock a new file while a second still holds the old one.
"""

from __future__ import annotations

import errno
import fcntl
import os
from pathlib import Path

LOCK_NAME = ".velmor.lock"


class Busy(Exception):
    """Another run holds the directory."""


class DirectoryLock:
    def __init__(self, directory: Path):
        self.directory = directory
        self.fd = None

    def acquire(self) -> "DirectoryLock":
        self.directory.mkdir(parents=True, exist_ok=True)
        path = self.directory / LOCK_NAME
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
        try:
            fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as exc:
            if exc.errno not in (errno.EACCES, errno.EAGAIN):
                os.close(fd)
                raise
            holder = _read_pid(fd)
            os.close(fd)
            raise Busy(f"{self.directory} is in use by another run"
                       f"{f' (pid {holder})' if holder else ''}; nothing done") from None
        self.fd = fd
        try:
            os.ftruncate(fd, 0)
            os.write(fd, f"{os.getpid()}\n".encode())
        except OSError:
            pass   # the pid is only a hint; a full disk is seen by the run itself
        return self

    def release(self) -> None:
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def __enter__(self):
        return self.acquire()

    def __exit__(self, *exc):
        self.release()


def _read_pid(fd: int) -> str | None:
    try:
        text = os.pread(fd, 32, 0).decode(errors="replace").strip()
    except OSError:
        return None
    return text if text.isdigit() else None
