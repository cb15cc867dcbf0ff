#!/bin/bash
# Fault injection: Varok is killed at many moments of its run over an inbound that holds dupes
# of every kind, run again until a run completes, and the inbound is then compared with the
# one that arrived: every message that is not a dupe must be there exactly once, every packet
# must be whole, nothing the run left on the way may be tossable, every dupe report must tell
# what the reports of a run without faults tell, and the databases must open. Then the same
# with SIGTERM, with a disk that fills up during the run, and with single calls that fail
# (ENOSPC, EIO, EDQUOT) over six inbounds: plain, reports as stored messages, --killpkt, a
# bundle, a database that grows during the run, a run that packs first. Some rounds touch,
# chown, chmod or move the inbound's packets out and back between the kill and the recovery.
#
#   tools/faultinject.sh [BUILD]          BUILD: the build directory (default build)
#
# Environment: FAULT_SEED (default: from the clock; printed, and shown again on failure),
# FAULT_KILLS (kills to reach, default 60), FAULT_KEEP=1 keeps the work directory;
# FAULT_ERRORS (failing calls drawn per inbound, default 12), FAULT_ERROR_SWEEP=1 (every call
# of every inbound instead, with ENOSPC and with EIO; FAULT_SWEEP_PART=K/N for a share of them),
# FAULT_SCENARIOS (the inbounds of the failing calls), FAULT_ONLY_ERRORS=1 (only those).
#
# Kill moments: most kills come from strace(1), which sends the signal on entry to the N-th
# call of one system call that changes a file (write, openat, rename, unlink, ftruncate, ...),
# N drawn from the counts of a reference run; some aim at the last writes of the run (the
# write-back of the databases); the rest are sent after a random time. Without strace only the
# timed kills are made.
set -u
SCRIPT=faultinject
. "$(dirname "$0")/common.sh"

MODE=main
if [ "${1:-}" = "--disk-full" ]; then
  # Started by the script itself inside a mount namespace, with the parent's work directory.
  MODE=disk-full
  shift
fi
BUILD=$(cd "${1:-build}" && pwd) || exit 2
VAROK="$BUILD/varok"
MKPKT="$BUILD/mkpkt"
PKTCHECK="$BUILD/pktcheck"
need_built "$VAROK" "$MKPKT" "$PKTCHECK"

SEED=${FAULT_SEED:-$(( $(date +%s) % 1000000 ))}
KILLS=${FAULT_KILLS:-60}
RANDOM=$SEED
[ $MODE = main ] && echo "faultinject: seed $SEED (repeat with FAULT_SEED=$SEED)"

if [ $MODE = main ]; then
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/varok-fault-XXXXXX")
else
  WORK=$2
fi
MASTER="$WORK/master"
IN="$WORK/in"
DB="$WORK/db"
TOSSED="$WORK/tossed"
CFG="$WORK/varok.cfg"
MOUNTED=""

cleanup() {
  [ -n "$MOUNTED" ] && umount "$MOUNTED" 2>/dev/null
  [ $MODE = main ] || return 0
  if [ "${FAULT_KEEP:-0}" = 1 ]; then
    echo "faultinject: work directory kept: $WORK"
  else
    rm -rf "$WORK"
  fi
}
trap cleanup EXIT

fail() {
  echo "faultinject: FAILED: $*" >&2
  echo "faultinject: seed $SEED; repeat with FAULT_SEED=$SEED FAULT_KEEP=1 $0 $BUILD" >&2
  exit 1
}

HAVE_STRACE=""
if can_trace; then
  HAVE_STRACE=1
else
  echo "faultinject: strace is missing or cannot trace here; only timed kills are made"
fi
# A sanitizer build: LeakSanitizer cannot work under a tracer, and a killed run leaks anyway.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
SYSCALLS="write,openat,rename,renameat2,unlink,unlinkat,ftruncate,chmod,fchmod,fchmodat,fdatasync,fsync"

