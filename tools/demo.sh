#!/usr/bin/env bash
# Tries the program against the simulated modem: `make demo`, or
# tools/demo.sh BUILD_DIR. Three ways, by where it is started:
# - inside tmux: the modem gets a pane of this session (beside or below
#   this one when there is room for both, else a window of its own) and the
#   program runs in this pane;
# - elsewhere with tmux installed, on a terminal: a tmux server of its own
#   shows the program and the modem together;
# - otherwise the modem runs in the background, driven through its control
#   FIFO, and its transcript goes to a file.
# The simulated telephone line knows one pager, at 5551234 or at
# TALVEX_DEMO_PAGER: a page to any other number reaches no pager.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
program=$build/talvex
sim=$build/talvex-modem-sim
for f in "$program" "$sim"; do
    [ -x "$f" ] || { echo "demo: $f is missing; run make first" >&2; exit 1; }
done

dir=${TALVEX_DEMO_DIR:-${TMPDIR:-/tmp}/talvex-demo-${USER:-$(id -un)}}
mkdir -p -m 700 "$dir"
# The folder's name can be guessed, and what is in it (the modem's control
# FIFO, its pid file) steers the demo: it must be ours and no one else's.
if [ -L "$dir" ] || [ ! -O "$dir" ] || [ -n "$(find "$dir" -maxdepth 0 -perm /022)" ]; then
    echo "demo: $dir is not a folder of yours that only you can write to; set TALVEX_DEMO_DIR" >&2
    exit 1
fi
pager=${TALVEX_DEMO_PAGER:-5551234}
[[ $pager =~ ^[0-9]{1,7}$ ]] || {
    echo "demo: TALVEX_DEMO_PAGER must be 1 to 7 digits (the program's pager number field)" >&2
    exit 1
}
link=$dir/ttyS0
transcript=$dir/transcript
pidfile=$dir/sim.pid
control=$dir/control
here=$(cd "$(dirname "$0")" && pwd)

# TALVEX_DEMO_CALLER_ID=1: the program takes its configuration from a
# settings file with caller ID on (the pager shows who called), so that the
# caller the modem reports (key i there) shows in the call log and the log.
progargs=()
conf=
if [ -n "${TALVEX_DEMO_CALLER_ID:-}" ]; then
    conf=$dir/caller-id.conf
    cat >"$conf" <<EOF
pager-number   = $pager
pager-end-code = #
return-number  = 5559876
alarm-1        = 23:59
alarm-2        = 23:59
return-delay   = 00
port           = 1
speed          = 2400
caller-id      = on
page-code      = caller
EOF
    progargs=(-s "$conf" -l "$dir/talvex.log")
fi

simargs=(--link "$link" --transcript "$transcript" --pid-file "$pidfile" --pager-number "$pager")
simcmd="$(printf '%q ' "$sim" "${simargs[@]}")"
simhint="echo 'modem simulator: k rings a call (5 rings), r rings once, i sets the next caller, v takes the line away for 10 s, h lists the keys'"
# The program's pane needs 80 x 25; the modem's a little room of its own.
need_cols=80 need_rows=25 sim_cols=36 sim_rows=8

