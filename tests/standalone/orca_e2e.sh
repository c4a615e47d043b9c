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

source "$(dirname "$0")/../support/virtual_display.sh"
if [ -z "${VELK_VIRTUAL_DISPLAY:-}" ]; then
    require_tools xdotool import dbus-send orca /usr/libexec/at-spi-bus-launcher
    on_virtual_display --session-bus "$0" "$@"
fi

WORK=$(mktemp -d /tmp/velk-orca.XXXXXX)
export HOME=$WORK/home
mkdir -p "$HOME"
PROBE=
SETTINGS=
LOG=$WORK/orca-debug.txt
source "$(dirname "$0")/app_driver.sh"

# Orca runs once per user: it refuses to start beside another (a screen reader the
# user runs, or one still exiting), and that one must not be replaced.
orca_runs() { pgrep -u "$(id -u)" -x orca >/dev/null; }
if orca_runs; then
    echo "SKIP: an Orca of this user is running, and Orca runs once per user"
    exit 77
fi

ORCA_PID=
cleanup() {
    # Ours ends before the next test may start one.
    if [ -n "$ORCA_PID" ]; then
        kill "$ORCA_PID" 2>/dev/null
        wait_until 20 "Orca to exit" sh -c "! kill -0 $ORCA_PID 2>/dev/null" || kill -9 "$ORCA_PID" 2>/dev/null
    fi
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null
    [ -n "$BUS_PID" ] && kill "$BUS_PID" 2>/dev/null
    true
}
trap cleanup EXIT

# What Orca has spoken so far, one utterance a line, and how many.
spoken() { sed -n "s/.*SPEECH OUTPUT: '\(.*\)'{.*/\1/p" "$LOG" 2>/dev/null; }
count() { spoken | wc -l; }
# Condition: a line after the first N matches a pattern.
said_after() { spoken | tail -n +"$(($1 + 1))" | grep -q -E "$2"; }
# The element Orca named last: a line with its role.
ROLES=" (slider|combo box|push button|level bar)"
last_control() { spoken | grep -E "$ROLES" | tail -n 1; }

start_accessibility_bus
start_app
# Orca writes its log through a buffer of several kilobytes, so what it said would
# show up late and in bursts: it runs with that one file line-buffered.
/usr/bin/python3 -c '
import builtins, runpy, sys
log, plain = sys.argv[2], builtins.open
builtins.open = lambda f, *a, **k: plain(f, "w", 1) if f == log else plain(f, *a, **k)
sys.argv = ["orca"] + sys.argv[1:]
runpy.run_path("/usr/bin/orca", run_name="__main__")' --debug-file "$LOG" -u "$WORK/orca-prefs" >"$WORK/orca.log" 2>&1 &
ORCA_PID=$!
wait_until 60 "Orca to speak" said_after 0 . || fail "Orca said nothing (see $WORK/orca.log)"

# Tab until Orca names the cutoff knob last; each Tab waits until Orca has named
# the control it lands on (a section's panel is spoken with its first control).
xdotool windowfocus --sync "$WID"
found=
for _ in $(seq 60); do
    n=$(count)
    xdotool key --window "$WID" Tab
    wait_until 10 "Orca to name the next control" said_after "$n" "$ROLES" || true
    if last_control | grep -q "^FILTER Cutoff slider"; then
        found=1
        break
    fi
done
[ -n "$found" ] || fail "Orca never named the cutoff knob last; it said: $(spoken | tail -n 20 | tr '\n' '|')"
echo "Orca: $(last_control)"
[ "$(last_control)" = "FILTER Cutoff slider 2.50 kHz." ] || fail "the cutoff knob was spoken as '$(last_control)'"
spoken | grep -qx "SAW." || fail "Orca did not speak the entry OSC 1 Wave shows (SAW)"

# An arrow key turns the knob: Orca speaks the new value.
n=$(count)
xdotool key --window "$WID" Up
wait_until 10 "Orca to speak the new cutoff" said_after "$n" "kHz" ||
    fail "Orca spoke no new cutoff when the knob was turned: $(spoken | tail -n 8 | tr '\n' '|')"
turned=$(spoken | tail -n +"$((n + 1))" | grep -E "kHz" | head -n 1)
echo "Orca, after Up: $turned"
case "$turned" in
    *"2.50 kHz"*) fail "the knob did not move" ;;
esac
rm -rf "$WORK"
echo "PASS"
