#!/bin/sh
# The demo of `make demo`: lays out a small FidoNet inbound in a fresh folder of the build
# directory (examples/demo.cfg, packets written by the build's mkpkt from
# examples/demo-inbound.sh), runs Varok over it, shows what became of every packet, lets the
# same packets arrive once more to show dupe packets being found, and prints the statistics.
set -e
BUILD=${1:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "$BUILD" && pwd)
VAROK="$BUILD/varok"
MKPKT="$BUILD/mkpkt"
DEMO="$BUILD/demo"
for tool in "$VAROK" "$MKPKT"; do
  [ -x "$tool" ] || { echo "demo: $tool is missing; build first (make build)" >&2; exit 1; }
done

rm -rf "$DEMO"
mkdir -p "$DEMO/bad" "$DEMO/db"
cp "$ROOT/examples/demo.cfg" "$DEMO/varok.cfg"
sh "$ROOT/examples/demo-inbound.sh" "$MKPKT" "$DEMO/inbound"
mkdir -p "$DEMO/sent"
cp "$DEMO"/inbound/*.pkt "$DEMO/sent/"
cd "$DEMO"

# A run over this inbound ends with status 2: the packet addressed elsewhere goes to Bad, as it
# should. Any other status but 0 ends the demo.
run_varok() {
  status=0
  "$VAROK" "$@" || status=$?
  case $status in
    0) ;;
    2) echo "(exit status 2: a packet went to the bad directory)" ;;
    *) echo "demo: varok ended with status $status" >&2; exit 1 ;;
  esac
}

section() {
  echo
  echo "=== $*"
}
listing() {
  for d in "$@"; do
    echo "$d/:"
    (cd "$d" && for f in *; do [ -e "$f" ] && printf '  %-14s %7s bytes\n' "$f" "$(wc -c <"$f")"; done)
  done
}

section "The inbound as the links sent it ($DEMO)"
listing inbound

section "varok --info"
run_varok -c varok.cfg --info

section "What is left"
listing inbound bad
echo
echo "bad/0000A005.dsc: $(cat bad/0000A005.dsc)"

section "The rewritten packet 0000A002.pkt: its two dupes are cut out"
"$MKPKT" --dump inbound/0000A002.pkt

section "The dupe packet ABCDE000.pkt: one report per dupe, for the tosser"
"$MKPKT" --dump inbound/ABCDE000.pkt

section "The tosser takes the inbound; then the links send the same packets again"
rm -f inbound/*
cp sent/*.pkt inbound/
run_varok -c varok.cfg --quiet
listing inbound

section "varok -S"
"$VAROK" -c varok.cfg -S
