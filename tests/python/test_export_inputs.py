# velmor_export on inputs that are not whole result files, on files without
# panel or window, and on outputs that already exist; the bad inputs and the
# existing outputs in both formats (netCDF and CDF).
import os
import stat

import netCDF4
import numpy as np
import pytest
import xarray as xr

from bad_resu_cases import CASES, bad_file
from cdf_readback import jcdf
from export_helpers import export, generated_run, read_text, write_with_asterisks
from velmor_testdata import as_earlier_version


@pytest.fixture(scope="module")
def good(tmp_path_factory):
    """A result file of 3 windows of 512 points at level 1, its lines and windows."""
    resu = generated_run(tmp_path_factory.mktemp("good"), 1)
    _, windows = read_text(resu)
    return resu, resu.read_text().split("\n"), windows


FORMATS = ("nc", "cdf")


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("name", CASES)
def test_bad_input_names_file_and_line_and_leaves_no_output(good, tmp_path, name, fmt):
    _, lines, _ = good
    bad_lines, line = bad_file(lines, CASES[name])
    words = CASES[name]["words"]
    bad = tmp_path / "bad.resu"
    bad.write_text("\n".join(bad_lines))
    r = export("--format", fmt, bad)
    assert r.returncode == 1
    err = r.stderr.strip().split("\n")
    assert len(err) == 1, r.stderr
    assert err[0].startswith(f"velmor_export: {bad}:{line}: "), err[0]
    assert words in err[0]
    assert r.stdout == ""
    # Neither the output nor its temporary file is left.
    assert sorted(os.listdir(tmp_path)) == ["bad.resu"]


def test_missing_input_and_bad_options(tmp_path):
    r = export(tmp_path / "none.resu")
    assert r.returncode == 1 and f"{tmp_path / 'none.resu'}: cannot open" in r.stderr
    assert os.listdir(tmp_path) == []
    for args in (["--deflate", "12", "x"], ["--bogus", "x"], [], ["a", "b"], ["-o"]):
        r = export(*args)
        assert r.returncode == 2 and r.stderr.startswith("velmor_export: ") and r.stderr.count("\n") == 1, args
        assert "--help lists the options" in r.stderr, args


# Name -> (makes the output in tmp_path and returns (its path, the arguments before it), exit status, words of
# the error line (None: success), what the output must be afterwards). The result file is copied into tmp_path
# as in.resu so that the rows may name it as the output.
def _plain(d, r):
    (d / "out.nc").write_text("keep me")
    return d / "out.nc", []


def _forced(d, r):
    (d / "out.nc").write_text("replace me")
    return d / "out.nc", ["--force"]


def _hard_link(d, r):
    os.link(r, d / "same.nc")
    return d / "same.nc", ["--force"]


def _symlink(d, r):
    os.symlink(r, d / "link.nc")
    return d / "link.nc", ["--force"]


def _fifo(d, r):
    os.mkfifo(d / "pipe.nc")
    return d / "pipe.nc", ["--force"]


def _directory(d, r):
    (d / "dir.nc").mkdir()
    return d / "dir.nc", ["--force"]


def _continuous_into_a(d, r):
    (d / "b.resu").write_bytes(r.read_bytes())
    return r, ["--force", "--continuous", r, d / "b.resu"]


OUTPUT_CASES = {
    "existing file without --force": (_plain, 1, "exists (use --force to replace it)", "kept"),
    "existing file with --force": (_forced, 0, None, "dataset"),
    "the input itself": (lambda d, r: (r, ["--force"]), 1, "is an input of this export", "kept"),
    "a hard link of the input": (_hard_link, 1, "is an input of this export", "kept"),
    "the first input of --continuous": (_continuous_into_a, 1, "is an input of this export", "kept"),
    "a symbolic link": (_symlink, 1, "is not a regular file", "link"),
    "a FIFO": (_fifo, 1, "is not a regular file", "fifo"),
    "a directory": (_directory, 1, "is not a regular file", "directory"),
}


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("name", OUTPUT_CASES)
def test_existing_outputs(good, tmp_path, name, fmt):
    make, status, words, after = OUTPUT_CASES[name]
    resu = tmp_path / "in.resu"
    resu.write_bytes(good[0].read_bytes())
    out, before = make(tmp_path, resu)
    kept = out.read_bytes() if out.is_file() else None
    r = export("--format", fmt, *before, "-o", out, *([] if "--continuous" in before else [resu]))
    assert r.returncode == status, r.stderr
    if words is not None:
        assert r.stderr.startswith(f"velmor_export: {out} {words}") and r.stderr.count("\n") == 1, r.stderr
    assert resu.read_bytes() == good[0].read_bytes()
    if after == "kept":
        assert out.read_bytes() == kept
    elif after == "dataset" and fmt == "cdf":
        assert jcdf(out)[0]["window_start"][3] == 3
    elif after == "dataset":
        with netCDF4.Dataset(out) as ds:
            assert ds.dimensions["window"].size == 3
    elif after == "link":
        assert out.is_symlink()
    elif after == "fifo":
        assert stat.S_ISFIFO(os.lstat(out).st_mode)
    else:
        assert out.is_dir()
    assert not [n for n in os.listdir(tmp_path) if n.startswith(".")], "a temporary file was left"


