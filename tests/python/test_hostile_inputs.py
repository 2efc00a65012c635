"""Inputs an attacker or an unlucky operator hands every face that reads a file
(velmor_export, velmor.read_resu / velmor.open, velmor.plot, velmor.waves; velmor.run its L1 file):
special files, NUL bytes, bad metadata files, SOURCE_DATE_EPOCH out of range,
a netCDF file cut while it is read. Each is refused at once with one line
naming the file (and line), a failing status and no output left."""

import os
import subprocess
import sys

import pytest

import velmor
import velmor_testdata as td

FACES = ("export", "read_resu", "open", "plot", "waves", "run")


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    base = tmp_path_factory.mktemp("hostile")
    resu = td.synth_run(base / "run", "--wave", "5,1,z", windows=2, nbp=256)
    nc = td.export(resu, base / "run" / "good.nc")
    return resu, nc


def _face(face, path, out_dir, env=None, meta=None):
    """(status, the error line) of one face on path; status 0 and "" when it reads it."""
    env = dict(os.environ, **(env or {}))
    if face in ("read_resu", "open"):
        code = ("import sys, velmor\n"
                "try:\n"
                f"    velmor.{face}(sys.argv[1]{', meta=sys.argv[2]' if meta else ''})\n"
                "except (OSError, ValueError) as e:\n"
                "    print(f'{type(e).__name__}: {e}', file=sys.stderr); sys.exit(1)\n")
        args = [sys.executable, "-c", code, str(path)] + ([str(meta)] if meta else [])
    elif face == "run":
        # The path as the L1 file; refused before the run directory is made.
        args = [sys.executable, "-m", "velmor.run", path, "--cal", out_dir.parent, "--out", out_dir / "run"]
    elif face == "export":
        args = [td.program("velmor_export"), "-o", out_dir / "out.nc", path] + (["--meta", meta] if meta else [])
    else:
        out = out_dir / ("out.png" if face == "plot" else "out.nc")
        args = [sys.executable, "-m", f"velmor.{face}", path, "-o", out]
    done = subprocess.run([str(a) for a in args], capture_output=True, text=True, env=env, timeout=60)
    return done.returncode, done.stderr.strip()


# name: (makes the input in a directory, given the good result file; the words of the error line)
def _fifo(d, resu):
    os.mkfifo(d / "in.fifo")
    return d / "in.fifo"


SPECIAL = {
    "FIFO": (_fifo, "not a regular file"),
    "directory": (lambda d, resu: d, "not a regular file"),
    "device": (lambda d, resu: "/dev/zero", "not a regular file"),
}


@pytest.mark.parametrize("face", FACES)
@pytest.mark.parametrize("kind", SPECIAL)
def test_special_files_are_refused_at_once_naming_them(run, tmp_path, face, kind):
    make, words = SPECIAL[kind]
    (tmp_path / "work").mkdir()
    path = make(tmp_path, run[0])
    status, err = _face(face, path, tmp_path / "work")
    assert status == 1 and err.count("\n") == 0, (status, err)
    assert str(path) in err and words in err, err
    assert os.listdir(tmp_path / "work") == []


# name: (bytes of the metadata file, or a maker of its path; the words of the error, its line: None for the file)
METADATA = {
    "NUL in a value": (b"PI_name = A\0B\n", "a control character U+0000 (column 12)", 1),
    "escape in a value": (b"# team\nPI_name = A\x1b[31mB\n", "a control character U+001B", 2),
    "not UTF-8": (b"PI_name = Ren\xe9\n", "a byte that is not UTF-8 (column 14)", 1),
    "overlong UTF-8": (b"PI_name = \xc0\xafx\n", "a byte that is not UTF-8", 1),
    "lines ended by CR alone": (b"PI_name = A\rPI_affiliation = B\n", "a CR that does not end the line", 1),
    "tab in a value": (b"PI_name = A\tB\n", "PI_name: a tab in the value", 1),
    "too large": (b"# " + b"x" * 70000 + b"\n", "more than a metadata file holds", None),
    "FIFO": (lambda d: (os.mkfifo(d / "m"), d / "m")[1], "not a regular file", None),
    "device": (lambda d: "/dev/zero", "not a regular file", None),
    "missing": (lambda d: d / "none", "cannot be read (No such file or directory)", None),
}


