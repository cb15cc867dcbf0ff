#!/bin/bash
# Power cuts: Varok runs over an inbound with dupes of every kind on a real file system (XFS,
# ext4 with data=ordered, ext4 with data=writeback, each on a loop device), and the power is cut
# at many moments: the program is stopped at the N-th call of a system call that changes a file,
# the file system is shut down as a power cut would leave it (xfs_io shutdown: whatever was not
# yet on the disk is gone), the program is killed, the file system is mounted again (its log is
# replayed) and a normal run follows. Then:
#
#   - right after the cut, before any run: no packet is empty, damaged, or shorter than both its
#     form as it arrived and its form after a complete run; no message is lost; nothing in the
#     dupe area, the bad directory or the statistics file is empty or torn;
#   - after the run that follows: every message that is not a dupe is in the inbound exactly
#     once, every packet is whole, nothing is left on the way, both databases open, the dupe
#     reports are there exactly once for each cut dupe, the copies in the bad directory are whole
#     and each has its description;
#   - a further run over the same inbound changes nothing;
#   - after a toss (the inbound taken away) the same packets arriving again are all dupe
#     packets: the databases know every message and packet of the work that was done.
#
# A failed check is named by the moment and what failed: cut:* right after the cut, rec:* after
# the run that follows, again:* the further run, toss:* the packets arriving again (empty,
# damaged, short, lost, once, reports, torn-area, torn-bad, torn-stats, leftover, db, status,
# output, changed, not-dupe).
#
#   tools/powercut.sh [BUILD]            BUILD: the build directory (default build)
#
# Environment: POWERCUT_SEED (default: from the clock; printed, and shown again on failure),
# POWERCUT_POINTS (cut points per file system, default 20), POWERCUT_FS (xfs, ext4-ordered or
# ext4-writeback: only that one), POWERCUT_ALL=1 (go on after a failed check and print a table of
# the failed checks at the end), POWERCUT_KEEP=1 (keep the work directory; nothing stays mounted).
#
# Needs root, a loop device, strace, xfsprogs (mkfs.xfs, xfs_io) and e2fsprogs; without them it
# says "powercut: SKIPPED: <reason>" and exits 0.
set -u
SCRIPT=powercut
. "$(dirname "$0")/common.sh"

# A run that did its job: 0, or 2 when some packet failed (the inbound holds packets for
# another node and damaged ones, which fail in every run).
done_status() {
  [ "$1" -eq 0 ] || [ "$1" -eq 2 ]
}

BUILD=$(cd "${1:-build}" && pwd) || exit 2
VAROK="$BUILD/varok"
MKPKT="$BUILD/mkpkt"
PKTCHECK="$BUILD/pktcheck"
need_built "$VAROK" "$MKPKT" "$PKTCHECK"

need_root "loop devices, mount, file system shutdown"
need_commands "util-linux, xfsprogs, e2fsprogs, strace" losetup mount umount mountpoint mkfs.xfs \
  xfs_io mkfs.ext4 strace
can_trace || skip "strace cannot trace here"
[ -e /dev/loop-control ] || losetup -f >/dev/null 2>&1 || skip "no loop device"

SEED=${POWERCUT_SEED:-$(( $(date +%s) % 1000000 ))}
POINTS=${POWERCUT_POINTS:-20}
ALL=${POWERCUT_ALL:-0}
echo "powercut: seed $SEED (repeat with POWERCUT_SEED=$SEED)"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/varok-powercut-XXXXXX") || exit 2
MASTER="$WORK/master"
MNT="$WORK/mnt"
IMAGE="$WORK/disk.img"
IN="$MNT/in"
DB="$MNT/db"
AREA="$MNT/area"
BAD="$MNT/bad"
SPID=""  # the strace (or varok) of a cut run, while it runs

# ---- Loop device and mount

unmount_all() {
  if [ -n "$SPID" ]; then
    # The traced run first: a stopped tracee outlives its strace and keeps its files open.
    local child
    for child in $(pgrep -P "$SPID"); do kill -KILL "$child" 2>/dev/null; done
    kill -KILL "$SPID" 2>/dev/null
    wait "$SPID" 2>/dev/null
    SPID=""
  fi
  loop_release "$MNT"
}

