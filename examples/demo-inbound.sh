#!/bin/sh
# Lays out the demo inbound: a few packets from three links to 2:5020/9999, with dupes of every
# kind. Usage: demo-inbound.sh MKPKT DIR (MKPKT is the packet generator of the build).
set -e
MKPKT=$1
DIR=$2
mkdir -p "$DIR"

# From the first link: four echomail messages and a netmail.
"$MKPKT" -f 2:5020/100 -t 2:5020/9999 "$DIR/0000A001.pkt" <<'MSGS'
area FIDO.TEST
msgid 2:5020/100 62a10001
from Ann Example
subject Hello, world
date 05 Mar 02  08:00:00
body Hello, everybody.
body --- mkpkt
body  * Origin: Somewhere (2:5020/100)
seenby 5020/100 9999
path 5020/100
---
area FIDO.TEST
msgid 2:5020/100 62a10002
from Boris Sample
subject Re: Hello, world
date 05 Mar 02  08:10:00
body Hello, Ann.
seenby 5020/100 9999
path 5020/100
---
area RU.LINUX
msgid 2:5020/100 62a10003
from Carla Muster
subject Kernel 2.4.18
date 05 Mar 02  09:00:00
body It is out.
seenby 5020/100 9999
path 5020/100
---
area RU.LINUX
msgid 2:5020/100 62a10004
from Dmitri Probe
subject Re: Kernel 2.4.18
date 05 Mar 02  09:30:00
body Built it already.
seenby 5020/100 9999
path 5020/100
---
from Eva Beispiel
to Sysop
subject Netmail is never a dupe
date 05 Mar 02  10:00:00
body Just saying hello.
MSGS

# From the second link: two messages the first link brought already, and a new one. The
# dupes are cut out, the new message stays.
"$MKPKT" -f 2:5020/200 -t 2:5020/9999 "$DIR/0000A002.pkt" <<'MSGS'
area FIDO.TEST
msgid 2:5020/100 62a10002
from Boris Sample
subject Re: Hello, world
date 05 Mar 02  08:10:00
body Hello, Ann.
seenby 5020/100 200 9999
path 5020/100 200
---
area FIDO.TEST
msgid 2:5020/200 62a20001
from Fritz Neu
subject New here
date 05 Mar 02  11:00:00
body Hi all.
seenby 5020/200 9999
path 5020/200
---
area RU.LINUX
msgid 2:5020/100 62a10004
from Dmitri Probe
subject Re: Kernel 2.4.18
date 05 Mar 02  09:30:00
body Built it already.
seenby 5020/100 200 9999
path 5020/100 200
MSGS

# From the third link: nothing but a dupe. The packet goes away after its report.
"$MKPKT" -f 2:5020/300 -t 2:5020/9999 "$DIR/0000A003.pkt" <<'MSGS'
area FIDO.TEST
msgid 2:5020/100 62a10001
from Ann Example
subject Hello, world
date 05 Mar 02  08:00:00
body Hello, everybody.
seenby 5020/100 300 9999
path 5020/100 300
MSGS

# The first link's packet sent twice: a dupe packet, renamed to 0000A004.DUP unread.
cp "$DIR/0000A001.pkt" "$DIR/0000A004.pkt"

# A packet for another node: refused, left in place, copied to the bad directory.
"$MKPKT" -f 2:5020/100 -t 2:5020/7777 "$DIR/0000A005.pkt" <<'MSGS'
area FIDO.TEST
msgid 2:5020/100 62a10005
subject Not for you
MSGS

# A plain type 2 packet (no zones) that carries the same message twice: the second copy is a
# dupe of the first, which is not even in the database yet.
"$MKPKT" -2 -f 5020/400 -t 5020/9999 "$DIR/0000A006.pkt" <<'MSGS'
area RU.LINUX
msgid 2:5020/400 62a40001
from Gerd Zweimal
subject Twice
date 05 Mar 02  12:00:00
body Once.
path 5020/400
---
area RU.LINUX
msgid 2:5020/400 62a40001
from Gerd Zweimal
subject Twice
date 05 Mar 02  12:00:00
body Once.
path 5020/400 401
MSGS