# ---- The inbound as it arrives

INBOUND_AREA=FAULT.ECHO INBOUND_FROM="Fault Tester" INBOUND_TEXT="fault injection test text"
inbound_fail() { fail "$@"; }
# shellcheck source=tools/inbound.sh
. "$(dirname "$0")/inbound.sh"

make_master() {
  make_inbound
  "$PKTCHECK" --ids "$MASTER"/*.pkt | sort -u >"$WORK/expected" || fail "the generated inbound does not parse"
  cp "$WORK/expected" "$WORK/expected.plain"
}

write_config() {
  cat >"$CFG" <<EOF
PktDir $IN
${MSGS:+MsgArea $MSGS}
DupeArea DUPES
PktFrom 2:345/678
PktTo 2:345/678
Address 2:345/678
Log $DB/varok.log
DupeBase $DB/dupes
${EXTRA_CFG:-}
EOF
}

reset_state() {
  rm -rf "$IN" "$DB" "$TOSSED"
  mkdir -p "$IN" "$DB" "$TOSSED"
  if [ -n "${MSGS:-}" ]; then rm -rf "$MSGS"; mkdir -p "$MSGS"; fi
  cp "$MASTER"/*.pkt "$IN/"
  [ -n "${BUNDLE:-}" ] && cp "$BUNDLE" "$IN/"
  [ -n "${TEMPLATE_DB:-}" ] && cp "$TEMPLATE_DB"/* "$DB/"
  return 0
}

OPTS=(-q -h -c "$CFG")

# ---- Checks

# Every packet in the inbound is whole; prints the identities of its messages (dupe reports
# left out). Fails on a damaged packet.
inbound_ids() {
  local files
  files=$(find "$IN" -maxdepth 1 -type f -iname '????????.pkt' | sort)
  # The packets of a bundle that is still there are in the inbound too.
  [ -n "${BUNDLE:-}" ] && [ -f "$IN/${BUNDLE##*/}" ] && files="$files $(ls "${BUNDLE%/*}"/members/*.pkt)"
  [ -z "$files" ] && return 0
  # shellcheck disable=SC2086
  "$PKTCHECK" --ids --skip-area DUPES $files || fail "$1: a packet in the inbound is damaged"
}

# The texts of the dupe reports in the inbound (messages of the dupe area) or in the message
# area, one line each, sorted: what each report tells of the dupe and of its first copy.
report_texts() {
  local files
  if [ -n "${MSGS:-}" ]; then
    files=$(find "$MSGS" -maxdepth 1 -name '*.msg' | sort)
    # shellcheck disable=SC2086
    [ -n "$files" ] && "$PKTCHECK" --msg --texts $files 2>/dev/null | sort
    return 0
  fi
  files=$(find "$IN" -maxdepth 1 -type f -iname '????????.pkt' | sort)
  # shellcheck disable=SC2086
  [ -n "$files" ] && "$PKTCHECK" --texts-of DUPES $files 2>/dev/null | sort
  return 0
}

# Every file of the inbound, the message area and the databases with its size and checksum.
snapshot() {
  find "$IN" "$DB" ${MSGS:+"$MSGS"} -maxdepth 1 -type f ! -name '*.log' ! -name '*.sdb' ! -name '*.sdl' \
    -exec md5sum {} + | sort -k2
}

# Nothing the run left on its way is tossable or lying around: no dupe packet still being
# written, no temporary file of a rewritten packet, no temporary file of a pack.
check_leftovers() {
  local left
  left=$(find "$IN" "$DB" ${MSGS:+"$MSGS"} -maxdepth 1 \( -iname '*.dps' -o -name '.varok-*' -o -name '*.$_$' \) | head -3)
  [ -z "$left" ] || fail "$1: left over: $left"
  if [ -n "${MSGS:-}" ]; then
    left=$(find "$MSGS" -maxdepth 1 -name '*.msg' -size -191c | head -3)
    [ -z "$left" ] || fail "$1: empty or torn stored reports: $left"
  fi
}

# After a complete run: every message that was not a dupe is there exactly once.
check_complete() {
  local what=$1
  # A further run before the toss changes nothing.
  snapshot >"$WORK/before"
  local out status
  out=$("$VAROK" "${OPTS[@]}" 2>&1); status=$?
  [ $status -eq 0 ] && [ -z "$out" ] || fail "$what: the second run: status $status: $out"
  snapshot >"$WORK/after"
  if ! cmp -s "$WORK/before" "$WORK/after"; then
    diff "$WORK/before" "$WORK/after" | head -10 >&2
    fail "$what: a second run before the toss changed the inbound or the databases"
  fi
  report_texts >"$WORK/reports"
  local reports due
  reports=$(wc -l <"$WORK/reports")
  due=$(wc -l <"$WORK/ref.reports")
  [ "$reports" -eq "$due" ] ||
    fail "$what: $reports dupe reports where $due are due (one per cut dupe)"
  if ! cmp -s "$WORK/ref.reports" "$WORK/reports"; then
    diff "$WORK/ref.reports" "$WORK/reports" | grep '^[<>]' | cut -c1-300 | head -6 >&2
    fail "$what: the dupe reports do not tell what the reference run's tell"
  fi
  inbound_ids "$what" | sort >"$WORK/got"
  if ! cmp -s "$WORK/expected" "$WORK/got"; then
    {
      echo "--- missing or doubled messages (< expected once, > found):"
      diff "$WORK/expected" "$WORK/got" | grep '^[<>]' | head -20
    } >&2
    fail "$what: the inbound does not hold every message exactly once"
  fi
  check_leftovers "$what"
  # The databases open: the tosser takes the inbound, then a further run and -S work.
  mv "$IN"/* "$TOSSED/" 2>/dev/null
  [ -n "${MSGS:-}" ] && rm -f "$MSGS"/*.msg
  check_complete_after_toss "$what"
}

check_complete_after_toss() {
  local what=$1 out status
  out=$("$VAROK" "${OPTS[@]}" 2>&1); status=$?
  [ $status -eq 0 ] && [ -z "$out" ] || fail "$what: the run after the toss: status $status: $out"
  out=$("$VAROK" -S -c "$CFG" 2>&1); status=$?
  [ $status -eq 0 ] || fail "$what: -S: status $status: $out"
  case $out in *"Message db contains"*) ;; *) fail "$what: -S shows no database: $out" ;; esac
}

# After a run that failed or was killed: nothing is lost yet (a message may still be there
# twice, since its dupe was not cut yet), every packet is whole.
check_nothing_lost() {
  inbound_ids "$1" | sort -u >"$WORK/got"
  local missing
  missing=$(comm -23 "$WORK/expected" "$WORK/got" | head -5)
  [ -z "$missing" ] || fail "$1: messages lost: $missing"
}

# A run that ends without a kill must succeed and report no packet error.
complete_run() {
  local what=$1 out status
  out=$("$VAROK" "${OPTS[@]}" 2>&1); status=$?
  [ $status -eq 0 ] && [ -z "$out" ] || fail "$what: the run after the kill: status $status: $out"
}

# ---- Killing

# The counts of each traced call in a complete reference run.
declare -A COUNT
reference_run() {
  reset_state
  local start end
  start=$(date +%s%N)
  "$VAROK" "${OPTS[@]}" >/dev/null 2>&1 || fail "the reference run failed"
  end=$(date +%s%N)
  report_texts >"$WORK/ref.reports"
  REF_REPORTS=$(wc -l <"$WORK/ref.reports")
  REF_US=$(( (end - start) / 1000 ))
  [ $REF_US -gt 0 ] || REF_US=1000
  if [ -n "$HAVE_STRACE" ]; then
    reset_state
    strace -qq -o "$WORK/ref.trace" -e trace=$SYSCALLS "$VAROK" "${OPTS[@]}" >/dev/null 2>&1 ||
      fail "the traced reference run failed"
    local name n
    while read -r n name; do COUNT[$name]=$n; done < <(sed -n 's/^\([a-z0-9_]*\)(.*/\1/p' "$WORK/ref.trace" | sort | uniq -c)
    TOTAL_CALLS=$(wc -l <"$WORK/ref.trace")
  fi
  echo "faultinject: reference run ${REF_US} us, $REF_REPORTS reports${HAVE_STRACE:+, $TOTAL_CALLS traced calls (${!COUNT[*]})}"
}

