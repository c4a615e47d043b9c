#!/bin/bash
# The standalone application end to end, as a user drives it: start it on a
# virtual display with an empty home folder, quit it with its window's close
# button, and check what its settings file keeps; change the saved state through
# the settings file and check the next start restores it; save a state to a file
# with "Save current state...", reset, restart, load that file with "Load a saved
# state..." and check that it renders the same samples as the saved file.
#
# usage: standalone_e2e.sh APP STATE_PROBE
# Exits 77 (skipped) when xvfb-run or xdotool is missing. Screenshots and logs
# stay in the work folder when a step fails, or always with VELK_E2E_KEEP=1.
set -euo pipefail

APP=$1
PROBE=$2

if [ -z "${VELK_E2E_DISPLAY_READY:-}" ]; then
    for tool in xvfb-run xdotool; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
    done
    export VELK_E2E_DISPLAY_READY=1
    exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi

WORK=$(mktemp -d /tmp/velk-e2e.XXXXXX)
export HOME=$WORK/home
mkdir -p "$HOME"
SETTINGS="$HOME/.config/Ashen Velk.settings"
SAVED=$WORK/saved.velkstate
APP_PID=
WID=

fail() {
    echo "FAIL: $*"
    echo "work folder kept: $WORK"
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null
    exit 1
}

# The helper needs no display; the framework must not open one for it.
probe() { DISPLAY= "$PROBE" "$@"; }

shot() { command -v import >/dev/null && import -window root "$WORK/$1.png" 2>/dev/null || true; }

start_app() {
    "$APP" >>"$WORK/app.log" 2>&1 &
    APP_PID=$!
    WID=$(timeout 30 xdotool search --sync --onlyvisible --name '^Ashen Velk$' | head -n 1) \
        || fail "no window titled Ashen Velk appeared"
    sleep 2 # let it paint and settle
    eval "$(xdotool getwindowgeometry --shell "$WID")" # X, Y, WIDTH, HEIGHT
}

# The framework draws its own title bar (26 pixels inside a 1-pixel border): the
# "Options" button sits at its left end, the close button at its right end.
click_at() {
    xdotool mousemove "$1" "$2"
    sleep 0.3
    xdotool click 1
}
click_close() { click_at $((X + WIDTH - 16)) $((Y + 14)); }
click_options() { click_at $((X + 30)) $((Y + 14)); }

# Picks the n-th entry (1-based, separators skipped) of the open options menu
# with the keyboard. The menu opens under the pointer, so the pointer moves off
# it first; with no entry highlighted the first Down lands on entry 1.
choose_menu_entry() {
    sleep 0.7
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 150))
    sleep 0.3
    for _ in $(seq "$1"); do
        xdotool key Down
        sleep 0.15
    done
    xdotool key Return
}

# Accepts the file chooser that the framework opens at "lastStateFile".
accept_file_chooser() {
    local title=$1
    local dialog
    dialog=$(timeout 20 xdotool search --sync --onlyvisible --name "$title" | head -n 1) \
        || { shot "no-chooser"; fail "no \"$title\" dialog appeared"; }
    sleep 1
    eval "$(xdotool getwindowgeometry --shell --prefix D_ "$dialog")"
    xdotool mousemove $((D_X + D_WIDTH / 2)) $((D_Y + D_HEIGHT / 2))
    sleep 0.3
    xdotool key Return
    sleep 1.5
}

quit_app() {
    click_close
    for _ in $(seq 100); do
        kill -0 "$APP_PID" 2>/dev/null || break
        sleep 0.2
    done
    if kill -0 "$APP_PID" 2>/dev/null; then
        shot "close-not-taken"
        fail "the application did not quit when its close button was clicked"
    fi
    wait "$APP_PID" || fail "the application exited with an error"
    APP_PID=
}

setting() { probe get "$SETTINGS" "$1" || fail "the settings file has no \"$1\""; }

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
[ -f "$SAVED" ] || { shot "not-saved"; fail "\"Save current state...\" wrote no file at $SAVED"; }
probe expect "$SAVED" 14 || fail "the saved file does not hold the state restored at start"
click_options
choose_menu_entry 4 # "Reset to default state"
sleep 1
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
