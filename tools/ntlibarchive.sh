#!/bin/sh
# Builds libarchive for varok-nt: Debian's source package of it, fetched with `apt-get source`,
# compiled with the project's mingw toolchain as a static library that reads bundles (zlib on,
# everything else it could use off) and linked by the program with zlib's static libz.a, so that
# varok.exe needs no DLL of either.
#
#   sh tools/ntlibarchive.sh TOOLCHAIN PREFIX [JOBS]
#
# Installs include/archive.h, include/archive_entry.h and lib/libarchive.a under PREFIX (inside
# the build tree) and leaves PREFIX/.installed, after which it does nothing. apt works on a
# configuration of its own under PREFIX.src (a sources list with deb-src lines for Debian 12
# bookworm, its own lists, cache and state): the machine's apt setup is never changed. The mirror
# is the one the machine's own apt sources name for bookworm, or VAROK_DEBIAN_MIRROR (a URI such
# as the one in /etc/apt/sources.list.d/debian.sources). Exits non-zero, saying why, on a machine
# that cannot get the source (no network, no mirror) or build it.
set -eu

if [ $# -lt 2 ]; then
  echo "usage: $0 TOOLCHAIN PREFIX [JOBS]" >&2
  exit 2
fi
toolchain=$1
prefix=$2
jobs=${3:-2}
stamp=$prefix/.installed
[ -f "$stamp" ] && exit 0

suite=bookworm
work=$prefix.src
started=$(date +%s)
fail() {
  echo "ntlibarchive: $*" >&2
  echo "ntlibarchive: varok-nt cannot read bundles itself without it (make nt needs libarchive's" \
    "Debian source: a network with a Debian mirror, dpkg-dev, cmake and libz-mingw-w64-dev)" >&2
  exit 1
}

triplet=$(sed -n 's/^ *set(VAROK_MINGW_TRIPLET \([^)]*\)).*/\1/p' "$toolchain" | tail -n 1)
[ -n "$triplet" ] || triplet=x86_64-w64-mingw32
zlib=/usr/$triplet/lib/libz.a
[ -f "$zlib" ] || fail "no $zlib (Debian package libz-mingw-w64-dev)"
command -v dpkg-source >/dev/null 2>&1 || fail "no dpkg-source (Debian package dpkg-dev)"

# The mirrors the machine's apt sources name for the suite (one-line and deb822 forms), each
# with the suites of it that begin with the suite's name (bookworm, bookworm-updates,
# bookworm-security), as "URI SUITE" lines.
machineMirrors() {
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v s="$suite" '$1 == "deb" {
        i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if ($(i + 1) ~ "^" s "(-|$)") print $i, $(i + 1)
      }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v s="$suite" '
      function flush(  n, i, u, t) {
        if (types ~ /(^| )deb( |$)/ && enabled != "no") {
          n = split(suites, t, " ")
          for (i = 1; i <= n; i++) if (t[i] ~ "^" s "(-|$)") print uris, t[i]
        }
        types = ""; uris = ""; suites = ""; enabled = ""
      }
      /^[ \t]*$/ { flush(); next }
      /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
      /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uris = $1 }
      /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
      /^Enabled:/ { sub(/^Enabled:[ \t]*/, ""); enabled = tolower($1) }
      END { flush() }' "$f"
  done
}

rm -rf "$work"
mkdir -p "$work/etc/sources.list.d" "$work/etc/preferences.d" "$work/lists/partial" \
  "$work/cache/archives/partial" "$work/state"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
if [ -n "${VAROK_DEBIAN_MIRROR:-}" ]; then
  printf '%s %s\n' "$VAROK_DEBIAN_MIRROR" "$suite" >"$work/mirrors"
else
  machineMirrors | sort -u >"$work/mirrors"
fi
[ -s "$work/mirrors" ] ||
  fail "no Debian mirror for $suite in /etc/apt/sources.list{,.d} (set VAROK_DEBIAN_MIRROR)"
