#!/usr/bin/python3
"""Speed and memory of velmor.read_resu (the compiled core) beside the numpy
reader it replaced (kept as the tests' oracle, tests/python/oracle), measured
side by side in one session.

Makes a HOURS-long 128 Hz level-4 file with velmor_synth and its two runs A and
B (B half a window later, velmor.run --continuous), then ROUNDS times, each in
a fresh process: the numpy reader and read_resu of A, and of A and B stitched.
Prints the median wall time of each read (the call alone, not the imports),
the ratios to the numpy reader and the peak memory the call added (the peak
resident size past the one after the imports) against the bytes of the arrays
the dataset holds. The goals: 3x on one file, 4x on two, at most 1.5x the
arrays in memory. The two readers' datasets are compared once (equal but the
history). Then velmor.open of A's export beside the netCDF4 module reading every variable into numpy
(the floor) and xarray.open_dataset(...).load(), each in a fresh process, the goal 1.3x the floor.

Usage: /usr/bin/python3 tools/bench/read_resu.py [BUILD_DIR]   (env: HOURS=6 ROUNDS=3)
"""

import json
import os
from pathlib import Path
import statistics
import subprocess
import sys

ROOT = Path(__file__).resolve().parents[2]
PY = "/usr/bin/python3"
GOALS = {"one": 3.0, "two": 4.0}
MEMORY_GOAL = 1.5
OPEN_GOAL = 1.3      # velmor.open of an export against the netCDF4 module reading the same variables

# The child: imports everything first, then times one read and measures the
# peak resident size it adds (the high-water mark reset after the imports).
CHILD = r"""
import json, sys, time
import numpy as np, xarray as xr
sys.path.insert(0, sys.argv[1])
import oracle, velmor
from velmor.dataset import core
core.module()

def netcdf4(path):
    # The floor of a reading of the export: every variable into numpy as stored.
    import netCDF4
    with netCDF4.Dataset(path) as nc:
        nc.set_auto_maskandscale(False)
        return {name: v[...] for name, v in nc.variables.items()}


def xarray(path):
    with xr.open_dataset(path) as ds:
        return ds.load()


reader = {"numpy": oracle.read_resu, "core": velmor.read_resu, "open": velmor.open, "netcdf4": netcdf4,
          "xarray": xarray}[sys.argv[2]]
paths = sys.argv[3:]

def status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024

with open("/proc/self/clear_refs", "w") as f:
    f.write("5")            # resets the peak resident size to the present one
before = status("VmRSS")
t0 = time.perf_counter()
ds = reader(*paths)
seconds = time.perf_counter() - t0
peak = status("VmHWM")
arrays = sum((v if isinstance(ds, dict) else v.values).nbytes for v in (ds.values() if isinstance(ds, dict) else ds.variables.values()))
print(json.dumps({"seconds": seconds, "added": peak - before, "arrays": arrays}))
"""

SAME = r"""
import sys
import xarray as xr
sys.path.insert(0, sys.argv[1])
import oracle, velmor
paths = sys.argv[2:]
new, old = velmor.read_resu(*paths), oracle.read_resu(*paths)
for ds in (new, old):
    del ds.attrs["history"]
xr.testing.assert_identical(new, old)
"""


def run(args, **kw):
    done = subprocess.run([str(a) for a in args], capture_output=True, text=True, **kw)
    if done.returncode != 0:
        sys.exit(f"read_resu bench: {' '.join(map(str, args))} failed:\n{done.stdout[-2000:]}{done.stderr[-2000:]}")
    return done