# Picks a call and its number: weighted by the counts, or (one time in five) one of the last
# writes of the run.
pick_call() {
  if [ $((RANDOM % 5)) -eq 0 ]; then
    CALL=write
    local back=$((RANDOM % 16))
    NUMBER=$(( COUNT[write] - back ))
    [ $NUMBER -ge 1 ] || NUMBER=1
    return
  fi
  local r=$(( (RANDOM * 32768 + RANDOM) % TOTAL_CALLS )) name
  for name in "${!COUNT[@]}"; do
    if [ $r -lt "${COUNT[$name]}" ]; then
      CALL=$name
      NUMBER=$((r + 1))
      return
    fi
    r=$((r - COUNT[$name]))
  done
  CALL=write
  NUMBER=1
}

# Runs Varok once under the given kill; sets KILLED to 1 when a signal ended it. The run's
# exit status is in STATUS.
killed_run() {  # signal method
  local sig=$1 method=$2
  KILLED=0
  if [ "$method" = strace ]; then
    pick_call
    HOW="$sig at $CALL #$NUMBER"
    # In a subshell of its own, whose stderr takes the shell's note on the killed job.
    (strace -qq -o /dev/null -e trace="$CALL" -e inject="$CALL:signal=$sig:when=$NUMBER" \
      "$VAROK" "${OPTS[@]}" >/dev/null 2>&1; exit $?) 2>/dev/null
    STATUS=$?
  else
    local us=$(( (RANDOM * 32768 + RANDOM) % (REF_US + REF_US / 5 + 1) ))
    HOW="$sig after $us us"
    (
      "$VAROK" "${OPTS[@]}" >/dev/null 2>&1 &
      pid=$!
      sleep "$(printf '%d.%06d' $((us / 1000000)) $((us % 1000000)))"
      kill -s "$sig" $pid 2>/dev/null
      wait $pid
    ) 2>/dev/null
    STATUS=$?
  fi
  case $STATUS in
    137|143) KILLED=1 ;;
    0) ;;
    *) fail "$HOW: the run ended with status $STATUS" ;;
  esac
}

