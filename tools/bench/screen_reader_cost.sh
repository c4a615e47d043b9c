#!/bin/bash
# What the screen-reader bridge costs the standalone application: the message
# thread's CPU time from start until the window is up, and per second while it
# sits idle, with no accessibility bus, with a bus and no screen reader, and with
# a bus and a client listening to focus and value events (as Orca does).
# CPU time is the main thread's own (/proc/PID/schedstat, nanoseconds), which a
# busy machine does not inflate as it does wall time.
#
# usage: screen_reader_cost.sh APP [RUNS] [IDLE_SECONDS]
# Needs xvfb-run, dbus-run-session, xdotool, at-spi2-core and python3-pyatspi.
set -euo pipefail

APP=$1
RUNS=${2:-3}
IDLE=${3:-10}

if [ -z "${VELK_COST_READY:-}" ]; then
    export VELK_COST_READY=1
    exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" "$@"
fi

WORK=$(mktemp -d /tmp/velk-a11y-cost.XXXXXX)
export HOME=$WORK/home
mkdir -p "$HOME"
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$WORK"' EXIT

cpu_ms() { awk '{ printf "%.1f", $1 / 1e6 }' "/proc/$1/schedstat"; }

# One start: prints "startup_ms idle_ms_per_s" for the message thread.
measure() {
    "$APP" >>"$WORK/app.log" 2>&1 &
    local pid=$!
    xdotool search --sync --onlyvisible --name '^Ashen Velk$' >/dev/null
    local up
    up=$(cpu_ms "$pid")
    sleep 2 # settled: the first paints and the bridge's start are behind it
    local a b
    a=$(cpu_ms "$pid")
    sleep "$IDLE"
    b=$(cpu_ms "$pid")
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    awk -v u="$up" -v a="$a" -v b="$b" -v s="$IDLE" 'BEGIN { printf "%8.1f %8.2f\n", u, (b - a) / s }'
}

report() {
    echo "== $1 ($RUNS starts, $IDLE s idle each)"
    echo "  start ms  idle ms/s   (message thread CPU: until the window is up; per second idle)"
    for _ in $(seq "$RUNS"); do measure; done
}

report "no accessibility bus"

/usr/libexec/at-spi-bus-launcher --launch-immediately >"$WORK/bus.log" 2>&1 &
for _ in $(seq 300); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q "boolean true" && break
    sleep 0.1
done
report "accessibility bus, no screen reader"

# A client that asks for the events a screen reader asks for, and keeps running.
/usr/bin/python3 -c '
import pyatspi
pyatspi.Registry.registerEventListener(lambda e: None, "object:state-changed:focused",
                                       "object:property-change:accessible-value", "focus:")
pyatspi.Registry.start()' &
sleep 2
report "accessibility bus and a client listening to focus and value events"
