#!/bin/bash
# The standalone application as a screen reader meets it: on a virtual display,
# in a private session bus with the accessibility bus started, the application is
# read with pyatspi (atspi_client.py): found by name, every parameter with its
# role, name, value text and range, the preset list, the cutoff set to 800 Hz
# through the Value interface, focus events for Tab, a choice menu opened and a
# preset loaded through actions. The cutoff is then read back from the state the
# application saves when it quits.
#
# usage: atspi_e2e.sh APP STATE_PROBE [ARTEFACT_DIR]
# Exits 77 (skipped) when a tool is missing. The tree as read is written to
# ARTEFACT_DIR/atspi-tree.txt.
set -euo pipefail

APP=$1
PROBE=$2
ARTEFACTS=${3:-}
LAUNCHER=/usr/libexec/at-spi-bus-launcher

source "$(dirname "$0")/../support/virtual_display.sh"
if [ -z "${VELK_VIRTUAL_DISPLAY:-}" ]; then
    require_tools xdotool import dbus-send "$LAUNCHER"
    /usr/bin/python3 -c "import pyatspi" 2>/dev/null || { echo "SKIP: python3-pyatspi is not installed"; exit 77; }
    on_virtual_display --session-bus "$0" "$@"
fi

WORK=$(mktemp -d /tmp/velk-atspi.XXXXXX)
export HOME=$WORK/home
mkdir -p "$HOME"
SETTINGS="$HOME/.config/Ashen Velk.settings"
source "$(dirname "$0")/app_driver.sh"

cleanup() {
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null
    [ -n "$BUS_PID" ] && kill "$BUS_PID" 2>/dev/null
    true
}
trap cleanup EXIT

start_accessibility_bus

probe params init >"$WORK/params.tsv" || fail "state_probe cannot list the parameters"
probe presets >"$WORK/presets.txt" || fail "state_probe cannot list the presets"

start_app
xdotool windowfocus --sync "$WID"
/usr/bin/python3 "$(dirname "$0")/atspi_client.py" "$WORK/params.tsv" "$WORK/presets.txt" "$WORK/atspi-tree.txt" ||
    { shot "atspi-failed"; fail "the accessibility client failed"; }
[ -n "$ARTEFACTS" ] && mkdir -p "$ARTEFACTS" && cp "$WORK/atspi-tree.txt" "$ARTEFACTS/"
quit_app

# The value set through the bus reached the parameter the state keeps.
cutoff=$(probe params "$SETTINGS" | awk -F'\t' '$1 == "cutoff" { print $6 }')
[ "$cutoff" = "800" ] || fail "the saved cutoff is $cutoff Hz, not the 800 Hz set through the Value interface"
echo "the saved state holds the cutoff at $cutoff Hz"
rm -rf "$WORK"
echo "PASS"
