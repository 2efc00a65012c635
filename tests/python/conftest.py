"""Fixtures shared by the runner's tests."""

import pytest

import runtools as rt


@pytest.fixture(scope="module")
def day(tmp_path_factory):
    """A good L1 file of four windows of 2048 and its calibration (in its cal/)."""
    base = tmp_path_factory.mktemp("day")
    rt.synth(base / "good.kff", base / "cal", "--windows", "4", "--nbp", "2048")
    return base
