# Shared by the standalone application's scripts: starts the application on the
# virtual display, clicks its title bar, menus and file choosers, and quits it.
# Every step waits for what it needs to see (a window shown and painted, a menu
# open or closed, a file written), never for a fixed time. Expects APP, PROBE,
# WORK, SETTINGS to be set; sets APP_PID, WID and the window geometry X, Y, WIDTH,
# HEIGHT.

source "$(dirname "${BASH_SOURCE[0]}")/../support/virtual_display.sh"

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

shot() { import -window root "$WORK/$1.png" 2>/dev/null || true; }

# The top-level windows shown on the display, one id a line; menus are windows
# of their own.
shown_windows() { xdotool search --onlyvisible --maxdepth 1 --name '' 2>/dev/null | sort; }

window_gone() { ! xdotool search --onlyvisible --maxdepth 1 --name "$1" >/dev/null 2>&1; }

start_app() {
    "$APP" >>"$WORK/app.log" 2>&1 &
    APP_PID=$!
    WID=$(timeout 60 xdotool search --sync --onlyvisible --name '^Ashen Velk$' | head -n 1) \
        || fail "no window titled Ashen Velk appeared"
    wait_until 60 "the window to be painted" window_painted "$WID" || { shot "not-painted"; fail "the window was not painted"; }
    wait_until 60 "the window to settle" window_settled "$WID" || fail "the window kept changing"
    eval "$(xdotool getwindowgeometry --shell "$WID")" # X, Y, WIDTH, HEIGHT
}

# The framework draws its own title bar (26 pixels inside a 1-pixel border): the
# "Options" button sits at its left end, the close button at its right end.
click_at() { xdotool mousemove --sync "$1" "$2" click 1; }
click_close() { click_at $((X + WIDTH - 16)) $((Y + 14)); }

# Opens the options menu; sets MENU to its window.
click_options() {
    local before
    before=$(shown_windows)
    click_at $((X + 30)) $((Y + 14))
    new_menu() { MENU=$(comm -13 <(echo "$before") <(shown_windows) | head -n 1) && [ -n "$MENU" ]; }
    wait_until 30 "the options menu to open" new_menu || { shot "no-menu"; fail "the options menu did not open"; }
    wait_until 30 "the options menu to be painted" window_painted "$MENU" || fail "the options menu was not painted"
}

# Picks the n-th entry (1-based, separators skipped) of the open options menu
# with the keyboard. The menu opens under the pointer, so the pointer moves off
# it first; once the menu has drawn that (no entry highlighted), the first Down
# lands on entry 1. Returns when the menu has closed.
choose_menu_entry() {
    xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT - 150))
    wait_until 30 "the menu to settle" window_settled "$MENU" || fail "the options menu kept changing"
    for _ in $(seq "$1"); do
        xdotool key Down
    done
    xdotool key Return
    menu_closed() { ! shown_windows | grep -qx "$MENU"; }
    wait_until 30 "the options menu to close" menu_closed || { shot "menu-open"; fail "the options menu stayed open"; }
}

# Accepts the file chooser that the framework opens at "lastStateFile" and waits
# until it has closed.
accept_file_chooser() {
    local title=$1
    local dialog
    dialog=$(timeout 60 xdotool search --sync --onlyvisible --name "$title" | head -n 1) \
        || { shot "no-chooser"; fail "no \"$title\" dialog appeared"; }
    wait_until 60 "the \"$title\" dialog to be painted" window_painted "$dialog" || fail "the \"$title\" dialog was not painted"
    wait_until 60 "the \"$title\" dialog to settle" window_settled "$dialog" || fail "the \"$title\" dialog kept changing"
    eval "$(xdotool getwindowgeometry --shell --prefix D_ "$dialog")"
    xdotool mousemove --sync $((D_X + D_WIDTH / 2)) $((D_Y + D_HEIGHT / 2))
    xdotool key Return
    wait_until 60 "the \"$title\" dialog to close" window_gone "$title" || { shot "chooser-open"; fail "the \"$title\" dialog stayed open"; }
}

quit_app() {
    click_close
    app_ended() { ! kill -0 "$APP_PID" 2>/dev/null; }
    if ! wait_until 60 "the application to quit" app_ended; then
        shot "close-not-taken"
        fail "the application did not quit when its close button was clicked"
    fi
    wait "$APP_PID" || fail "the application exited with an error"
    APP_PID=
}

setting() { probe get "$SETTINGS" "$1" || fail "the settings file has no \"$1\""; }

# The accessibility bus, as a desktop session starts it, before the application;
# sets BUS_PID. Needs a session bus (on_virtual_display --session-bus).
BUS_PID=
bus_up() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q "boolean true"
}
start_accessibility_bus() {
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$WORK/bus.log" 2>&1 &
    BUS_PID=$!
    wait_until 60 "the accessibility bus" bus_up || fail "the accessibility bus did not start"
}
