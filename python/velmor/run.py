"""python3 -m velmor.run: calibrates one L1 file in a run directory (velmor.batch.run)."""

import sys

from .batch.run import main

if __name__ == "__main__":
    sys.exit(main())
