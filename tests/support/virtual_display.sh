# Shared by the tests that open windows: a virtual X display of their own, and
# waiting on a condition instead of sleeping. Sourced, not run.
#
#   on_virtual_display [--session-bus] COMMAND [ARGS...]
#       runs COMMAND (replacing the shell) on a fresh Xvfb display, 1600 x 1000 at
#       24 bits, in a private D-Bus session with --session-bus; COMMAND sees
#       VELK_VIRTUAL_DISPLAY=1. A script re-runs itself on one with
#           [ -n "${VELK_VIRTUAL_DISPLAY:-}" ] || on_virtual_display "$0" "$@"
#       Exits 77 (skipped) when xvfb-run (or dbus-run-session) is missing.
#   require_tools TOOL...
#       exits 77 (skipped) when one of the programs is not installed.
#   window_painted WINDOW, window_settled WINDOW
#       conditions for wait_until (ImageMagick's import reads the window): the
#       window shows more colours than a blank or half-drawn one; two pictures of
#       it a few of the framework's 50 ms timer ticks apart are the same.
#   wait_until SECONDS WHAT COMMAND [ARGS...]
#       runs COMMAND every 0.1 s until it succeeds; after SECONDS it prints
#       "timed out waiting for WHAT" and fails. The deadlines are generous: a step
#       ends as soon as its condition holds, so a slow or busy machine only waits
#       longer, it does not fail.

require_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
    done
}

on_virtual_display() {
    local session=()
    if [ "${1:-}" = "--session-bus" ]; then
        shift
        require_tools dbus-run-session
        session=(dbus-run-session --)
    fi
    require_tools xvfb-run
    export VELK_VIRTUAL_DISPLAY=1
    exec xvfb-run -a -s "-screen 0 1600x1000x24" "${session[@]}" "$@"
}

wait_until() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "timed out after $seconds s waiting for $what"
            return 1
        fi
        sleep 0.1
    done
}

window_painted() { [ "$(import -window "$1" -format '%k' info: 2>/dev/null || echo 0)" -gt 40 ]; }

window_settled() {
    local a b
    a=$(import -window "$1" rgb:- 2>/dev/null | md5sum) || return 1
    sleep 0.2
    b=$(import -window "$1" rgb:- 2>/dev/null | md5sum) || return 1
    [ "$a" = "$b" ]
}
