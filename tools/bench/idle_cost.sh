#!/bin/bash
# What the standalone application costs with its window open and nothing
# happening: no audio device, no input. Starts it on a virtual display of its
# own with an empty home folder, waits until the window is painted and settled
# and then SETTLE seconds more, and reads every thread's CPU time (the first
# field of /proc/PID/task/TID/schedstat, nanoseconds) and voluntary context
# switches (/proc/PID/task/TID/status) at the start and the end of SECONDS.
# Prints per thread its name, CPU in % of one core and wake-ups per second, then
# the process's total.
#
# usage: idle_cost.sh APP [RUNS] [SECONDS] [SETTLE]
# Needs xvfb-run, xdotool and ImageMagick. Pin it to cores with taskset: the
# display server and the application then share them.
set -euo pipefail

APP=$1
RUNS=${2:-3}
IDLE=${3:-30}
SETTLE=${4:-5}

source "$(dirname "$0")/../../tests/support/virtual_display.sh"
if [ -z "${VELK_VIRTUAL_DISPLAY:-}" ]; then
    require_tools xdotool import
    on_virtual_display "$0" "$@"
fi

WORK=$(mktemp -d /tmp/velk-idle-cost.XXXXXX)
export HOME=$WORK/home
mkdir -p "$HOME"
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$WORK"' EXIT

# One line per thread: tid, CPU ns, voluntary switches, name.
sample() {
    local task
    for task in /proc/"$1"/task/*; do
        local tid=${task##*/} ns switches name
        ns=$(cut -d' ' -f1 "$task/schedstat" 2>/dev/null) || continue
        switches=$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status" 2>/dev/null) || continue
        name=$(tr ' ' '_' <"$task/comm" 2>/dev/null) || continue
        echo "$tid $ns $switches $name"
    done
}

measure() {
    "$APP" >>"$WORK/app.log" 2>&1 &
    local pid=$! wid
    wid=$(timeout 60 xdotool search --sync --onlyvisible --name '^Ashen Velk$' | head -n 1)
    wait_until 60 "the window to be painted" window_painted "$wid"
    wait_until 60 "the window to settle" window_settled "$wid"
    sleep "$SETTLE"
    sample "$pid" >"$WORK/t0"
    sleep "$IDLE"
    sample "$pid" >"$WORK/t1"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    # A thread missing from the first sample started during the run: counted from zero.
    awk -v s="$IDLE" '
        NR == FNR { ns[$1] = $2; sw[$1] = $3; next }
        {
            cpu = ($2 - ns[$1]) / (s * 1e7); wake = ($3 - sw[$1]) / s
            printf "  %-7s %-18s %7.3f %8.1f\n", $1, $4, cpu, wake
            tc += cpu; tw += wake
        }
        END { printf "  %-26s %7.3f %8.1f\n", "total", tc, tw }' "$WORK/t0" "$WORK/t1"
}

echo "== the standalone window idle: $RUNS starts, ${SETTLE} s settle, $IDLE s measured each"
for run in $(seq "$RUNS"); do
    echo "run $run:  tid     thread             CPU % wakes/s"
    measure
done
