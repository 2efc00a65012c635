"""Benchmark of the runner's own costs, side by side in one run (not a test):

  1. the L1 fingerprint: the earlier scan of the file and a second, separate
     sha256 of it, against the scan that hashes the file as it reads it once;
  2. velmor.run --continuous: the two program runs one after the other (as
     two single runs) against the runner that starts them together.

    /usr/bin/python3 tools/bench/runner/bench_runner.py [BUILD] [--hours H] [--repeat N]

Figures are the best of N runs (the machine is shared); the ratios are what
counts.
"""

from __future__ import annotations

import argparse
import hashlib
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "python"))

from velmor.batch import l1scan  # noqa: E402

PYTHON = "/usr/bin/python3"


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def two_passes(path):
    """The earlier way: a line scan for the span, then a sha256 of the file."""
    first = last = None
    records = 0
    with open(path, "rb") as f:
        for line in f:
            if first is None:
                first = line[:27]
            last = line
            records += 1
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def run(argv, env):
    t0 = time.perf_counter()
    r = subprocess.run(argv, env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if r.returncode != 0:
        raise SystemExit(f"{argv}: exit {r.returncode}\n{r.stdout}{r.stderr}")
    return time.perf_counter() - t0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build", nargs="?", default=str(ROOT / "build"))
    p.add_argument("--hours", type=float, default=2.0)
    p.add_argument("--repeat", type=int, default=3)
    args = p.parse_args()
    build = Path(args.build).resolve()
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"), VELMOR_BUILD=str(build))
    with tempfile.TemporaryDirectory(prefix="bench_runner.") as tmp:
        tmp = Path(tmp)
        l1 = tmp / "day.kff"
        subprocess.run([str(build / "velmor_synth"), "--out", str(l1), "--caldir", str(tmp / "cal"),
                        "--seconds", str(int(args.hours * 3600)), "--bperp", "80,25",
                        "--wave", "3.3,4,x,30", "--noise", "0.05"], check=True, capture_output=True)
        size = l1.stat().st_size
        old = best(lambda: two_passes(l1), args.repeat)
        new = best(lambda: l1scan.scan(l1), args.repeat)
        assert l1scan.scan(l1).sha256 == two_passes(l1)
        print(f"L1 file: {args.hours:g} h at 128 Hz, {size / 1e6:.0f} MB")
        print(f"fingerprint: scan + separate sha256 {old:.3f} s, one hashing scan {new:.3f} s"
              f" (ratio {old / new:.2f})")

        base = [PYTHON, "-m", "velmor.run", str(l1), "--cal", str(tmp / "cal"), "--level", "4",
                "--force"]
        single = min(run(base + ["--out", str(tmp / "one")], env) for _ in range(args.repeat))
        both = min(run(base + ["--out", str(tmp / "cont"), "--continuous"], env)
                   for _ in range(args.repeat))
        print(f"velmor.run level 4: one run {single:.2f} s; --continuous {both:.2f} s"
              f" ({both / single:.2f}x one run; one after the other would be about 2x"
              f" plus the stitch)")


if __name__ == "__main__":
    main()
