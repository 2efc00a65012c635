#!/bin/sh
# Rebuilds the seed corpora of the fuzz targets from the project's test
# fixtures (kept small: files are cut to their first records or windows).
# Run from anywhere; writes tools/fuzz/corpus/<target>/.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
c="$root/tools/fuzz/corpus"
e2e="$root/tests/e2e/cases"
mkdir -p "$c/fuzz_layout" "$c/fuzz_read" "$c/fuzz_free" "$c/fuzz_dates" "$c/fuzz_kff" "$c/fuzz_gain" "$c/fuzz_resu"

# Layout texts the system uses, each followed by some value bytes.
n=0
grep -rhoE 'Layout::parse\("[^"]*"' "$root/src" | sed -e 's/^Layout::parse("//' -e 's/"$//' | sort -u |
while IFS= read -r l; do
    n=$((n + 1))
    printf '%s\n\003\001\002\003\004\005\006\007\010\011\012abc\377\377\177\000\200' "$l" > "$c/fuzz_layout/src_$n"
done
printf '(A29,F10.3,F10.3,3E14.5)\n\021\002ABC\000\001' > "$c/fuzz_layout/record"
printf "(1X,'x',T10,TL3,TR2,I5.3,:,2(G12.4E3,/),L2,4HABCD,\"q\"\"q\",BN,SS)\n\033\001\002" > "$c/fuzz_layout/mixed"

# Formatted reads: a layout and lines to read with it.
printf '(A29,F9.3,F9.3,3F11.6)\n2000-09-24T15:10:00.0000000Z   128.000    0.000   0.100000   0.150000   0.088656\n' > "$c/fuzz_read/record"
printf '(A37,I7)\nSATELLITE_NUMBER                           1\n' > "$c/fuzz_read/param_int"
printf '(A37,A14,E20.13)\nSPIN_PERIOD                          s              4.0000000000000E+00\n' > "$c/fuzz_read/const"
printf '(I3.2,I3.2,I5,3X,I2.2,1X,I2.2,1X,I2.2,11X,F8.2)\n 24 09 2000   15:10:00  duration=    0.03 mn.\n' > "$c/fuzz_read/resu_date"
printf '(3E14.5)\n  0.100000E+00  0.150000E+00 -0.886560E-01\n  1.0E+00\n' > "$c/fuzz_read/data3"
printf '(2(I3,L2,/),G10.3,T2,A3,TL2,F5.1)\n 12 T\n-3 F\n 1.5E+01 xx\n' > "$c/fuzz_read/mixed"
printf '(I4,5(1X,I2))\n2000-09-24T15:10:00Z\n' > "$c/fuzz_read/iso"

# Typed answers: the end-to-end dialogues.
for d in "$e2e"/*/; do
    t=$(basename "$d")
    [ -f "$d/answers.txt" ] && cp "$d/answers.txt" "$c/fuzz_free/$t"
done
printf '1,3 5\n' > "$c/fuzz_free/panels"
printf '*\n' > "$c/fuzz_free/all_panels"
printf "'quoted, text' 3*1.5 , ,2*\n T .F. 1/\n" > "$c/fuzz_free/forms"

# ISO time stamps (a second line: the other stamp of the comparison).
printf '2000-09-24T15:10:00.0000000Z\n2000-09-24T15:10:01.9921875Z\n' > "$c/fuzz_dates/fraction"
printf '2000-09-24T15:10:00Z\n1999-12-31T23:59:59Z\n' > "$c/fuzz_dates/seconds"
printf '2000-02-29Z\n' > "$c/fuzz_dates/day"
printf '2007-04-01T10:00:00.123456Z\n' > "$c/fuzz_dates/micro"
printf '2007-04-01T10:00:00.5E-01 Z\n' > "$c/fuzz_dates/exponent"
printf '   10.0   1.5E-02   45.2  7\n' > "$c/fuzz_dates/numbers"

# L1 files: the asked date-time line, then the header, constant data and
# the first records of a file.
cut_kff() {
    # $1 source, $2 records to keep
    awk -v keep="$2" '
        { print }
        /^START INDEXED_DATA/ { data = 1; next }
        data && ++n > keep { exit }' "$1"
    echo "END INDEXED_DATA"
}
for t in level1 rejections eof_third_of_five unsafe_calibration_name; do
    f="$e2e/$t/files/l1.kff"
    [ -f "$f" ] || continue
    { echo "2000 09 24 15 10 0.05"; cut_kff "$f" 12; } > "$c/fuzz_kff/$t"
done

# The batch runner's scan: the half-window request, then the file (whole records, then one with CRLF line ends cut short).
mkdir -p "$c/fuzz_scan"
{ echo "2001 9 24 36000.01 256"; cut_kff "$root/examples/sample.kff" 300; } > "$c/fuzz_scan/sample"
{ echo "2001 9 24 0 3"; head -c 7000 "$root/examples/sample.kff" | sed 's/$/\r/'; } > "$c/fuzz_scan/crlf_cut"

# Calibration files: the sampling frequency and frequencies to look up, then the file.
for f in "$root"/tests/gainantlib/*.cal "$e2e/level1/files/cal/ORXTEST_SCM1.cal"; do
    [ -f "$f" ] || continue
    { echo "128 0.1 1 5 12.5 40 63.9"; cat "$f"; } > "$c/fuzz_gain/$(basename "$f" .cal)"
done

# Result files: the header and the first windows.
for t in level1 level3 level5 eof_third_of_five; do
    f="$e2e/$t/expected/resu"
    [ -f "$f" ] || continue
    awk '/^START OF WINDOW# *[0-9]+$/ { if (++w > 2) exit } { print }' "$f" > "$c/fuzz_resu/$t"
done

# The same header with fields written as asterisks (values too wide for
# their field): duration, window points, detrend points, window count.
[ -f "$c/fuzz_resu/level3" ] &&
    awk '/^Date, time and duration asked:$/ { print; getline; sub(/duration=.*/, "duration=********") }
         /^Number of points for the windows:$|^Number of points for the detrend:$|^Number of windows:$/ { print; getline; $0 = "********" }
         { print }' "$c/fuzz_resu/level3" > "$c/fuzz_resu/level3_asterisks"