cleanup() {
  cd / || true
  unmount_all
  if [ "${POWERCUT_KEEP:-0}" = 1 ]; then
    rm -f "$IMAGE"
    echo "powercut: work directory kept: $WORK"
  else
    rm -rf "$WORK"
  fi
}
trap_cleanup

# Makes the file system of the given kind on a fresh sparse image and mounts it; false when
# this machine cannot.
make_fs() {
  local fs=$1
  unmount_all
  rm -f "$IMAGE"
  # XFS wants at least 300 MiB; the image is sparse.
  truncate -s 512M "$IMAGE" || return 1
  case $fs in
    xfs) mkfs.xfs -q -f "$IMAGE" >/dev/null 2>&1 || return 1; MOUNT_OPTS=defaults ;;
    ext4-ordered) mkfs.ext4 -q -F "$IMAGE" >/dev/null 2>&1 || return 1; MOUNT_OPTS=data=ordered ;;
    ext4-writeback) mkfs.ext4 -q -F "$IMAGE" >/dev/null 2>&1 || return 1; MOUNT_OPTS=data=writeback ;;
  esac
  loop_mount "$IMAGE" "$MNT" "$MOUNT_OPTS"
}

remount() {
  umount "$MNT" 2>/dev/null || { sleep 1; umount "$MNT"; } || return 1
  mount -o "$MOUNT_OPTS" "$LOOP" "$MNT"
}

# ---- Failures

FS=""
POINT_DESC=""
POINT_FAILS=""
declare -A FAILCOUNT=()

fatal() {
  echo "powercut: FAILED: $*" >&2
  echo "powercut: seed $SEED; repeat with POWERCUT_SEED=$SEED${FS:+ POWERCUT_FS=$FS} $0 $BUILD" >&2
  exit 1
}

# A failed check of the current cut point: ends the test, or with POWERCUT_ALL=1 is counted.
check_failed() {  # key message
  local key=$1
  shift
  if [ "$ALL" != 1 ]; then
    fatal "$FS, $POINT_DESC: $key: $*"
  fi
  echo "powercut:   $key: $*"
  case " $POINT_FAILS " in
    *" $key "*) ;;
    *) POINT_FAILS="$POINT_FAILS $key"; FAILCOUNT["$key|$FS"]=$(( ${FAILCOUNT["$key|$FS"]:-0} + 1 )) ;;
  esac
}

# ---- The inbound as it arrives

INBOUND_AREA=CUT.ECHO INBOUND_FROM="Cut Tester" INBOUND_TEXT="power cut test text"
inbound_fail() { fatal "$@"; }
# shellcheck source=tools/inbound.sh
. "$(dirname "$0")/inbound.sh"

# The packets handled in the run before ("warm" cut points start with their databases).
PREFIX_PACKETS="00000001.pkt 00000002.pkt 00000003.pkt 00000004.pkt 00000005.pkt 00000006.pkt"

make_master() {
  make_inbound
  # Packets that cannot be handled, for the bad directory: one for another node, one that is
  # no packet at all.
  echo_msg OTHER.NODE 1 "5020/77" | packet -t 2:999/1 "$MASTER/30000001.pkt"
  printf 'this is not a packet' >"$MASTER/30000002.pkt"

  declare -gA ORIG=() REJECTED=()
  local f name
  for f in "$MASTER"/*.pkt; do
    name=${f##*/}
    ORIG[$name]=$(stat -c %s "$f")
    "$PKTCHECK" "$f" 2>/dev/null || REJECTED[$name]=1
  done
  # Every distinct message that arrives; and those left once the prefix was handled and tossed.
  master_good | xargs "$PKTCHECK" --ids | sort -u >"$WORK/expected.fresh" ||
    fatal "the generated inbound does not parse"
  (cd "$MASTER" && "$PKTCHECK" --ids $PREFIX_PACKETS) | sort -u >"$WORK/prefix.ids"
  comm -23 "$WORK/expected.fresh" "$WORK/prefix.ids" >"$WORK/expected.warm"
}

