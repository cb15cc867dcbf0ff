# Shared by the scripts that run the program over generated inbounds (bench/durability.sh,
# bench/packetpath.sh, tools/faultinject.sh, tools/powercut.sh): what they need and how they
# skip, and a file system on a loop device with its clean-up. Sourced by bash after the script
# has set SCRIPT, the name that begins every line it prints.

# Says "SCRIPT: SKIPPED: reason" and ends the script with status 0.
skip() {
  echo "$SCRIPT: SKIPPED: $*"
  exit 0
}

# Each of the built tools given, or status 2: the build comes first.
need_built() {
  local tool
  for tool in "$@"; do
    [ -x "$tool" ] || { echo "$SCRIPT: $tool is missing; build first" >&2; exit 2; }
  done
}

# need_root WHY: skips unless run as root, saying what root is needed for.
need_root() {
  [ "$(id -u)" = 0 ] || skip "needs root ($1)"
}

# need_commands PACKAGES COMMAND...: skips unless every command is on PATH, naming the packages.
need_commands() {
  local packages=$1 cmd
  shift
  for cmd in "$@"; do
    command -v "$cmd" >/dev/null 2>&1 || skip "$cmd is missing (packages: $packages)"
  done
}

# need_disk PLACE VARIABLE: skips unless PLACE is on a disk, naming the variable that sets it.
need_disk() {
  case $(stat -f -c %T "$1" 2>/dev/null) in
    tmpfs|ramfs|"") skip "$1 is not on a disk; set $2 to a directory on one" ;;
  esac
}

# True where strace is installed and may trace.
can_trace() {
  command -v strace >/dev/null 2>&1 && strace -qq -o /dev/null true 2>/dev/null
}

# loop_mount IMAGE MNT OPTIONS [direct]: mounts the file system of IMAGE at MNT through a loop
# device (in LOOP), with the mount options given; with "direct" the loop device bypasses the
# page cache of the image file where it can, so that a flush is a flush. False when this
# machine cannot.
LOOP=""
loop_mount() {
  if [ "${4:-}" = direct ]; then
    LOOP=$(losetup -f --show --direct-io=on "$1" 2>/dev/null || losetup -f --show "$1" 2>/dev/null)
  else
    LOOP=$(losetup -f --show "$1" 2>/dev/null)
  fi || { LOOP=""; return 1; }
  mkdir -p "$2"
  mount -o "$3" "$LOOP" "$2" 2>/dev/null
}

# loop_release MNT: unmounts MNT (a second time after a pause, for a file system still busy)
# and detaches LOOP, saying what it could not do.
loop_release() {
  if [ -n "$1" ] && mountpoint -q "$1" 2>/dev/null; then
    umount "$1" 2>/dev/null || { sleep 1; umount "$1" 2>/dev/null; } ||
      echo "$SCRIPT: cannot unmount $1" >&2
  fi
  if [ -n "$LOOP" ]; then
    losetup -d "$LOOP" 2>/dev/null || echo "$SCRIPT: cannot detach $LOOP" >&2
    LOOP=""
  fi
}

# The script's function cleanup runs at its end, and a signal (a closed pipe too) ends the
# script through it.
trap_cleanup() {
  trap cleanup EXIT
  trap 'exit 130' INT TERM HUP
  trap 'exit 141' PIPE
}
