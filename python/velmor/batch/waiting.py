"""Waiting for a child process with a time limit, woken the moment it ends.

Popen.wait(timeout) polls: it sleeps in steps that grow to 50 ms, so a run
of the program or a step ended on average 25 ms before its waiter saw it, a
cost paid by every job of the workflow. A pidfd (Linux 5.3) becomes
readable when the process ends; poll() on it sleeps until then or until the
limit. Where there is none, Popen.wait(timeout) does the same, polling."""

from __future__ import annotations

import os
import select
import subprocess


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
