#!/bin/sh
# The layers of src/ run one way: driver, then packet and bundle (side by side, neither of them
# including the other), then db, then lib, then platform. A file may include files of its own
# folder and of the folders below it, never of one above or beside it; a platform variant
# (src/platform/posix, src/platform/nt) includes only the platform's shared files and its own. Prints every include that breaks this and exits 1 when there is one.
#
#   tools/checklayers.sh [SRC]            SRC: the source tree (default src)
set -u
SRC=${1:-src}
[ -d "$SRC" ] || { echo "checklayers: $SRC is not a directory" >&2; exit 2; }

rank() {
  case $1 in
    driver) echo 5 ;;
    packet | bundle) echo 4 ;;
    db) echo 3 ;;
    lib) echo 2 ;;
    platform) echo 1 ;;
    *) echo 0 ;;
  esac
}

bad=0
files=0
for file in $(find "$SRC" -name '*.h' -o -name '*.cpp' | sort); do
  files=$((files + 1))
  rel=${file#"$SRC"/}
  from=${rel%%/*}
  from_rank=$(rank "$from")
  if [ "$from_rank" = 0 ]; then
    echo "checklayers: $rel: not in a known layer"
    bad=1
    continue
  fi
  # The variant folder of a platform file (posix, nt), empty for the shared platform files.
  variant=""
  case $rel in platform/*/*) variant=$(echo "$rel" | cut -d/ -f2) ;; esac
  for inc in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file"); do
    to=${inc%%/*}
    [ "$to" = "$inc" ] && continue  # a file beside it
    to_rank=$(rank "$to")
    if [ "$to_rank" = 0 ]; then
      echo "checklayers: $rel includes $inc: not in a known layer"
      bad=1
    elif [ "$to_rank" -gt "$from_rank" ] || { [ "$to_rank" = "$from_rank" ] && [ "$to" != "$from" ]; }; then
      echo "checklayers: $rel includes $inc: $from may not include $to"
      bad=1
    elif [ "$to" = platform ]; then
      case $inc in
        platform/*/*)
          target=$(echo "$inc" | cut -d/ -f2)
          if [ "$target" != "$variant" ]; then
            echo "checklayers: $rel includes $inc: only platform/$target itself may"
            bad=1
          fi
          ;;
      esac
    fi
  done
done
if [ "$bad" = 0 ]; then
  echo "checklayers: $files files, every include runs down the layers"
fi
exit $bad