# Pairs of runs for the stitch: the target draws every choice from the
# bytes, so any bytes do; the result files give varied ones.
mkdir -p "$c/fuzz_stitch"
for t in level3 level5; do
    f="$e2e/$t/expected/resu"
    [ -f "$f" ] && head -c 2000 "$f" > "$c/fuzz_stitch/$t"
done

# Record formats with record lines.
mkdir -p "$c/fuzz_record"
{ echo "(A29,F9.3,F9.3,3F11.6)"; awk '/^START INDEXED_DATA/ { d = 1; getline; next } d && n++ < 6' "$e2e/level1/files/l1.kff"; } > "$c/fuzz_record/e2e"
printf '(A29,F10.3,F10.3,3E14.5)\n2007-04-01T10:00:00.000000Z     128.000     0.000  0.10000E+00 -0.15000E-01  1.2E+3\n2007-04-01T10:00:00.000000Z   1 2 8.000  -1.5D0  12345  .5E  +7 -\n' > "$c/fuzz_record/exp"
printf '(A,T31,G10.2,2X,F8.0,3(1X,D14.6))\n2007-04-01T10:00:00.000000Z     1.28E+02    36000.  0.1D+01  -2.5E-45  99999999999999999999\n' > "$c/fuzz_record/tabs"
printf '(A20,2F6.2,TL12,3F4.1,I3)\n2007-04-01T10:00:00Z 12345678901234567890123\n' > "$c/fuzz_record/overlap"

# Whole runs: the answers on one line, a short L1 file, "%%CAL", the calibration file.
mkdir -p "$c/fuzz_run"
for lv in 0 1 2 3 4 5; do
    { echo "2000 09 24 15 10 0.0 0.005 16 0.3 0.1 0.2 0.0 $lv"; cut_kff "$e2e/level1/files/l1.kff" 40;
      echo "%%CAL"; cat "$e2e/level1/files/cal/ORXTEST_SCM1.cal"; } > "$c/fuzz_run/level$lv"
done
{ echo "2000 09 24 15 10 0.0 0.01 16 0.0 0.0 0.2 0.0 1"; cut_kff "$e2e/rejections/files/l1.kff" 50;
  echo "%%CAL"; cat "$e2e/rejections/files/cal/ORXTEST_SCM1.cal"; } > "$c/fuzz_run/rejections"
# The full chain with a zero gain at the spin frequency on the Y axis.
awk '/# This is the Y axis/{y=1} /# This is the Z axis/{y=0} {if (y) sub(/-0.250000/, " 0.000000"); print}' \
    "$c/fuzz_run/level0" > "$c/fuzz_run/level0_zero_gain_y"
# Runs whose result file meets a file-size limit: within the file, and one byte short of it.
for lv in 1 4; do
    sed '1s/$/ 3000/' "$c/fuzz_run/level$lv" > "$c/fuzz_run/level${lv}_write_fails"
    sed '1s/$/ 4506/' "$c/fuzz_run/level$lv" > "$c/fuzz_run/level${lv}_write_fails_last_byte"
done
