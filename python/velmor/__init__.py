"""Result files of velmor_ORXscmwf in the tools of the field.

read_resu / open give an xarray.Dataset (the layout of tools/export/README.md),
spectrum gives the densities the spectrogram draws; `python3 -m velmor.plot`
draws a result, `python3 -m velmor.run` calibrates one L1 file in a run
directory. The names are imported on first use, so that the batch runner does
not pay for xarray and matplotlib.
"""

_LAZY = {
    "read_resu": "reading",
    "open": "reading",
    "ResuFormatError": "resutext",
    "StitchError": "continuous",
    "spectrum": "spectra",
}


def __getattr__(name):
    module = _LAZY.get(name)
    if module is None:
        raise AttributeError(f"module 'velmor' has no attribute {name!r}")
    import importlib
    value = getattr(importlib.import_module(f".{module}", __name__), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(list(globals()) + list(_LAZY))