@pytest.mark.parametrize("face", ("export", "read_resu"))
@pytest.mark.parametrize("name", METADATA)
def test_bad_metadata_files_name_file_and_line(run, tmp_path, face, name):
    content, words, line = METADATA[name]
    if callable(content):
        meta = content(tmp_path)
    else:
        meta = tmp_path / "meta.txt"
        meta.write_bytes(content)
    (tmp_path / "work").mkdir()
    status, err = _face(face, run[0], tmp_path / "work", meta=meta)
    where = f"{meta}:{line}: " if line else f"{meta}: "
    assert status == 1 and err.count("\n") == 0, (status, err)
    assert where in err and words in err, err
    assert os.listdir(tmp_path / "work") == []


def test_good_metadata_with_crlf_and_utf8_is_taken(run, tmp_path):
    meta = tmp_path / "meta.txt"
    meta.write_bytes("PI_name = Zoë Ångström\r\n\r\nPI_affiliation = Institut\tX\r\n".encode().replace(b"\tX", b" X"))
    ds = velmor.read_resu(run[0], meta=meta)
    assert ds.attrs["PI_name"] == "Zoë Ångström" and ds.attrs["PI_affiliation"] == "Institut X"
    done = subprocess.run([str(td.program("velmor_export")), "--check", "--meta", str(meta)], capture_output=True,
                          text=True)
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")


@pytest.mark.parametrize("value, ok", [("1700000000", True), ("", True), ("253402300799", True),
                                       ("253402300800", False), ("-5", False), ("1e9", False),
                                       ("99999999999999999999999", False), (" 17", False)])
def test_source_date_epoch_out_of_range_is_refused_by_both_faces(run, tmp_path, value, ok):
    for face in ("export", "read_resu"):
        work = tmp_path / face
        work.mkdir()
        status, err = _face(face, run[0], work, env={"SOURCE_DATE_EPOCH": value})
        if ok:
            assert status == 0, err
        else:
            assert status == 1 and f'SOURCE_DATE_EPOCH="{value}": not a whole number of seconds' in err, err
            assert os.listdir(work) == []


def test_a_nul_byte_in_a_path_is_refused_not_cut(run, tmp_path):
    resu = run[0]
    # The path before the NUL is a good file: it must not be the one read.
    for call in (lambda: velmor.read_resu(f"{resu}\0.other"), lambda: velmor.open(f"{resu}\0.other"),
                 lambda: velmor.read_resu(resu, meta=f"{resu}\0.meta")):
        with pytest.raises(ValueError, match="the path holds a NUL byte"):
            call()


