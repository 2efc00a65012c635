#!/usr/bin/env bash
# Speed and memory of the steps after the calibration, as ratios to the program's own level-4 run on the same file,
# measured side by side in one session.
#
# Makes a HOURS-long 128 Hz file with velmor_synth (level 4, as compare_floor.sh does), runs velmor.run --continuous
# --export once to get the two result files A (the run) and B (half a window later) and A's dataset, then, RUNS
# rounds, each step once with a run of the program just before it: velmor_export with its default options, its
# CDF face (velmor_export --format cdf, also on a one-hour file: its peak RSS must not grow with the length),
# velmor.plot --spectrogram of A's dataset and of A itself, velmor.plot of A's dataset (the figure velmor.run
# draws), the stitch (velmor_export --continuous A B),
# velmor.read_resu(A, B) and velmor.run --continuous --export --plot end to end. Prints the median wall time of each,
# its ratio to the median of the program's runs and its peak RSS. The spectrogram plot is also run on a one-hour
# file: its peak RSS must not grow with the length.
#
# Usage: tools/bench/pipeline.sh [BUILD_DIR]   (env: HOURS=6 RUNS=1 STEPS="export plot_nc ..." to run only some)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
hours=${HOURS:-6}
runs=${RUNS:-1}
steps=${STEPS:-"export export_cdf plot_nc plot_run plot_resu stitch read_resu e2e"}
prog=$build/velmor_ORXscmwf
synth=$build/velmor_synth
exporter=$build/velmor_export
py=/usr/bin/python3
work=$build/bench_pipeline
mkdir -p "$work"
source "$here/common.sh"
need_built "$prog" "$synth" "$exporter"
export PYTHONPATH="$root/python${PYTHONPATH:+:$PYTHONPATH}"
export VELMOR_BUILD=$build   # where velmor.read_resu finds its compiled core
export MPLBACKEND=Agg

# A file of `seconds` at 128 Hz with a DC field, two waves and noise (realistic eight-digit values), its answers
# for level 4, and the two runs of velmor.run --continuous --export on it (untimed set-up).
make_file() {  # dir seconds
    local d=$1 s=$2
    if [[ ! -s $d/s.kff || $synth -nt $d/s.kff ]]; then
        rm -rf "$d" "$d/../$(basename "$d").setup.half"
        synth_file "$d" "$s"
    fi
    if [[ ! -s $d/setup/velmor.nc || $prog -nt $d/setup/velmor.nc || $exporter -nt $d/setup/velmor.nc ]]; then
        "$root/tools/velmor_run" "$d/s.kff" --cal "$d/cal" --out "$d/setup" --program "$prog" --level 4 \
            --fdet 0.3 --fc 0.1 --fmin 0.2 --continuous --export --force >/dev/null
    fi
}
main=$work/h$hours
make_file "$main" $((hours * 3600))
make_file "$work/h1" 3600
A=$main/setup/velmor.resu
B=$main/setup/half/velmor.resu   # velmor.run --continuous: the half run in RUN_DIR/half/

# One timed run (common.sh), its output in out.txt and err.txt; a failing one stops the script.
run_one() {  # key dir command...
    time_run "$@" >"$work/out.txt" 2>"$work/err.txt" || { echo "$1 failed:" >&2; cat "$work/err.txt" >&2; exit 1; }
}
prog_run() {
    run_one program "$main" sh -c 'exec "$0" <ans4.txt >/dev/null' "$prog"
    grep -q "NORMAL TERMINATION" "$work/err.txt" || { echo "run failed:" >&2; cat "$work/err.txt" >&2; exit 1; }
}
wanted() { [[ " $steps " == *" $1 "* ]]; }

