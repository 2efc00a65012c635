"""Every command on its command line: --help (usage, exit 0), --version (the
project's one version, exit 0), a usage error (one line naming the option, exit
2, nothing written), and every option that takes a time reading the same forms
through the core's one parser."""

import datetime as dt
import subprocess
import sys
from fractions import Fraction

import numpy as np
import pytest

import runtools as rt
from velmor.analysis import plot_command, waves
from velmor.batch import l1scan
from velmor.batch import run as batch_run

PY = [rt.PYTHON, "-m"]


def _argv(command):
    if command.startswith("tools/"):
        return [str(rt.root_dir() / command)]
    if command.startswith("velmor."):
        return PY + [command]
    return [str(rt.program(command))]


# command -> (the name --version gives, arguments of a usage error, the option its line must name)
COMMANDS = {
    "velmor_ORXscmwf": ("velmor_ORXscmwf", ["--frobnicate"], "--frobnicate"),
    "velmor_export": ("velmor_export", ["--deflate", "12", "x.resu"], "--deflate"),
    "velmor_synth": ("velmor_synth", ["--fe", "-5"], "--fe"),
    "velmor_resuinfo": ("velmor_resuinfo", ["--frobnicate"], "--frobnicate"),
    "velmor_frames": ("velmor_frames", ["--frobnicate"], "--frobnicate"),
    "velmor.run": ("velmor.run", ["x.kff", "--cal", "c", "--out", "o", "--nbp", "many"], "--nbp"),
    "tools/velmor_run": ("velmor.run", ["x.kff", "--cal", "c", "--out", "o", "--level", "7"], "--level"),
    "velmor.plot": ("velmor.plot", ["x.resu", "--dpi", "many"], "--dpi"),
    "tools/velmor_plot": ("velmor.plot", ["x.resu", "--size", "big"], "--size"),
    "velmor.waves": ("velmor.waves", ["x.resu", "-o", "w.nc", "--nav", "4"], "--nav"),
    "velmor.summary": ("velmor.summary", ["runs", "--partial", "lots"], "--partial"),
}


def _run(argv, cwd):
    return subprocess.run(argv, cwd=cwd, env=rt.env(), capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=120)


@pytest.mark.parametrize("command", COMMANDS)
def test_help_version_and_usage_error(tmp_path, command):
    name, bad, option = COMMANDS[command]
    version = (rt.build_dir() / "VERSION").read_text().strip()
    r = _run(_argv(command) + ["--help"], tmp_path)
    assert (r.returncode, r.stderr) == (0, ""), r.stderr
    assert r.stdout.startswith("usage:") and "--version" in r.stdout, r.stdout
    r = _run(_argv(command) + ["--version"], tmp_path)
    assert (r.returncode, r.stdout, r.stderr) == (0, f"{name} {version}\n", "")
    r = _run(_argv(command) + bad, tmp_path)
    lines = r.stderr.splitlines()
    assert r.returncode == 2 and len(lines) == 1 and option in lines[0], r.stderr
    assert lines[0].startswith(("velmor", "python3 -m velmor")) and r.stdout == ""
    # Neither --help, --version nor a refused command line writes a file (no velmor.resu, no run directory).
    assert list(tmp_path.iterdir()) == []


def test_package_lists_its_commands(tmp_path):
    r = _run(PY + ["velmor"], tmp_path)
    assert r.returncode == 0
    for name in ("velmor.run", "velmor.plot", "velmor.waves", "velmor.summary"):
        assert f"\n  {name} " in r.stdout, r.stdout
    r = _run(PY + ["velmor", "--version"], tmp_path)
    assert (r.returncode, r.stdout) == (0, f"velmor {(rt.build_dir() / 'VERSION').read_text().strip()}\n")


