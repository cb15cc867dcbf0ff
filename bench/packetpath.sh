#!/bin/bash
# The packet path against its floor: a whole run over a generated inbound (build/mkpkt, a third
# of the messages dupes, fresh databases every round) beside build/floorcopy, which does only
# the safe work any careful run must do over the same inbound (read every packet, write it to a
# temporary file, fdatasync, rename it over the packet, fsync the directory). The two run
# alternately over fresh copies of the inbound, on tmpfs and, when run as root, on an ext4 loop
# image on the disk. Prints for each place the median wall time of each, the ratio run/floor,
# the CPU time (user + system) of each and the run's CPU per message beyond the floor's; then,
# when strace is there, the system calls per packet of the run and of the floor (tmpfs).
#
#   bench/packetpath.sh [BUILD]           BUILD: the build directory (default build)
#
# Environment: PACKETPATH_PACKETS (300; 1500 for the full size), PACKETPATH_MESSAGES (60 a
# packet), PACKETPATH_ROUNDS (5), PACKETPATH_FULL=1 (1500 packets), PACKETPATH_TMP (the tmpfs
# directory; default /dev/shm), PACKETPATH_DISK (where the ext4 image goes; default the build
# directory, which must be on a disk), PACKETPATH_EXT4=0 (skip the ext4 image), PACKETPATH_BASE
# (another build's varok, run in the same rounds and reported beside this one: a change measured
# against the program before it).
set -u
SCRIPT=packetpath
. "$(dirname "$0")/../tools/common.sh"

BUILD=$(cd "${1:-build}" && pwd) || exit 2
VAROK="$BUILD/varok"
MKPKT="$BUILD/mkpkt"
FLOOR="$BUILD/floorcopy"
need_built "$VAROK" "$MKPKT" "$FLOOR"
BASE=${PACKETPATH_BASE:-}
[ -z "$BASE" ] || need_built "$BASE"

PACKETS=${PACKETPATH_PACKETS:-300}
[ "${PACKETPATH_FULL:-0}" = 1 ] && PACKETS=1500
MESSAGES=${PACKETPATH_MESSAGES:-60}
ROUNDS=${PACKETPATH_ROUNDS:-5}
TMPPLACE=${PACKETPATH_TMP:-/dev/shm}
DISKPLACE=${PACKETPATH_DISK:-$BUILD}

WORK=$(mktemp -d "$TMPPLACE/varok-packetpath-XXXXXX") || exit 2
DISKWORK=""
MNT=""

cleanup() {
  cd / || true
  loop_release "$MNT"
  [ -n "$DISKWORK" ] && rm -rf "$DISKWORK"
  rm -rf "$WORK"
}
trap_cleanup

"$MKPKT" --inbound "$WORK/master" --packets "$PACKETS" --messages "$MESSAGES" --dupes 33 --seed 1 \
  >"$WORK/mkpkt.out" || { echo "packetpath: mkpkt failed" >&2; exit 1; }
TOTALMSGS=$((PACKETS * MESSAGES))
echo "packetpath: inbound of $(cat "$WORK/mkpkt.out"), $(du -sh "$WORK/master" | cut -f1); $ROUNDS rounds"

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# configure PLACE: the inbound and the databases under PLACE, the configuration in PLACE/varok.cfg.
configure() {
  cat >"$1/varok.cfg" <<EOF
PktDir $1/in
DupeArea DUPES
PktFrom 2:345/678
PktTo 2:345/678
Address 2:345/678
DupeBase $1/db/dupes
Log $1/db/varok.log
EOF
}

