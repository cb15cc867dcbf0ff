#!/bin/bash
# What durability costs: the time of a whole run over a large inbound on a disk-backed ext4
# file system, beside a floor that does by itself the safe work any careful run must do over
# the same inbound (build/floorcopy: read every packet, write it to a temporary file, fdatasync,
# rename it over the packet, fsync the directory once). Prints the median of each and the ratio
# run/floor.
#
#   bench/durability.sh [BUILD]           BUILD: the build directory (default build)
#
# Environment: DURABILITY_DIR (where the ext4 image goes; default: the build directory; it must
# be on a disk, not tmpfs), DURABILITY_PACKETS (1500), DURABILITY_MESSAGES (60 a packet),
# DURABILITY_ROUNDS (5).
#
# Needs root (a loop device and mount) and e2fsprogs; without them it says
# "durability: SKIPPED: <reason>" and exits 0.
set -u
SCRIPT=durability
. "$(dirname "$0")/../tools/common.sh"

BUILD=$(cd "${1:-build}" && pwd) || exit 2
VAROK="$BUILD/varok"
MKPKT="$BUILD/mkpkt"
FLOOR="$BUILD/floorcopy"
need_built "$VAROK" "$MKPKT" "$FLOOR"
need_root "loop device, mount"
need_commands "util-linux, e2fsprogs" losetup mount umount mountpoint mkfs.ext4

PACKETS=${DURABILITY_PACKETS:-1500}
MESSAGES=${DURABILITY_MESSAGES:-60}
ROUNDS=${DURABILITY_ROUNDS:-5}
PLACE=${DURABILITY_DIR:-$BUILD}
need_disk "$PLACE" DURABILITY_DIR

WORK=$(mktemp -d "$PLACE/varok-durability-XXXXXX") || exit 2
MNT="$WORK/mnt"
IMAGE="$WORK/disk.img"

cleanup() {
  cd / || true
  loop_release "$MNT"
  rm -rf "$WORK"
}
trap_cleanup

# The inbound on the machine's own disk; the runs go on an ext4 image beside it, its loop
# device bypassing the page cache of the image file where it can.
"$MKPKT" --inbound "$WORK/master" --packets "$PACKETS" --messages "$MESSAGES" --dupes 33 --seed 1 \
  >"$WORK/mkpkt.out" || { echo "durability: mkpkt failed" >&2; exit 1; }
truncate -s 2G "$IMAGE"
mkfs.ext4 -q -F "$IMAGE" >/dev/null 2>&1 || skip "mkfs.ext4 failed"
loop_mount "$IMAGE" "$MNT" data=ordered direct || skip "cannot mount a loop device here"

IN="$MNT/in"
DB="$MNT/db"
CFG="$WORK/varok.cfg"
cat >"$CFG" <<EOF
PktDir $IN
DupeArea DUPES
PktFrom 2:345/678
PktTo 2:345/678
Address 2:345/678
DupeBase $DB/dupes
Log $DB/varok.log
EOF

# A fresh inbound and no databases, all of it on the disk before the clock starts.
reset_state() {
  rm -rf "$IN" "$DB"
  mkdir -p "$IN" "$DB"
  cp "$WORK/master"/*.pkt "$IN/"
  sync -f "$IN"
}

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

echo "durability: inbound of $(cat "$WORK/mkpkt.out"), $(du -sh "$WORK/master" | cut -f1); ext4 on $LOOP (the image on $(stat -f -c %T "$PLACE"))"
: >"$WORK/run.ms"
: >"$WORK/floor.ms"
for ((r = 1; r <= ROUNDS; r++)); do
  reset_state
  start=$(now_ms)
  "$VAROK" -q -c "$CFG" >/dev/null 2>&1 || { echo "durability: the run failed" >&2; exit 1; }
  run=$(( $(now_ms) - start ))
  reset_state
  start=$(now_ms)
  "$FLOOR" "$IN" || { echo "durability: floorcopy failed" >&2; exit 1; }
  floor=$(( $(now_ms) - start ))
  echo "$run" >>"$WORK/run.ms"
  echo "$floor" >>"$WORK/floor.ms"
  echo "durability: round $r: run $run ms, floor $floor ms"
done
RUN=$(median <"$WORK/run.ms")
FLOORMS=$(median <"$WORK/floor.ms")
[ "$FLOORMS" -gt 0 ] || FLOORMS=1
echo "durability: median of $ROUNDS: run $RUN ms, floor $FLOORMS ms, run/floor $(awk -v a="$RUN" -v b="$FLOORMS" 'BEGIN { printf "%.2f", a / b }')"
