"""python3 -m velmor.run: calibrates one L1 file in a run directory (velmor.batch.run)."""

import sys

if __name__ == "__main__":
    from .command import interruptible     # Ctrl-C in the imports too (the run handles its own after)
    sys.exit(interruptible("velmor.run", "velmor.batch.run:main"))

from .batch.run import main  # noqa: E402
