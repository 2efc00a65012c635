# Shared pieces of the whole-run bench scripts (sourced after `work` and `synth` are set): the check of the built
# programs, the generated data, one timed run and the medians.

# Stops unless every program given is built and /usr/bin/time is there.
need_built() {  # program...
    local f
    for f in "$@"; do
        [[ -x $f ]] || { echo "missing $f: build first (make build)" >&2; exit 2; }
    done
    [[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 2; }
}

# dir/s.kff, `seconds` at 128 Hz, its calibration in dir/cal and its level-4 answers dir/ans4.txt: realistic signed
# values of eight significant digits (a DC field, two waves and noise), so the text the program reads is what a real
# file holds, not a column of zeros.
synth_file() {  # dir seconds
    mkdir -p "$1"
    (cd "$1" && "$synth" --out s.kff --caldir cal --answers ans4.txt --seconds "$2" --fdet 0.3 --fc 0.1 \
        --fmin 0.2 --level 4 --bperp 25,30 --baxis 8 --wave 1.5,2,x --wave 7,0.5,z --noise 0.3 >/dev/null)
}

# One timed run in dir: its wall seconds (from the shell's clock) added to times[key], its peak RSS in KiB (from
# /usr/bin/time) in rss[key]. A failing command returns its status, nothing recorded.
declare -A times rss
time_run() {  # key dir command...
    local key=$1 dir=$2; shift 2
    local t0 t1
    t0=$EPOCHREALTIME
    (cd "$dir" && /usr/bin/time -f %M -o "$work/rss.txt" "$@") || return
    t1=$EPOCHREALTIME
    times[$key]+="$(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.4f", b-a}') "
    rss[$key]=$(tail -1 "$work/rss.txt")
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END{print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# med[key]: the median of each key's times.
declare -A med
medians() {
    local k
    for k in "${!times[@]}"; do med[$k]=$(echo "${times[$k]}" | median); done
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", a/b}'; }
mb() { awk -v k="$1" 'BEGIN{printf "%.1f", k/1024}'; }