# Changes the identity of every packet file of the inbound but not its bytes; sets DISTURBED.
disturb_inbound() {
  local f
  case $((RANDOM % 4)) in
    0) DISTURBED="touch"; for f in "$IN"/*.[pP][kK][tT]; do [ -f "$f" ] && touch "$f"; done ;;
    1) DISTURBED="chmod"; for f in "$IN"/*.[pP][kK][tT]; do [ -f "$f" ] && chmod 0640 "$f"; done ;;
    2)
      if [ "$(id -u)" -eq 0 ]; then
        DISTURBED="chown"
        for f in "$IN"/*.[pP][kK][tT]; do [ -f "$f" ] && chown 65534:65534 "$f"; done
      else
        DISTURBED="touch (chown needs root)"
        for f in "$IN"/*.[pP][kK][tT]; do [ -f "$f" ] && touch "$f"; done
      fi
      ;;
    3)
      DISTURBED="a move out and back"
      mkdir -p "$WORK/aside"
      for f in "$IN"/*.[pP][kK][tT]; do [ -f "$f" ] && mv "$f" "$WORK/aside/"; done
      for f in "$WORK/aside"/*; do [ -f "$f" ] && mv "$f" "$IN/"; done
      ;;
  esac
}

kill_rounds() {
  local sig=$1 target=$2 kills=0 round=0
  while [ $kills -lt "$target" ]; do
    round=$((round + 1))
    reset_state
    local chain=$((1 + RANDOM % 3)) i trail=""
    for ((i = 0; i < chain; i++)); do
      local method=time
      [ -n "$HAVE_STRACE" ] && [ $((RANDOM % 4)) -ne 0 ] && method=strace
      killed_run "$sig" $method
      trail="$trail; $HOW"
      if [ $KILLED -eq 0 ]; then trail="$trail (completed)"; break; fi
      kills=$((kills + 1))
      check_nothing_lost "round $round$trail"
    done
    # One round in three changes what the inbound's files are, not their bytes, before the run
    # that recovers: a sysop's touch or chown, a mode, a move out and back.
    if [ $KILLED -eq 1 ] && [ $((RANDOM % 3)) -eq 0 ]; then
      disturb_inbound
      trail="$trail; then $DISTURBED"
    fi
    [ $KILLED -eq 1 ] && complete_run "round $round$trail"
    check_complete "round $round$trail"
    echo "faultinject: $sig round $round${trail}: ok"
  done
  echo "faultinject: $kills runs killed by $sig in $round rounds"
}

# ---- Dry runs killed

# A dry run changes nothing, killed or not, and the private directory of a killed one (its
# copies of the databases) is removed by the next run that finds it.
dry_rounds() {
  local rounds=$1 round
  reset_state
  "$VAROK" "${OPTS[@]}" >/dev/null 2>&1 || fail "the run before the dry runs failed"
  rm -rf "$WORK/tmp" && mkdir -p "$WORK/tmp"
  snapshot >"$WORK/before"
  # The dry run's own opens, counted once: it is killed on entry to one of them.
  local opens=0
  if [ -n "$HAVE_STRACE" ]; then
    TMPDIR="$WORK/tmp" strace -qq -f -o "$WORK/dry.trace" -e trace=openat \
      "$VAROK" "${OPTS[@]}" --dry-run >/dev/null 2>&1
    opens=$(grep -c 'openat(' "$WORK/dry.trace")
  fi
  for ((round = 1; round <= rounds; round++)); do
    local how
    if [ "$opens" -gt 0 ]; then
      local n=$((1 + RANDOM % opens))
      how="at openat #$n"
      (TMPDIR="$WORK/tmp" strace -qq -o /dev/null -e trace=openat \
        -e inject="openat:signal=KILL:when=$n" "$VAROK" "${OPTS[@]}" --dry-run >/dev/null 2>&1
        exit $?) 2>/dev/null
    else
      local us=$(( (RANDOM * 32768 + RANDOM) % (REF_US + 1) ))
      how="after $us us"
      (
        TMPDIR="$WORK/tmp" "$VAROK" "${OPTS[@]}" --dry-run >/dev/null 2>&1 &
        pid=$!
        sleep "$(printf '%d.%06d' $((us / 1000000)) $((us % 1000000)))"
        kill -s KILL $pid 2>/dev/null
        wait $pid
      ) 2>/dev/null
    fi
    snapshot >"$WORK/after"
    cmp -s "$WORK/before" "$WORK/after" || fail "dry run killed $how: it changed a file"
  done
  local left
  left=$(ls "$WORK/tmp" | wc -l)
  TMPDIR="$WORK/tmp" "$VAROK" "${OPTS[@]}" --dry-run >/dev/null 2>&1
  [ -z "$(ls "$WORK/tmp")" ] || fail "the dry run after $rounds killed ones left: $(ls "$WORK/tmp" | head -3)"
  echo "faultinject: $rounds dry runs killed ($left private directories left), the next one removed them: ok"
}

# ---- A disk that fills up

# Mounts a small tmpfs at $1, in this mount namespace.
mount_tmpfs() {
  mkdir -p "$1"
  mount -t tmpfs -o size="$2" varok-faultinject "$1" 2>/dev/null
}

disk_full_rounds() {
  local disk="$WORK/disk"
  if ! mount_tmpfs "$disk" 16m; then
    if [ -z "${FAULT_IN_NAMESPACE:-}" ] && unshare -m --propagation private true 2>/dev/null; then
      echo "faultinject: mount refused; the disk-full rounds run in a mount namespace of their own"
      FAULT_IN_NAMESPACE=1 FAULT_SEED=$SEED unshare -m --propagation private \
        bash "$0" --disk-full "$BUILD" "$WORK"
      return $?
    fi
    echo "faultinject: SKIPPED the disk-full rounds: neither mount nor unshare -m may mount a tmpfs here"
    return 0
  fi
  MOUNTED=$disk
  IN="$disk/in"
  DB="$disk/db"
  TOSSED="$WORK/tossed"
  write_config
  local free round=0
  # Room left after the inbound: none, a little, about one database, more. Every second round
  # starts with databases of an earlier run, which are written back in place.
  for free in 0 4 40 150 300 360 420 480 540 600 700 1000; do
    round=$((round + 1))
    rm -rf "$IN" "$DB" "$TOSSED" "$disk/filler"
    mkdir -p "$IN" "$DB" "$TOSSED"
    local what="disk full, ${free} KiB free"
    if [ $((round % 2)) -eq 0 ]; then
      "$VAROK" "${OPTS[@]}" >/dev/null 2>&1 || fail "$what: the run that makes the databases failed"
      what="$what, databases there"
    fi
    cp "$MASTER"/*.pkt "$IN/"
    # Fill the disk but for the room this round leaves.
    dd if=/dev/zero of="$disk/filler" bs=1k count=$(( $(df -k --output=avail "$disk" | tail -1) - free )) 2>/dev/null
    local out status
    out=$("$VAROK" "${OPTS[@]}" 2>&1); status=$?
    # 1: the disk refused a write, and the run stopped; the tosser waits for the next run. (2
    # would tell the tosser to take packets that may still hold dupes.)
    case $status in
      0|1) ;;
      *) fail "$what: status $status: $out" ;;
    esac
    case $out in
      "") ;;
      "Runtime error: "*$'\n'"    /"*) ;;  # the error, then the file and the system's reason
      *) fail "$what: unexpected output: $out" ;;
    esac
    [ -z "$(find "$IN" -maxdepth 1 -iname '*.dps' -size -61c)" ] || fail "$what: an empty dupe packet is left"
    check_nothing_lost "$what"
    rm -f "$disk/filler"
    if [ $status -eq 1 ]; then
      # The run failed as a whole: the poll script leaves the inbound for the next run.
      complete_run "$what, then room again"
      check_complete "$what, then room again"
    else
      # Packets that failed are left for the tosser as they came; after the toss a further
      # run and -S work.
      mv "$IN"/* "$TOSSED/" 2>/dev/null
      check_complete_after_toss "$what"
    fi
    local shown=${out%%$'\n'*}
    echo "faultinject: $what: status $status${shown:+: $shown}; ok"
  done
  umount "$disk" && MOUNTED=""
}

# ---- Failing calls

# Calls that change a file, each made to fail once: the run must end as a run killed at that
# call does, and the runs after it on a healthy disk must complete it.
ERR_SYSCALLS="write,pwrite64,openat,rename,renameat2,unlink,ftruncate,fdatasync,fsync,mkdir"
ERRNOS=(ENOSPC EIO EDQUOT)

# The counts of each call in a complete run of the scenario; sets ECOUNT and ERR_TOTAL.
declare -A ECOUNT
error_reference() {
  reset_state
  strace -f -qq -o "$WORK/err.trace" -e trace=$ERR_SYSCALLS "$VAROK" "${OPTS[@]}" >/dev/null 2>&1 ||
    fail "$SCENARIO: the traced reference run failed"
  ECOUNT=()
  local name n
  while read -r n name; do ECOUNT[$name]=$n; done < <(sed -n 's/^\([0-9]* \)\{0,1\} *\([a-z0-9_]*\)(.*/\2/p' "$WORK/err.trace" | sort | uniq -c)
  ERR_TOTAL=0
  for name in "${!ECOUNT[@]}"; do ERR_TOTAL=$((ERR_TOTAL + ECOUNT[$name])); done
}

