"""python3 -m velmor.summary: the outcome table of an archive's runs (velmor.batch.summary)."""

import sys

if __name__ == "__main__":
    from .command import interruptible
    sys.exit(interruptible("velmor.summary", "velmor.batch.summary:main"))

from .batch.summary import main  # noqa: E402
