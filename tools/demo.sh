#!/usr/bin/env bash
# Tries the program against the simulated modem: `make demo`, or
# tools/demo.sh BUILD_DIR. With tmux (and not already inside tmux) the
# program and the modem share one screen; otherwise the modem runs in the
# background and its transcript goes to a file.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
program=$build/talvex
sim=$build/talvex-modem-sim
for f in "$program" "$sim"; do
    [ -x "$f" ] || { echo "demo: $f is missing; run make first" >&2; exit 1; }
done

dir=${TALVEX_DEMO_DIR:-${TMPDIR:-/tmp}/talvex-demo-${USER:-$(id -un)}}
mkdir -p "$dir"
link=$dir/ttyS0
transcript=$dir/transcript
pidfile=$dir/sim.pid
here=$(cd "$(dirname "$0")" && pwd)

cat <<EOF
TALVEX against a simulated modem on $link (transcript: $transcript).
Type: a 7-digit pager number, an end code key (e.g. #), a 7-digit return number,
two alarm times (e.g. 23 59 and 23 59), return delay 00, COM port 1, baud rate 2400.
Ring the line with r in the modem pane, or from another terminal with
$here/ring.sh (or kill -USR1 \$(cat $pidfile)). Esc ends the program.
EOF

rows=$(tput lines 2>/dev/null || echo 0)
if command -v tmux >/dev/null && [ -z "${TMUX:-}" ] && [ -t 0 ] && [ -t 1 ]; then
    read -r -p "Press Enter to start (in tmux)... " _
    socket=talvex-demo-$$
    # A closed terminal must not leave the session (and the modem) behind.
    trap 'tmux -L "$socket" kill-server 2>/dev/null || true' EXIT
    trap 'exit 1' HUP INT TERM
    simcmd="$(printf '%q ' "$sim" --link "$link" --transcript "$transcript" --pid-file "$pidfile")"
    # When the program ends, the whole session goes, and with it the modem.
    progcmd="TALVEX_COM1=$(printf '%q' "$link") $(printf '%q' "$program"); tmux -L $socket kill-server"
    tmux -L "$socket" -f /dev/null new-session -d -s demo -x 80 -y "$((rows > 0 ? rows : 40))" \
        "echo 'modem simulator: r rings, h lists the keys; Ctrl-b o or a click changes pane'; $simcmd"
    tmux -L "$socket" set -g status off
    tmux -L "$socket" set -sg escape-time 0
    tmux -L "$socket" set -g mouse on
    if [ "$rows" -ge 36 ]; then
        tmux -L "$socket" split-window -b -l 25 -t demo "$progcmd"
    else
        # Too few rows for both: the modem gets its own window (Ctrl-b n).
        tmux -L "$socket" new-window -t demo "$progcmd"
        tmux -L "$socket" set -g status on
        echo "(terminal has $rows rows: the modem is in the next window, Ctrl-b n)"
    fi
    tmux -L "$socket" attach -t demo || true
    tmux -L "$socket" kill-server 2>/dev/null || true
else
    if [ -t 0 ]; then read -r -p "Press Enter to start... " _ || true; fi
    "$sim" --link "$link" --transcript "$transcript" --pid-file "$pidfile" </dev/null \
        >"$dir/sim.log" 2>&1 &
    simpid=$!
    trap 'kill "$simpid" 2>/dev/null || true; wait "$simpid" 2>/dev/null || true' EXIT
    trap 'exit 1' HUP INT TERM
    for _ in $(seq 50); do [ -L "$link" ] && break; sleep 0.1; done
    TALVEX_COM1=$link "$program" || echo "demo: the program ended with status $?"
fi

echo "What the pager showed:"
grep 'PAGER DISPLAY' "$transcript" || echo "  (nothing)"
