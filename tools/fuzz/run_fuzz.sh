#!/bin/sh
# Builds the fuzz targets (clang, libFuzzer, ASan, UBSan) and runs each for a
# bounded time from its seed corpus.
#   run_fuzz.sh [build-dir] [seconds] [target ...]
# New inputs go to <build-dir>/fuzz-corpus/<target>/ (the seed corpora are
# not changed); crashes, leaks and timeouts to <build-dir>/fuzz-artifacts/.
# Exit status: non-zero when any target reported a finding.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-build-fuzz}
seconds=${2:-60}
[ $# -ge 2 ] && shift 2 || shift $#
case "$build" in /*) ;; *) build="$root/$build" ;; esac
cxx=${FUZZ_CXX:-clang++}
jobs=${FUZZ_BUILD_JOBS:-2}
# Scratch files of the targets: in memory when possible.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then TMPDIR=/dev/shm; export TMPDIR; fi

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVELMOR_FUZZ=ON -DVELMOR_TESTS=OFF >/dev/null || exit 1
cmake --build "$build" -j "$jobs" --target fuzzers || exit 1

targets="$*"
if [ -z "$targets" ]; then
    targets=$(cd "$build/fuzz" && ls fuzz_* 2>/dev/null)
fi
# Every UBSan report ends the run, except those of open bugs (known.supp)
# unless FUZZ_KNOWN is set.
ubsan=print_stacktrace=1:halt_on_error=1
[ -z "${FUZZ_KNOWN:-}" ] && ubsan="$ubsan:suppressions=$root/tools/fuzz/known.supp"
status=0
mkdir -p "$build/fuzz-artifacts"
for t in $targets; do
    bin="$build/fuzz/$t"
    [ -x "$bin" ] || { echo "fuzz: no target $t"; status=1; continue; }
    work="$build/fuzz-corpus/$t"
    mkdir -p "$work"
    echo "== $t: $seconds s"
    dict=""
    [ -f "$root/tools/fuzz/dict/$t.dict" ] && dict="-dict=$root/tools/fuzz/dict/$t.dict"
    if ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 UBSAN_OPTIONS="$ubsan" \
       "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 $dict \
              -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$t-" \
              "$work" "$root/tools/fuzz/corpus/$t" > "$build/fuzz-artifacts/$t.log" 2>&1; then
        grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$build/fuzz-artifacts/$t.log" | sed "s/^/   /"
    else
        echo "   FINDING in $t: see $build/fuzz-artifacts/$t.log"
        grep -E "^==[0-9]+==ERROR|runtime error|^SUMMARY|Test unit written" "$build/fuzz-artifacts/$t.log" | head -5 | sed "s/^/   /"
        status=1
    fi
done
exit $status
