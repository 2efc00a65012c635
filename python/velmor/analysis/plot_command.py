"""python3 -m velmor.plot: the command (velmor.analysis.plot holds the figure).

The figure's samples (plot_content: the file read a block at a time, the
envelopes, the spectrogram) need numpy and the netCDF4 module only. Run as a
command, they are read in a child process, a fork made before matplotlib is
imported, while this one imports matplotlib and frames the figure (a third of a
plot's time): in a thread, the two would take turns at the interpreter's lock.
"""

import argparse
import fcntl
import os
import pickle
import signal
import sys

from .. import command
from ..dataset.errors import DatasetReadError, input_file
from .plot_content import complete, heading, select
from .samples import Samples

PIPE_SIZE = 1 << 20          # bytes of the pipe bringing the child's result (as much as a process may ask)
DESCRIPTION = "Stacked panels and spectrograms of a result file or its exported dataset."


class Child:
    """fn() in a child process, a fork of this one (what is imported and open is there
    already); result() waits for it and gives its value, or raises what it raised (the
    same type and message). Its value comes back pickled through a pipe."""

    def __init__(self, fn):
        r, w = os.pipe()
        try:
            # A pipe of 1 MB, not 64 KB: the result (a few MB) in a few writes, not a hundred turns.
            fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, PIPE_SIZE)
        except OSError:
            pass
        try:
            self.pid = os.fork()
        except OSError:
            os.close(r)
            os.close(w)
            raise
        if self.pid == 0:
            os.close(r)
            self._run(fn, w)
        os.close(w)
        self._fd = r

    @staticmethod
    def _run(fn, w):
        status = 1
        try:
            try:
                out = (True, fn())
            except BaseException as e:     # handed to the parent, which raises it
                out = (False, e)
            try:
                data = pickle.dumps(out, pickle.HIGHEST_PROTOCOL)
            except Exception as e:
                data = pickle.dumps((False, RuntimeError(f"velmor.plot: the child's result: {e}")))
            view = memoryview(data)
            while view:
                view = view[os.write(w, view):]
            os.close(w)                    # the end of the result, before this process is torn down
            status = 0
        finally:
            os._exit(status)               # nothing of the parent's is run or flushed here

    def result(self):
        chunks = []
        while chunk := os.read(self._fd, PIPE_SIZE):
            chunks.append(chunk)
        self._close()
        data = b"".join(chunks)
        _, status = os.waitpid(self.pid, 0)
        self.pid = None
        if not data:
            raise RuntimeError(f"velmor.plot: the child reading the samples ended with status {status}")
        ok, value = pickle.loads(data)
        if not ok:
            raise value
        return value

    def _close(self):
        if self._fd is not None:
            os.close(self._fd)
            self._fd = None

    def stop(self):
        """Ends the child if result() did not wait for it (this process is ending on an error)."""
        self._close()
        if self.pid is not None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            os.waitpid(self.pid, 0)
            self.pid = None


def meanwhile(fn, then, fork=False):
    """(fn(), then()): with fork, fn in a Child while then runs here; else one after the other."""
    if fork:
        try:
            child = Child(fn)
        except OSError:                    # no process to be had: one after the other
            fork = False
    if not fork:
        return fn(), then()
    try:
        here = then()
        return child.result(), here
    finally:
        child.stop()


def _is_wave_analysis(path):
    """Whether path is a dataset written by velmor.waves (drawn as it is, never as panels of samples)."""
    path = input_file(path)                  # a FIFO or a device is refused here, not waited on
    try:
        with open(path, "rb") as f:
            if not f.read(8).startswith((b"\x89HDF", b"CDF")):
                return False
        import netCDF4
        with netCDF4.Dataset(path) as nc:
            return "degree_of_polarisation" in nc.variables and "time" in nc.dimensions
    except OSError:
        return False


def _time(text):
    return command.time_option(text).datetime64


def _size(text):
    try:
        w, h = (int(v) for v in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"size as WIDTHxHEIGHT in pixels, not {text!r}")
    if w < 100 or h < 100:
        raise argparse.ArgumentTypeError("width and height of at least 100 pixels")
    return w, h


def _read_resu(path):
    from ..dataset import reading     # on first use: a plot of an exported file needs no xarray
    return reading.read_resu(path)