signed=""
[ -f "$keyring" ] && signed="[signed-by=$keyring] "
while read -r uri s; do
  echo "deb-src $signed$uri $s main"
done <"$work/mirrors" >"$work/etc/sources.list"

# Root's apt would hand the downloads to its sandbox user, who may not write into the build
# tree; the lists it fetches are the only thing kept, and only here.
set -- -o Dir::Etc::SourceList="$work/etc/sources.list" \
  -o Dir::Etc::SourceParts="$work/etc/sources.list.d" \
  -o Dir::Etc::Preferences="$work/etc/preferences" \
  -o Dir::Etc::PreferencesParts="$work/etc/preferences.d" \
  -o Dir::State="$work/state" -o Dir::State::Lists="$work/lists" \
  -o Dir::State::status=/dev/null -o Dir::Cache="$work/cache" \
  -o APT::Sandbox::User="$(id -un)" -o Acquire::Retries=2 -o Acquire::http::Timeout=60 \
  -o Acquire::https::Timeout=60
echo "ntlibarchive: fetching libarchive's Debian source ($suite)"
apt-get -q "$@" update >"$work/apt-update.log" 2>&1 ||
  { tail -n 5 "$work/apt-update.log" >&2; fail "apt-get update failed (no network?)"; }
if grep -q '^[WE]: Failed to fetch' "$work/apt-update.log"; then
  grep '^[WE]:' "$work/apt-update.log" >&2
  fail "apt-get update could not fetch the source lists (no network?)"
fi
(cd "$work" && apt-get -q "$@" source libarchive >"$work/apt-source.log" 2>&1) ||
  { tail -n 5 "$work/apt-source.log" >&2; fail "apt-get source libarchive failed"; }
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libarchive-*' | head -n 1)
[ -n "$src" ] && [ -f "$src/CMakeLists.txt" ] || fail "apt-get source left no libarchive tree"
echo "ntlibarchive: building $(basename "$src") for $triplet"

# Only the reading library: no programs, tests or optional codecs beyond zlib. Windows' own
# crypto (CNG) stays off too, as encrypted bundles are not read. Its configuration runs some 400
# checks: with ninja they take half the time make does.
generator=""
command -v ninja >/dev/null 2>&1 && generator="-G Ninja"
# shellcheck disable=SC2086
cmake $generator -S "$src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DENABLE_ZLIB=ON -DZLIB_INCLUDE_DIR="/usr/$triplet/include" -DZLIB_LIBRARY="$zlib" \
  -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_OPENSSL=OFF -DENABLE_LIBB2=OFF \
  -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_BZip2=OFF \
  -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DPOSIX_REGEX_LIB=NONE \
  -DENABLE_LIBGCC=OFF -DENABLE_CNG=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF \
  -DENABLE_XATTR=OFF -DENABLE_ACL=OFF -DENABLE_ICONV=OFF -DENABLE_TEST=OFF \
  -DENABLE_COVERAGE=OFF -DENABLE_WERROR=OFF >"$work/configure.log" 2>&1 ||
  { tail -n 20 "$work/configure.log" >&2; fail "libarchive's configuration failed"; }
cmake --build "$work/build" -j "$jobs" --target archive_static >"$work/build.log" 2>&1 ||
  { tail -n 20 "$work/build.log" >&2; fail "libarchive's build failed"; }

lib=$(find "$work/build" -name 'libarchive*.a' ! -name '*.dll.a' | head -n 1)
[ -n "$lib" ] || fail "libarchive's build left no static library"
rm -rf "$prefix"
mkdir -p "$prefix/include" "$prefix/lib"
cp "$src/libarchive/archive.h" "$src/libarchive/archive_entry.h" "$prefix/include/"
cp "$lib" "$prefix/lib/libarchive.a"
basename "$src" >"$prefix/version"
touch "$stamp"
echo "ntlibarchive: installed into $prefix ($(($(date +%s) - started)) s)"
