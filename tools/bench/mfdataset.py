#!/usr/bin/python3
"""Memory of velmor.open_mfdataset over DAYS exports of HOURS each (128 Hz, level 0: step 6 with the
field in GSE and GSM), each figure in a fresh process: the peak resident size the lazy open adds against
the bytes of its window and frame tables and of its time coordinate, and the peak .load() adds against
the bytes of the arrays it reads (the goal: at most 1.2x); with chunks (dask) the same, and velmor.open of
the first export with chunks.

Usage: /usr/bin/python3 tools/bench/mfdataset.py [BUILD_DIR]   (env: DAYS=3 HOURS=2)
"""

import json
import os
from pathlib import Path
import subprocess
import sys

ROOT = Path(__file__).resolve().parents[2]
PY = "/usr/bin/python3"
LOAD_GOAL = 1.2

CHILD = r"""
import json, sys
import numpy as np
import velmor
from velmor.dataset import core
import xarray as xr, dask, dask.array
core.module()

def status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024

chunks = None if sys.argv[2] == "none" else {"time": int(sys.argv[2])}
paths = sys.argv[3:]
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = status("VmRSS")
ds = velmor.open_mfdataset(paths, chunks=chunks) if sys.argv[1] == "many" else velmor.open(paths[0], chunks=chunks)
opened = status("VmHWM") - before
tables = sum(v.values.nbytes for v in ds.variables.values() if v.dims and v.dims[0] != "time")
# What the load reads: the variables along time not in memory at the open (time itself with chunks, whose
# index reads the files where asked for).
lazy = [k for k, v in ds.variables.items() if v.dims and v.dims[0] == "time" and not v._in_memory]
time_bytes = ds.sizes["time"] * 8
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = status("VmRSS")
loaded = ds.load()
added = status("VmHWM") - before
arrays = sum(loaded[k].values.nbytes for k in lazy)
print(json.dumps({"opened": opened, "tables": tables, "time": time_bytes, "loaded": added, "arrays": arrays,
                  "samples": int(loaded.sizes["time"])}))
"""


def run(args, **kw):
    done = subprocess.run([str(a) for a in args], capture_output=True, text=True, **kw)
    if done.returncode != 0:
        sys.exit(f"mfdataset bench: {' '.join(map(str, args))} failed:\n{done.stdout[-2000:]}{done.stderr[-2000:]}")
    return done


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build").resolve()
    days, hours = int(os.environ.get("DAYS", "3")), float(os.environ.get("HOURS", "2"))
    work = build / "bench" / "mfdataset"
    products = work / "products"
    products.mkdir(parents=True, exist_ok=True)
    for d in range(days):
        day = work / f"d{d}"
        day.mkdir(exist_ok=True)
        if not list(products.glob(f"*_200109{24 + d}_v01.nc")):
            run([build / "velmor_synth", "--out", "l1.kff", "--caldir", "cal", "--answers", "answers.txt",
                 "--start", f"2001-09-{24 + d}T00:00:00Z", "--seconds", int(hours * 3600), "--level", "0",
                 "--bperp", "20,10", "--wave", "3,2,x"], cwd=day)
            with open(day / "answers.txt") as answers:
                run([build / "velmor_ORXscmwf"], cwd=day, stdin=answers)
            run([build / "velmor_export", "-o", f"{products}/", "--force", day / "velmor.resu"])
    files = sorted(products.glob("*.nc"))
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"), VELMOR_BUILD=str(build))
    print(f"velmor.open_mfdataset of {len(files)} exports of {hours:g} h at 128 Hz, level 0 "
          f"(load {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores)")
    for how, chunks in (("many", "none"), ("many", str(1 << 20)), ("one", str(1 << 20))):
        got = json.loads(run([PY, "-c", CHILD, how, chunks, *files], env=env).stdout)
        mb = lambda b: b / 1e6
        print(f"  {'velmor.open of the first, ' if how == 'one' else ''}"
              f"chunks {'None' if chunks == 'none' else '{time: 2**20}'}: {got['samples']} samples; open "
              f"+{mb(got['opened']):.1f} MB (tables {mb(got['tables']):.2f} MB, time {mb(got['time']):.1f} MB); "
              f"load +{mb(got['loaded']):.1f} MB for arrays of {mb(got['arrays']):.1f} MB: "
              f"{got['loaded'] / got['arrays']:.2f}x (goal {LOAD_GOAL}x)")


if __name__ == "__main__":
    main()
