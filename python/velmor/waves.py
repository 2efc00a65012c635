"""python3 -m velmor.waves: wave analysis of a result file or its dataset, written to netCDF.

velmor.analysis.waves holds it: `analyse(ds, ...)` gives the xarray.Dataset
(time, frequency) of power, degree of polarisation, ellipticity, wave-normal
angles and planarity; `write` stores it.
"""

import sys

if __name__ == "__main__":
    from .command import interruptible
    sys.exit(interruptible("velmor.waves", "velmor.analysis.waves:main"))

from .analysis.waves import analyse, main, select, write  # noqa: F401,E402  (velmor.waves.analyse is public)
