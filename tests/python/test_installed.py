"""The package as pip installs it (pyproject.toml, setup.py): built from a copy
of the sources with Debian's setuptools and pybind11, nothing downloaded, then
each face used from the installed files alone: the library (its compiled core
its own member, its version the project's), the runner with export, figure
and wave analysis, and the summary."""

import ast
import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

from runtools import PYTHON, build_dir, root_dir
import velmor_testdata as td

# What a build of the package reads: the project's CMake files, the core's units and the Python package.
SOURCES = ("CMakeLists.txt", "pyproject.toml", "setup.py", "src", "python")


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    work = tmp_path_factory.mktemp("installed")
    tree, target = work / "tree", work / "site"
    tree.mkdir()
    for name in SOURCES:
        src = root_dir() / name
        if src.is_dir():
            shutil.copytree(src, tree / name, ignore=shutil.ignore_patterns("__pycache__"))
        else:
            shutil.copy2(src, tree / name)
    env = dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL="4", PIP_NO_INDEX="1")
    done = subprocess.run([PYTHON, "-m", "pip", "install", "--no-build-isolation", "--no-deps", "--no-compile",
                           "--target", str(target), str(tree)],
                          capture_output=True, text=True, env=env, stdin=subprocess.DEVNULL, timeout=900)
    assert done.returncode == 0, done.stdout[-4000:] + done.stderr[-4000:]
    return target


def _env(site):
    # Only the installed files: no checkout on the path; VELMOR_BUILD names where the program is.
    return dict(os.environ, PYTHONPATH=str(site), VELMOR_BUILD=str(build_dir()))


def _py(site, *args, cwd):
    return subprocess.run([PYTHON, *map(str, args)], capture_output=True, text=True, env=_env(site), cwd=cwd,
                          stdin=subprocess.DEVNULL, timeout=300)


def test_the_library_is_the_installed_one(installed, tmp_path):
    resu = td.synth_run(tmp_path, windows=2, nbp=256, level=1)
    code = ("import json, velmor, velmor._core as c\n"
            f"ds = velmor.read_resu({str(resu)!r})\n"
            f"with velmor.open({str(resu)!r}) as op: same = bool(op.identical(ds))\n"
            # xarray finds the package's backend by its entry point: the dataset of velmor.open, lazily too.
            "import xarray as xr\n"
            "import sys; engine = sys.modules[type(xr.backends.list_engines()['velmor']).__module__].__file__\n"
            "del ds.attrs['history']\n"
            f"for chunks in (None, {{'time': 100}}):\n"
            f"    with xr.open_dataset({str(resu)!r}, engine='velmor', chunks=chunks) as x:\n"
            "        x = x.load(); del x.attrs['history']; same = same and bool(x.identical(ds))\n"
            "print(json.dumps([velmor.__version__, c.__file__, velmor.__file__, ds.sizes['window'], same, engine]))")
    done = _py(installed, "-c", code, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    version, core_file, package_file, windows, same, engine = json.loads(done.stdout)
    assert version == (build_dir() / "VERSION").read_text().strip()
    assert Path(core_file).parent == Path(package_file).parent == installed / "velmor"
    assert windows == 2 and same
    assert Path(engine) == installed / "velmor" / "dataset" / "backend.py"
    assert (installed / "velmor" / "py.typed").is_file()
    # The stubs name what the core has, no more and no less.
    stubs = ast.parse((installed / "velmor" / "_core.pyi").read_text())
    stubbed = {n.name for n in stubs.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
    stubbed |= {n.target.id for n in stubs.body if isinstance(n, ast.AnnAssign)}
    done = _py(installed, "-c", "import velmor._core as c; print(' '.join(n for n in dir(c) if n[:2] != '__'))",
               cwd=tmp_path)
    assert set(done.stdout.split()) | {"__version__"} == stubbed


def test_the_commands_run_from_the_installed_package(installed, tmp_path):
    runs = tmp_path / "runs"
    examples = root_dir() / "examples"
    done = _py(installed, "-m", "velmor.run", examples / "sample.kff", "--cal", examples / "cal",
               "--out", runs / "sample", "--export", "--plot", "--waves", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    for name in ("velmor.resu", "velmor.nc", "velmor.png", "waves.nc"):
        assert (runs / "sample" / name).stat().st_size > 0, name
    record = json.loads((runs / "sample" / "run.json").read_text())
    assert record["outcome"] == "normal", record
    done = _py(installed, "-m", "velmor.summary", runs, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    rows = (runs / "summary.tsv").read_text().splitlines()
    assert len(rows) == 2 and rows[1].split("\t")[3] == "normal"