def _save(fig, output, **options):
    """Writes the figure to a temporary ".NAME.XXXXXX" beside `output` and
    renames it when complete: a plot killed or failing half-way leaves no
    partial image under the output's name (the runner sweeps such temporaries)."""
    import tempfile
    directory, name = os.path.split(os.path.abspath(output))
    fd, tmp = tempfile.mkstemp(prefix=f".{name}.", dir=directory)
    try:
        with os.fdopen(fd, "wb") as f:
            fig.savefig(f, format=os.path.splitext(name)[1][1:].lower(), **options)
        os.chmod(tmp, 0o666 & ~_umask())
        os.replace(tmp, output)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def _figure_module(log_axes=False):
    """velmor.analysis.plot (matplotlib); with log_axes (a spectrogram), the parser of their
    labels made too (plot_ticks.warm)."""
    from . import plot
    if log_axes:
        plot.plot_ticks.warm()
    return plot


def make_parser():
    """The command line of python3 -m velmor.plot."""
    parser = command.Parser(prog="python3 -m velmor.plot", description=DESCRIPTION)
    parser.add_argument("input", help="result file (velmor.resu) or its exported .nc")
    parser.add_argument("-o", "--output", help="image to write, .png, .svg or .pdf (default: INPUT.png)")
    parser.add_argument("--start", type=_time, help=f"first time drawn, {command.TIME_FORMS}")
    parser.add_argument("--end", type=_time, help="last time drawn, the same forms")
    parser.add_argument("--spectrogram", nargs="?", const=True, default=None, metavar="VAR",
                        help="add the dynamic spectrum of each component of VAR (default: the most processed variable)")
    parser.add_argument("--waves", nargs="?", const=True, default=None, metavar="VAR",
                        help="draw the wave analysis of VAR (default: the most processed variable) instead")
    parser.add_argument("--dop-threshold", type=float, default=0.7, metavar="P",
                        help="with --waves: blank below this degree of polarisation (default 0.7)")
    parser.add_argument("--nfft", type=int, default=256, help="points per FFT segment (default 256)")
    parser.add_argument("--size", type=_size, default=(1200, 900), help="WIDTHxHEIGHT in pixels (default 1200x900)")
    parser.add_argument("--dpi", type=int, default=100, help="dots per inch (default 100)")
    return parser


def main(argv=None, fork=False):
    """The command; with fork (a process of its own, python3 -m velmor.plot), the samples are
    read in a child process while matplotlib is imported (meanwhile)."""
    parser = make_parser()
    args = parser.parse_args(argv)
    output = args.output or f"{args.input}.png"
    if os.path.splitext(output)[1].lower() not in (".png", ".svg", ".pdf"):
        parser.error(f"the output must end in .png, .svg or .pdf: {output}")
    try:
        if args.waves or _is_wave_analysis(args.input):
            from ..dataset import reading
            from . import waves_plot
            ds = select(reading.open(args.input), args.start, args.end)
            fig = waves_plot.figure_of(ds, args.waves, args.nfft, args.dop_threshold, args.size, args.dpi)
            _save(fig, output, dpi=args.dpi)
            plot = _figure_module()
        else:
            # An exported file is read a block at a time, never whole.
            with Samples.open(args.input, _read_resu) as samples:
                # What the metadata give here; the samples (in a child, with fork) while the
                # figure is framed (matplotlib imported, panels, labels and titles drawn).
                head = heading(samples.ds, args.spectrogram, args.nfft, args.size[0])
                framed = []

                def frame():
                    plot = _figure_module(bool(args.spectrogram))
                    framed.append(plot.frame(head, args.size, args.dpi))
                    return plot
                try:
                    c, plot = meanwhile(lambda: complete(select(samples, args.start, args.end), head), frame,
                                        fork)
                except BaseException:
                    if framed:
                        _figure_module().plt.close(framed[0].fig)
                    raise
            fig = plot.fill(framed[0], c)
            # zlib's fastest level: a third of the time of the default, and no larger on noisy panels.
            png = {"pil_kwargs": {"compress_level": 1}} if output.lower().endswith(".png") else {}
            _save(fig, output, dpi=args.dpi, **png)
    except (OSError, ValueError) as e:
        print(f"velmor.plot: {e}", file=sys.stderr)
        return 1
    except RuntimeError as e:                # the netCDF library's, on a file cut or changed while read
        if not str(e).startswith("NetCDF:"):
            raise
        print(f"velmor.plot: {DatasetReadError(args.input, e)}", file=sys.stderr)
        return 1
    plot.plt.close(fig)
    print(output)
    return 0
