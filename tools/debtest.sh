#!/bin/sh
# Builds the Debian package from the tree, installs it with dpkg -i, runs the installed program
# (its version screen, then a run without -c over an empty inbound, which must read the
# installed /etc/varok/varok.cfg) and removes the package again. Run as root; it skips with a
# message when not root or without dpkg-buildpackage. The package is built in parallel and with
# its tests, as Debian builds it (DEBTEST_CHECK=0 builds it without them, DEB_BUILD_OPTIONS
# nocheck). The installed program must name the project as its maker. When
# lintian is installed its findings are shown, and an error fails the script.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "debtest: skipped: dpkg -i needs root"
  exit 0
fi
if ! command -v dpkg-buildpackage >/dev/null 2>&1; then
  echo "debtest: skipped: dpkg-buildpackage is missing (Debian packages dpkg-dev, debhelper)"
  exit 0
fi
if dpkg -s varok >/dev/null 2>&1; then
  echo "debtest: the package varok is installed already; remove it first" >&2
  exit 1
fi

# The example configuration reads Debian binkd's inbound: it must hold nothing here.
INBOUND=/var/spool/ftn/inb
if [ -d "$INBOUND" ] && [ -n "$(ls -A "$INBOUND")" ]; then
  echo "debtest: $INBOUND holds files; run this where no node is live" >&2
  exit 1
fi

WORK=$(mktemp -d /tmp/varok-debtest.XXXXXX)
madeInbound=""
cleanup() {
  dpkg --purge varok >/dev/null 2>&1 || true
  [ -n "$madeInbound" ] && rmdir "$INBOUND" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "debtest: FAILED: $*" >&2
  exit 1
}

# dpkg-buildpackage writes beside the source tree: build from a copy without the build folders.
SRC="$WORK/varok"
mkdir -p "$SRC"
(cd "$ROOT" && tar --exclude=./.git --exclude='./build*' --exclude=./demo-run -cf - .) |
  (cd "$SRC" && tar -xf -)
if [ "${DEBTEST_CHECK:-1}" = 1 ]; then opts=""; else opts="nocheck"; fi
echo "debtest: dpkg-buildpackage (DEB_BUILD_OPTIONS=$opts)"
(cd "$SRC" && DEB_BUILD_OPTIONS="$opts parallel=$(nproc 2>/dev/null || echo 2)" \
  dpkg-buildpackage -us -uc -b >"$WORK/build.log" 2>&1) ||
  { grep -A40 -E '\*\*\*Failed|Failure$' "$WORK/build.log" | head -120; tail -40 "$WORK/build.log"
    fail "dpkg-buildpackage"; }
DEB=$(ls "$WORK"/varok_*.deb)
echo "debtest: built $(basename "$DEB")"

if command -v lintian >/dev/null 2>&1; then
  lintian --info "$WORK"/varok_*.changes >"$WORK/lintian.out" 2>&1 || true
  cat "$WORK/lintian.out"
  grep -q '^E: ' "$WORK/lintian.out" && fail "lintian reports errors"
fi

dpkg -i "$DEB" || fail "dpkg -i"
[ "$(command -v varok)" = /usr/bin/varok ] || fail "varok is not /usr/bin/varok"
[ -f /etc/varok/varok.cfg ] || fail "/etc/varok/varok.cfg is missing"
[ -f /usr/share/man/man1/varok.1.gz ] || fail "the manual page is missing"
if readelf -S /usr/bin/varok | grep -q -E '\.(symtab|debug_info)'; then
  fail "/usr/bin/varok is not stripped"
fi

out=$(varok --ver) || fail "varok --ver ended with status $?"
echo "$out" | grep -q "version 2" || fail "varok --ver: $out"
echo "$out" | grep -q "by the Varok project" || fail "varok --ver names no maker: $out"
echo "debtest: varok --ver: $(echo "$out" | head -1)"

if [ ! -d "$INBOUND" ]; then
  mkdir -p "$INBOUND"
  madeInbound=1
fi
out=$(cd / && varok) || fail "varok without -c ended with status $?: $out"
echo "$out"
echo "$out" | grep -q "^Reading configuration from /etc/varok/varok.cfg$" ||
  fail "varok without -c did not read /etc/varok/varok.cfg"
echo "$out" | grep -q "Runtime error" && fail "varok: $out"
grep -q '^\$ Total packets ' /var/log/varok/varok.log || fail "no run summary in the log"
[ -f /var/lib/varok/dupes ] || fail "no message database in /var/lib/varok"
out=$(varok -c /etc/varok/varok.cfg -S) || fail "varok -S ended with status $?"

dpkg --purge varok || fail "dpkg --purge"
[ ! -e /usr/bin/varok ] && [ ! -e /etc/varok ] && [ ! -e /var/lib/varok ] ||
  fail "the purge left files behind"
echo "debtest: passed"
