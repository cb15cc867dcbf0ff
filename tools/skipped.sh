#!/bin/sh
# Lists the tests of the last ctest run in BUILD that skipped, each with the reason it gave, so
# that a summary's "(Skipped)" says why. Exits 1 when a test skipped without giving a reason.
#
#   tools/skipped.sh BUILD        run by make test, test-sanitize and test-nt after ctest
set -u
LOG="${1:-build}/Testing/Temporary/LastTest.log"
[ -f "$LOG" ] || { echo "skipped: no test log $LOG" >&2; exit 2; }
tr -d '\r' <"$LOG" | awk '
  /: Skipped$/ { collecting = 1; reason = ""; next }
  collecting && /^\[  SKIPPED \] [^ ]+ \(/ {
    collecting = 0
    if (reason == "") { reason = "(no reason given)"; bare++ }
    lines[++n] = "  " $4 ": " reason
    next
  }
  collecting { reason = reason == "" ? $0 : reason " " $0 }
  END {
    if (n) print "Skipped tests and why:"
    for (i = 1; i <= n; i++) print lines[i] | "sort"
    close("sort")
    if (bare) { print "skipped: " bare " test(s) skipped without saying why" > "/dev/stderr"; exit 1 }
  }'
