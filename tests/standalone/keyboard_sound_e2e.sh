#!/bin/bash
# The on-screen keyboard end to end, on a machine without a sound card: JACK's
# dummy driver is the audio device, the standalone application runs on a
# virtual display and jack_capture records the output. xdotool gives the window
# the focus and types "a" (note 72, the framework's computer-key map) before
# anything is clicked, clicks the key A (note 69), clicks a knob and types "a"
# again. Every step waits for what it needs (the server up, the window painted,
# the level light lit or back at rest), never for a fixed time. Checks: each note comes out at its equal-tempered pitch (440 Hz and
# 523.25 Hz, within 2 %) at a clearly audible level, so the computer keys play as
# soon as the window has the focus and still play after a knob was clicked; and
# the editor's level light is brighter while a note sounds than at rest, and the
# key the computer key plays is drawn down while it sounds and up after it.
#
# usage: keyboard_sound_e2e.sh APP [ARTEFACT_DIR]
# Exits 77 (skipped) when a program it needs is missing. Recordings and
# screenshots are kept in ARTEFACT_DIR when given.
set -euo pipefail

APP=$1
ARTEFACTS=${2:-}

source "$(dirname "$0")/../support/virtual_display.sh"
if [ -z "${VELK_VIRTUAL_DISPLAY:-}" ]; then
    require_tools xdotool jackd jack_lsp jack_capture sox import
    [ -x "$APP" ] || { echo "SKIP: $APP is not built"; exit 77; }
    on_virtual_display "$0" "$@"
fi

WORK=$(mktemp -d /tmp/velk-keys.XXXXXX)
export HOME=$WORK/home
mkdir -p "$HOME"
# A server of our own, so that other JACK users on the machine are not disturbed.
export JACK_DEFAULT_SERVER=velk-keys-$$
export JACK_NO_AUDIO_RESERVATION=1
JACK_PID=
APP_PID=

cleanup() {
    if [ -n "$APP_PID" ]; then kill "$APP_PID" 2>/dev/null || true; wait "$APP_PID" 2>/dev/null || true; fi
    if [ -n "$JACK_PID" ]; then kill "$JACK_PID" 2>/dev/null || true; wait "$JACK_PID" 2>/dev/null || true; fi
    if [ -n "$ARTEFACTS" ]; then
        mkdir -p "$ARTEFACTS"
        cp "$WORK"/*.wav "$WORK"/*.png "$ARTEFACTS"/ 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    exit 1
}

jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$WORK/jackd.log" 2>&1 &
JACK_PID=$!
# Asking must not start a server of its own.
jack_up() { JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1; }
wait_until 60 "the JACK server" jack_up || fail "the JACK server did not start"

# With a fresh home folder the application opens the default device, which is
# the running JACK server; it connects its outputs to the system playback ports.
"$APP" >"$WORK/app.log" 2>&1 &
APP_PID=$!
WID=$(timeout 60 xdotool search --sync --onlyvisible --name '^Ashen Velk$' | head -n 1) \
    || fail "no window titled Ashen Velk appeared"
wait_until 60 "the window to be painted" window_painted "$WID" || fail "the window was not painted"
wait_until 60 "the window to settle" window_settled "$WID" || fail "the window kept changing"
# Its outputs reach the playback ports that jack_capture records.
connected() { JACK_NO_START_SERVER=1 jack_lsp -c system:playback_1 2>/dev/null | grep -q '^ '; }
wait_until 60 "the application's outputs to be connected" connected || fail "the application did not connect its outputs"
eval "$(xdotool getwindowgeometry --shell "$WID")" # X, Y, WIDTH, HEIGHT

# The editor (1120 x 720) sits below the framework's title bar, inside its border.
BORDER=$(((WIDTH - 1120) / 2))
EX=$((X + BORDER))
EY=$((Y + HEIGHT - 720 - BORDER))

# The level light's centre, design-space (397, 31); prints its red channel, 0-255.
light_red() {
    import -window root -crop "1x1+$((EX + 397))+$((EY + 31))" -depth 8 txt:- 2>/dev/null \
        | tail -n 1 | sed -E 's/^[^(]*\(([0-9]+),.*/\1/'
}

# A white key's green channel, 0-255, low in its lower half (design-space y 696):
# its colour 0xD9D5E0 has green 213, under the pressed overlay (0xFF3D7F at 0.7)
# about 107. The argument is the key's index among the white keys from note 24.
key_green() {
    import -window root -crop "1x1+$((EX + 14 + $1 * 2180 / 100 + 11))+$((EY + 696))" -depth 8 txt:- 2>/dev/null \
        | tail -n 1 | sed -E 's/^[^(]*\([0-9]+,([0-9]+),.*/\1/'
}
drawn_down() { [ "$(key_green "$1")" -lt 160 ]; }
drawn_up() { [ "$(key_green "$1")" -gt 190 ]; }