def make_runs(build, work, hours):
    """The file, and the result files of its two runs (made once, again when the build is newer)."""
    synth, prog = build / "velmor_synth", build / "velmor_ORXscmwf"
    for p in (synth, prog):
        if not os.access(p, os.X_OK):
            sys.exit(f"read_resu bench: {p} is not built (make build)")
    work.mkdir(parents=True, exist_ok=True)
    l1 = work / "s.kff"
    a, b = work / "setup" / "velmor.resu", work / "setup" / "half" / "velmor.resu"
    stale = lambda p: not p.is_file() or p.stat().st_mtime < prog.stat().st_mtime
    if stale(l1):
        run([synth, "--out", "s.kff", "--caldir", "cal", "--answers", "ans4.txt", "--seconds", hours * 3600,
             "--fdet", "0.3", "--fc", "0.1", "--fmin", "0.2", "--level", "4", "--bperp", "25,30", "--baxis", "8",
             "--wave", "1.5,2,x", "--wave", "7,0.5,z", "--noise", "0.3"], cwd=work)
    if stale(a) or stale(b) or a.stat().st_mtime < l1.stat().st_mtime:
        run([ROOT / "tools" / "velmor_run", l1, "--cal", work / "cal", "--out", work / "setup", "--program", prog,
             "--level", "4", "--fdet", "0.3", "--fc", "0.1", "--fmin", "0.2", "--continuous", "--force"])
    return a, b


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build").resolve()
    hours = int(os.environ.get("HOURS", "6"))
    rounds = int(os.environ.get("ROUNDS", "3"))
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"), VELMOR_BUILD=str(build))
    a, b = make_runs(build, build / "bench_read" / f"h{hours}", hours)
    oracle_dir = ROOT / "tests" / "python"

    run([PY, "-c", SAME, oracle_dir, a], env=env)
    run([PY, "-c", SAME, oracle_dir, a, b], env=env)

    # A's export (default options), read by velmor.open beside the netCDF4 module and xarray.
    nc = a.parent / "velmor.nc"
    if not nc.is_file() or nc.stat().st_mtime < a.stat().st_mtime or \
            nc.stat().st_mtime < (build / "velmor_export").stat().st_mtime:
        run([build / "velmor_export", "-o", nc, "--force", a])

    cases = {"one": [a], "two": [a, b]}
    got = {}
    for r in range(rounds):
        for case, paths in cases.items():
            for reader in ("numpy", "core"):
                out = run([PY, "-c", CHILD, oracle_dir, reader, *paths], env=env).stdout
                got.setdefault((case, reader), []).append(json.loads(out.strip().splitlines()[-1]))
        for reader in ("netcdf4", "open", "xarray"):
            out = run([PY, "-c", CHILD, oracle_dir, reader, nc], env=env).stdout
            got.setdefault(("nc", reader), []).append(json.loads(out.strip().splitlines()[-1]))
        print(f"round {r + 1} of {rounds} done", file=sys.stderr)

    mb = lambda n: n / 2**20
    print(f"\nvelmor.read_resu on {hours} h at 128 Hz, level 4 ({a.stat().st_size / 2**20:.0f} MB of text per run); "
          f"medians of {rounds} round(s), each read in a fresh process")
    print(f"{'read':<34} {'numpy s':>8} {'core s':>8} {'speed-up':>9} {'goal':>5}   "
          f"{'arrays MB':>9} {'added MB':>9} {'x arrays':>8} {'numpy x':>8}")
    for case, label in (("one", "read_resu(A)"), ("two", "read_resu(A, B), stitched")):
        old, new = got[case, "numpy"], got[case, "core"]
        t_old = statistics.median(x["seconds"] for x in old)
        t_new = statistics.median(x["seconds"] for x in new)
        arrays = new[0]["arrays"]
        added = max(x["added"] for x in new)
        old_added = max(x["added"] for x in old)
        speed = t_old / t_new
        met = speed >= GOALS[case] and added <= MEMORY_GOAL * arrays
        print(f"{label:<34} {t_old:8.3f} {t_new:8.3f} {speed:8.2f}x {GOALS[case]:4.0f}x   "
              f"{mb(arrays):9.1f} {mb(added):9.1f} {added / arrays:8.2f} {old_added / arrays:8.2f}"
              f"  {'met' if met else 'NOT MET'}")
    print(f"(goals: the speed-ups above, and at most {MEMORY_GOAL}x the arrays of peak memory added by the call)")

    floor = statistics.median(x["seconds"] for x in got["nc", "netcdf4"])
    print(f"\nreading A's export ({nc.stat().st_size / 2**20:.0f} MB), the same rounds: the netCDF4 module reading "
          f"every variable into numpy, velmor.open, xarray.open_dataset(...).load()")
    print(f"{'read':<34} {'median s':>8} {'x netCDF4':>9} {'goal':>5}   {'added MB':>9}")
    for reader, label in (("netcdf4", "netCDF4, every variable"), ("open", "velmor.open"),
                          ("xarray", "xarray.open_dataset().load()")):
        t = statistics.median(x["seconds"] for x in got["nc", reader])
        goal = f"{OPEN_GOAL:4.1f}x" if reader == "open" else ""
        verdict = ("  met" if t <= OPEN_GOAL * floor else "  NOT MET") if reader == "open" else ""
        print(f"{label:<34} {t:8.3f} {t / floor:8.2f}x {goal:>5}   "
              f"{mb(max(x['added'] for x in got['nc', reader])):9.1f}{verdict}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
