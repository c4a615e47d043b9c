#!/bin/bash
# The standalone application with damaged settings and state files, on a virtual
# display. For each damaged settings file (cut short, not XML, a "filterState"
# that is not Base64, carries an impossible byte count, or decodes to bytes that
# are not a state, a device setup and window position that make no sense) the
# application must start with its window, take a click on its keyboard, quit
# with its close button and leave a readable settings file holding the default
# state. "Load a saved state..." of a file that is not a state (random bytes, a
# state cut in half) must leave the restored state as it was.
#
# usage: standalone_robustness.sh APP STATE_PROBE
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

WORK=$(mktemp -d /tmp/velk-robust.XXXXXX)
export HOME=$WORK/home
SETTINGS="$HOME/.config/Ashen Velk.settings"
source "$(dirname "$0")/app_driver.sh"

fresh_home() {
    rm -rf "$HOME"
    mkdir -p "$HOME/.config"
}

# Starts on the damaged settings, clicks a key, quits; then the settings file must
# be readable and hold the default state.
starts_with_defaults() {
    local name=$1
    start_app
    shot "$name"
    click_at $((X + WIDTH / 3)) $((Y + HEIGHT - 30)) # a key of the on-screen keyboard
    kill -0 "$APP_PID" 2>/dev/null || fail "$name: the application ended after a click"
    # The close button's click comes after the key's: an application that a click
    # ended exits with an error there.
    quit_app
    probe expect "$SETTINGS" 0 >/dev/null || fail "$name: the next start would not have the default state"
    echo "$name: started with the defaults and kept working"
}

head -c 3000 /dev/urandom >"$WORK/random.bin"
probe save 14 "$WORK/preset14.velkstate" || fail "cannot save a state"
head -c 200 "$WORK/preset14.velkstate" >"$WORK/cut.velkstate"
# magic, a length, then text that is no XML
printf 'VC2!\x20\x00\x00\x00this is not the XML of a state!!\x00' >"$WORK/not-xml.velkstate"

# ---- damaged settings files
fresh_home
probe inject "$SETTINGS" 14 windowX=100 windowY=80 >/dev/null
head -c $(($(stat -c %s "$SETTINGS") / 2)) "$SETTINGS" >"$WORK/cut.settings"
cp "$WORK/cut.settings" "$SETTINGS"
starts_with_defaults "settings cut in half"

fresh_home
cp "$WORK/random.bin" "$SETTINGS"
starts_with_defaults "settings of random bytes"

for value in "not Base64 at all!" "-1.AAAAAAAAAA" "-2147483648.AAAA" "99999999999.AAAAAAAA" "2000000000.AAAA" "0.AAAA" "."; do
    fresh_home
    probe set "$SETTINGS" "filterState=$value" >/dev/null
    starts_with_defaults "filterState \"$value\""
done

for file in random.bin cut.velkstate not-xml.velkstate; do
    fresh_home
    probe encode "$SETTINGS" "$WORK/$file" >/dev/null
    starts_with_defaults "filterState holding $file"
done

fresh_home
probe inject "$SETTINGS" 0 "audioSetup=<DEVICESETUP deviceType=\"Nonsense\" audioOutputDeviceName=\"none\" audioDeviceRate=\"-48000\" audioDeviceBufferSize=\"-1\" audioDeviceOutChans=\"zz\"/>" \
    windowX=-99999999 windowY=abc shouldMuteInput=maybe >/dev/null
starts_with_defaults "device setup and window position that make no sense"

# ---- "Load a saved state..." of files that are not states
for file in random.bin cut.velkstate not-xml.velkstate; do
    fresh_home
    probe inject "$SETTINGS" 14 "lastStateFile=$WORK/$file" >/dev/null
    start_app
    click_options
    choose_menu_entry 3 # "Load a saved state..."
    accept_file_chooser "Load a saved state"
    shot "loaded-$file"
    kill -0 "$APP_PID" 2>/dev/null || fail "loading $file ended the application"
    quit_app
    probe expect "$SETTINGS" 14 >/dev/null || fail "loading $file changed the state"
    echo "loading $file: the state stayed as it was"
done

if [ -n "${VELK_E2E_KEEP:-}" ]; then
    echo "work folder kept: $WORK"
else
    rm -rf "$WORK"
fi
echo "PASS"
