"""The compiled core of the package: the extension module _velmor_core
(tools/pycore), which the build puts in <build>/python/.

It is looked for, in this order: the file or directory $VELMOR_CORE, then
$VELMOR_BUILD/python, then build/python of this checkout, then an installed
module. $VELMOR_CORE and $VELMOR_BUILD are taken at their word: when set, the
module must be there. There is no reading without it: a missing module is an
ImportError saying where it was looked for and how to build it.
"""

import importlib
import importlib.machinery
import importlib.util
import os
from pathlib import Path

from . import errors

NAME = "_velmor_core"
_CHECKOUT_BUILD = Path(__file__).resolve().parents[3] / "build"

_module = None


def _in(directory):
    """The module file in a directory, for this interpreter; None when absent."""
    for suffix in importlib.machinery.EXTENSION_SUFFIXES:
        path = Path(directory) / f"{NAME}{suffix}"
        if path.is_file():
            return path
    return None


def _where():
    """(the module's file or None, the places looked at, whether an installed module may be taken)."""
    explicit = os.environ.get("VELMOR_CORE")
    if explicit:
        p = Path(explicit)
        return (p if p.is_file() else _in(p)), [f"$VELMOR_CORE={explicit}"], False
    build = os.environ.get("VELMOR_BUILD")
    if build:
        d = Path(build) / "python"
        return _in(d), [f"$VELMOR_BUILD/python ({d})"], False
    d = _CHECKOUT_BUILD / "python"
    return _in(d), [str(d)], True


def _load(path):
    found = importlib.util.spec_from_file_location(NAME, path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def module():
    """The loaded extension module, its exceptions set to the package's."""
    global _module
    if _module is not None:
        return _module
    path, looked, installed = _where()
    if path is not None:
        m = _load(path)
    else:
        m = None
        if installed:
            try:
                m = importlib.import_module(NAME)
            except ImportError:
                m = None
            looked.append("the installed modules")
        if m is None:
            raise ImportError(f"velmor: the compiled core {NAME} is not built (looked in {', '.join(looked)}): "
                              "build it with `make build` (it needs Debian's pybind11-dev and python3-dev), or "
                              "name its file or directory in VELMOR_CORE", name=NAME)
    m.set_errors(errors.ResuFormatError, errors.StitchError)
    _module = m
    return m


def layout():
    """The rows of the one layout table of the dataset (see _velmor_core.layout)."""
    return module().layout()
