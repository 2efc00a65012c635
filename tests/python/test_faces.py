"""The Python face over the compiled core: the extension module is found
where the build puts it, raises the package's exceptions, and its absence
is an error, never a quiet fallback."""

import os
import subprocess
import sys

import pytest

import velmor
from velmor.dataset import core


def test_the_core_raises_the_package_exceptions(tmp_path):
    bad = tmp_path / "bad.resu"
    bad.write_text("hello\nworld\n")
    with pytest.raises(velmor.ResuFormatError) as err:
        core.module().read(str(bad))
    e = err.value
    assert isinstance(e, ValueError)
    assert (e.path, e.line, e.condition) == (str(bad), 1, "not_a_result_file")
    assert str(e) == f"{bad}:1: {e.reason}" and "not a result file" in e.reason


@pytest.mark.parametrize("where", ["VELMOR_BUILD", "VELMOR_CORE"])
def test_a_missing_core_is_an_import_error(tmp_path, where):
    env = dict(os.environ, **{where: str(tmp_path)})
    env.pop("VELMOR_CORE" if where == "VELMOR_BUILD" else "VELMOR_BUILD", None)
    done = subprocess.run([sys.executable, "-c", "from velmor.dataset import core; core.module()"], env=env,
                          capture_output=True, text=True, cwd=tmp_path)
    assert done.returncode == 1
    last = done.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: velmor: the compiled core _velmor_core is not built"), done.stderr
    assert str(tmp_path) in last and "make build" in last
