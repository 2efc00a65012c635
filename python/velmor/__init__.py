"""Result files of velmor_ORXscmwf in the tools of the field.

Sub-packages by layer: velmor.dataset (result files into datasets: read_resu,
open), velmor.analysis (spectrum, the figures), velmor.batch (the batch runner
and the archive summary). read_resu / open give an xarray.Dataset (the layout of
tools/export/README.md), spectrum gives the densities the spectrogram draws.
The commands are `/usr/bin/python3 -m velmor.plot`, `velmor.run`, `velmor.summary` and
`velmor.waves` (whose `analyse` gives the wave analysis of a dataset).
The names are imported on first use, so that the batch runner does not pay for
xarray and matplotlib.
"""

_LAZY = {
    "read_resu": "dataset.reading",
    "open": "dataset.reading",
    "ResuFormatError": "dataset.errors",
    "StitchError": "dataset.errors",
    "spectrum": "analysis.spectra",
}


_MODULES = ("waves",)     # sub-modules reached as attributes of the package


def __getattr__(name):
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
    return sorted(list(globals()) + list(_LAZY) + list(_MODULES))