# The light lit above the resting level by some margin, or back at rest.
lit() { [ "$(light_red)" -gt $((REST_RED + 30)) ]; }
at_rest() { [ "$(light_red)" -le $((REST_RED + 10)) ]; }
wait_lit() { wait_until 30 "$1 to light the level light" lit || fail "$1 did not light the level light"; }
# The release and the reverb tail fade before the next note is recorded.
wait_rest() { wait_until 60 "the level light to go back to rest" at_rest || fail "the level light stayed lit"; }

# Records `seconds` of the system playback ports into a file.
record() { jack_capture -d "$2" -f wav -b 32 "$WORK/$1" >>"$WORK/capture.log" 2>&1; }

# Frequency of the strongest component between 100 Hz and 2 kHz, refined with a
# parabola through the peak bin and its neighbours (sox: 4096-point spectrum).
pitch_of() {
    sox "$1" -n remix 1,2 stat -freq 2>&1 | awk '
        $1 ~ /^[0-9.]+$/ && NF == 2 { f[n] = $1; p[n] = $2; n++ }
        END {
            best = -1
            for (i = 1; i < n - 1; i++)
                if (f[i] >= 100 && f[i] <= 2000 && (best < 0 || p[i] > p[best])) best = i
            a = sqrt(p[best - 1]); b = sqrt(p[best]); c = sqrt(p[best + 1])
            d = (a - 2 * b + c) != 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0
            printf "%.1f\n", f[best] + d * (f[best + 1] - f[best])
        }'
}
peak_dbfs() {
    sox "$1" -n stat 2>&1 | awk '/Maximum amplitude/ { print 20 * log($3) / log(10) }'
}

REST_RED=$(light_red)
import -window root "$WORK/keyboard-e2e-rest.png"

# Computer keys as soon as the window has the focus, nothing clicked yet.
xdotool windowfocus --sync "$WID"
xdotool keydown a
wait_lit "the key a"
# Note 72 is white key 28 from note 24.
wait_until 30 "the key of note 72 to be drawn down" drawn_down 28 || fail "the key a sounds but its key is not drawn down"
record key-a-first.wav 1.5
xdotool keyup a
wait_until 30 "the key of note 72 to be drawn up" drawn_up 28 || fail "the key a was released but its key stays down"
wait_rest

# Mouse: hold the key A above middle C (note 69), white key 26 from note 24.
KEY_X=$((EX + 14 + 26 * 2180 / 100 + 11))
KEY_Y=$((EY + 628 + 68))
xdotool mousemove --sync "$KEY_X" "$KEY_Y" mousedown 1
wait_lit "the clicked key"
LIT_RED=$(light_red)
import -window root "$WORK/keyboard-e2e-playing.png"
record mouse-note69.wav 1.5
xdotool mouseup 1
# Move off the keys so the pointer's hover colour does not matter.
xdotool mousemove --sync "$((EX + 560))" "$((EY + 40))"
wait_rest

# A click on a knob (FILTER Cutoff, design-space (955, 125)) leaves the keys playing.
xdotool mousemove --sync "$((EX + 955))" "$((EY + 125))" click 1
xdotool mousemove --sync "$((EX + 560))" "$((EY + 40))"
xdotool keydown a
wait_lit "the key a after the knob click"
record key-a-note72.wav 1.5
xdotool keyup a

P69=$(pitch_of "$WORK/mouse-note69.wav")
P72=$(pitch_of "$WORK/key-a-note72.wav")
P72_FIRST=$(pitch_of "$WORK/key-a-first.wav")
L72_FIRST=$(peak_dbfs "$WORK/key-a-first.wav")
L69=$(peak_dbfs "$WORK/mouse-note69.wav")
L72=$(peak_dbfs "$WORK/key-a-note72.wav")
echo "mouse on note 69: pitch $P69 Hz, peak $L69 dBFS"
echo "key a before any click (note 72): pitch $P72_FIRST Hz, peak $L72_FIRST dBFS"
echo "key a after a knob click (note 72): pitch $P72 Hz, peak $L72 dBFS"
echo "level light red channel: $REST_RED at rest, $LIT_RED while playing"

within() { awk -v v="$1" -v t="$2" 'BEGIN { exit !(v > t * 0.98 && v < t * 1.02) }'; }
louder() { awk -v v="$1" -v t="$2" 'BEGIN { exit !(v > t) }'; }

within "$P69" 440 || fail "the clicked key sounds at $P69 Hz, not 440 Hz"
within "$P72_FIRST" 523.25 || fail "the key a before any click sounds at $P72_FIRST Hz, not 523.25 Hz"
louder "$L72_FIRST" -30 || fail "the key a does not play before the keyboard is clicked ($L72_FIRST dBFS)"
within "$P72" 523.25 || fail "the key a after a knob click sounds at $P72 Hz, not 523.25 Hz"
louder "$L69" -30 || fail "the clicked key is too quiet ($L69 dBFS)"
louder "$L72" -30 || fail "the key a is too quiet ($L72 dBFS)"
louder "$LIT_RED" "$((REST_RED + 30))" || fail "the level light did not brighten ($REST_RED -> $LIT_RED)"
echo "PASS"
