"""python3 -m velmor.plot: draws a result file or its dataset (velmor.analysis.plot holds the figure)."""

import gc
import signal
import sys

from .command import interruptible


def __getattr__(name):
    # The figure on first use: the command imports matplotlib while it reads the file. The
    # others on first use too: the command imports them where Ctrl-C ends it in one line.
    if name == "figure":
        from .analysis.plot import figure
        return figure
    if name == "select":
        from .analysis.plot_content import select
        return select
    if name == "main":
        from .analysis.plot_command import main
        return main
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def _terminated(signum, frame):
    raise SystemExit(128 + signum)


def command(argv=None):
    """The command: asked to end (a runner stopping its steps), it ends through
    the normal unwinding, which removes the temporary of an image half written.

    It runs without the cycle collector: matplotlib's imports and the figure
    make hundreds of thousands of objects that each collection would go through
    again, a tenth of a plot, for the few artists of one figure as garbage. What
    is left at the end is frozen: the collection at the interpreter's exit skips
    it (another tenth)."""
    signal.signal(signal.SIGTERM, _terminated)
    gc.disable()
    try:
        return interruptible("velmor.plot", "velmor.analysis.plot_command:main", argv, fork=True)
    finally:
        gc.freeze()
        gc.enable()


if __name__ == "__main__":
    sys.exit(command())
