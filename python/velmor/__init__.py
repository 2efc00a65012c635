"""Result files of velmor_ORXscmwf in the tools of the field.

velmor.calibrate runs the calibration of an L1 file in this process and gives
its dataset (velmor.calibration). Sub-packages by layer: velmor.dataset (result files into datasets: read_resu,
open), velmor.analysis (spectrum, the figures), velmor.batch (the batch runner
and the archive summary). read_resu / open give an xarray.Dataset (the layout of
tools/export/README.md), spectrum gives the densities the spectrogram draws.
The commands are `/usr/bin/python3 -m velmor.plot`, `velmor.run`, `velmor.summary` and
`velmor.waves` (whose `analyse` gives the wave analysis of a dataset).
The names are imported on first use, so that the batch runner does not pay for
xarray and matplotlib.

The compiled member velmor._core (python/core) is the package's own file once
installed (pip install --no-build-isolation .). A package run from a checkout
(PYTHONPATH=python) has none: it takes that of a build tree, $VELMOR_BUILD when
set, else build/ of the checkout (the build puts it in <build>/python/velmor/).
velmor.__version__ is the project's version, compiled into the core.
"""

import os as _os
from importlib.machinery import EXTENSION_SUFFIXES as _SUFFIXES


def _own_core():
    here = _os.path.dirname(__file__)
    return any(_os.path.isfile(_os.path.join(here, "_core" + s)) for s in _SUFFIXES)


if not _own_core():
    # A directory of the package's path is searched for its sub-modules like the package's own.
    __path__.append(_os.path.normpath(_os.path.join(_os.environ.get("VELMOR_BUILD")
                                  or _os.path.join(_os.path.dirname(__file__), _os.pardir, _os.pardir, "build"),
                                  "python", "velmor")))

_LAZY = {
    "calibrate": "calibration",
    "CalibrationError": "calibration",
    "read_resu": "dataset.reading",
    "open": "dataset.reading",
    "open_mfdataset": "dataset.multi",
    "select": "dataset.multi",
    "to_cdf": "dataset.cdf",
    "VelmorBackend": "dataset.backend",
    "ResuFormatError": "dataset.errors",
    "StitchError": "dataset.errors",
    "spectrum": "analysis.spectra",
}


_MODULES = ("waves",)     # sub-modules reached as attributes of the package


def __getattr__(name):
    if name == "__version__":
        from .dataset import core
        return core.module().__version__
    if name in _MODULES:
        import importlib
        return importlib.import_module(f".{name}", __name__)
    module = _LAZY.get(name)
    if module is None:
        raise AttributeError(f"module 'velmor' has no attribute {name!r}")
    import importlib
    value = getattr(importlib.import_module(f".{module}", __name__), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(list(globals()) + list(_LAZY) + list(_MODULES) + ["__version__"])
