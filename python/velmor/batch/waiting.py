"""Waiting for a child process with a time limit, woken the moment it ends.

Popen.wait(timeout) polls: it sleeps in steps that grow to 50 ms, so a run
of the program or a step ended on average 25 ms before its waiter saw it, a
cost paid by every job of the workflow. A pidfd (Linux 5.3) becomes
readable when the process ends; poll() on it sleeps until then or until the
limit. Where there is none, Popen.wait(timeout) does the same, polling."""

from __future__ import annotations

import os
import select
import signal
import subprocess
import threading
import time


def wait(proc: subprocess.Popen, timeout: float) -> int:
    """The exit status of `proc`; subprocess.TimeoutExpired when it runs
    longer than `timeout` seconds (it is left running)."""
    if proc.returncode is not None:
        # Reaped already: its pid may belong to another process by now.
        return proc.returncode
    try:
        fd = os.pidfd_open(proc.pid)
    except (AttributeError, OSError):
        # No pidfd here, or the process was already reaped (its status is kept).
        return proc.wait(timeout=timeout)
    try:
        poller = select.poll()
        poller.register(fd, select.POLLIN)
        if not poller.poll(max(0.0, timeout) * 1000.0):
            raise subprocess.TimeoutExpired(proc.args, timeout)
    finally:
        os.close(fd)
    return proc.wait()


class Child:
    """A child process of this interpreter made by a fork (its pid known), with what the waiters and
    stoppers of this package use of a subprocess.Popen: pid, args, returncode (negative: killed by that
    signal), poll, wait, send_signal, terminate, kill."""

    def __init__(self, pid: int, args: list[str]):
        self.pid, self.args = pid, args
        self.returncode = None
        self._lock = threading.Lock()

    def _reap(self, flags: int) -> int | None:
        with self._lock:
            if self.returncode is None:
                pid, status = os.waitpid(self.pid, flags)
                if pid == 0:
                    return None
                self.returncode = os.waitstatus_to_exitcode(status)
            return self.returncode

    def poll(self) -> int | None:
        return self._reap(os.WNOHANG)

    def wait(self, timeout: float | None = None) -> int:
        if timeout is None:
            return self._reap(0)
        end = time.monotonic() + timeout
        while (code := self.poll()) is None:
            if time.monotonic() >= end:
                raise subprocess.TimeoutExpired(self.args, timeout)
            time.sleep(0.005)
        return code

    def send_signal(self, sig: int) -> None:
        if self.returncode is None:
            try:
                os.kill(self.pid, sig)
            except ProcessLookupError:
                pass

    def kill(self) -> None:
        self.send_signal(signal.SIGKILL)

    def terminate(self) -> None:
        self.send_signal(signal.SIGTERM)
