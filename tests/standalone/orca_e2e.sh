#!/bin/bash
# The standalone application with a real screen reader: Orca, on a virtual display
# in a private session bus with the accessibility bus, tabs through the panel.
# What Orca speaks is read from its debug log (the text it hands to the speech
# server), so no speech output is needed: tabbing to the cutoff knob must speak
# its name, role and value as the panel shows it, a choice box the entry it shows,
# and an arrow key on the knob the new value.
#
# usage: orca_e2e.sh APP
# Exits 77 (skipped) when a tool is missing.
set -euo pipefail

APP=$1
LAUNCHER=/usr/libexec/at-spi-bus-launcher

if [ -z "${VELK_E2E_DISPLAY_READY:-}" ]; then
    for tool in xvfb-run xdotool dbus-run-session dbus-send orca "$LAUNCHER"; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
    done
    export VELK_E2E_DISPLAY_READY=1
    exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" "$@"
fi

WORK=$(mktemp -d /tmp/velk-orca.XXXXXX)
export HOME=$WORK/home
mkdir -p "$HOME"
PROBE=
SETTINGS=
LOG=$WORK/orca-debug.txt
source "$(dirname "$0")/app_driver.sh"

BUS_PID=
ORCA_PID=
cleanup() {
    [ -n "$ORCA_PID" ] && kill "$ORCA_PID" 2>/dev/null
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null
    [ -n "$BUS_PID" ] && kill "$BUS_PID" 2>/dev/null
    true
}
trap cleanup EXIT

# What Orca has spoken so far, one utterance a line.
spoken() { sed -n "s/.*SPEECH OUTPUT: '\(.*\)'{.*/\1/p" "$LOG" 2>/dev/null; }
count() { spoken | wc -l; }
# Waits (up to $2 seconds) until the spoken lines number more than $1.
wait_more() {
    local before=$1 limit=$2 i
    for i in $(seq $((limit * 10))); do
        [ "$(count)" -gt "$before" ] && return 0
        sleep 0.1
    done
    return 1
}
# Waits (up to $3 seconds) until a line after the first $1 matches the pattern $2.
wait_line() {
    local before=$1 pattern=$2 limit=$3 i
    for i in $(seq $((limit * 10))); do
        spoken | tail -n +"$((before + 1))" | grep -q -E "$pattern" && return 0
        sleep 0.1
    done
    return 1
}
# Waits until Orca has said nothing new for half a second (at most $1 seconds).
wait_quiet() {
    local last now i
    last=$(count)
    for i in $(seq $(($1 * 10))); do
        sleep 0.5
        now=$(count)
        [ "$now" = "$last" ] && return 0
        last=$now
    done
    return 1
}
# The control Orca named last.
last_control() { spoken | grep -E "$ROLES" | tail -n 1; }

"$LAUNCHER" --launch-immediately >"$WORK/bus.log" 2>&1 &
BUS_PID=$!
for _ in $(seq 300); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q "boolean true" && break
    sleep 0.1
done

start_app
# Orca writes its log through a buffer of several kilobytes, so what it has said
# would show up late and in bursts: it runs with that one file line-buffered.
/usr/bin/python3 -c '
import builtins, runpy, sys
log, plain = sys.argv[2], builtins.open
builtins.open = lambda f, *a, **k: plain(f, "w", 1) if f == log else plain(f, *a, **k)
sys.argv = ["orca"] + sys.argv[1:]
runpy.run_path("/usr/bin/orca", run_name="__main__")' --debug-file "$LOG" -u "$WORK/orca-prefs" >"$WORK/orca.log" 2>&1 &
ORCA_PID=$!
wait_more 0 60 || fail "Orca said nothing within 60 s (see $WORK/orca.log)"

# Tab until Orca speaks the cutoff knob; each Tab waits for Orca to name the
# control it lands on before the next (a section's panel is spoken with its first).
ROLES=" (slider|combo box|push button|level bar)"
xdotool windowfocus --sync "$WID"
found=
for _ in $(seq 60); do
    n=$(count)
    xdotool key --window "$WID" Tab
    wait_line "$n" "$ROLES" 10 || true
    wait_quiet 10 || true
    if last_control | grep -q "^FILTER Cutoff slider"; then
        found=1
        break
    fi
done
[ -n "$found" ] || fail "Orca never spoke the cutoff knob last; it said: $(spoken | tail -n 20 | tr '\n' '|')"
echo "Orca: $(spoken | grep '^FILTER Cutoff slider' | head -n 1)"
spoken | grep -qx "FILTER Cutoff slider 2.50 kHz." ||
    fail "the cutoff knob was spoken as '$(spoken | grep '^FILTER Cutoff slider' | head -n 1)'"
spoken | grep -qx "SAW." || fail "Orca did not speak the entry OSC 1 Wave shows (SAW)"

# An arrow key turns the knob: Orca speaks the new value.
n=$(count)
xdotool key --window "$WID" Up
wait_line "$n" "kHz" 10 || fail "Orca spoke no new cutoff when the knob was turned: $(spoken | tail -n 8 | tr "\n" "|")"
turned=$(spoken | tail -n +"$((n + 1))" | grep -E "kHz" | head -n 1)
echo "Orca, after Up: $turned"
case "$turned" in
    *"2.50 kHz"*) fail "the knob did not move" ;;
esac
rm -rf "$WORK"
echo "PASS"
