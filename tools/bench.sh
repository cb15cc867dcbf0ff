#!/bin/sh
# Runs every benchmark program of the build.
set -e
BUILD=${1:-build}
found=0
for b in "$BUILD"/*_bench; do
  [ -x "$b" ] || continue
  found=1
  echo "== $b"
  "$b"
done
[ "$found" = 1 ] || echo "No benchmarks were built (Google Benchmark or zlib missing)."
