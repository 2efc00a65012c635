"""python3 -m velmor.plot: draws a result file or its dataset (velmor.analysis.plot holds the figure)."""

import signal
import sys

from .analysis.plot import figure, main, select  # noqa: F401  (velmor.plot.figure and .select are public)


def _terminated(signum, frame):
    raise SystemExit(128 + signum)


def command(argv=None):
    """The command: asked to end (a runner stopping its steps), it ends through
    the normal unwinding, which removes the temporary of an image half written."""
    signal.signal(signal.SIGTERM, _terminated)
    return main(argv)


if __name__ == "__main__":
    sys.exit(command())
