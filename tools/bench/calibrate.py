#!/usr/bin/python3
"""Speed and memory of velmor.calibrate (the engine in this process) beside the
program's run on the same answers, measured side by side in one session.

Makes a HOURS-long 128 Hz level-4 file with velmor_synth (as pipeline.sh and
read_resu.py do), then RUNS rounds, each in turn: the program's run (the
whole process, its answers on standard input), velmor.open of its result
file in a fresh process (the call alone), and velmor.calibrate in a fresh
process (the call alone, the imports done before it, the peak resident size
it adds past the one after the imports). Prints the medians, the ratios to
the program's run and to the program's run plus velmor.open of its file, and
the memory the call added against the bytes of the arrays it returns. The
goals: at most 0.6x the program, at most 0.5x the program plus velmor.open,
at most 1.3x the arrays. The machine's load average is printed with them.

Usage: /usr/bin/python3 tools/bench/calibrate.py [BUILD_DIR]   (env: HOURS=6 RUNS=3)
"""

import json
import os
from pathlib import Path
import statistics
import subprocess
import sys
import time

ROOT = Path(__file__).resolve().parents[2]
PY = "/usr/bin/python3"
PROGRAM_GOAL = 0.6
OPEN_GOAL = 0.5
MEMORY_GOAL = 1.3

# The child: imports everything first, then times one call and measures the
# peak resident size it adds (the high-water mark reset after the imports).
CHILD = r"""
import json, sys, time
import numpy as np, xarray as xr
import velmor
from velmor import calibration
calibration._module()
what, args = sys.argv[1], json.loads(sys.argv[2])

def status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024

with open("/proc/self/clear_refs", "w") as f:
    f.write("5")            # resets the peak resident size to the present one
before = status("VmRSS")
t0 = time.perf_counter()
ds = velmor.calibrate(**args) if what == "calibrate" else velmor.open(args["path"])
seconds = time.perf_counter() - t0
peak = status("VmHWM")
arrays = sum(v.values.nbytes for v in ds.variables.values())
print(json.dumps({"seconds": seconds, "added": peak - before, "arrays": arrays}))
"""


def run(args, **kw):
    done = subprocess.run([str(a) for a in args], capture_output=True, text=True, **kw)
    if done.returncode != 0:
        sys.exit(f"calibrate bench: {' '.join(map(str, args))} failed:\n{done.stdout[-2000:]}{done.stderr[-2000:]}")
    return done


def answers(path):
    """The keyword arguments of velmor.calibrate for an answers file of the generator."""
    lines = path.read_text().splitlines()
    y, mo, d = (int(x) for x in lines[2].split())
    h, mi, s = lines[3].split()
    fmin, fmax = (float(x) for x in lines[8].split())
    return {"start": f"{y:04d}-{mo:02d}-{d:02d}T{int(h):02d}:{int(mi):02d}:{float(s):09.6f}Z",
            "minutes": float(lines[4]), "nbp": int(lines[5]), "fdet": float(lines[6]), "fc": float(lines[7]),
            "fmin": fmin, "fmax": fmax, "level": int(lines[9])}


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build").resolve()
    hours = int(os.environ.get("HOURS", "6"))
    rounds = int(os.environ.get("RUNS", "3"))
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"), VELMOR_BUILD=str(build))
    synth, prog = build / "velmor_synth", build / "velmor_ORXscmwf"
    for p in (synth, prog):
        if not os.access(p, os.X_OK):
            sys.exit(f"calibrate bench: {p} is not built (make build)")
    work = build / "bench_calibrate" / f"h{hours}"
    work.mkdir(parents=True, exist_ok=True)
    l1 = work / "s.kff"
    if not l1.is_file() or l1.stat().st_mtime < synth.stat().st_mtime:
        run([synth, "--out", "s.kff", "--caldir", "cal", "--answers", "ans4.txt", "--seconds", hours * 3600,
             "--fdet", "0.3", "--fc", "0.1", "--fmin", "0.2", "--level", "4", "--bperp", "25,30", "--baxis", "8",
             "--wave", "1.5,2,x", "--wave", "7,0.5,z", "--noise", "0.3"], cwd=work)
    kw = dict(answers(work / "ans4.txt"), l1=str(l1), caldir=str(work / "cal"))
    ans_text = (work / "ans4.txt").read_text()

    got = {"program": [], "open": [], "calibrate": []}
    loads = []
    for r in range(rounds):
        loads.append(os.getloadavg()[0])
        t0 = time.perf_counter()
        done = subprocess.run([str(prog)], input=ans_text, cwd=work, capture_output=True, text=True)
        got["program"].append({"seconds": time.perf_counter() - t0})
        if "NORMAL TERMINATION" not in done.stderr:
            sys.exit(f"calibrate bench: the program's run failed:\n{done.stderr[-2000:]}")
        out = run([PY, "-c", CHILD, "open", json.dumps({"path": str(work / "velmor.resu")})], env=env).stdout
        got["open"].append(json.loads(out.strip().splitlines()[-1]))
        out = run([PY, "-c", CHILD, "calibrate", json.dumps(kw)], env=env).stdout
        got["calibrate"].append(json.loads(out.strip().splitlines()[-1]))
        print(f"round {r + 1} of {rounds} done", file=sys.stderr)

    med = {k: statistics.median(x["seconds"] for x in v) for k, v in got.items()}
    cal = got["calibrate"]
    arrays = cal[0]["arrays"]
    added = max(x["added"] for x in cal)
    mb = lambda n: n / 2**20
    print(f"\nvelmor.calibrate on {hours} h at 128 Hz, level 4 ({hours * 3600 * 128} records); medians of {rounds} "
          f"round(s), each in turn, load average {min(loads):.1f} to {max(loads):.1f}")
    print(f"{'run':<46} {'median s':>9} {'ratio':>7} {'goal':>6}")
    print(f"{'the program, level 4 (whole process)':<46} {med['program']:9.3f}")
    print(f"{'velmor.open of its result file (the call)':<46} {med['open']:9.3f}")
    r1 = med["calibrate"] / med["program"]
    r2 = med["calibrate"] / (med["program"] + med["open"])
    print(f"{'velmor.calibrate / the program':<46} {med['calibrate']:9.3f} {r1:6.2f}x {PROGRAM_GOAL:5.1f}x"
          f"  {'met' if r1 <= PROGRAM_GOAL else 'NOT MET'}")
    print(f"{'velmor.calibrate / (the program + velmor.open)':<46} {med['calibrate']:9.3f} {r2:6.2f}x "
          f"{OPEN_GOAL:5.1f}x  {'met' if r2 <= OPEN_GOAL else 'NOT MET'}")
    print(f"memory: the call added {mb(added):.1f} MB at its peak for {mb(arrays):.1f} MB of arrays returned: "
          f"{added / arrays:.2f}x (goal {MEMORY_GOAL}x) {'met' if added <= MEMORY_GOAL * arrays else 'NOT MET'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
