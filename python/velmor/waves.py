"""python3 -m velmor.waves: wave analysis of a result file or its dataset, written to netCDF.

velmor.analysis.waves holds it: `analyse(ds, ...)` gives the xarray.Dataset
(time, frequency) of power, degree of polarisation, ellipticity, wave-normal
angles and planarity; `write` stores it.
"""

import sys

from .analysis.waves import analyse, main, select, write  # noqa: F401  (velmor.waves.analyse is public)

if __name__ == "__main__":
    sys.exit(main())
