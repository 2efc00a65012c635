"""Products named as an archive names them: `velmor_export -o DIR/` names the file
<Logical_source>_<yyyymmdd>_v<NN>.nc from the data's first time and version, with the time of day when
asked; the data's version from the command line or the metadata file, the software's in its own
attribute; what cannot be named is refused without a file."""

import netCDF4
import pytest

import velmor
from export_helpers import continuous_pair, export
import velmor_testdata as td


@pytest.fixture(scope="module")
def resu(tmp_path_factory):
    # Level 1: "L1>Level 1 waveforms"; the first window at 10:00:41.373456 of 24 September 2001.
    return td.synth_run(tmp_path_factory.mktemp("run"), "--start", "2001-09-24T10:00:41.373456Z", windows=2,
                        nbp=256, level=1)


CASES = [
    # options, metadata file text, the name, Data_version
    ([], None, "synthsat_l1_scm_20010924_v01", "1"),
    (["--data-version", "7"], None, "synthsat_l1_scm_20010924_v07", "7"),
    (["--time-of-day"], None, "synthsat_l1_scm_20010924100041_v01", "1"),
    ([], "Data_version = 12\n", "synthsat_l1_scm_20010924_v12", "12"),
    (["--data-version", "12"], "Data_version = 12\n", "synthsat_l1_scm_20010924_v12", "12"),
    # The user's Logical_source names the product in place of the one made from the header.
    ([], "Logical_source = c3_l1_scm-burst\n", "c3_l1_scm-burst_20010924_v01", "1"),
    (["--time-of-day"], "Logical_source = mms1_scm_srvy_l1_scsrvy\nData_version = 3\n",
     "mms1_scm_srvy_l1_scsrvy_20010924100041_v03", "3"),
]


@pytest.mark.parametrize("options, meta, name, version", CASES)
def test_named_in_a_directory(resu, tmp_path, options, meta, name, version):
    extra = []
    if meta is not None:
        (tmp_path / "meta.txt").write_text(meta)
        extra = ["--meta", tmp_path / "meta.txt"]
    out = tmp_path / "products"
    out.mkdir()
    r = export("-o", f"{out}/", *options, *extra, resu)
    assert r.returncode == 0, r.stderr
    assert [p.name for p in out.iterdir()] == [f"{name}.nc"]
    with netCDF4.Dataset(out / f"{name}.nc") as f:
        source = f.Logical_source
        assert (f.Logical_file_id, f.Data_version) == (name, version) and name.startswith(f"{source}_")
        assert source == ("synthsat_l1_scm" if "Logical_source" not in (meta or "") else
                          meta.split("\n")[0].split(" = ")[1])
        assert f.Software_version == (td.BUILD / "VERSION").read_text().strip() != f.Data_version
    # The Python face takes the same version and Logical_source.
    if meta is None and "--data-version" in options:
        assert velmor.read_resu(resu, data_version=int(options[1])).attrs["Data_version"] == version
    if meta is not None:
        attrs = velmor.read_resu(resu, meta=tmp_path / "meta.txt").attrs
        assert (attrs["Logical_source"], attrs["Data_version"]) == (source, version)


def test_the_users_logical_source_of_a_continuous_series(tmp_path):
    # The metadata file that names the export names the continuous series of the same runs apart.
    a, b, _ = continuous_pair(tmp_path, nbp=256, windows=4, level=3)
    (tmp_path / "meta.txt").write_text("Logical_source = c3_l2_scm-burst\n")
    out = tmp_path / "products"
    out.mkdir()
    for args in ([a], ["--continuous", a, b]):
        r = export("--meta", tmp_path / "meta.txt", "-o", f"{out}/", *args)
        assert r.returncode == 0, r.stderr
    assert sorted(p.name for p in out.iterdir()) == ["c3_l2_scm-burst-continuous_20010924_v01.nc",
                                                      "c3_l2_scm-burst_20010924_v01.nc"]


def test_what_cannot_be_named_is_refused(resu, tmp_path):
    out = tmp_path / "p"
    out.mkdir()
    assert export("-o", f"{out}/", resu).returncode == 0
    # The same product again: refused, the file kept; --force replaces it.
    again = export("-o", f"{out}/", resu)
    kept = out / "synthsat_l1_scm_20010924_v01.nc"
    assert (again.returncode, again.stderr) == (1, f"velmor_export: {kept} exists (use --force to replace it)\n")
    assert export("--force", "-o", f"{out}/", resu).returncode == 0
    # Two versions that differ, a version out of range, a directory that is not there, a file without time.
    (tmp_path / "meta.txt").write_text("Data_version = 2\n")
    r = export("--meta", tmp_path / "meta.txt", "--data-version", "3", "-o", f"{out}/", resu)
    assert (r.returncode, r.stderr) == (1, "velmor_export: --data-version 3 and the metadata's Data_version 2 "
                                           "differ\n")
    assert export("--data-version", "100", "-o", f"{out}/", resu).returncode == 2
    r = export("-o", f"{tmp_path}/none/", resu)
    assert (r.returncode, r.stderr) == (1, f"velmor_export: {tmp_path}/none/ is no directory\n")
    empty = tmp_path / "empty.resu"
    empty.write_text("END OF FILE\n")
    r = export("-o", f"{out}/", empty)
    assert r.returncode == 1 and "no time in the file to name the product by" in r.stderr
    assert sorted(p.name for p in out.iterdir()) == ["synthsat_l1_scm_20010924_v01.nc"]
    # The CDF face names its file alike.
    assert export("--format", "cdf", "-o", f"{out}/", resu).returncode == 0
    assert sorted(p.name for p in out.iterdir()) == ["synthsat_l1_scm_20010924_v01.cdf",
                                                      "synthsat_l1_scm_20010924_v01.nc"]
    with pytest.raises(ValueError, match="data_version must be 1 to 99"):
        velmor.read_resu(resu, data_version=0)