# One run with the N-th call CALL failing with ERR, then runs on a healthy disk.
declare -A ERR_STATUS
error_point() {  # call number errno
  local call=$1 n=$2 err=$3 what out status
  what="$SCENARIO: $call #$n fails with $err"
  reset_state
  out=$( (strace -f -qq -o /dev/null -e trace="$call" -e inject="$call:error=$err:when=$n" \
    "$VAROK" "${OPTS[@]}" 2>&1; exit $?) 2>/dev/null); status=$?
  case $status in
    0|1|2) ;;
    *) fail "$what: the run ended with status $status: $out" ;;
  esac
  check_nothing_lost "$what"
  complete_run "$what (status $status${out:+: ${out%%$'\n'*}})"
  check_complete "$what"
  ERR_STATUS[$status]=$(( ${ERR_STATUS[$status]:-0} + 1 ))
}

# Every call of the reference run (FAULT_ERROR_SWEEP=1, each with ENOSPC and EIO), or a sample
# of points drawn from the seed.
error_rounds() {  # points
  local points=$1 call n e done=0
  error_reference
  ERR_STATUS=()
  if [ "${FAULT_ERROR_SWEEP:-0}" = 1 ]; then
    # FAULT_SWEEP_PART=K/N takes every N-th point from the K-th on (0 <= K < N), so that N
    # sweeps side by side cover all of them.
    local part=${FAULT_SWEEP_PART:-0/1} index=0
    for call in "${!ECOUNT[@]}"; do
      for ((n = 1; n <= ECOUNT[$call]; n++)); do
        for e in ENOSPC EIO; do
          if [ $((index % ${part#*/})) -eq "${part%/*}" ]; then
            error_point "$call" "$n" "$e"
            done=$((done + 1))
          fi
          index=$((index + 1))
        done
      done
    done
  else
    local k
    for ((k = 0; k < points; k++)); do
      local r=$(( (RANDOM * 32768 + RANDOM) % ERR_TOTAL ))
      for call in "${!ECOUNT[@]}"; do
        if [ $r -lt "${ECOUNT[$call]}" ]; then n=$((r + 1)); break; fi
        r=$((r - ECOUNT[$call]))
      done
      error_point "$call" "$n" "${ERRNOS[$((RANDOM % 3))]}"
      done=$((done + 1))
    done
  fi
  echo "faultinject: $SCENARIO: $done failed calls of $ERR_TOTAL (${!ECOUNT[*]}), ends: 0 x${ERR_STATUS[0]:-0}, 1 x${ERR_STATUS[1]:-0}, 2 x${ERR_STATUS[2]:-0}: ok"
}

# The scenarios of the failing calls: the plain inbound, reports as stored messages, dupe
# packets killed, a bundle, a database that grows during the run, a run that packs first.
set_scenario() {
  SCENARIO=$1
  MSGS="" BUNDLE="" TEMPLATE_DB="" EXTRA_CFG=""
  OPTS=(-q -h -c "$CFG")
  cp "$WORK/expected.plain" "$WORK/expected"
  case $1 in
    plain) ;;
    msgarea) MSGS="$WORK/msgs" ;;
    killpkt) OPTS+=(-t) ;;
    bundle)
      EXTRA_CFG="Unpack"
      if [ ! -f "$WORK/bundle/0000BEEF.MO0" ]; then
        mkdir -p "$WORK/bundle/members"
        { echo_msg "$INBOUND_AREA" 901 "5020/77 9999"; net_msg 902; echo_msg "$INBOUND_AREA" 903 "5020/77"; } |
          packet "$WORK/bundle/members/00000901.pkt"
        cp "$MASTER/00000005.pkt" "$WORK/bundle/members/00000905.pkt"
        (cd "$WORK/bundle/members" && zip -q -X ../0000BEEF.MO0 ./*.pkt) || fail "zip failed"
      fi
      BUNDLE="$WORK/bundle/0000BEEF.MO0"
      "$PKTCHECK" --ids "$MASTER"/*.pkt "$WORK/bundle/members"/*.pkt | sort -u >"$WORK/expected"
      ;;
    growing|packday)
      TEMPLATE_DB="$WORK/template-$1"
      if [ ! -d "$TEMPLATE_DB" ]; then
        mkdir -p "$TEMPLATE_DB"
        # Records of other messages: close to the growth point of the message database, or
        # stored yesterday, so that the run's first step is a pack.
        if [ "$1" = growing ]; then
          "$BUILD/dbstress" "$TEMPLATE_DB/dupes" "$WORK/progress" 0 0 25000 10000 19900 >/dev/null ||
            fail "dbstress failed"
        else
          # Both databases as a run of yesterday over an empty inbound leaves them.
          mkdir -p "$WORK/empty"
          printf 'PktDir %s\nDupeArea DUPES\nPktFrom 2:345/678\nPktTo 2:345/678\nAddress 2:345/678\nDupeBase %s\nLog %s\n' \
            "$WORK/empty" "$TEMPLATE_DB/dupes" "$WORK/yesterday.log" >"$WORK/yesterday.cfg"
          faketime -f -1d "$VAROK" -q -c "$WORK/yesterday.cfg" >/dev/null 2>&1 ||
            fail "the run of yesterday failed"
          faketime -f -1d "$BUILD/dbstress" "$TEMPLATE_DB/dupes" "$WORK/progress" 0 0 25000 10000 3000 >/dev/null ||
            fail "dbstress failed"
        fi
        rm -f "$WORK/progress"
      fi
      [ "$1" = packday ] && EXTRA_CFG="AutoClean 30"
      ;;
  esac
  write_config
}

failing_call_rounds() {
  local points=${FAULT_ERRORS:-12} sc
  if [ -z "$HAVE_STRACE" ]; then
    echo "faultinject: SKIPPED the failing calls: they are made by strace, which is missing here"
    return 0
  fi
  for tool in zip faketime; do
    command -v $tool >/dev/null 2>&1 || { echo "faultinject: SKIPPED the failing calls: $tool is missing"; return 0; }
  done
  for sc in ${FAULT_SCENARIOS:-plain msgarea killpkt bundle growing packday}; do
    set_scenario "$sc"
    reference_run >/dev/null
    error_rounds "$points"
  done
  set_scenario plain
}

# ---- Main

if [ $MODE = disk-full ]; then
  disk_full_rounds
  exit $?
fi

make_master
write_config
if [ "${FAULT_ONLY_ERRORS:-0}" = 1 ]; then
  failing_call_rounds
  echo "faultinject: all rounds passed"
  exit 0
fi
echo "faultinject: inbound of $(ls "$MASTER" | wc -l) packets, $(wc -l <"$WORK/expected") distinct messages"
reference_run
kill_rounds KILL "$KILLS"
kill_rounds TERM 8
dry_rounds 12
# The same with the reports as stored messages.
MSGS="$WORK/msgs"
write_config
echo "faultinject: reports into a message area"
reference_run
kill_rounds KILL $(( (KILLS + 2) / 3 ))
MSGS=""
write_config
reference_run >/dev/null
disk_full_rounds || exit 1
failing_call_rounds
echo "faultinject: all rounds passed"