out=$work/out
mkdir -p "$out"
for ((r = 1; r <= runs; ++r)); do
    if wanted export; then
        prog_run
        run_one export "$out" "$exporter" -o "$out/export.nc" --force "$A"
    fi
    if wanted export_cdf; then
        prog_run
        run_one export_cdf "$out" "$exporter" --format cdf -o "$out/export.cdf" --force "$A"
        run_one export_cdf_1h "$out" "$exporter" --format cdf -o "$out/export_1h.cdf" --force \
            "$work/h1/setup/velmor.resu"
    fi
    if wanted plot_nc; then
        prog_run
        run_one plot_nc "$out" "$py" -m velmor.plot "$main/setup/velmor.nc" --spectrogram -o "$out/plot_nc.png"
        run_one plot_nc_1h "$out" "$py" -m velmor.plot "$work/h1/setup/velmor.nc" --spectrogram \
            -o "$out/plot_nc_1h.png"
    fi
    if wanted plot_run; then
        prog_run
        run_one plot_run "$out" "$py" -m velmor.plot "$main/setup/velmor.nc" -o "$out/plot_run.png"
    fi
    if wanted plot_resu; then
        prog_run
        run_one plot_resu "$out" "$py" -m velmor.plot "$A" --spectrogram -o "$out/plot_resu.png"
    fi
    if wanted stitch; then
        prog_run
        run_one stitch "$out" "$exporter" --continuous "$A" "$B" -o "$out/continuous.nc" --force
    fi
    if wanted read_resu; then
        prog_run
        run_one read_resu "$out" "$py" -c 'import sys, velmor; velmor.read_resu(sys.argv[1], sys.argv[2])' "$A" "$B"
    fi
    if wanted e2e; then
        prog_run
        run_one e2e "$out" "$root/tools/velmor_run" "$main/s.kff" --cal "$main/cal" --out "$out/e2e" \
            --program "$prog" --level 4 --fdet 0.3 --fc 0.1 --fmin 0.2 --continuous --export --plot --force
        e2e_steps=$("$py" -c 'import json, sys
r = json.load(open(sys.argv[1]))
s = r["steps"]
parts = ["program %.2f s" % r["seconds"]]
for k in ("export", "plot"):
    if k in s: parts.append("%s %.2f s" % (k, s[k]["seconds"]))
c = s.get("continuous", {})
if "run" in c: parts.append("second run %.2f s" % c["run"]["seconds"])
if "seconds" in c: parts.append("stitch %.2f s" % c["seconds"])
print(", ".join(parts))' "$out/e2e/run.json")
    fi
    echo "round $r of $runs done" >&2
done

medians

echo
echo "pipeline on $hours h at 128 Hz, level 4 ($((hours * 3600 * 128)) records); medians of $runs round(s)," \
    "each step beside a run of the program"
printf '%-46s %9s %11s %12s\n' "step" "median s" "x program" "peak RSS MB"
label() {
    case $1 in
        program) echo "the program, level 4" ;;
        export) echo "velmor_export (default options)" ;;
        export_cdf) echo "velmor_export --format cdf" ;;
        export_cdf_1h) echo "  the same on 1 h" ;;
        plot_nc) echo "velmor.plot --spectrogram of velmor.nc" ;;
        plot_nc_1h) echo "  the same on 1 h" ;;
        plot_run) echo "velmor.plot of velmor.nc (as velmor.run draws)" ;;
        plot_resu) echo "velmor.plot --spectrogram of velmor.resu" ;;
        stitch) echo "velmor_export --continuous A B (the stitch)" ;;
        read_resu) echo "velmor.read_resu(A, B)" ;;
        e2e) echo "velmor.run --continuous --export --plot" ;;
    esac
}
for k in program export export_cdf export_cdf_1h plot_nc plot_nc_1h plot_run plot_resu stitch read_resu e2e; do
    [[ -n ${med[$k]:-} ]] || continue
    printf '%-46s %9.3f %11s %12s\n' "$(label $k)" "${med[$k]}" \
        "$(ratio "${med[$k]}" "${med[program]}")" "$(mb "${rss[$k]}")"
done
if [[ -s $out/export.nc ]]; then
    echo "sizes: velmor.resu $(mb $(($(stat -c %s "$A") / 1024))) MB," \
        "velmor.nc of the default export $(mb $(($(stat -c %s "$out/export.nc") / 1024))) MB"
fi
if [[ -s $out/export.cdf ]]; then
    echo "size of the CDF export: $(mb $(($(stat -c %s "$out/export.cdf") / 1024))) MB"
fi
[[ -n ${e2e_steps:-} ]] && echo "end to end, as its run.json times them: $e2e_steps"
# The streamed export against its own reading and writing (built, as the other benches, when Google Benchmark is).
if wanted export && [[ -x $build/bench_export ]]; then
    echo
    "$build/bench_export" "$A" "$((runs > 3 ? runs : 3))" "$work/bench_export.nc" 2>/dev/null
fi
exit 0
