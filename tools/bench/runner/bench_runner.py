"""Benchmark of the runner's own costs, side by side in one run (not a test):

  1. the L1 fingerprint: the earlier scan of the file and a second, separate
     sha256 of it, against the scan that hashes the file as it reads it once;
  2. velmor.run --continuous: the two program runs one after the other (as
     two single runs) against the runner that starts them together.

    /usr/bin/python3 tools/bench/runner/bench_runner.py [BUILD] [--hours H] [--repeat N]
                     [--before DIR]

--before DIR times --continuous also with the package in DIR (the python/
folder of an earlier checkout, for instance from git archive).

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


def two_passes(path, before=None):
    """The earlier way: a line scan for the span, then a sha256 of the file
    (the earlier modules themselves with --before)."""
    if before is not None:
        before["l1scan"].scan(path)
        return before["provenance"].file_digest(path)
    first = None
    records = 0
    with open(path, "rb") as f:
        for line in f:
            if line[:3] == b"END":
                break
            if first is None:
                first = line[:27]
            records += 1
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def earlier_modules(python_dir):
    """l1scan and provenance of an earlier checkout, under names of their own inside this checkout's
    velmor.batch (what they import of the package, the compiled core for one, is this checkout's)."""
    import importlib.util
    import velmor.batch  # noqa: F401  (the package the earlier modules are named in)
    mods = {}
    for name in ("l1scan", "provenance"):
        path = Path(python_dir) / "velmor" / "batch" / f"{name}.py"
        found = importlib.util.spec_from_file_location(f"velmor.batch._before_{name}", path)
        mod = importlib.util.module_from_spec(found)
        sys.modules[found.name] = mod
        found.loader.exec_module(mod)
        mods[name] = mod
    return mods


def run(argv, env):
    t0 = time.perf_counter()
    r = subprocess.run(argv, env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if r.returncode != 0:
        raise SystemExit(f"{argv}: exit {r.returncode}\n{r.stdout}{r.stderr}")
    return time.perf_counter() - t0


def run_program(build: Path, tmp: Path) -> float:
    """The program alone on the answers of the last single run."""
    answers = (tmp / "one" / "answers.txt").read_bytes()
    work = tmp / "alone"
    work.mkdir(exist_ok=True)
    t0 = time.perf_counter()
    subprocess.run([str(build / "velmor_ORXscmwf")], input=answers, cwd=work, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build", nargs="?", default=str(ROOT / "build"))
    p.add_argument("--hours", type=float, default=2.0)
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--before", metavar="DIR", help="python/ of an earlier checkout, timed beside")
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
        before = earlier_modules(args.before) if args.before else None
        old = best(lambda: two_passes(l1, before), args.repeat)
        new = best(lambda: l1scan.scan(l1), args.repeat)
        assert l1scan.scan(l1).sha256 == two_passes(l1, before)
        print(f"L1 file: {args.hours:g} h at 128 Hz, {size / 1e6:.0f} MB")
        print(f"fingerprint: scan + separate sha256 {old:.3f} s, one hashing scan {new:.3f} s"
              f" (ratio {old / new:.2f})")

        base = [PYTHON, "-m", "velmor.run", str(l1), "--cal", str(tmp / "cal"), "--level", "4",
                "--force"]
        single = min(run(base + ["--out", str(tmp / "one")], env) for _ in range(args.repeat))
        both = min(run(base + ["--out", str(tmp / "cont"), "--continuous"], env)
                   for _ in range(args.repeat))
        print(f"velmor.run level 4: one run {single:.2f} s; --continuous {both:.2f} s"
              f" ({both / single:.2f}x one run)")
        if args.before:
            old_env = dict(env, PYTHONPATH=str(Path(args.before).resolve()))
            old_single = min(run(base + ["--out", str(tmp / "old1")], old_env) for _ in range(args.repeat))
            old = min(run(base + ["--out", str(tmp / "old"), "--continuous"], old_env)
                      for _ in range(args.repeat))
            print(f"  the earlier runner: one run {old_single:.2f} s, --continuous {old:.2f} s"
                  f" ({old / single:.2f}x this one's single run); ratios earlier/now:"
                  f" one run {old_single / single:.2f}, --continuous {old / both:.2f}")
        program = min(run_program(build, tmp) for _ in range(args.repeat))
        print(f"  the program alone: {program:.2f} s (runner overhead now {single - program:.2f} s)")

if __name__ == "__main__":
    main()
