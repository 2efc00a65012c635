"""The build of the package velmor for pip (pyproject.toml): the Python files of
python/velmor, and its compiled core velmor._core built by CMake from python/core
(the project's own build, its tests and tools left out) straight into the
package's place in the wheel. The version is the project's, that of project()
in CMakeLists.txt."""

import os
import re
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def version():
    found = re.search(r"^project\(\s*velmor_ORXscmwf\s+VERSION\s+([0-9.]+)", (ROOT / "CMakeLists.txt").read_text(),
                      re.MULTILINE)
    if not found:
        raise RuntimeError("CMakeLists.txt: no version in project()")
    return found.group(1)


class CMakeBuild(build_ext):
    """Builds velmor._core with CMake (configure, then its target alone) for the interpreter running pip."""

    def build_extension(self, ext):
        import pybind11

        out = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        work = Path(self.build_temp).resolve() / "cmake"
        work.mkdir(parents=True, exist_ok=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(self.parallel or min(8, os.cpu_count() or 1))
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(work), "-DCMAKE_BUILD_TYPE=Release",
                        "-DVELMOR_TESTS=OFF", "-DVELMOR_TOOLS=OFF", "-DVELMOR_PYTHON=ON",
                        f"-DPython3_EXECUTABLE={sys.executable}", f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
                        f"-DVELMOR_PYTHON_OUTPUT={out}"], check=True)
        subprocess.run(["cmake", "--build", str(work), "--target", "velmor_pycore", "-j", jobs], check=True)


# setuptools' own build files and metadata go to build-pip/, out of the way of the sources and of CMake's build/.
WORK = ROOT / "build-pip"
WORK.mkdir(exist_ok=True)
setup(version=version(),
      ext_modules=[Extension("velmor._core", sources=[])],
      cmdclass={"build_ext": CMakeBuild},
      options={"build": {"build_base": str(WORK)}, "egg_info": {"egg_base": str(WORK)}})