# What to do first: type the entries, or (caller-ID mode, which takes them
# from its settings file) watch them being filled in.
intro() {
    echo "TALVEX against a simulated modem on $link (transcript: $transcript)."
    echo "The demo's folder is $dir (TALVEX_DEMO_DIR=FOLDER make demo sets another)."
    if [ -n "$conf" ]; then
        cat <<EOF
Nothing to type: the entries come from $conf
(pager $pager, caller ID on, page-code = caller) and fill the form by
themselves; the event log is $dir/talvex.log.
EOF
    else
        cat <<EOF
Type: the pager number $pager (the simulated pager's; any other number reaches
a stranger, and TALVEX_DEMO_PAGER=DIGITS make demo sets another), an end code
key (e.g. #), a 7-digit return number, two alarm times (e.g. 23 59 and 23 59),
return delay 00, COM port 1, baud rate 2400.
EOF
    fi
    cat <<EOF
$1
Esc ends the program.
EOF
}

wait_for_link() {
    for _ in $(seq 50); do [ -L "$link" ] && return; sleep 0.1; done
}

if [ -n "${TMUX:-}" ] && command -v tmux >/dev/null; then
    # Inside tmux: the modem in this session, the program in this pane.
    pane=${TMUX_PANE:-}
    read -r cols rows < <(tmux display-message -p -t "$pane" '#{pane_width} #{pane_height}')
    if [ "$cols" -ge $((need_cols + 1 + sim_cols)) ] && [ "$rows" -ge "$need_rows" ]; then
        where="in the pane to the right; Ctrl-b o or a click moves there."
        simpane=$(tmux split-window -d -h -t "$pane" -l $((cols - need_cols - 1)) \
            -P -F '#{pane_id}' "$simhint; $simcmd")
    elif [ "$rows" -ge $((need_rows + 1 + sim_rows)) ] && [ "$cols" -ge "$need_cols" ]; then
        where="in the pane below; Ctrl-b o or a click moves there."
        simpane=$(tmux split-window -d -v -t "$pane" -l $((rows - need_rows - 1)) \
            -P -F '#{pane_id}' "$simhint; $simcmd")
    else
        where="in the window named modem; Ctrl-b n and Ctrl-b p switch windows."
        simpane=$(tmux new-window -d -n modem -P -F '#{pane_id}' "$simhint; $simcmd")
    fi
    # The modem's pane goes with the program, however the program ends.
    trap 'tmux kill-pane -t "$simpane" 2>/dev/null || true' EXIT
    trap 'exit 1' HUP INT TERM
    intro "The modem is $where
There k rings a call (5 rings, 6 s apart) and r rings once, i sets who calls next
(the caller ID the modem reports),
and v takes the line away for 10 s and brings it back.
From a shell, $here/ring.sh rings it too."
    if [ "$(tmux show-options -sv escape-time 2>/dev/null || echo 0)" -gt 100 ]; then
        echo "(tmux holds a lone Esc for its escape-time before passing it on;"
        echo " tmux set -sg escape-time 50 shortens the wait)"
    fi
    if [ "$cols" -lt "$need_cols" ] || [ "$rows" -lt "$need_rows" ]; then
        echo "(this pane is $cols x $rows: the program shows a notice until it is 80 x 25)"
    fi
    read -r -p "Press Enter to start... " _ || true
    wait_for_link
    TALVEX_COM1=$link "$program" "${progargs[@]}" || echo "demo: the program ended with status $?"
elif command -v tmux >/dev/null && [ -t 0 ] && [ -t 1 ]; then
    # A tmux server of its own: the program above the modem, or in two
    # windows when the terminal is too short for both.
    rows=$(tput lines 2>/dev/null || echo 0)
    intro "Ring the line with k (a call) or r (one ring) in the modem's pane (i there sets who calls next, v takes
the line away for 10 s and brings it back), or from another terminal with $here/ring.sh."
    read -r -p "Press Enter to start (in tmux)... " _
    socket=talvex-demo-$$
    # A closed terminal must not leave the session (and the modem) behind.
    trap 'tmux -L "$socket" kill-server 2>/dev/null || true' EXIT
    trap 'exit 1' HUP INT TERM
    # When the program ends, the whole session goes, and with it the modem.
    progcmd="TALVEX_COM1=$(printf '%q' "$link") $(printf '%q ' "$program" "${progargs[@]}"); tmux -L $socket kill-server"
    tmux -L "$socket" -f /dev/null new-session -d -s demo -x 80 -y "$((rows > 0 ? rows : 40))" \
        "$simhint; $simcmd"
    tmux -L "$socket" set -g status off
    tmux -L "$socket" set -sg escape-time 0
    tmux -L "$socket" set -g mouse on
    if [ "$rows" -ge 36 ]; then
        tmux -L "$socket" split-window -b -l "$need_rows" -t demo "$progcmd"
    else
        # Too few rows for both: the modem gets its own window (Ctrl-b n).
        tmux -L "$socket" new-window -t demo "$progcmd"
        tmux -L "$socket" set -g status on
        echo "(terminal has $rows rows: the modem is in the next window, Ctrl-b n)"
    fi
    tmux -L "$socket" attach -t demo || true
    tmux -L "$socket" kill-server 2>/dev/null || true
else
    intro "The modem runs in the background: ring the line with $here/ring.sh (or
echo call > $control for a call of 5 rings); echo 'caller 5550123 DOE JANE' > $control sets who
calls (the caller ID the modem reports); echo 'vanish 10' > $control takes
the line away for 10 s and brings it back."
    if [ -t 0 ]; then read -r -p "Press Enter to start... " _ || true; fi
    "$sim" "${simargs[@]}" --control "$control" </dev/null >"$dir/sim.log" 2>&1 &
    simpid=$!
    trap 'kill "$simpid" 2>/dev/null || true; wait "$simpid" 2>/dev/null || true' EXIT
    trap 'exit 1' HUP INT TERM
    wait_for_link
    TALVEX_COM1=$link "$program" "${progargs[@]}" || echo "demo: the program ended with status $?"
fi

echo "What the pager ($pager) showed:"
grep 'PAGER DISPLAY' "$transcript" || echo "  (nothing)"
if grep -q "DIALED NUMBER" "$transcript" 2>/dev/null; then
    echo "Calls to numbers other than the pager's:"
    grep 'DIALED NUMBER' "$transcript"
fi
