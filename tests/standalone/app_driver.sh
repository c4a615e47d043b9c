# Shared by the standalone application's scripts: starts the application on the
# virtual display, clicks its title bar, menus and file choosers, and quits it.
# Expects APP, PROBE, WORK, SETTINGS to be set; sets APP_PID, WID and the window
# geometry X, Y, WIDTH, HEIGHT.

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
