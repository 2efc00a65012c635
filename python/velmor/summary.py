"""python3 -m velmor.summary: the outcome table of an archive's runs (velmor.batch.summary)."""

import sys

from .batch.summary import main

if __name__ == "__main__":
    sys.exit(main())
