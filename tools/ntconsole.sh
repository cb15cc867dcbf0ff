#!/bin/bash
# The NT console as a user sees it: varok.exe runs under wine inside a tmux pane, where wine's
# console draws through the console API, and the pane is read back. Checks that the help
# screen's frames arrive as the box characters code page 437 gives them, in the screen's
# colours; that a run marks each packet it handles with the check mark; that a run of more lines
# than the console has rows scrolls every line whole into the terminal's history; and that
# Ctrl-C pressed during a run puts each "Sorry, interrupt ignored!" on a line of its own, never
# into or over a packet line; and that an error line comes once into a file that takes both
# output and errors.
#
#   tools/ntconsole.sh BUILD_NT WINE        run by make test-nt, inside its wine prefix
#   tools/ntconsole.sh BUILD_NT WINE speed [PACKETS] [ROWS]
#                                           times a run over PACKETS packets (600) in a console
#                                           of 100 x ROWS (40) against the same run redirected
#                                           to a file, three times each (ROUNDS), and shows the
#                                           medians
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

# An inbound of N empty packets of this node (a header and the end mark) in the folder given,
# told apart by the minute and second of their headers, with the configuration beside it.
inbound() {
  local dir=$1 n=$2 i
  mkdir -p "$dir/in"
  printf 'PktDir in\r\nDupeArea DUPES\r\nPktFrom 2:5020/9999\r\nPktTo 2:5020/9999\r\nAddress 2:5020/9999\r\nDupeBase varok\r\nLog varok.log\r\n' >"$dir/varok.cfg"
  local head='\x01\x00\x0f\x27\x0c\x00\x16\x00\x0c\x00\x00\x00'
  local tail='\x00\x00\x00\x00\x02\x00\x9c\x13\x9c\x13\x00\x00\x00\x00\x00\x00\x00\x00'
  tail="$tail\x00\x00\x02\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
  tail="$tail\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
  local time name
  for ((i = 1; i <= n; i++)); do
    printf -v time '\\x%02x\\x%02x' $((i & 255)) $((i >> 8))
    printf -v name '%08x' "$i"
    printf '%b' "$head$time$tail" >"$dir/in/$name.pkt"
  done
}

if [ "${3:-}" = speed ]; then
  # Each run gets an inbound and databases of its own; wine's start is timed with it, the same
  # for both. The time is taken inside the pane, around the program alone.
  packets=${4:-600}
  rows=${5:-40}
  median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
  timed() {  # file|console -> milliseconds
    local dir="$WORK/speed-$RANDOM$RANDOM" socket out=""
    socket="$dir/tmux"
    inbound "$dir" "$packets"
    [ "$1" = file ] && out=">shown.txt"
    tmux -S "$socket" new-session -d -x 100 -y "$rows" -c "$dir" \
      "s=\$(date +%s%N); $(printf '%q ' "${FIXED[@]}" "$WINE" "$EXE") -c varok.cfg $out; e=\$(date +%s%N); echo \$(((e - s) / 1000000)) >took; sleep 600"
    while [ ! -s "$dir/took" ]; do sleep 0.1; done
    tmux -S "$socket" kill-server >/dev/null 2>&1
    cat "$dir/took"
  }
  file=() console=()
  for ((round = 0; round < ${ROUNDS:-3}; round++)); do
    file+=("$(timed file)")
    console+=("$(timed console)")
  done
  f=$(median "${file[@]}")
  c=$(median "${console[@]}")
  echo "ntconsole: $packets packets, redirected ${file[*]} ms (median $f), in a 100x$rows console ${console[*]} ms (median $c): $(awk "BEGIN { printf \"%.2f\", $c / $f }")x"
  exit 0
fi

pane -?
help=$shown
for frame in "┌" "─" "┬" "│" "╞" "═" "└"; do
  case $help in *"$frame"*) ;; *) fail "the help screen has no $frame: $(printf '%s' "$help" | head -5)" ;; esac
done
case $help in *$'\e[91mVarok, the FidoNet dupe checker'*) ;; *) fail "the help screen's title is not light red" ;; esac

inbound "$WORK" 1
pane -c varok.cfg
run=$shown
case $run in *"√ Handle packet"*"00000001.pkt"*) ;; *) fail "the run shows no check mark before its packet: $(printf '%s' "$run" | head -5)" ;; esac

