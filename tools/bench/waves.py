"""Speed and memory of the wave analysis against the calibration of the same hours, side by side.

Makes HOURS (default 6) of 128 Hz data with velmor_synth (a DC field, two polarised waves and noise), times
the program's run at level 0 (the despun field the analysis reads) and at level 4, reads the result file
(untimed), then times velmor.waves.analyse of b_sr2_dc with nfft 512 and half overlap (its default
averaging, and no averaging), alternating with the program's level-0 runs, RUNS rounds (default 3). Prints
the medians, their ratios to the calibration, and the analysis' peak of traced memory (numpy's arrays
included) against the input arrays (the variable and the time coordinate). Then the whole command
(/usr/bin/python3 -m velmor.waves, reading and writing included) on the result file and on its export,
RUNS rounds beside the program's level-0 runs: its time (without and with the interpreter's imports)
against the calibration's, and its peak resident memory above that of its imports, against the same
input arrays.

Usage: /usr/bin/python3 tools/bench/waves.py [BUILD_DIR]    (env: HOURS=6 RUNS=3)
"""

import os
from pathlib import Path
import statistics
import subprocess
import sys
import time
import tracemalloc

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python"))

import velmor  # noqa: E402
import velmor.waves  # noqa: E402
import velmor.analysis.waveblocks  # noqa: E402


# Run in a child: the command's peak resident memory (VmHWM) above the resident memory after its imports,
# and the largest peak of its worker processes (the chunks of a long series are computed in forks).
COMMAND_PEAK = """
import resource, sys, time
import velmor.waves
def kb(key):
    return next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith(key))
base = kb("VmRSS")
t0 = time.perf_counter()
if velmor.waves.main([sys.argv[1], "-o", sys.argv[2], "--nfft", "512", "--force"]) != 0:
    sys.exit(1)
print(time.perf_counter() - t0, (kb("VmHWM") - base) * 1024,
      resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024)
"""


