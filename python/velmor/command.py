"""What the package's commands share on their command line: --version (the
project's one version, from the compiled core), a usage error in one line
naming the option (exit status 2), and the time options read by the core's
ISO 8601 parser, the one every command uses."""

import argparse
import sys
from typing import NamedTuple

# Exit status of a command line not understood.
EXIT_USAGE = 2
# Exit status of a command ended by Ctrl-C (128 + SIGINT, as the shell reports it).
EXIT_INTERRUPTED = 130


def interruptible(prog: str, main, *args, **kwargs) -> int:
    """main(*args, **kwargs)'s exit status; Ctrl-C ends it with the one line "PROG: interrupted" and
    EXIT_INTERRUPTED, in place of a traceback. What main writes it writes to a temporary renamed when
    complete, removed as the interruption unwinds: nothing is left half written. main may be a text
    "module:function", imported here, so that Ctrl-C during the imports is met the same way."""
    try:
        if isinstance(main, str):
            import importlib
            module, name = main.split(":")
            main = getattr(importlib.import_module(module), name)
        return main(*args, **kwargs)
    except KeyboardInterrupt:
        sys.stderr.write(f"{prog}: interrupted\n")
        return EXIT_INTERRUPTED


def version() -> str:
    """The project's version (the CMake project's, compiled into the core)."""
    from .dataset import core
    return core.module().__version__


class Time(NamedTuple):
    """A UTC time from an option: `text` YYYY-MM-DDThh:mm:ss[.digits]Z (the
    fraction as typed), `microseconds` since 1970."""
    text: str
    microseconds: int

    @property
    def datetime64(self):
        import numpy as np
        return np.datetime64(self.microseconds, "us")


def parse_time(text: str) -> Time:
    """`text` read as the commands read a time: Z, +00:00 or no zone, a blank
    for T, minutes without seconds, fractions to the microsecond. ValueError
    quoting the text when refused."""
    from .dataset import core
    try:
        canonical, us = core.module().parse_time(text)
    except ValueError as exc:
        raise ValueError(f'not an ISO 8601 time "{text}": {exc}') from None
    return Time(canonical, us)


def instant(t):
    """A time as datetime64[ns]: a text read by parse_time (the commands' forms), anything else as numpy
    takes it (datetime64, a datetime)."""
    import numpy as np
    from .analysis.ncview import ns_times      # a time nanoseconds cannot hold is refused, never wrapped
    if isinstance(t, str):
        return ns_times(parse_time(t).datetime64, "a time asked").view("datetime64[ns]")
    return ns_times(np.datetime64(t), "a time asked").view("datetime64[ns]")


def time_option(text: str) -> Time:
    """parse_time as an argparse type: a refusal is a usage error of the option."""
    try:
        return parse_time(text)
    except ValueError as exc:
        raise argparse.ArgumentTypeError(str(exc)) from None


TIME_FORMS = "ISO 8601 UTC: YYYY-MM-DD[Thh:mm[:ss[.ffffff]]][Z|+00:00], a blank for T"


class _Version(argparse.Action):
    def __init__(self, option_strings, dest=argparse.SUPPRESS, default=argparse.SUPPRESS, help=None):
        super().__init__(option_strings, dest=dest, default=default, nargs=0, help=help)

    def __call__(self, parser, namespace, values, option_string=None):
        print(f"{parser.prog.split()[-1]} {version()}")
        parser.exit(0)


class Parser(argparse.ArgumentParser):
    """argparse with --version and usage errors in one line: "PROG: MESSAGE
    (PROG --help lists the options)", exit status 2."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.add_argument("--version", action=_Version, help="print the version and exit")

    def error(self, message):
        sys.stderr.write(f"{self.prog}: {message} ({self.prog} --help lists the options)\n")
        sys.exit(EXIT_USAGE)