# Runs the program in a pane of 100 x 40 until it ends, pressing Ctrl-C every tenth of a second
# when asked ("interrupt") from its first line on (its hooks are set by then), and puts the
# pane's whole history into the variable shown. The terminal echoes nothing and keeps its output
# on an interrupt (noflsh), so that what the pane holds is what the program wrote.
history() {
  panes=$((panes + 1))
  local dir=$1 socket="$WORK/tmux-$panes" waited=0 dead=0 started=0
  shown=""
  if ! tmux -S "$socket" new-session -d -x 100 -y 40 -c "$dir" \
    "stty -echo noflsh; exec $(printf '%q ' "${FIXED[@]}" "$WINE" "$EXE") -c varok.cfg" 2>"$WORK/tmux.err"; then
    fail "tmux could not start a pane for varok.exe: $(cat "$WORK/tmux.err")"
    return
  fi
  tmux -S "$socket" set-option -t 0 remain-on-exit on >/dev/null 2>&1
  while [ $waited -lt 600 ]; do
    dead=$(tmux -S "$socket" display-message -p -t 0 '#{pane_dead}' 2>/dev/null)
    [ "$dead" = 1 ] && break
    if [ "$2" = interrupt ] && [ $started = 0 ] &&
      tmux -S "$socket" capture-pane -p -t 0 -S - | grep -q 'Reading configuration'; then
      started=1
    fi
    [ $started = 1 ] && tmux -S "$socket" send-keys -t 0 C-c
    sleep 0.1
    waited=$((waited + 1))
  done
  [ "$dead" = 1 ] || fail "varok.exe did not end within a minute"
  sleep 0.2
  # tmux ends a dead pane with a line of its own.
  shown=$(tmux -S "$socket" capture-pane -p -t 0 -S - | sed -e 's/ *$//' -e '/^Pane is dead/d')
  tmux -S "$socket" kill-server >/dev/null 2>&1
}

# Every line of a run's history is whole and each packet has its line, in order.
whole_lines() {  # name packets
  local name=$1 n=$2 i=0 line expect
  while IFS= read -r line; do
    case $line in
      "" | "Reading configuration from varok.cfg" | "Sorry, interrupt ignored!") continue ;;
    esac
    i=$((i + 1))
    printf -v expect '%08x' "$i"
    case $line in
      "√ Handle packet "*"\in\\$expect.pkt") ;;
      *) fail "$name: line $i is not whole: '$line'"; return ;;
    esac
  done <<<"$shown"
  [ "$i" -eq "$n" ] || fail "$name: $i packet lines for $n packets"
}

mkdir -p "$WORK/scroll"
inbound "$WORK/scroll" 90
history "$WORK/scroll" quiet
whole_lines "a run of 90 lines in 40 rows" 90

mkdir -p "$WORK/interrupt"
inbound "$WORK/interrupt" 700
history "$WORK/interrupt" interrupt
whole_lines "Ctrl-C during a run" 700
notices=$(grep -c 'interrupt ignored' <<<"$shown")
alone=$(grep -cx 'Sorry, interrupt ignored!' <<<"$shown")
if [ "$notices" -eq 0 ]; then
  fail "Ctrl-C during a run showed no notice (did the run end before the first one?)"
elif [ "$alone" -ne "$notices" ]; then
  fail "$((notices - alone)) of $notices interrupt notices are not on a line of their own"
fi

# Standard output and error into one file, as a POSIX shell's `> log 2>&1` hands them to wine:
# each error line once.
mkdir -p "$WORK/redirect"
inbound "$WORK/redirect" 1
printf 'not a packet' >"$WORK/redirect/in/00000002.pkt"
(cd "$WORK/redirect" && "${FIXED[@]}" "$WINE" "$EXE" -q -c varok.cfg >both.txt 2>&1)
errors=$(grep -c '^Error while handle' "$WORK/redirect/both.txt")
[ "$errors" -eq 1 ] || fail "an error line came $errors times into one file for output and errors"

[ $failed -eq 0 ] && echo "ntconsole: the help screen's frames and colours, the run's check mark, scrolled lines and the interrupt notices ($notices) are right"
exit $failed
