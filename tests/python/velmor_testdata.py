"""Runs of the calibration program on generated data, for the Python tests.

The programs come from VELMOR_BUILD (set by ctest); a missing program is a
failure of the test that needs it, never a skip.
"""

import os
from pathlib import Path
import subprocess

ROOT = Path(os.environ.get("VELMOR_ROOT", Path(__file__).resolve().parents[2]))
BUILD = Path(os.environ.get("VELMOR_BUILD", ROOT / "build"))


def program(name):
    """Path of a built program; fails when it is not built."""
    path = BUILD / name
    if not os.access(path, os.X_OK):
        raise AssertionError(f"{path} is not built (VELMOR_BUILD={BUILD})")
    return path


def run(args, **kw):
    done = subprocess.run([str(a) for a in args], capture_output=True, text=True, **kw)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, args))} failed ({done.returncode}):\n"
                             f"{done.stdout[-2000:]}\n{done.stderr[-2000:]}")
    return done


def synth_run(workdir, *options, windows=4, nbp=2048, level=3):
    """Generates an L1 file with velmor_synth in workdir, calibrates it there;
    returns the path of the result file."""
    workdir = Path(workdir)
    workdir.mkdir(parents=True, exist_ok=True)
    run([program("velmor_synth"), "--out", "l1.kff", "--caldir", "cal", "--answers", "answers.txt",
         "--windows", windows, "--nbp", nbp, "--level", level, *options], cwd=workdir)
    with open(workdir / "answers.txt") as answers:
        done = subprocess.run([str(program("velmor_ORXscmwf"))], stdin=answers, cwd=workdir,
                              capture_output=True, text=True)
    if "NORMAL TERMINATION" not in done.stderr:
        raise AssertionError(f"calibration run in {workdir} did not end normally:\n{done.stderr[-2000:]}")
    return workdir / "velmor.resu"


def export(resu, out):
    """The netCDF export of a result file, written to out."""
    run([program("velmor_export"), "-o", out, resu])
    return Path(out)


def as_earlier_version(resu, level):
    """Rewrites a result file as versions before steps 5 and 6 wrote panels
    left it at `level` (5 to 7): the header's flag of that level, one panel
    a window promised, and every window its header alone. Returns the path."""
    resu = Path(resu)
    lines = resu.read_text().split("\n")
    out, i = [], 0
    while i < len(lines):
        if lines[i] == "Panels asked:":
            out += [lines[i], "".join("%3d" % (k == level) for k in range(1, 8))]
            i += 2
            continue
        if lines[i] == "-" * 72 and i + 1 < len(lines) and "/PANNEL#" in lines[i + 1]:
            while not lines[i].startswith("END OF WINDOW#"):
                i += 1
            i += 1
            continue
        out.append(lines[i])
        i += 1
    resu.write_text("\n".join(out))
    return resu
