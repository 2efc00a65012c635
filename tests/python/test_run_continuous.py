"""velmor.run --continuous and `continuous: true` in the workflow: the second
run half a window later, started at the time stamp read from the L1 file, and
the stitched dataset beside the first run."""

import json
import os
import re
import subprocess
from fractions import Fraction

import netCDF4
import numpy as np
import pytest
import xarray as xr

import runtools as rt
import velmor
from export_helpers import record_stamp
from velmor.batch import l1scan
from velmor.batch.outcome import EXIT_STEP
from workflowtools import snakemake_argv, write_config

NBP = 512


def _stamp(l1, k):
    return l1scan.parse_stamp(record_stamp(l1, k))


# name -> (generator options, runner options, record the first run starts at)
CASES = {
    # At 300 Hz the stamp of record 256 is 0.853333 s after the first one,
    # 1/3 us before 256/300 s: a start computed from the rate would make the
    # program start the second run at record 257.
    "whole file at 300 Hz": (("--fe", "300"), (), 0),
    # A start between two records: the first run starts at the next record, 100.
    "start given": ((), ("--start", "2001-09-24T10:00:00.780Z", "--minutes", "0.4"), 100),
}


@pytest.mark.parametrize("name", CASES)
def test_second_run_starts_at_the_stamp_half_a_window_later(tmp_path, name):
    synth, options, first = CASES[name]
    l1 = rt.synth(tmp_path / "f.kff", tmp_path / "cal", "--nsamples", str(8 * NBP + NBP // 2), *synth)
    out = tmp_path / "runs" / "f"
    meta = tmp_path / "meta.txt"
    meta.write_text("PI_name = A. Person\n")
    done = rt.velmor_run(l1, "--cal", tmp_path / "cal", "--out", out, "--nbp", NBP, "--continuous", "--export",
                         "--meta", meta, "--data-version", "2", "--products", tmp_path / "products", *options)
    assert done.returncode == 0, done.stdout + done.stderr
    step = rt.record(out)["steps"]["continuous"]
    assert step["ok"], step
    # The series is a product of its own beside the run's export: its name (the descriptor's "-continuous"),
    # continuous.nc a link to it for the readers of run directories, the products tree holding both.
    product = step["product"]
    assert re.fullmatch(r"synthsat_l2_scm-continuous_\d{8}_v02\.nc", product), product
    assert step["output"] == "continuous.nc" and os.readlink(out / "continuous.nc") == product
    export = rt.record(out)["steps"]["export"]["product"]
    assert export == product.replace("scm-continuous", "scm")
    assert sorted(p.name for p in (tmp_path / "products").rglob("*.nc")) == sorted([product, export])
    assert (tmp_path / "products" / "synthsat_l2_scm-continuous" / product[-15:-11] / product).is_file()
    with netCDF4.Dataset(out / product) as f:
        assert (f.Logical_file_id, f.Logical_source, f.Descriptor, f.Data_version) == (
            product[:-3], "synthsat_l2_scm-continuous", "SCM-CONTINUOUS>search-coil magnetometer", "2")
    half = first + NBP // 2
    stamp = _stamp(l1, half)
    assert step["start_record"] == half and step["start"] == stamp.text
    if name == "whole file at 300 Hz":
        assert stamp.seconds_since(_stamp(l1, 0)) != Fraction(NBP // 2, 300)

    other = out / "half"
    assert step["run_dir"] == str(other) and step["run"]["outcome"] == "normal"
    a, b = velmor.read_resu(out / "velmor.resu"), velmor.read_resu(other / "velmor.resu")
    # The starts are the stamps, to the microsecond.
    for ds, st in ((a, _stamp(l1, first)), (b, stamp)):
        assert ds.window_start.values[0] == np.datetime64(st.text.rstrip("Z"), "ns")
    # The exporter took the pair: both runs give samples, fill values only at the two ends.
    with xr.open_dataset(out / "continuous.nc") as ds:
        assert list(ds.run_file.values) == [str(out / "velmor.resu"), str(other / "velmor.resu")]
        assert np.all(ds.run_samples_taken.values > 0)
        assert int((ds.sample_run.values == -1).sum()) == 2 * (NBP // 16)
        assert ds.attrs["PI_name"] == "A. Person"     # the metadata file reaches both exports
    with xr.open_dataset(out / "velmor.nc") as ds:
        assert ds.attrs["PI_name"] == "A. Person" and ds.attrs["Rules_of_use"].startswith("not given")


def test_second_run_without_a_window_fails_the_step(tmp_path):
    # One window and a bit: the second run, half a window later, has no whole window.
    l1 = rt.synth(tmp_path / "f.kff", tmp_path / "cal", "--nsamples", str(NBP + NBP // 4))
    out = tmp_path / "f"
    done = rt.velmor_run(l1, "--cal", tmp_path / "cal", "--out", out, "--nbp", NBP, "--continuous")
    assert done.returncode == EXIT_STEP, done.stdout + done.stderr
    rec = rt.record(out)
    assert rec["outcome"] == "normal" and rec["windows"]["accepted"] == 1
    step = rec["steps"]["continuous"]
    assert not step["ok"] and "second run" in step["error"] and step["run"]["outcome"] != "normal"
    assert not (out / "continuous.nc").exists()
    assert "failed step: continuous" in done.stdout


def test_workflow_writes_continuous_and_keeps_its_verdicts(tmp_path):
    cal = tmp_path / "cal"
    rt.synth(tmp_path / "archive" / "d1.kff", cal, "--nsamples", str(4 * NBP + NBP // 2))
    bad = rt.synth(tmp_path / "archive" / "d2.kff", cal, "--windows", "1", "--start", "2001-09-25T10:00:00Z")
    rt.drop_line(bad, "START CONSTANT_DATA")
    (tmp_path / "meta.txt").write_text("Mission_group = SYNTH\n")
    write_config(tmp_path, nbp=NBP, continuous=True, export=True, meta="meta.txt")

    def snakemake(*extra):
        return subprocess.run(snakemake_argv(tmp_path, *extra), cwd=tmp_path, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=300, env=rt.env())

    first = snakemake("-j", "2", "--keep-going")
    assert first.returncode != 0, "the bad day fails the workflow"
    run = tmp_path / "runs" / "d1"
    # The second run goes inside the day's own directory, where no other day can land.
    assert (run / "continuous.nc").is_file() and (run / "half" / "velmor.resu").is_file()
    step = json.loads((run / "continuous.json").read_text())
    assert step["ok"] and step["run"]["outcome"] == "normal" and step["start_record"] == NBP // 2
    assert os.readlink(run / "continuous.nc") == step["product"] != os.readlink(run / "velmor.nc")
    for name in ("continuous.nc", "velmor.nc"):
        with xr.open_dataset(run / name) as ds:
            assert ds.attrs["Mission_group"] == "SYNTH", name     # the workflow's metadata file
            if name == "continuous.nc":
                assert set(np.unique(ds.sample_run.values)) == {-1, 0, 1}
    # Nothing to do again: the good day is complete, the bad day's verdict stands.
    dry = snakemake("-n")
    assert dry.returncode == 0 and not re.findall(r"wildcards: day=(\S+)", dry.stdout), dry.stdout[-2000:]


def test_the_half_run_never_lands_in_another_files_run(tmp_path):
    # X.half.kff is a file of its own; X's second run once went to runs/X.half and overwrote its result.
    examples = rt.root_dir() / "examples"
    for name in ("X.kff", "X.half.kff"):
        (tmp_path / name).write_bytes((examples / "sample.kff").read_bytes())
    runs = tmp_path / "runs"
    done = rt.velmor_run(tmp_path / "X.half.kff", "--cal", examples / "cal", "--out", runs / "X.half")
    assert done.returncode == 0, done.stdout + done.stderr
    theirs = (runs / "X.half" / "velmor.resu").read_bytes()
    done = rt.velmor_run(tmp_path / "X.kff", "--cal", examples / "cal", "--out", runs / "X", "--nbp", NBP,
                         "--continuous")
    assert done.returncode == 0, done.stdout + done.stderr
    assert rt.record(runs / "X")["steps"]["continuous"]["run_dir"] == str(runs / "X" / "half")
    assert (runs / "X" / "half" / "velmor.resu").is_file() and (runs / "X" / "continuous.nc").is_file()
    assert (runs / "X.half" / "velmor.resu").read_bytes() == theirs
    assert rt.record(runs / "X.half")["l1"] == str(tmp_path / "X.half.kff")
    assert "earlier runner" not in done.stderr


def test_an_older_half_run_beside_the_directory_is_told_and_left(tmp_path):
    l1 = rt.synth(tmp_path / "f.kff", tmp_path / "cal", "--nsamples", str(4 * NBP + NBP // 2))
    old = tmp_path / "runs" / "f.half"
    old.mkdir(parents=True)
    (old / "velmor.resu").write_text("an earlier runner's second run\n")
    done = rt.velmor_run(l1, "--cal", tmp_path / "cal", "--out", tmp_path / "runs" / "f", "--nbp", NBP,
                         "--continuous")
    assert done.returncode == 0, done.stdout + done.stderr
    assert f"{old} holds the half-window run of an earlier runner: left as it is" in done.stderr
    assert (old / "velmor.resu").read_text() == "an earlier runner's second run\n"
    assert rt.record(tmp_path / "runs" / "f")["steps"]["continuous"]["ok"]
