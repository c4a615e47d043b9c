#!/bin/bash
# The standalone application end to end, as a user drives it: start it on a
# virtual display with an empty home folder, quit it with its window's close
# button, and check what its settings file keeps; change the saved state through
# the settings file and check the next start restores it; save a state to a file
# with "Save current state...", reset, restart, load that file with "Load a saved
# state..." and check that it renders the same samples as the saved file.
#
# usage: standalone_e2e.sh APP STATE_PROBE
# Exits 77 (skipped) when xvfb-run, xdotool or ImageMagick is missing. Screenshots and logs
# stay in the work folder when a step fails, or always with VELK_E2E_KEEP=1.
set -euo pipefail

APP=$1
PROBE=$2

source "$(dirname "$0")/../support/virtual_display.sh"
if [ -z "${VELK_VIRTUAL_DISPLAY:-}" ]; then
    require_tools xdotool import
    on_virtual_display "$0" "$@"
fi

WORK=$(mktemp -d /tmp/velk-e2e.XXXXXX)
export HOME=$WORK/home
mkdir -p "$HOME"
SETTINGS="$HOME/.config/Ashen Velk.settings"
SAVED=$WORK/saved.velkstate
source "$(dirname "$0")/app_driver.sh"

# ---- 1: first run with an empty home, quit with the close button
start_app
shot "run1"
FIRST_X=$X
FIRST_Y=$Y
quit_app
[ -f "$SETTINGS" ] || fail "no settings file at $SETTINGS"
setting filterState >/dev/null
[ "$(setting windowX)" = "$FIRST_X" ] || fail "windowX is $(setting windowX), the window was at x $FIRST_X"
[ "$(setting windowY)" = "$FIRST_Y" ] || fail "windowY is $(setting windowY), the window was at y $FIRST_Y"
probe expect "$SETTINGS" 0 || fail "a first run should store the default state"
echo "run 1: settings file written, window at $FIRST_X,$FIRST_Y, default state stored"

# ---- 2: the saved state now holds "Frozen Cathedral" and another window position
probe inject "$SETTINGS" 14 windowX=137 windowY=91 "lastStateFile=$SAVED" || fail "cannot edit the settings file"
start_app
shot "run2"
[ "$X,$Y" = "137,91" ] || fail "the window opened at $X,$Y, not at the saved 137,91"
click_options
choose_menu_entry 2 # "Save current state..."
accept_file_chooser "Save current state"
wait_until 60 "the saved file" test -s "$SAVED" || { shot "not-saved"; fail "\"Save current state...\" wrote no file at $SAVED"; }
probe expect "$SAVED" 14 || fail "the saved file does not hold the state restored at start"
click_options
choose_menu_entry 4 # "Reset to default state"
quit_app
probe expect "$SETTINGS" 0 || fail "after \"Reset to default state\" the quit should store the default state"
[ "$(setting windowX),$(setting windowY)" = "137,91" ] || fail "the window position was not kept"
echo "run 2: restored preset 14 at start, saved it to a file, reset to the default state"

# ---- 3: restart, load the saved file, quit
start_app
shot "run3"
click_options
choose_menu_entry 3 # "Load a saved state..."
accept_file_chooser "Load a saved state"
shot "run3-loaded"
quit_app
probe expect "$SETTINGS" 14 || fail "\"Load a saved state...\" did not bring back the saved state"
probe compare "$SAVED" "$SETTINGS" || fail "the loaded state does not sound like the saved one"
if probe compare init "$SETTINGS" >/dev/null; then
    fail "the loaded state renders like the default state, so the comparison proves nothing"
fi
echo "run 3: loaded the saved file after a restart; it renders the same samples"

if [ -n "${VELK_E2E_KEEP:-}" ]; then
    echo "work folder kept: $WORK"
else
    rm -rf "$WORK"
fi
echo "PASS"
