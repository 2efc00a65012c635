#!/bin/sh
# Rebuilds ../fortran_vectors.txt with gfortran (the tests only read the file).
set -e
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
gfortran -O0 -o "$tmp/gen_vectors" "$here/gen_vectors.f90"
"$tmp/gen_vectors" > "$here/../fortran_vectors.txt"
wc -l "$here/../fortran_vectors.txt"
