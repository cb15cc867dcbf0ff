#!/bin/bash
# The NT console as a user sees it: varok.exe runs under wine inside a tmux pane, where wine's
# console draws through the console API, and the pane is read back. Checks that the help
# screen's frames arrive as the box characters code page 437 gives them, in the screen's
# colours, and that a run marks each packet it handles with the check mark.
#
#   tools/ntconsole.sh BUILD_NT WINE        run by make test-nt, inside its wine prefix
#
# Without tmux it says "ntconsole: SKIPPED: <reason>" and exits 0.
set -u
BUILD=$(cd "${1:-build-nt}" && pwd) || exit 2
WINE=${2:-wine64}
EXE="$BUILD/varok.exe"
[ -x "$EXE" ] || { echo "ntconsole: $EXE is missing" >&2; exit 2; }
command -v tmux >/dev/null 2>&1 || { echo "ntconsole: SKIPPED: no tmux"; exit 0; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/varok-ntconsole-XXXXXX")
cleanup() {
  local socket
  for socket in "$WORK"/tmux-*; do
    [ -S "$socket" ] && tmux -S "$socket" kill-server >/dev/null 2>&1
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

failed=0
fail() {
  echo "ntconsole: FAILED: $*" >&2
  failed=1
}

# Runs the program with the arguments given in a pane of 100 x 50 and puts the pane with its
# colours, once the program has ended, into the variable shown. Every pane has a tmux server of
# its own: a server that was told to stop may still hold its socket for a moment, and a session
# started on that socket meets a server on its way out ("server exited unexpectedly"). The shell
# prints an end mark after the program: tmux reads the pane's output in order, so once the mark
# is in the pane, so is every byte the program wrote before it.
MARK=ntconsole-pane-ended
# Without address randomization, as tools/wine-run.sh runs wine for the tests.
FIXED=()
setarch "$(uname -m)" -R true 2>/dev/null && FIXED=(setarch "$(uname -m)" -R)
panes=0
shown=""
pane() {
  panes=$((panes + 1))
  local socket="$WORK/tmux-$panes" waited=0
  shown=""
  if ! tmux -S "$socket" new-session -d -x 100 -y 50 -c "$WORK" \
    "$(printf '%q ' "${FIXED[@]}" "$WINE" "$EXE" "$@"); printf '\\n%s' $MARK; sleep 600" 2>"$WORK/tmux.err"; then
    fail "tmux could not start a pane for varok.exe $*: $(cat "$WORK/tmux.err")"
    return
  fi
  while [ $waited -lt 600 ]; do
    shown=$(tmux -S "$socket" capture-pane -p -e -S -)
    case $shown in *"$MARK"*) break ;; esac
    sleep 0.1
    waited=$((waited + 1))
  done
  case $shown in *"$MARK"*) ;; *) fail "varok.exe $* did not end within a minute" ;; esac
  tmux -S "$socket" kill-server >/dev/null 2>&1
}

pane -?
help=$shown
for frame in "┌" "─" "┬" "│" "╞" "═" "└"; do
  case $help in *"$frame"*) ;; *) fail "the help screen has no $frame: $(printf '%s' "$help" | head -5)" ;; esac
done
case $help in *$'\e[91mVarok, the FidoNet dupe checker'*) ;; *) fail "the help screen's title is not light red" ;; esac

mkdir -p "$WORK/in"
printf 'PktDir in\r\nDupeArea DUPES\r\nPktFrom 2:5020/9999\r\nPktTo 2:5020/9999\r\nAddress 2:5020/9999\r\nDupeBase varok\r\nLog varok.log\r\n' >"$WORK/varok.cfg"
# An empty packet of this node: a header and the end mark.
{
  printf '\x01\x00\x0f\x27\x0c\x00\x16\x00\x0c\x00\x00\x00\x00\x00\x00\x00'
  printf '\x00\x00\x02\x00\x9c\x13\x9c\x13\x00\x00\x00\x00\x00\x00\x00\x00'
  printf '\x00\x00\x02\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
  printf '\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
} >"$WORK/in/00000001.pkt"
pane -c varok.cfg
run=$shown
case $run in *"√ Handle packet"*"00000001.pkt"*) ;; *) fail "the run shows no check mark before its packet: $(printf '%s' "$run" | head -5)" ;; esac

[ $failed -eq 0 ] && echo "ntconsole: the help screen's frames and colours and the run's check mark are right"
exit $failed