# A form typed -> the UTC time it names (None: refused).
T = dt.datetime(2001, 9, 24, 10, 1)
FORMS = {
    "2001-09-24T10:01:00Z": T,
    "2001-09-24T10:01:00+00:00": T,
    "2001-09-24 10:01:00": T,
    "2001-09-24T10:01": T,
    "2001-09-24T10:01:00.000250Z": T + dt.timedelta(microseconds=250),
    "2001-09-24T12:31:00.5+02:30": T + dt.timedelta(microseconds=500000),
    "2001-09-24T10:01:00.1234567Z": None,   # finer than the microsecond
    "2001-09-31T10:01:00Z": None,           # no 31 September
    "2001-09-24T10:61:00Z": None,
    "24/09/2001 10:01": None,
    "2001-09-24T10:01:00Z junk": None,
}


def _synth_start(tmp_path, form):
    k = len(list(tmp_path.iterdir()))
    r = _run([str(rt.program("velmor_synth")), "--out", f"s{k}.kff", "--caldir", "cal", "--nsamples", "4",
              "--start", form], tmp_path)
    if r.returncode:
        return r
    s = l1scan.scan(str(tmp_path / f"s{k}.kff")).first
    return dt.datetime.combine(s.date, dt.time(s.hour, s.minute, s.second)) + dt.timedelta(
        microseconds=round(s.fraction * 1000000))


def _run_start(args):
    s = batch_run._parser().parse_args(["x.kff", "--cal", "c", "--out", "o", *args]).start
    return dt.datetime.combine(s.date, dt.time(s.hour, s.minute, s.second)) + dt.timedelta(
        microseconds=int(s.fraction * 1000000))


def _datetime(t):
    return dt.datetime(1970, 1, 1) + dt.timedelta(microseconds=int(np.datetime64(t, "us").astype(np.int64)))


# option -> (reads a form in-process into a datetime, the command line that refuses a form)
OPTIONS = {
    "velmor_synth --start": (None, lambda f: [str(rt.program("velmor_synth")), "--start", f]),
    "velmor.run --start": (lambda f: _run_start(["--start", f]),
                           lambda f: PY + ["velmor.run", "x.kff", "--cal", "c", "--out", "o", "--start", f]),
    "velmor.plot --start": (lambda f: _datetime(plot_command.make_parser().parse_args(["x", "--start", f]).start),
                            lambda f: PY + ["velmor.plot", "x.resu", "--start", f]),
    "velmor.plot --end": (lambda f: _datetime(plot_command.make_parser().parse_args(["x", "--end", f]).end),
                          lambda f: PY + ["velmor.plot", "x.resu", "--end", f]),
    "velmor.waves --start": (lambda f: _datetime(waves.make_parser().parse_args(["x", "-o", "w", "--start", f]).start),
                             lambda f: PY + ["velmor.waves", "x.resu", "-o", "w.nc", "--start", f]),
    "velmor.waves --end": (lambda f: _datetime(waves.make_parser().parse_args(["x", "-o", "w", "--end", f]).end),
                           lambda f: PY + ["velmor.waves", "x.resu", "-o", "w.nc", "--end", f]),
}


@pytest.mark.parametrize("option", OPTIONS)
def test_time_forms_of_every_time_option(tmp_path, option, capsys):
    read, refusing = OPTIONS[option]
    for form, want in FORMS.items():
        if want is not None:
            got = _synth_start(tmp_path, form) if read is None else read(form)
            assert got == want, (form, got)
            continue
        out = tmp_path / "refused"
        out.mkdir(exist_ok=True)
        r = _run(refusing(form), out)
        lines = r.stderr.splitlines()
        # One line naming the option and quoting the text as typed (no "Z" added, nothing trimmed).
        assert r.returncode == 2 and len(lines) == 1, (form, r.stderr)
        assert option.split()[1] in lines[0] and f'"{form}"' in lines[0], (form, lines[0])
        assert list(out.iterdir()) == [], form


def test_time_forms_of_the_time_ranges_of_the_package():
    # velmor.select, velmor.plot.select and velmor.waves.select read their texts as the options do.
    from velmor.analysis import samples
    for form, want in FORMS.items():
        if want is None:
            with pytest.raises(ValueError, match=f'"{form}"'):
                samples.between(np.zeros(1, "datetime64[ns]"), form)
            continue
        t = np.datetime64(want, "ns") + np.array([-1000, 0, 1000], "timedelta64[ns]")
        assert samples.between(t, form, form).tolist() == [False, True, False], form
