#!/bin/sh
# The emulator of the NT build's tests (CMake's test discovery and every ctest run): runs the
# program under wine with its standard output and error in files of their own, then passes them
# on. A wine start may leave processes behind (a wineserver, the prefix's services) that keep
# the descriptors they inherited; on a pipe, the reader (CMake, ctest) would wait for them until
# its timeout, long after the program ended. A run that takes more than a minute says so on
# standard error, with the wine processes of the prefix at that moment.
#
# Wine runs with the address space laid out without randomization (setarch -R): Debian's wine64
# starts without a preloader to reserve the addresses Windows programs find fixed, and a library
# or stack placed at random may take the page of the shared user data, so that a process now and
# then cannot start ("failed to map the shared user data", CreateProcess error 1359).
#
#   tools/wine-run.sh WINE PROGRAM [ARGUMENTS...]
set -u
WINE=$1
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/varok-wine-XXXXXX") || exit 125
trap 'rm -rf "$dir"' EXIT
start=$(date +%s)
FIXED=""
command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null &&
  FIXED="setarch $(uname -m) -R"
$FIXED "$WINE" "$@" >"$dir/out" 2>"$dir/err"
status=$?
took=$(($(date +%s) - start))
cat "$dir/out"
cat "$dir/err" >&2
if [ "$took" -gt 60 ]; then
  echo "wine-run: $* took $took s under wine; the wine processes now:" >&2
  ps -eo pid,etimes,args 2>/dev/null | grep -i -e wineserver -e '\.exe' | grep -v grep >&2
fi
exit $status
