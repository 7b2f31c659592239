#!/usr/bin/env bash
# Rings the simulated modem's line: tools/ring.sh [TIMES]
# Finds the simulator of tools/demo.sh through its pid file; TALVEX_SIM_PID
# names another one.
set -euo pipefail
dir=${TALVEX_DEMO_DIR:-${TMPDIR:-/tmp}/talvex-demo-${USER:-$(id -un)}}
# A pid file that someone else could have written would point the signal
# at any process of ours: only one in a folder of our own counts.
if [ -z "${TALVEX_SIM_PID:-}" ] && { [ -L "$dir" ] || [ ! -O "$dir" ] || [ ! -O "$dir/sim.pid" ] ||
        [ -n "$(find "$dir" -maxdepth 0 -perm /022)" ]; }; then
    echo "ring: no modem simulator of yours is running (no pid file of yours in $dir)" >&2
    exit 1
fi
pid=${TALVEX_SIM_PID:-$(cat "$dir/sim.pid" 2>/dev/null || true)}
if [ -z "$pid" ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "ring: no modem simulator is running (no live pid in $dir/sim.pid)" >&2
    exit 1
fi
for _ in $(seq "${1:-1}"); do
    kill -USR1 "$pid"
    sleep 0.2
done
