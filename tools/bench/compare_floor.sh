#!/usr/bin/env bash
# Whole-run speed against the perf floor, measured side by side in one session.
#
# Builds the floor from ../shared/perf/floor.cpp into the build tree, makes a one-hour 128 Hz L1 file with
# velmor_synth at the dialogue's defaults (fdet 0.3, fc 0.1), then times the program at levels 1 and 4, the floor and
# (unless NUMPY_RUNS=0) the NumPy peer, interleaved, RUNS runs each, and prints medians and ratios. Then peak RSS
# (10-minute, one-hour and four-hour files: it must not grow with the length) and the positioning speed: a start asked
# near the end of a four-hour file, timed against the same one-minute request at the start of that file.
#
# Usage: tools/bench/compare_floor.sh [BUILD_DIR]   (env: RUNS=5 NUMPY_RUNS=3 PERF_DIR=/work/shared/perf)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${RUNS:-5}
numpy_runs=${NUMPY_RUNS:-3}
perf=${PERF_DIR:-/work/shared/perf}
prog=$build/velmor_ORXscmwf
synth=$build/velmor_synth
work=$build/bench_floor
mkdir -p "$work"
source "$here/common.sh"
need_built "$prog" "$synth"

# The floor, rebuilt when its source is newer than the binary.
floor=$work/floor
if [[ ! -x $floor || $perf/floor.cpp -nt $floor ]]; then
    g++ -O2 -std=c++20 -o "$floor" "$perf/floor.cpp"
fi

# The data (common.sh) and its level-1 answers.
make_file() {  # dir seconds
    local d=$1 s=$2
    if [[ ! -s $d/s.kff || $synth -nt $d/s.kff ]]; then
        synth_file "$d" "$s"
    fi
    sed '$s/.*/         1/' "$d/ans4.txt" >"$d/ans1.txt"
}
make_file "$work/h1" 3600
make_file "$work/m10" 600
make_file "$work/h4" 14400

# Positioning requests on the four-hour file: one minute at 03:58 (1,827,840 records skipped) and one minute at
# the start (none skipped), level 1.
pos_answers() {  # out-file start-hh:mm
    local hh=${2%%:*} mm=${2##*:}
    awk -v hh="$hh" -v mm="$mm" 'NR==4{print hh, mm, " 0.000000"; next} NR==5{print "    1.00000000"; next}
        NR==10{print "         1"; next} {print}' "$work/h4/ans4.txt" >"$1"
}
pos_answers "$work/h4/pos_end.txt" 13:58
pos_answers "$work/h4/pos_start.txt" 10:00
skipped=$((128 * (3 * 3600 + 58 * 60)))

# One timed run (common.sh); a failing one stops the script.
run_one() { time_run "$@"; }
# The program on an answers file; the status line must say the run completed.
prog_run() {  # key dir answers
    run_one "$1" "$2" sh -c 'exec "$0" <"$1" >/dev/null 2>"$2"' "$prog" "$3" "$work/stderr.txt"
    grep -q "NORMAL TERMINATION" "$work/stderr.txt" || { echo "run failed:" >&2; cat "$work/stderr.txt" >&2; exit 1; }
}

h1=$work/h1
cal=$(ls "$h1"/cal/*.cal)
for ((r = 1; r <= runs; ++r)); do
    run_one floor "$h1" "$floor" s.kff floor.out 2048 >/dev/null
    prog_run level4 "$h1" ans4.txt
    prog_run level1 "$h1" ans1.txt
    if ((r <= numpy_runs)); then
        run_one numpy "$h1" /usr/bin/python3 "$perf/numpy_peer.py" s.kff "$cal" numpy.out 2048 0.3 0.1
    fi
    prog_run pos_end "$work/h4" pos_end.txt
    prog_run pos_start "$work/h4" pos_start.txt
    echo "run $r of $runs done" >&2
done
# Peak memory of a level-4 run on 10 minutes and 4 hours, beside the one-hour figure above.
prog_run m10_level4 "$work/m10" ans4.txt
prog_run h4_level4 "$work/h4" ans4.txt

medians

echo
echo "one hour at 128 Hz (460,800 records), nbp 2048, fdet 0.3, fc 0.1; medians of $runs interleaved runs"
printf '%-28s %9s %9s %12s\n' "program" "median s" "x floor" "peak RSS MB"
for k in floor level1 level4 numpy; do
    [[ -n ${med[$k]:-} ]] || continue
    printf '%-28s %9.3f %9s %12.1f\n' "$k" "${med[$k]}" "$(ratio "${med[$k]}" "${med[floor]}")" \
        "$(awk -v k="${rss[$k]}" 'BEGIN{print k/1024}')"
done
[[ -n ${med[numpy]:-} ]] && echo "NumPy peer / level 4: $(ratio "${med[numpy]}" "${med[level4]}")x (median of $numpy_runs)"
echo
echo "peak RSS of level-4 runs: 10 min $(awk -v k="${rss[m10_level4]}" 'BEGIN{printf "%.1f", k/1024}') MB," \
    "1 h $(awk -v k="${rss[level4]}" 'BEGIN{printf "%.1f", k/1024}') MB," \
    "4 h $(awk -v k="${rss[h4_level4]}" 'BEGIN{printf "%.1f", k/1024}') MB"
net=$(awk -v a="${med[pos_end]}" -v b="${med[pos_start]}" 'BEGIN{print a-b}')
echo "positioning: $skipped records skipped; run ${med[pos_end]} s, same request at the start ${med[pos_start]} s"
awk -v n="$skipped" -v t="${med[pos_end]}" -v d="$net" 'BEGIN{
    printf "positioning speed: %.1f M records/s over the whole run, %.1f M records/s net of the same request at the start\n",
        n / t / 1e6, (d > 0 ? n / d / 1e6 : 0)}'