def test_a_netcdf_file_cut_while_read_is_named_in_one_line(run, tmp_path, monkeypatch, capsys):
    from velmor.analysis import plot_command, samples
    nc = tmp_path / "copy.nc"
    nc.write_bytes(run[1].read_bytes())
    opened = samples.Samples.open.__func__

    def open_then_cut(cls, path, read_resu):
        s = opened(cls, path, read_resu)
        with open(path, "r+b") as f:                    # what another process does meanwhile
            f.truncate(os.path.getsize(path) // 2)
        return s

    monkeypatch.setattr(samples.Samples, "open", classmethod(open_then_cut))
    assert plot_command.main([str(nc), "-o", str(tmp_path / "o.png")]) == 1
    err = capsys.readouterr().err.strip()
    assert err.startswith(f"velmor.plot: {nc}: cannot be read (NetCDF: ") and "cut, or changed while read" in err, err
    assert sorted(os.listdir(tmp_path)) == ["copy.nc"]
    # Cut before it is opened: the same line from every face.
    for face in ("open", "plot", "waves"):
        status, err = _face(face, nc, tmp_path)
        assert status == 1 and f"{nc}: cannot be read (NetCDF: " in err and err.count("\n") == 0, (face, err)
    assert sorted(os.listdir(tmp_path)) == ["copy.nc"]


# Ctrl-C at the moment each command writes its output: the writer is made to
# write half of it, then the process gets SIGINT. command: (the writer replaced,
# the command's arguments after the input and output).
INTERRUPTS = {
    "velmor.plot": ("matplotlib.figure", "Figure", "savefig", ".png"),
    "velmor.waves": ("xarray", "Dataset", "to_netcdf", ".nc"),
}
_INTERRUPT = """if True:
    import importlib, os, runpy, signal, sys
    module, cls, method, prog = sys.argv[1:5]
    def half_then_ctrl_c(self, target, *args, **kwargs):
        if hasattr(target, "write"):
            target.write(b"half")
            target.flush()
        else:
            open(target, "wb").write(b"half")
        os.kill(os.getpid(), signal.SIGINT)
        raise AssertionError("SIGINT did not end the write")
    setattr(getattr(importlib.import_module(module), cls), method, half_then_ctrl_c)
    sys.argv = [prog] + sys.argv[5:]
    runpy.run_module(prog, run_name="__main__")
"""


@pytest.mark.parametrize("prog", INTERRUPTS)
def test_ctrl_c_ends_a_command_in_one_line_with_130_and_nothing_half_written(run, tmp_path, prog):
    module, cls, method, ext = INTERRUPTS[prog]
    done = subprocess.run([sys.executable, "-c", _INTERRUPT, module, cls, method, prog, str(run[0]), "-o",
                           str(tmp_path / f"out{ext}")], capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stderr) == (130, f"{prog}: interrupted\n")
    assert os.listdir(tmp_path) == []


def _catches(proc, sig):
    """Waits until the process catches the signal (its SigCgt mask in /proc); False if it ended first."""
    import time
    while proc.poll() is None:
        try:
            with open(f"/proc/{proc.pid}/status") as f:
                caught = next(int(line.split()[1], 16) for line in f if line.startswith("SigCgt:"))
        except (FileNotFoundError, ProcessLookupError, StopIteration):
            return False
        if caught >> (sig - 1) & 1:
            return True
        time.sleep(0.001)
    return False


def test_ctrl_c_ends_the_export_in_one_line_with_130_and_no_file(tmp_path):
    import signal
    import time
    resu = td.synth_run(tmp_path / "run", windows=64, nbp=2048)
    # Sent ever sooner until it lands before the export is done.
    for delay in (0.4, 0.2, 0.1, 0.05, 0.02, 0.01):
        out = tmp_path / "out" / "velmor.nc"
        out.parent.mkdir(exist_ok=True)
        p = subprocess.Popen([str(td.program("velmor_export")), "-o", str(out), str(resu)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        # A signal sent before the export has set its handler (a slow start on a loaded machine) would end
        # it by the signal's default action: the delay counts from the moment the handler is in place.
        _catches(p, signal.SIGINT)
        time.sleep(delay)
        p.send_signal(signal.SIGINT)
        _, err = p.communicate(timeout=60)
        if p.returncode == 0:
            out.unlink()
            continue
        assert (p.returncode, err) == (130, "velmor_export: interrupted\n")
        assert os.listdir(out.parent) == []
        return
    raise AssertionError("the export always ended before Ctrl-C")


@pytest.fixture(scope="module")
def far_off(tmp_path_factory):
    """A run dated 2270, which the result file and the export's microseconds hold, and its export."""
    base = tmp_path_factory.mktemp("far")
    resu = td.synth_run(base, "--wave", "5,1,z", "--start", "2270-01-01T00:00:00Z", windows=2, nbp=256)
    return resu, td.export(resu, base / "far.nc")


@pytest.mark.parametrize("args", [["velmor.waves", "resu", "-o", "w.nc"], ["velmor.waves", "nc", "-o", "w.nc"],
                                  ["velmor.plot", "resu", "-o", "p.png"], ["velmor.plot", "nc", "-o", "p.png"],
                                  ["velmor.plot", "nc", "--spectrogram", "-o", "p.png"]])
def test_times_the_analysis_cannot_hold_are_refused_never_wrapped(far_off, tmp_path, args):
    prog, which, *rest = args
    src = far_off[0] if which == "resu" else far_off[1]
    done = subprocess.run([sys.executable, "-W", "ignore", "-m", prog, str(src), *rest], capture_output=True,
                          text=True, cwd=tmp_path, timeout=120)
    assert done.returncode == 1, done.stderr
    assert "the time 2270-01-01T00:00:0" in done.stderr and "lies outside what the analysis holds" in done.stderr
    assert done.stderr.count("\n") == 1 and os.listdir(tmp_path) == []
    # The export holds them, to the microsecond.
    import datetime
    import netCDF4
    with netCDF4.Dataset(far_off[1]) as nc:
        assert int(nc["time"][0]) == (datetime.datetime(2270, 1, 1) - datetime.datetime(1970, 1, 1)) // \
            datetime.timedelta(microseconds=1)


@pytest.fixture(scope="module")
def despun(tmp_path_factory):
    """A run at level 5 (the field in SR2, which the frames turn into GSE and GSM): its lines."""
    resu = td.synth_run(tmp_path_factory.mktemp("despun"), "--wave", "5,1,z", windows=2, nbp=256, level=5)
    return resu.read_text().split("\n")


# The header's spin axis line -> the words of the warning (None: none, the frames made), or of the error
SPIN_AXES = {
    "good": ("  0.000000E+00  0.900000E+02", None),
    "declination 200": ("  0.000000E+00  0.200000E+03", "the declination is outside -90 to 90 degrees"),
    "right ascension 1e38": ("  0.100000E+39  0.900000E+02", "the right ascension is outside -360 to 360 degrees"),
    "right ascension NaN": ("           NaN  0.900000E+02", "the right ascension is not a number"),
    "declination NaN": ("  0.000000E+00           NaN", "the declination is not a number"),
}


@pytest.mark.parametrize("name", SPIN_AXES)
def test_a_spin_axis_that_names_no_direction_leaves_the_frames_out_with_a_warning(despun, tmp_path, name):
    import warnings
    line, words = SPIN_AXES[name]
    at = despun.index("R. Asc. and Dec. of Spin axis in GEI:") + 1
    resu = tmp_path / "axis.resu"
    resu.write_text("\n".join(despun[:at] + [line] + despun[at + 1:]))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        ds = velmor.read_resu(resu)
    said = [str(w.message) for w in caught if "spin axis" in str(w.message)]
    if words is None:
        assert "b_gse" in ds and "b_gsm" in ds and not said, said
    else:
        assert "b_gse" not in ds and "b_gsm" not in ds
        assert len(said) == 1 and words in said[0] and "the frames (b_gse, b_gsm" in said[0], said
    # The export says the same on its standard error, and writes the dataset.
    done = subprocess.run([str(td.program("velmor_export")), "-o", str(tmp_path / "a.nc"), str(resu)],
                          capture_output=True, text=True)
    assert done.returncode == 0 and (words is None or words in done.stderr), done.stderr


# What follows the last value -> whether the program's rules read the line (the text after a blank or a
# slash is left unread by their free-form read; text glued to the number makes it no number).
AFTER_VALUE = {" junk": True, "/junk": True, "junk": False, "E+03junk": False}


@pytest.mark.parametrize("after", AFTER_VALUE)
@pytest.mark.parametrize("label", ["R. Asc. and Dec. of Spin axis in GEI:", "Number of windows:", "Sampled Frequency:",
                                   "Spacecraft number:", "Panels asked:", "Starting date (nJul00,iday,imonth,iyear):",
                                   "Wave form anomaly level:", "Processing step:", "Time resolution (s):",
                                   "Number of curves:", "Number of points per curves:"])
def test_the_strict_reader_refuses_text_after_a_value(despun, tmp_path, label, after):
    at = despun.index(label) + 1
    resu = tmp_path / "junk.resu"
    resu.write_text("\n".join(despun[:at] + [despun[at] + after] + despun[at + 1:]))
    with pytest.raises(velmor.ResuFormatError) as refused:
        velmor.read_resu(resu)
    assert refused.value.line == at + 1, refused.value
    if AFTER_VALUE[after]:
        assert refused.value.reason == f'the value line of "{label}" holds text after its values'
        velmor.read_resu(resu, strict=False)          # the program's rules read it, as the program does
    else:
        assert refused.value.reason == "a value line does not hold the expected numbers"
        with pytest.raises(velmor.ResuFormatError, match=f":{at + 1}: a value line does not hold the expected"):
            velmor.read_resu(resu, strict=False)


@pytest.mark.parametrize("line, words", [("1e9 0 200", "the declination is outside -90 to 90 degrees"),
                                         ("1e9 1e38 10", "the right ascension is outside -360 to 360 degrees"),
                                         ("1e9 nan 10", "not three numbers"),
                                         ("1e9 0 90 junk", "not three numbers"), ("1e9 0 90", None)])
def test_velmor_frames_refuses_a_spin_axis_that_names_no_direction(line, words):
    done = subprocess.run([str(td.program("velmor_frames"))], input=line + "\n", capture_output=True, text=True)
    if words is None:
        assert done.returncode == 0 and done.stdout.count("\n") == 1, done.stderr
    else:
        assert done.returncode == 1 and done.stdout == "" and words in done.stderr, done.stderr


def test_ctrl_c_ends_the_program_in_one_line_with_130_and_no_half_result(tmp_path):
    import signal
    import time
    resu = td.synth_run(tmp_path, windows=256, nbp=2048)
    earlier = resu.read_bytes()
    answers = (tmp_path / "answers.txt").read_text()
    # In the dialogue (the answers not given yet): the earlier run's result stays.
    p = subprocess.Popen([str(td.program("velmor_ORXscmwf"))], cwd=tmp_path, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    p.stdin.write(answers.split("\n", 1)[0] + "\n")
    p.stdin.flush()
    time.sleep(0.3)
    p.send_signal(signal.SIGINT)
    _, err = p.communicate(timeout=60)
    assert (p.returncode, err.splitlines()[-1]) == (130, "velmor_ORXscmwf: interrupted"), err
    assert resu.read_bytes() == earlier
    # While it writes the result: the file it had begun is removed. The signal goes as soon as the result
    # file is there again (a fixed delay missed the run on a quiet machine, where it ends within 0.02 s).
    for _ in range(5):
        resu.unlink(missing_ok=True)
        p = subprocess.Popen([str(td.program("velmor_ORXscmwf"))], cwd=tmp_path, stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        p.stdin.write(answers)
        p.stdin.close()
        while p.poll() is None and not resu.exists():
            time.sleep(0.0005)
        p.send_signal(signal.SIGINT)
        err = p.stderr.read()
        p.wait(timeout=60)
        if p.returncode == 0:
            continue
        assert (p.returncode, err.splitlines()[-1]) == (130, "velmor_ORXscmwf: interrupted"), err
        assert not resu.exists()
        return
    raise AssertionError("the program always ended before Ctrl-C")


def test_ctrl_c_ends_the_tools_in_one_line_with_130(tmp_path):
    import signal
    import time
    # velmor_frames waiting for its lines.
    p = subprocess.Popen([str(td.program("velmor_frames"))], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    time.sleep(0.3)
    p.send_signal(signal.SIGINT)
    _, err = p.communicate(timeout=60)
    assert (p.returncode, err) == (130, "velmor_frames: interrupted\n")
    # velmor_synth while it writes: the files it had begun are removed.
    for delay in (0.4, 0.2, 0.1, 0.05, 0.02):
        out = tmp_path / f"synth{delay}"
        out.mkdir()
        p = subprocess.Popen([str(td.program("velmor_synth")), "--out", "l1.kff", "--caldir", "cal", "--answers",
                              "answers.txt", "--windows", "400", "--nbp", "2048"], cwd=out, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True)
        time.sleep(delay)
        p.send_signal(signal.SIGINT)
        err = p.stderr.read()
        p.wait(timeout=60)
        if p.returncode == 0:
            continue
        assert (p.returncode, err) == (130, "velmor_synth: interrupted\n")
        assert [f for f in out.rglob("*") if f.is_file()] == []
        return
    raise AssertionError("velmor_synth always ended before Ctrl-C")


@pytest.mark.parametrize("prog, out", [("velmor.plot", "p.png"), ("velmor.waves", "w.nc")])
@pytest.mark.parametrize("option", ["--start", "--end"])
def test_a_time_asked_beyond_what_the_analysis_holds_is_refused(run, tmp_path, prog, out, option):
    done = subprocess.run([sys.executable, "-m", prog, str(run[1]), option, "2300-01-01", "-o", out],
                          capture_output=True, text=True, cwd=tmp_path, timeout=120)
    assert done.returncode == 1 and done.stderr.count("\n") == 1, done.stderr
    assert "the time 2300-01-01T00:00:00.000000Z lies outside what the analysis holds" in done.stderr
    assert os.listdir(tmp_path) == []