master_good() {  # the master's packets that are packets
  local name
  for name in "${!ORIG[@]}"; do
    [ -n "${REJECTED[$name]:-}" ] || echo "$MASTER/$name"
  done | sort
}

write_configs() {
  local mode
  for mode in pkt msg; do
    {
      echo "PktDir $IN"
      if [ $mode = msg ]; then echo "MsgArea $AREA"; else echo "DupeArea DUPES"; fi
      cat <<EOF
PktFrom 2:345/678
PktTo 2:345/678
Address 2:345/678
Bad $BAD
Log $DB/varok.log
DupeBase $DB/dupes
EOF
    } >"$WORK/$mode.cfg"
  done
}

OPTS=(-q -h)

# The state before a run, on the disk: the inbound as it arrives, and for "warm" the databases
# of a run over the prefix packets, which the tosser has taken since.
reset_state() {  # scenario mode
  rm -rf "$IN" "$DB" "$AREA" "$BAD"
  mkdir -p "$IN" "$DB" "$AREA" "$BAD" || fatal "$FS: cannot make the directories"
  if [ "$1" = warm ]; then
    (cd "$MASTER" && cp $PREFIX_PACKETS "$IN/")
    "$VAROK" "${OPTS[@]}" -c "$WORK/$2.cfg" >/dev/null 2>&1 || fatal "$FS: the run over the prefix failed"
    rm -f "$IN"/*
    rm -f "$AREA"/*
  fi
  cp "$MASTER"/*.pkt "$IN/"
  sync -f "$IN" || fatal "$FS: sync failed"
}

# ---- Looking at the inbound

# The packets in the inbound (file names, sorted).
inbound_packets() { find "$IN" -maxdepth 1 -type f -iname '????????.pkt' -printf '%f\n' | sort; }

# The identities of the messages of the inbound's packets, dupe reports left out.
inbound_ids() {
  local name
  inbound_packets | while read -r name; do
    [ -n "${REJECTED[$name]:-}" ] || echo "$IN/$name"
  done | xargs -r "$PKTCHECK" --ids --skip-area DUPES 2>/dev/null
}

# The number of dupe reports: DUPES echomail in the inbound, or stored messages in the area.
report_count() {  # mode
  if [ "$1" = msg ]; then
    find "$AREA" -maxdepth 1 -type f -name '*.msg' | wc -l
  else
    inbound_packets | sed "s|^|$IN/|" | xargs -r "$PKTCHECK" --ids 2>/dev/null | grep -c '^E|DUPES|'
  fi
}

# Every file of the inbound, the dupe area and the bad directory with its size and checksum.
listing() {
  (cd "$MNT" && find in area bad -type f -printf '%p %s\n' | sort &&
    find in area bad -type f -print0 | sort -z | xargs -0 -r md5sum)
}

# ---- Reference runs: what a complete run does, and the calls it makes

# For each scenario and mode: the sizes of the packets after the run, the number of reports,
# the run's output, the files of the bad directory, and its traced calls ("name index path" per
# call, index counted per name).
declare -A FINAL=() REF_REPORTS=()
reference() {  # scenario mode
  local sc=$1 mode=$2 key="$1/$2" out status name
  reset_state "$sc" "$mode"
  out=$("$VAROK" "${OPTS[@]}" -c "$WORK/$mode.cfg" 2>&1); status=$?
  done_status $status || fatal "$FS: the reference run ($key) ended with status $status: $out"
  printf '%s\n' "$out" | sed '/^$/d' >"$WORK/ref.$sc.$mode.out"
  inbound_ids | sort >"$WORK/got"
  cmp -s "$WORK/got" "$WORK/expected.$sc" ||
    fatal "$FS: the reference run ($key) does not leave every message exactly once: $(diff "$WORK/expected.$sc" "$WORK/got" | grep '^[<>]' | head -3)"
  for name in "${!ORIG[@]}"; do
    if [ -f "$IN/$name" ]; then
      FINAL["$sc/$name"]=$(stat -c %s "$IN/$name")
    else
      FINAL["$sc/$name"]=${ORIG[$name]}
    fi
  done
  REF_REPORTS[$key]=$(report_count "$mode")
  [ "${REF_REPORTS[$key]}" -gt 0 ] || fatal "$FS: the reference run ($key) wrote no dupe report"
  (cd "$BAD" && ls) >"$WORK/ref.$sc.$mode.bad"
  [ -s "$WORK/ref.$sc.$mode.bad" ] || fatal "$FS: the reference run ($key) put nothing into the bad directory"

  reset_state "$sc" "$mode"
  strace -f -qq -y -o "$WORK/ref.trace" -e trace="$SYSCALLS" \
    "$VAROK" "${OPTS[@]}" -c "$WORK/$mode.cfg" >/dev/null 2>&1
  status=$?
  done_status $status || fatal "$FS: the traced reference run ($key) ended with status $status"
  awk '{
    sub(/^[0-9]+ +/, "")
    n = $0; sub(/\(.*/, "", n)
    if (n !~ /^[a-z0-9_]+$/) next
    c[n]++
    p = ""
    if (match($0, /^[a-z0-9_]+\([0-9]+</)) { p = substr($0, RLENGTH + 1); sub(/>.*/, "", p) }
    print n, c[n], p
  }' "$WORK/ref.trace" >"$WORK/ref.$sc.$mode.calls"
}