def header_then_end(lines):
    return lines[:lines.index("END OF FILE HEADER") + 1] + ["END OF FILE", ""]


# Name -> (result file lines or a level to run, windows, header attributes present, words on standard error).
EMPTY_CASES = {
    "level 5 of earlier versions: window headers only": (5, 3, True, "no panel in the file"),
    "level 7 of earlier versions: window headers only": (7, 3, True, "no panel in the file"),
    "header and end line": ("header", 0, True, "no window in the file"),
    "end line only": (["END OF FILE", ""], 0, False, "no header and no window"),
}


@pytest.mark.parametrize("name", EMPTY_CASES)
def test_files_without_samples_give_a_valid_dataset(good, tmp_path, name):
    source, nwin, has_header, words = EMPTY_CASES[name]
    if source in (5, 7):
        resu = as_earlier_version(generated_run(tmp_path / "run", 5), source)
    else:
        resu = tmp_path / "x.resu"
        resu.write_text("\n".join(header_then_end(good[1]) if source == "header" else source))
    r = export(resu)
    assert r.returncode == 0, r.stderr
    assert words in r.stderr
    with netCDF4.Dataset(resu.with_name(resu.name + ".nc")) as ds:
        assert ds.dimensions["window"].size == nwin
        assert ds.dimensions["time"].size == 0
        assert ds.dimensions["component"].size == 3
        assert len(ds["window_sample_count"][:]) == nwin and not any(ds["window_sample_count"][:])
        data = [v for v in ds.variables if ds[v].getncattr("VAR_TYPE") == "data"]
        assert data == []
        assert ("resu_title" in ds.ncattrs()) == has_header
        assert ds.Conventions == "CF-1.8" and ds.Project == ("SYNTHMIS" if has_header else "unknown")
    with xr.open_dataset(resu.with_name(resu.name + ".nc")) as ds:
        assert ds.sizes["time"] == 0 and ds.sizes["window"] == nwin
        assert np.issubdtype(ds["time"].dtype, np.datetime64) and np.issubdtype(ds["window_start"].dtype,
                                                                                   np.datetime64)


def test_header_values_written_as_asterisks_are_not_representable(good, tmp_path):
    # What the program writes for a duration above 99999.99 minutes and a count above 8 digits: the export
    # goes on, says so once per value, leaves the count out and gives the duration as NaN.
    _, lines, _ = good
    resu = write_with_asterisks(lines, tmp_path / "stars.resu")
    r = export(resu)
    assert r.returncode == 0, r.stderr
    warnings = [l for l in r.stderr.splitlines() if "asterisks" in l]
    assert len(warnings) == 2, r.stderr
    assert all(l.startswith(f"velmor_export: {resu}: the header's ") for l in warnings)
    with netCDF4.Dataset(resu.with_name(resu.name + ".nc")) as ds:
        assert np.isnan(ds.resu_duration_asked)
        assert "resu_window_points" not in ds.ncattrs()
        assert "resu_start_asked" in ds.ncattrs() and ds.dimensions["window"].size == 3


@pytest.mark.parametrize("fmt", ["cdf", "nc"])
def test_beyond_a_file_size_limit_the_export_says_so_and_leaves_nothing(good, tmp_path, fmt):
    import resource
    import subprocess
    from export_helpers import program
    limit = 20 * 1024
    out = tmp_path / f"out.{fmt}"
    r = subprocess.run([program("velmor_export"), "--format", fmt, "-o", out, good[0]], capture_output=True,
                       text=True, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
    assert r.returncode == 1, (r.returncode, r.stderr)
    assert r.stderr == f"velmor_export: {out}: File too large\n"
    assert os.listdir(tmp_path) == []
