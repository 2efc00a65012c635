"""The compiled core of the package, velmor._core (python/core), its readers'
errors set to the package's.

Where the core is taken from is the package's business (velmor/__init__.py):
its own file once installed, else that of a build tree. There is no reading
without it: a missing core is an ImportError saying where it was looked for and
how to build it.
"""

import importlib
import os

from . import errors

_module = None


def module():
    """The loaded extension module, its exceptions set to the package's."""
    global _module
    if _module is not None:
        return _module
    try:
        m = importlib.import_module("velmor._core")
    except ModuleNotFoundError as e:
        if e.name != "velmor._core":
            raise
        import velmor
        looked = ", ".join(os.path.normpath(p) for p in velmor.__path__)
        raise ImportError(f"velmor: the compiled core velmor._core is not built (looked in {looked}): build it "
                          "with `make build` (it needs Debian's pybind11-dev and python3-dev) and name the build "
                          "tree in VELMOR_BUILD, or install the package (pip install --no-build-isolation .)",
                          name="velmor._core") from None
    m.set_errors(errors.ResuFormatError, errors.StitchError)
    _module = m
    return m


def layout():
    """The rows of the one layout table of the dataset (see velmor._core.layout)."""
    return module().layout()