# A fresh inbound and no databases, all of it written out before the clock starts.
reset_state() {
  rm -rf "$1/in" "$1/db"
  mkdir -p "$1/in" "$1/db"
  cp "$WORK/master"/*.pkt "$1/in/"
  sync -f "$1/in" 2>/dev/null || sync
}

# timed FILE COMMAND...: appends "wall user system" in seconds to FILE.
timed() {
  local out=$1
  shift
  local TIMEFORMAT='%3R %3U %3S'
  local rc=0
  { time "$@" >/dev/null 2>&1; } 2>>"$out" || rc=$?
  [ "$rc" = 0 ] || echo "packetpath: $1 ended with status $rc" >&2
}

# bench LABEL PLACE
bench() {
  local label=$1 place=$2
  mkdir -p "$place"
  configure "$place"
  : >"$place/run.t"
  : >"$place/floor.t"
  : >"$place/base.t"
  for ((r = 1; r <= ROUNDS; r++)); do
    # The base goes first in odd rounds and last in even ones.
    if [ -n "$BASE" ] && ((r % 2)); then
      reset_state "$place"
      timed "$place/base.t" "$BASE" -q -c "$place/varok.cfg"
    fi
    reset_state "$place"
    timed "$place/run.t" "$VAROK" -q -c "$place/varok.cfg"
    reset_state "$place"
    timed "$place/floor.t" "$FLOOR" "$place/in"
    if [ -n "$BASE" ] && ! ((r % 2)); then
      reset_state "$place"
      timed "$place/base.t" "$BASE" -q -c "$place/varok.cfg"
    fi
  done
  [ -z "$BASE" ] || report "$label (base)" "$place/base.t" "$place/floor.t"
  report "$label" "$place/run.t" "$place/floor.t"
}

# report LABEL RUNTIMES FLOORTIMES
report() {
  local label=$1
  local runW runC floorW floorC
  runW=$(awk '{ print $1 }' "$2" | median)
  runC=$(awk '{ print $2 + $3 }' "$2" | median)
  floorW=$(awk '{ print $1 }' "$3" | median)
  floorC=$(awk '{ print $2 + $3 }' "$3" | median)
  awk -v l="$label" -v rw="$runW" -v rc="$runC" -v fw="$floorW" -v fc="$floorC" -v m="$TOTALMSGS" 'BEGIN {
    if (fw <= 0) fw = 0.001
    printf "packetpath: %s: run %.3f s, floor %.3f s, run/floor %.2f; CPU run %.3f s, floor %.3f s, beyond the floor %.2f us a message\n",
      l, rw, fw, rw / fw, rc, fc, (rc - fc) * 1e6 / m
  }'
}

bench tmpfs "$WORK/t"

if can_trace; then
  place="$WORK/s"
  mkdir -p "$place"
  configure "$place"
  reset_state "$place"
  strace -f -c -o "$place/run.strace" "$VAROK" -q -c "$place/varok.cfg" >/dev/null 2>&1
  reset_state "$place"
  strace -f -c -o "$place/floor.strace" "$FLOOR" "$place/in" >/dev/null 2>&1
  calls() { awk '$NF == "total" { print $4 }' "$1"; }
  awk -v r="$(calls "$place/run.strace")" -v f="$(calls "$place/floor.strace")" -v p="$PACKETS" 'BEGIN {
    printf "packetpath: system calls a packet: run %.1f, floor %.1f\n", r / p, f / p
  }'
  echo "packetpath: the run's calls (strace -c, the whole run):"
  awk 'NR > 2 && $1 !~ /^-/ && $NF != "total" { printf "  %-16s %6.2f a packet\n", $NF, $4 / p }' \
    p="$PACKETS" "$place/run.strace" | sort -k2 -rn | head -25
fi

if [ "${PACKETPATH_EXT4:-1}" = 0 ]; then
  echo "packetpath: ext4: SKIPPED: PACKETPATH_EXT4=0"
  exit 0
fi
SCRIPT="packetpath: ext4"
need_root "loop device, mount"
need_commands "util-linux, e2fsprogs" losetup mount umount mountpoint mkfs.ext4
need_disk "$DISKPLACE" PACKETPATH_DISK
DISKWORK=$(mktemp -d "$DISKPLACE/varok-packetpath-XXXXXX") || exit 2
MNT="$DISKWORK/mnt"
truncate -s 2G "$DISKWORK/disk.img"
mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$DISKWORK/disk.img" >/dev/null 2>&1 || skip "mkfs.ext4 failed"
loop_mount "$DISKWORK/disk.img" "$MNT" data=ordered direct || skip "cannot mount a loop device here"
bench ext4 "$MNT"
