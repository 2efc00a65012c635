# Shared pieces of the velmor_export tests: generated runs, the export
# command, and a plain reading of the result file's text to compare with.
import os
import subprocess
from pathlib import Path

import numpy as np


def build_dir():
    # The tests need the built programs: a missing build is a failure, not a skip.
    b = os.environ.get("VELMOR_BUILD")
    assert b, "VELMOR_BUILD is not set (run the tests through ctest)"
    return Path(b)


def program(name):
    p = build_dir() / name
    assert p.is_file() and os.access(p, os.X_OK), f"{p} is not built"
    return p


def generated_run(work, level, windows=3, nbp=512, synth=()):
    """Runs the generator and the program in `work`; returns the result file."""
    work.mkdir(parents=True, exist_ok=True)
    subprocess.run([program("velmor_synth"), "--out", "s.kff", "--caldir", "cal", "--answers", "answers.txt",
                    "--windows", str(windows), "--nbp", str(nbp), "--level", str(level), *synth],
                   cwd=work, check=True, capture_output=True)
    with open(work / "answers.txt") as answers:
        subprocess.run([program("velmor_ORXscmwf")], cwd=work, stdin=answers, check=True, capture_output=True)
    resu = work / "velmor.resu"
    assert resu.is_file()
    return resu


def export(*args):
    return subprocess.run([program("velmor_export"), *map(str, args)], capture_output=True, text=True)


def write_with_asterisks(lines, path):
    """Writes the result file of `lines` to `path` with what the program writes for a duration above
    99999.99 minutes and a count above 8 digits: asterisks in the duration and the window points."""
    lines = list(lines)
    date = lines.index("Date, time and duration asked:") + 1
    lines[date] = lines[date][:lines[date].index("duration=") + 9] + "******** mn."
    lines[lines.index("Number of points for the windows:") + 1] = "********"
    path.write_text("\n".join(lines))
    return path


def read_text(resu):
    """The header values and windows of a result file, from its text.

    Windows: dicts with the date and time fields of the window header, the
    time tag, the anomaly code and the panels (step, title, dt, values as
    float32 of shape (n, 3)). Header: label -> value line.
    """
    lines = Path(resu).read_text().split("\n")
    header = {}
    i = lines.index("START OF FILE HEADER") if "START OF FILE HEADER" in lines else None
    windows = []
    if i is None:
        return header, windows
    i = lines.index("END COMMENTS") + 2
    while lines[i] != "END OF FILE HEADER":
        header[lines[i]] = lines[i + 1]
        i += 2
    i += 1
    while lines[i] != "END OF FILE":
        assert lines[i] == "-" * 72 and lines[i + 1].startswith("START OF WINDOW#")
        njul, day, month, year = map(int, lines[i + 3].split())
        t = lines[i + 5].split()
        w = dict(number=int(lines[i + 1][16:]), date=(year, month, day), time=tuple(map(int, t[:5])), tag=t[5],
                 anomaly=int(lines[i + 7]), panels=[], first_line=i + 1)
        i += 8
        while lines[i] == "-" * 72 and "/PANNEL#" in lines[i + 1]:
            n = int(lines[i + 11])
            data = lines[i + 13:i + 13 + n]
            values = np.array([[np.float32(float(d[k:k + 14])) for k in (0, 14, 28)] for d in data],
                              dtype=np.float32).reshape(n, 3)
            w["panels"].append(dict(step=int(lines[i + 3]), title=lines[i + 5], dt=np.float32(float(lines[i + 7])),
                                    values=values, first_line=i + 1))
            i += 13 + max(n, 1) + 1
        windows.append(w)
    return header, windows


STEP_VARIABLES = {1: "volts_sensor", 2: "volts_sensor_detrended", 3: "b_sensor", 4: "b_ssl", 5: "b_sr2",
                  6: "b_sr2_dc"}


def record_stamp(l1, k):
    """The time stamp text of record k (from 0) of an L1 file written by the generator."""
    with open(l1) as f:
        for line in f:
            if line.startswith("START INDEXED_DATA"):
                break
        next(f)  # the column line
        for i, line in enumerate(f):
            if i == k:
                return line[:27]
    raise AssertionError(f"{l1} has no record {k}")


def run_program(work, answers):
    """Runs the program in `work` on the given answer lines; returns the result file."""
    work.mkdir(parents=True, exist_ok=True)
    done = subprocess.run([program("velmor_ORXscmwf")], cwd=work, input="\n".join(answers) + "\n",
                          capture_output=True, text=True)
    assert "NORMAL TERMINATION" in done.stderr, done.stderr[-2000:]
    return work / "velmor.resu"


def continuous_pair(work, nbp=512, windows=8, level=3, synth=(), b_record=None, b_change=None):
    """Two runs on one generated L1 file in the sibling directories a and b:
    B starts at the time stamp of record `b_record` (default nbp/2) as read
    from the file. `b_change(answers)` may alter B's answer lines.
    Returns (result file A, result file B, L1 file)."""
    work.mkdir(parents=True, exist_ok=True)
    subprocess.run([program("velmor_synth"), "--out", "s.kff", "--caldir", "cal", "--answers", "answers.txt",
                    "--nsamples", str(windows * nbp + nbp // 2), "--nbp", str(nbp), "--level", str(level),
                    "--answers-l1", "../s.kff", "--answers-cal", "../cal", *synth],
                   cwd=work, check=True, capture_output=True)
    answers = (work / "answers.txt").read_text().splitlines()
    resu_a = run_program(work / "a", answers)
    stamp = record_stamp(work / "s.kff", nbp // 2 if b_record is None else b_record)
    date, clock = stamp.rstrip("Z").split("T")
    hh, mm, ss = clock.split(":")
    b = list(answers)
    b[2] = " ".join(date.split("-"))
    b[3] = f"{hh} {mm} {ss}"
    if b_change:
        b = b_change(b)
    resu_b = run_program(work / "b", b)
    return resu_a, resu_b, work / "s.kff"


def netcdf_content(path) -> dict:
    """Every group attribute, and every variable's dimensions, type, attributes and values, of a netCDF file."""
    import netCDF4
    with netCDF4.Dataset(path) as nc:
        nc.set_auto_maskandscale(False)
        content = {"attributes": {k: nc.getncattr(k) for k in nc.ncattrs()},
                   "dimensions": {k: len(d) for k, d in nc.dimensions.items()}}
        for name, v in nc.variables.items():
            values = v[...]
            content[name] = (v.dimensions, str(v.dtype), {k: v.getncattr(k) for k in v.ncattrs()},
                             np.asarray(values).tobytes() if v.dtype != str else list(np.asarray(values).ravel()))
    return content


def assert_same_content(a: dict, b: dict) -> None:
    assert a.keys() == b.keys()
    for key in a:
        if key in ("attributes", "dimensions"):
            assert a[key].keys() == b[key].keys(), key
            for k in a[key]:
                assert np.array_equal(a[key][k], b[key][k]), (key, k)
        else:
            (dims_a, type_a, attrs_a, values_a), (dims_b, type_b, attrs_b, values_b) = a[key], b[key]
            assert (dims_a, type_a) == (dims_b, type_b), key
            assert attrs_a.keys() == attrs_b.keys(), key
            for k in attrs_a:
                assert np.array_equal(attrs_a[k], attrs_b[k]), (key, k)
            assert values_a == values_b, key
