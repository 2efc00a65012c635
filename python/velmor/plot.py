"""python3 -m velmor.plot: draws a result file or its dataset (velmor.analysis.plot holds the figure)."""

import sys

from .analysis.plot import figure, main, select  # noqa: F401  (velmor.plot.figure and .select are public)

if __name__ == "__main__":
    sys.exit(main())
