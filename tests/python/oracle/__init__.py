"""The numpy reader and stitch of result files, kept as the oracle of the tests
and benchmarks: an independent reading of the result-file text into the
dataset of the export's layout (its own copy of the layout, written from the
export's README), to compare velmor.read_resu with and to time it against.
Not part of the package.

    import oracle
    ds = oracle.read_resu(path)               # or oracle.read_resu(path_a, path_b)
"""

from . import continuous, layout, resutext
from .continuous import StitchError
from .resutext import ResuFormatError

__all__ = ["read_resu", "ResuFormatError", "StitchError"]


def read_resu(path, path_b=None):
    """The dataset of a result file (with path_b: two runs stitched), decoded as
    xarray.open_dataset gives the export."""
    if path_b is not None:
        now = layout._export_time()
        history = f"{now:%Y-%m-%dT%H:%M:%SZ}: velmor.read_resu {path} {path_b}"
        return continuous.dataset([resutext.parse(path), resutext.parse(path_b)], [path, path_b], history)
    return layout.dataset(resutext.parse(path))
