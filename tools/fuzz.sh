#!/bin/sh
# Builds the libFuzzer targets with clang, makes a fresh seed corpus for each and runs every
# fuzzer for SECONDS (default 60) one after the other. Prints one line per target with the
# executions it reached; exits non-zero when any fuzzer found a crash (its input is kept in
# build-fuzz/fuzz-run/artifacts-TARGET/).
#
# usage: tools/fuzz.sh [SECONDS]      (FUZZ_BUILD names another build directory)
set -eu
cd "$(dirname "$0")/.."

SECONDS_EACH=${1:-60}
BUILD=${FUZZ_BUILD:-build-fuzz}
JOBS=$(nproc 2>/dev/null || echo 2)
TARGETS="packet config options db"

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVAROK_BUILD_FUZZ=ON -DVAROK_BUILD_TESTS=OFF -DVAROK_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS"

WORK="$BUILD/fuzz-run"
rm -rf "$WORK"
mkdir -p "$WORK/foreign"
# The fuzzers' scratch files (each makes its own directory under TMPDIR): in memory when the
# machine has a memory file system, which makes the packet target about twice as fast.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  SCRATCH=$(mktemp -d /dev/shm/varok-fuzz.XXXXXX)
else
  SCRATCH="$PWD/$WORK/tmp"
  mkdir -p "$SCRATCH"
fi
trap 'rm -rf "$SCRATCH"' EXIT
trap 'exit 130' INT TERM

# Packets written by an independent tool, when it is there.
foreign=""
if command -v crashwrite >/dev/null 2>&1; then
  write="crashwrite"
  command -v faketime >/dev/null 2>&1 && write="faketime 2002-01-01T12:00:00 crashwrite"
  printf 'Hello from crashwrite.\r\001PATH: 234/56\r' >"$WORK/foreign/echo.txt"
  printf 'A netmail message.\r' >"$WORK/foreign/net.txt"
  $write DIR "$WORK/foreign" FROMNAME "Ann Example" FROMADDR 1:234/56 TONAME All \
    TOADDR 2:345/678 SUBJECT Greetings AREA TEST.ECHO TEXT "$WORK/foreign/echo.txt" \
    PKTFROMADDR 1:234/56 PKTTOADDR 2:345/678 >/dev/null 2>&1 || true
  $write DIR "$WORK/foreign" FROMNAME "Bob Example" FROMADDR 1:234/56.7 TONAME Sysop \
    TOADDR 2:345/678 SUBJECT Netmail NOMSGID TEXT "$WORK/foreign/net.txt" \
    PKTFROMADDR 1:234/56.7 PKTTOADDR 2:345/678 >/dev/null 2>&1 || true
  for p in "$WORK"/foreign/*.pkt; do
    if [ -f "$p" ]; then foreign="$foreign $p"; fi
  done
fi
# shellcheck disable=SC2086
"$BUILD/fuzzseeds" "$WORK/seeds" $foreign

passed=0
failed=0
for t in $TARGETS; do
  corpus="$WORK/corpus-$t"
  artifacts="$WORK/artifacts-$t"
  log="$WORK/$t.log"
  mkdir -p "$corpus" "$artifacts"
  cp "$WORK/seeds/$t"/* "$corpus"/
  status=0
  TMPDIR="$SCRATCH" "$BUILD/${t}_fuzz" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1 ||
    status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$artifacts")" ]; then
    failed=$((failed + 1))
    echo "$t: FOUND A CRASH after ${execs:-?} executions (exit $status); input in $artifacts"
    grep -v '^#' "$log" | tail -n 40
  else
    passed=$((passed + 1))
    echo "$t: ${execs:-?} executions in ${SECONDS_EACH} s, no finding"
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
