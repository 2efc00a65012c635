"""The runner's wait for a program or a step (velmor.batch.waiting): the exit
status as Popen gives it, the time limit, a process already reaped."""

import signal
import subprocess

import pytest

from velmor.batch import waiting

CASES = [
    ("exits 0", ["true"], 0),
    ("exits 3", ["sh", "-c", "exit 3"], 3),
    ("killed", ["sh", "-c", "kill -9 $$"], -signal.SIGKILL),
]


@pytest.mark.parametrize("case,argv,status", CASES, ids=[c[0] for c in CASES])
def test_wait_gives_the_exit_status(case, argv, status):
    proc = subprocess.Popen(argv)
    assert waiting.wait(proc, 60) == status
    assert proc.returncode == status


def test_a_process_over_its_limit_is_left_running():
    proc = subprocess.Popen(["sleep", "60"])
    try:
        with pytest.raises(subprocess.TimeoutExpired):
            waiting.wait(proc, 0.2)
        assert proc.poll() is None
    finally:
        proc.kill()
        proc.wait()


def test_a_process_already_reaped_keeps_its_status():
    proc = subprocess.Popen(["sh", "-c", "exit 5"])
    proc.wait()
    assert waiting.wait(proc, 60) == 5
