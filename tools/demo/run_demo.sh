#!/bin/sh
# Runs the calibration program on the sample data of examples/ in a scratch
# directory of the build tree and tells what the result file holds.
#   tools/demo/run_demo.sh [BUILD_DIR]      (default: build)
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-build}
case $BUILD in
  /*) ;;
  *) BUILD=$ROOT/$BUILD ;;
esac

PROG=$BUILD/velmor_ORXscmwf
INFO=$BUILD/velmor_resuinfo
for exe in "$PROG" "$INFO"; do
  if [ ! -x "$exe" ]; then
    echo "run_demo: $exe is not built (run: make build)" >&2
    exit 1
  fi
done

DEMO=$BUILD/demo
rm -rf "$DEMO"
mkdir -p "$DEMO"

# The committed answers name the sample files relative to the repository;
# the run happens elsewhere, so give it their full paths.
{
  echo "$ROOT/examples/sample.kff"
  echo "$ROOT/examples/cal"
  tail -n +3 "$ROOT/examples/answers.txt"
} > "$DEMO/answers.txt"

echo "velmor demo: calibrating examples/sample.kff in $DEMO"
status=0
(cd "$DEMO" && "$PROG" < answers.txt > console.txt 2> status.txt) || status=$?
echo "program exit status: $status"
echo "program status line: $(tail -n 1 "$DEMO/status.txt")"
echo "console output:      $DEMO/console.txt ($(wc -l < "$DEMO/console.txt") lines)"
if [ ! -f "$DEMO/velmor.resu" ]; then
  echo "run_demo: no velmor.resu was written" >&2
  exit 1
fi
echo "result file:         $DEMO/velmor.resu ($(wc -l < "$DEMO/velmor.resu") lines)"
echo
"$INFO" "$DEMO/velmor.resu"

# The result file as a netCDF-4 dataset (tools/export/README.md).
EXPORT=$BUILD/velmor_export
if [ ! -x "$EXPORT" ]; then
  echo "run_demo: $EXPORT is not built (run: make build)" >&2
  exit 1
fi
echo
"$EXPORT" --force -o "$DEMO/velmor.nc" "$DEMO/velmor.resu"
echo "dataset:             $DEMO/velmor.nc"
# One line from the header dump: dimensions with their lengths, then the variables.
echo "ncdump -h:           $(ncdump -h "$DEMO/velmor.nc" | awk '
  /^dimensions:/ { part = "d"; next }
  /^variables:/  { part = "v"; next }
  /^\/\/ global attributes:/ { part = ""; next }
  part == "d" && /=/ { gsub(/[\t;]/, ""); sub(/ +$/, ""); sub(/ *\/\/ \(/, " ("); sub(/ currently\)/, ")"); d = d (d ? ", " : "") $0 }
  part == "v" && /^\t[a-z0-9]+ [A-Za-z_0-9]+\(/ { n = $2; sub(/\(.*/, "", n); v = v (v ? " " : "") n }
  END { printf "dimensions %s; variables %s\n", d, v }')"

# The sample run drawn: its panel and the spectrogram of its components (read by the
# package's compiled core in this build).
PNG=$DEMO/velmor.png
VELMOR_BUILD=$BUILD "$ROOT/tools/velmor_plot" "$DEMO/velmor.resu" -o "$PNG" --spectrogram --nfft 256 > /dev/null
echo
echo "plot (panels and spectrogram): $PNG"