SYSCALLS="rename,renameat,renameat2,unlink,unlinkat,write,pwrite64,ftruncate,fdatasync,fsync,sync_file_range,syncfs"

# Picks where the power goes: CALL and NUMBER (the run is stopped once that call returned), or
# CALL=exit (after a run that exited 0). Sets HOW.
pick_cut() {  # scenario mode
  local calls="$WORK/ref.$1.$2.calls" r line
  r=$((RANDOM % 20))
  if [ $r -lt 2 ]; then
    CALL=exit NUMBER=0 HOW="after the run"
    return
  fi
  if [ $r -lt 6 ]; then
    # One of the last writes: the write-back of the databases and the statistics.
    local writes back
    writes=$(grep -c '^write ' "$calls")
    back=$((RANDOM % 16))
    CALL=write NUMBER=$((writes - back))
    [ $NUMBER -ge 1 ] || NUMBER=1
    HOW="write #$NUMBER of $writes (the last writes)"
    return
  fi
  if [ $r -lt 9 ] && grep -q '\.jnl$' "$calls"; then
    # Right after an append to the journal (or its barrier).
    local n
    n=$(grep -c '\.jnl$' "$calls")
    line=$(grep '\.jnl$' "$calls" | sed -n "$((1 + RANDOM % n))p")
    CALL=${line%% *}
    NUMBER=$(echo "$line" | cut -d' ' -f2)
    HOW="$CALL #$NUMBER (the journal)"
    return
  fi
  # Any call: first the name, each name alike, then its number.
  local names count
  mapfile -t names < <(cut -d' ' -f1 "$calls" | sort -u)
  CALL=${names[$((RANDOM % ${#names[@]}))]}
  count=$(grep -c "^$CALL " "$calls")
  NUMBER=$((1 + (RANDOM * 32768 + RANDOM) % count))
  line=$(grep "^$CALL $NUMBER " "$calls")
  HOW="$CALL #$NUMBER of $count${line#"$CALL $NUMBER"}"
  HOW=${HOW% }
  HOW=${HOW//$MNT\//}
}

# ---- The cut

# Runs Varok, stops it at the picked call, shuts the file system down, kills the run and mounts
# the file system again.
cut_run() {  # mode shutdown-flag
  local cfg="$WORK/$1.cfg" flag=$2 status
  if [ "$CALL" = exit ]; then
    "$VAROK" "${OPTS[@]}" -c "$cfg" >"$WORK/cut.out" 2>&1; status=$?
    done_status $status || check_failed run "the run ended with status $status: $(head -3 "$WORK/cut.out")"
  else
    rm -f "$WORK/cut.trace"
    strace -f -qq -o "$WORK/cut.trace" -e trace="$CALL" -e inject="$CALL:signal=STOP:when=$NUMBER" \
      "$VAROK" "${OPTS[@]}" -c "$cfg" >"$WORK/cut.out" 2>&1 &
    SPID=$!
    local deadline=$((SECONDS + 60)) pid=""
    while :; do
      # strace pads the process id: "527   --- stopped by SIGSTOP ---".
      pid=$(sed -n 's/^\([0-9][0-9]*\) *--- stopped by SIGSTOP.*/\1/p' "$WORK/cut.trace" 2>/dev/null | head -1)
      [ -n "$pid" ] && break
      kill -0 "$SPID" 2>/dev/null || break
      if [ $SECONDS -ge $deadline ]; then
        # Neither stopped nor ended: cut the power all the same.
        check_failed run "the run neither stopped nor ended in 60 s"
        pid=$(pgrep -P "$SPID" | head -1)
        break
      fi
      sleep 0.01
    done
    if [ -z "$pid" ]; then
      # It ended before it got there: the power goes after its end.
      wait "$SPID" 2>/dev/null; status=$?
      SPID=""
      HOW="$HOW, not reached: after the run"
      done_status $status || check_failed run "the run ended with status $status: $(head -3 "$WORK/cut.out")"
    fi
  fi
  xfs_io -x -c "shutdown $flag" "$MNT" || fatal "$FS: xfs_io shutdown failed"
  if [ -n "$SPID" ]; then
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
    kill -KILL "$SPID" 2>/dev/null
    { wait "$SPID"; } 2>/dev/null
    SPID=""
  fi
  remount || fatal "$FS: the file system does not mount again after the cut"
}

# ---- Checks

# Every packet is whole and not shorter than both its forms; renamed dupe packets and packets
# that cannot be handled are the packets that arrived.
check_packets() {  # stage scenario
  local stage=$1 sc=$2 name size min fin list=() empty=() short=() damaged=()
  while read -r name size; do
    [ "$size" -gt 0 ] || { empty+=("$name"); continue; }
    if [ -n "${REJECTED[$name]:-}" ]; then
      cmp -s "$IN/$name" "$MASTER/$name" || damaged+=("$name")
      continue
    fi
    list+=("$IN/$name")
    if [ -n "${ORIG[$name]:-}" ]; then
      min=${ORIG[$name]}
      fin=${FINAL["$sc/$name"]}
      [ "$fin" -lt "$min" ] && min=$fin
      [ "$size" -ge "$min" ] || short+=("$name ($size bytes; ${ORIG[$name]} arrived, $fin after a run)")
    fi
  done < <(find "$IN" -maxdepth 1 -type f -iname '????????.pkt' -printf '%f %s\n')
  if [ ${#list[@]} -gt 0 ] && ! "$PKTCHECK" "${list[@]}" 2>"$WORK/pktcheck.err"; then
    mapfile -t -O ${#damaged[@]} damaged < <(sed -n "s|^pktcheck: $IN/\([^:]*\):.*|\1|p" "$WORK/pktcheck.err")
  fi
  local f base
  while read -r f; do
    base=${f%.*}.pkt
    if [ ! -f "$MASTER/$base" ] || ! cmp -s "$IN/$f" "$MASTER/$base"; then
      damaged+=("$f")
    fi
  done < <(find "$IN" -maxdepth 1 -type f \( -iname '*.dup' -o -iname '*.d[0-9][0-9]' \) -printf '%f\n')
  [ ${#empty[@]} -eq 0 ] || check_failed "$stage:empty" "${#empty[@]} packets are empty: ${empty[*]:0:4}"
  [ ${#damaged[@]} -eq 0 ] ||
    check_failed "$stage:damaged" "${#damaged[@]} packets are damaged: ${damaged[*]:0:4}"
  [ ${#short[@]} -eq 0 ] ||
    check_failed "$stage:short" "${#short[@]} packets are shorter than both their forms: ${short[*]:0:2}"
}

# No message that arrived is lost (right after a cut some may still be there twice).
check_nothing_lost() {  # stage scenario
  local missing
  missing=$(comm -23 "$WORK/expected.$2" <(inbound_ids | sort -u) | wc -l)
  [ "$missing" -eq 0 ] || check_failed "$1:lost" "$missing messages are not in the inbound"
}

check_exactly_once() {  # stage scenario
  inbound_ids | sort >"$WORK/got"
  if ! cmp -s "$WORK/expected.$2" "$WORK/got"; then
    local lost doubled
    lost=$(comm -23 "$WORK/expected.$2" <(sort -u "$WORK/got") | wc -l)
    doubled=$(uniq -d "$WORK/got" | wc -l)
    check_failed "$1:once" "$lost messages lost, $doubled there more than once"
  fi
}

# Stored messages, copies in the bad directory and the statistics file are whole.
check_files() {  # stage
  local stage=$1 f bad=()
  # Stored messages: a header that names the sender, then the text, whose only NUL ends it.
  if [ -n "$(find "$AREA" -maxdepth 1 -name '*.msg' -print -quit)" ] &&
     ! find "$AREA" -maxdepth 1 -name '*.msg' -print0 | xargs -0 "$PKTCHECK" --msg 2>"$WORK/msgcheck.err"; then
    mapfile -t bad < <(sed -n "s|^pktcheck: $AREA/\([^:]*\): \([0-9]*\) bytes.*|\1 (\2 bytes)|p" "$WORK/msgcheck.err")
    [ ${#bad[@]} -gt 0 ] || bad=("$(head -1 "$WORK/msgcheck.err")")
    check_failed "$stage:torn-area" "${#bad[@]} stored messages are empty or torn: ${bad[*]:0:4}"
  fi
  # A copy in the bad directory is the packet as it arrived, or as the inbound holds it (a packet
  # that the cut damaged is counted above).
  local torn=()
  for f in "$BAD"/*; do
    [ -e "$f" ] || break
    if [ ! -s "$f" ]; then
      torn+=("${f##*/}")
    elif [ "${f%.dsc}" = "$f" ] && ! cmp -s "$f" "$MASTER/${f##*/}" && ! cmp -s "$f" "$IN/${f##*/}"; then
      torn+=("${f##*/}")
    fi
  done
  [ ${#torn[@]} -eq 0 ] ||
    check_failed "$stage:torn-bad" "${#torn[@]} files of the bad directory are empty or torn: ${torn[*]:0:4}"
  # Every copy comes with the description of why it is there.
  local undescribed=()
  for f in "$BAD"/*; do
    [ -e "$f" ] || break
    [ "${f%.dsc}" = "$f" ] && [ ! -e "${f%.*}.dsc" ] && undescribed+=("${f##*/}")
  done
  [ ${#undescribed[@]} -eq 0 ] ||
    check_failed "$stage:undescribed-bad" "${#undescribed[@]} copies in the bad directory have no description: ${undescribed[*]:0:4}"
  f="$DB/dupes.sdb"
  if [ -e "$f" ]; then
    local day month year
    read -r day month year < <(od -An -tu2 -N6 "$f" | awk '{ print $1, $2, $3 }')
    if [ "$(stat -c %s "$f")" -ne 36 ] || [ "$day" -lt 1 ] || [ "$day" -gt 31 ] ||
       [ "$month" -lt 1 ] || [ "$month" -gt 12 ] || [ "$year" -lt 1980 ]; then
      check_failed "$stage:torn-stats" "dupes.sdb is torn ($(stat -c %s "$f") bytes, date $day.$month.$year)"
    fi
  fi
  # The links' totals: the mark, then 16 bytes of head and 32 a link.
  f="$DB/dupes.sdl"
  if [ -e "$f" ]; then
    local count
    count=$(od -An -tu4 -j12 -N4 "$f" | tr -d ' ')
    if [ "$(head -c4 "$f")" != VLK1 ] || [ "$(stat -c %s "$f")" -ne $((16 + 32 * ${count:-0})) ]; then
      check_failed "$stage:torn-links" "dupes.sdl is torn ($(stat -c %s "$f") bytes)"
    fi
  fi
}

check_leftovers() {  # stage
  local left
  left=$(find "$IN" "$DB" "$AREA" "$BAD" -maxdepth 1 \( -iname '*.dps' -o -name '.varok-*' -o -name '*.$_$' -o -name '*.tmp' \) -printf '%P ' | head -c 200)
  [ -z "$left" ] || check_failed "$1:leftover" "left over: $left"
}

# The run after the cut: status 0, and no message the complete run would not print.
recovery_run() {  # scenario mode
  local out status
  out=$("$VAROK" "${OPTS[@]}" -c "$WORK/$2.cfg" 2>&1); status=$?
  done_status $status || check_failed "rec:status" "the run after the cut ended with status $status: ${out:0:300}"
  local extra
  extra=$(printf '%s\n' "$out" | sed '/^$/d' | grep -v -x -F -f "$WORK/ref.$1.$2.out" | head -4 | sed "s|$MNT/||" | tr -s ' \n' '  ')
  [ -z "$extra" ] || check_failed "rec:output" "the run after the cut says: $extra"
}

check_databases() {
  local out
  out=$("$VAROK" -S -c "$WORK/pkt.cfg" 2>&1)
  case $out in
    *"Message db contains"*"Packets db contains"*) ;;
    *) check_failed "rec:db" "-S shows no databases: ${out:0:300}" ;;
  esac
}

check_reports() {  # scenario mode
  local got want=${REF_REPORTS[$1/$2]}
  got=$(report_count "$2")
  [ "$got" -eq "$want" ] || check_failed "rec:reports" "$got dupe reports, $want dupes were cut"
}

check_bad_pairs() {  # scenario mode
  local name
  while read -r name; do
    [ -s "$BAD/$name" ] || check_failed "rec:torn-bad" "$name is missing from the bad directory"
  done <"$WORK/ref.$1.$2.bad"
}

check_again() {  # mode
  listing >"$WORK/before"
  local out status
  out=$("$VAROK" "${OPTS[@]}" -c "$WORK/$1.cfg" 2>&1); status=$?
  done_status $status || check_failed "again:status" "the further run ended with status $status: ${out:0:300}"
  listing >"$WORK/after"
  if ! cmp -s "$WORK/before" "$WORK/after"; then
    local changed
    changed=$(diff "$WORK/before" "$WORK/after" | grep -c '^[<>]')
    check_failed "again:changed" "a further run changed the files ($changed lines of the listing, e.g. $(diff "$WORK/before" "$WORK/after" | grep '^[<>]' | head -2 | cut -d' ' -f1-3 | tr '\n' ' '))"
  fi
}

# The tosser takes the inbound; the same packets arrive again and must all be dupe packets.
check_after_toss() {  # mode
  rm -rf "${IN:?}"/* "${IN:?}"/.[!.]* 2>/dev/null
  cp "$MASTER"/*.pkt "$IN/"
  local out status name left=0 first=""
  out=$("$VAROK" "${OPTS[@]}" -c "$WORK/$1.cfg" 2>&1); status=$?
  done_status $status || check_failed "toss:status" "the run after the toss ended with status $status: ${out:0:300}"
  for name in "${!ORIG[@]}"; do
    [ -n "${REJECTED[$name]:-}" ] && continue
    [ -n "${REF_BAD[$name]:-}" ] && continue
    if [ -e "$IN/$name" ]; then
      left=$((left + 1))
      first="$first $name"
    fi
  done
  [ $left -eq 0 ] || check_failed "toss:not-dupe" "$left packets are not dupe packets after the toss:$(echo "$first" | cut -c1-60)"
}

# ---- One cut point

run_point() {  # index
  local i=$1 sc mode flag
  sc=fresh
  [ $((RANDOM % 2)) -eq 0 ] && sc=warm
  mode=pkt
  [ $((RANDOM % 4)) -eq 0 ] && mode=msg
  flag=-f
  [ $((RANDOM % 3)) -eq 0 ] && flag=""
  pick_cut "$sc" "$mode"
  POINT_FAILS=""
  POINT_DESC="point $i ($sc, $mode): ${HOW}, shutdown${flag:+ $flag}"
  reset_state "$sc" "$mode"
  cut_run "$mode" "$flag"
  POINT_DESC="point $i ($sc, $mode): ${HOW}, shutdown${flag:+ $flag}"

  check_packets cut "$sc"
  check_nothing_lost cut "$sc"
  check_files cut
  recovery_run "$sc" "$mode"
  check_packets rec "$sc"
  check_exactly_once rec "$sc"
  check_leftovers rec
  check_files rec
  check_bad_pairs "$sc" "$mode"
  check_databases
  check_reports "$sc" "$mode"
  check_again "$mode"
  check_after_toss "$mode"

  if [ -z "$POINT_FAILS" ]; then
    echo "powercut: $FS $POINT_DESC: ok"
    OK_POINTS=$((OK_POINTS + 1))
  else
    echo "powercut: $FS $POINT_DESC: FAILED:$POINT_FAILS"
    FAILED_POINTS=$((FAILED_POINTS + 1))
  fi
}

# ---- Main

make_master
write_configs
echo "powercut: inbound of $(ls "$MASTER" | wc -l) packets, $(wc -l <"$WORK/expected.fresh") distinct messages"

FILESYSTEMS="xfs ext4-ordered ext4-writeback"
[ -n "${POWERCUT_FS:-}" ] && FILESYSTEMS=$POWERCUT_FS
declare -A SUMMARY=()
fsno=0
for FS in $FILESYSTEMS; do
  case $FS in xfs|ext4-ordered|ext4-writeback) ;; *) FS=""; fatal "unknown file system $FS" ;; esac
  fsno=$((fsno + 1))
  if ! make_fs "$FS"; then
    [ $fsno -eq 1 ] && skip "cannot make and mount $FS on a loop device here"
    fatal "$FS: cannot make and mount the file system"
  fi
  # Each file system draws its own points from the seed, so POWERCUT_FS repeats them.
  case $FS in xfs) RANDOM=$SEED ;; ext4-ordered) RANDOM=$((SEED + 1)) ;; *) RANDOM=$((SEED + 2)) ;; esac
  start=$(date +%s)
  for sc in fresh warm; do
    for mode in pkt msg; do reference $sc $mode; done
  done
  declare -A REF_BAD=()
  for name in $(cat "$WORK"/ref.*.bad); do REF_BAD[$name]=1; done
  echo "powercut: $FS: reference runs done; calls traced: $(cut -d' ' -f1 "$WORK/ref.fresh.pkt.calls" | sort | uniq -c | awk '{ printf "%s %s, ", $2, $1 }' | sed 's/, $//')"
  OK_POINTS=0 FAILED_POINTS=0
  for ((p = 1; p <= POINTS; p++)); do run_point $p; done
  SUMMARY[$FS]="$POINTS cut points, $OK_POINTS ok, $FAILED_POINTS failed ($(( $(date +%s) - start )) s)"
  echo "powercut: $FS: ${SUMMARY[$FS]}"
  unmount_all
done
FS=""

echo "powercut: summary"
for fs in $FILESYSTEMS; do printf 'powercut:   %-15s %s\n' "$fs" "${SUMMARY[$fs]}"; done
if [ ${#FAILCOUNT[@]} -gt 0 ]; then
  echo "powercut: failed checks (cut points per file system):"
  printf 'powercut:   %-16s' check
  for fs in $FILESYSTEMS; do printf ' %15s' "$fs"; done
  echo
  for key in $(printf '%s\n' "${!FAILCOUNT[@]}" | cut -d'|' -f1 | sort -u); do
    printf 'powercut:   %-16s' "$key"
    for fs in $FILESYSTEMS; do printf ' %15s' "${FAILCOUNT["$key|$fs"]:-0}"; done
    echo
  done
  echo "powercut: FAILED; repeat with POWERCUT_SEED=$SEED POWERCUT_ALL=1 $0 $BUILD" >&2
  exit 1
fi
echo "powercut: all cut points passed"