def command_peak(source, work):
    """The command's seconds without its imports, its peak above them, its whole process' seconds and
    its workers' largest peak."""
    t0 = time.perf_counter()
    done = subprocess.run([sys.executable, "-c", COMMAND_PEAK, str(source), str(work / "waves.nc")],
                          capture_output=True, text=True, env={**os.environ, "PYTHONPATH": str(ROOT / "python")})
    whole = time.perf_counter() - t0
    if done.returncode != 0:
        sys.exit(f"velmor.waves {source} failed:\n{done.stderr[-2000:]}")
    seconds, peak, workers = done.stdout.split()[-3:]
    return float(seconds), int(peak), whole, int(workers)


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build").resolve()
    hours = float(os.environ.get("HOURS", "6"))
    runs = int(os.environ.get("RUNS", "3"))
    prog, synth = build / "velmor_ORXscmwf", build / "velmor_synth"
    for p in (prog, synth):
        if not os.access(p, os.X_OK):
            sys.exit(f"missing {p}: build first (make build)")
    work = build / "bench_waves" / f"h{hours:g}"
    work.mkdir(parents=True, exist_ok=True)
    if not (work / "s.kff").exists() or synth.stat().st_mtime > (work / "s.kff").stat().st_mtime:
        for level in (0, 4):
            subprocess.run([synth, "--out", "s.kff", "--caldir", "cal", "--answers", f"ans{level}.txt",
                            "--seconds", str(int(hours * 3600)), "--level", str(level), "--bperp", "25,30",
                            "--baxis", "8", "--polar-wave", "1.5,2,0.8,20,40", "--polar-wave", "7,0.5,-1,60",
                            "--noise", "0.3"], cwd=work, check=True, capture_output=True)

    def calibrate(level):
        with open(work / f"ans{level}.txt") as answers:
            t0 = time.perf_counter()
            done = subprocess.run([prog], stdin=answers, cwd=work, capture_output=True, text=True)
            seconds = time.perf_counter() - t0
        if "NORMAL TERMINATION" not in done.stderr:
            sys.exit(f"calibration failed:\n{done.stderr[-2000:]}")
        return seconds

    level4 = [calibrate(4)]
    level0 = [calibrate(0)]
    ds = velmor.read_resu(work / "velmor.resu")
    ds["b_sr2_dc"].values                              # loaded before timing
    inputs = ds["b_sr2_dc"].nbytes + ds["time"].nbytes
    cases = {"default averaging (nav 5, nseg 3)": {}, "no averaging (nav 1, nseg 1)": {"nav": 1, "nseg": 1}}
    timing = {name: [] for name in cases}
    peak = {}
    for r in range(runs):
        for name, options in cases.items():
            t0 = time.perf_counter()
            w = velmor.waves.analyse(ds, "b_sr2_dc", nfft=512, overlap=0.5, **options)
            timing[name].append(time.perf_counter() - t0)
            del w
        level0.append(calibrate(0))
        level4.append(calibrate(4))
        print(f"round {r + 1} of {runs} done", file=sys.stderr)
    for name, options in cases.items():
        tracemalloc.start()
        w = velmor.waves.analyse(ds, "b_sr2_dc", nfft=512, overlap=0.5, **options)
        peak[name] = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        shape = dict(w.sizes)
        del w
        peak[name] = (peak[name], shape)

    c0, c4 = statistics.median(level0), statistics.median(level4)
    n = ds.sizes["time"]
    print(f"\nwave analysis of {hours:g} h at 128 Hz ({n} samples x 3), nfft 512, half overlap; medians of "
          f"{runs} round(s), beside the program's runs")
    print(f"{'step':<58} {'median s':>9} {'x level 0':>10} {'x level 4':>10} {'peak MB':>8} {'x input':>8}")
    print(f"{'the program, level 0 (despun field)':<58} {c0:9.3f} {1:10.2f} {c0 / c4:10.2f}")
    print(f"{'the program, level 4':<58} {c4:9.3f} {c4 / c0:10.2f} {1:10.2f}")
    for name in cases:
        m = statistics.median(timing[name])
        bytes_, shape = peak[name]
        print(f"{'velmor.waves.analyse, ' + name:<58} {m:9.3f} {m / c0:10.2f} {m / c4:10.2f} "
              f"{bytes_ / 2**20:8.1f} {bytes_ / inputs:8.2f}   ({shape['time']} x {shape['frequency']})")
    print(f"input arrays: b_sr2_dc {ds['b_sr2_dc'].nbytes / 2**20:.1f} MB + time {ds['time'].nbytes / 2**20:.1f} MB")
    # The command, as a run's waves step runs it (nfft 512 here): on the result file of level 0 (the last
    # round ran level 4), and on its export.
    # RUNS rounds, each beside a level-0 run of the program.
    calibrate(0)
    subprocess.run([build / "velmor_export", "--force", "-o", work / "velmor.nc", work / "velmor.resu"], check=True,
                   capture_output=True)
    sources = ("velmor.resu", "velmor.nc")
    got, level0 = {s: [] for s in sources}, []
    for r in range(runs):
        for source in sources:
            got[source].append(command_peak(work / source, work))
        level0.append(calibrate(0))
    c0 = statistics.median(level0)
    print(f"\n/usr/bin/python3 -m velmor.waves SOURCE --nfft 512 (reading and writing included), medians of {runs} "
          f"round(s) beside the program's level-0 runs (median {c0:.3f} s)")
    print(f"{'':<22} {'s, imports out':>14} {'x level 0':>10} {'s, process':>11} {'x level 0':>10} "
          f"{'peak RSS MB':>12} {'x input':>8} {'worker MB':>10}")
    for source in sources:
        seconds = statistics.median(g[0] for g in got[source])
        whole = statistics.median(g[2] for g in got[source])
        rss = max(g[1] for g in got[source])
        worker = max(g[3] for g in got[source])
        print(f"{'  on ' + source:<22} {seconds:14.3f} {seconds / c0:10.2f} {whole:11.3f} {whole / c0:10.2f} "
              f"{rss / 2**20:12.1f} {rss / inputs:8.2f} {worker / 2**20:10.1f}")
    print(f"(peak RSS: above the command's imports; worker MB: the largest whole peak of one of its "
          f"{velmor.analysis.waveblocks.WORKERS} worker processes, forks sharing the parent's pages; "
          f"waves.nc {(work / 'waves.nc').stat().st_size / 2**20:.1f} MB, uncompressed)")


if __name__ == "__main__":
    main()
