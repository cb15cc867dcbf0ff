# The inbound of the fault-injection and power-cut runs (tools/faultinject.sh,
# tools/powercut.sh), which source this file. Before make_inbound they set
#   MKPKT, MASTER, SEED          the packet tool, the folder to fill, the seed of mkpkt
#   INBOUND_AREA                 the echo area of the hand-made packets
#   INBOUND_FROM, INBOUND_TEXT   their sender and the words of their bodies
# and define inbound_fail MESSAGE, which ends the run.

# A packet of the given messages (mkpkt message descriptions on standard input).
packet() { "$MKPKT" "$@" || inbound_fail "mkpkt $*"; }

echo_msg() {  # area serial path [body bytes]
  local body=""
  local n=${4:-200}
  while [ ${#body} -lt "$n" ]; do body="$body $INBOUND_TEXT $2"; done
  printf 'area %s\nmsgid 2:5020/77 %08x\nfrom %s\nsubject Serial %s\nbody %s\npath %s\n---\n' \
    "$1" "$2" "$INBOUND_FROM" "$2" "$body" "$3"
}
net_msg() {  # serial [body bytes]
  local body=""
  local n=${2:-150}
  while [ ${#body} -lt "$n" ]; do body="$body netmail $1"; done
  printf 'from Net Sender\nto Net Receiver\nsubject Netmail %s\nbody %s\n---\n' "$1" "$body"
}

make_inbound() {
  local a=$INBOUND_AREA
  mkdir -p "$MASTER"
  # Echomail with dupes across packets and inside packets, two packets over 256 KiB.
  "$MKPKT" --inbound "$MASTER" --packets 30 --messages 25 --dupes 30 --large 2 --seed "$SEED" \
    >/dev/null || inbound_fail "mkpkt --inbound"
  # Netmail between echomail, same-path dupes (-h cuts them silently), a dupe of a message of
  # the same packet, and a streamed packet with netmail and dupes in it.
  { net_msg 1; echo_msg "$a" 1 "5020/77 9999"; net_msg 2; echo_msg "$a" 2 "5020/77 9999"; } |
    packet "$MASTER/10000001.pkt"
  { echo_msg "$a" 1 "5020/77 9999"; net_msg 3; echo_msg "$a" 2 "5020/77 5020/1";
    echo_msg "$a" 3 "5020/77 9999"; net_msg 4; echo_msg "$a" 3 "5020/77 5020/2"; } |
    packet "$MASTER/10000002.pkt"
  { echo_msg "$a" 3 "5020/77 5020/3"; echo_msg "$a" 1 "5020/77 9999"; } |
    packet "$MASTER/10000003.pkt"
  { net_msg 5 100000; echo_msg "$a" 2 "5020/77 5020/4" 100000; echo_msg "$a" 4 "5020/77" 100000;
    net_msg 6 30000; echo_msg "$a" 4 "5020/77 5020/5"; echo_msg "$a" 5 "5020/77" 20000; } |
    packet "$MASTER/10000004.pkt"
  # Dupe packets: whole copies of packets that arrived before, one of them rewritten by the
  # run (it has dupes) and holding netmail, one streamed.
  cp "$MASTER/00000003.pkt" "$MASTER/20000003.pkt"
  cp "$MASTER/10000001.pkt" "$MASTER/20000011.pkt"
  cp "$MASTER/10000002.pkt" "$MASTER/20000012.pkt"
  cp "$MASTER/10000004.pkt" "$MASTER/20000014.pkt"
  local big
  big=$(ls -S "$MASTER"/0000*.pkt | head -1)
  cp "$big" "$MASTER/2$(basename "$big" | cut -c2-)"
  [ -n "$(find "$MASTER" -name '*.pkt' -size +256k)" ] || inbound_fail "the inbound has no packet over 256 KiB"
}
