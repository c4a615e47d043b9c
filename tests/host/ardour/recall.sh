#!/bin/bash
# Does Ardour bring back a user's edits when it reopens a session? In a scratch
# home, Ardour's headless session tool (ardour7-lua) makes a 48 kHz session with
# the plug-in on a MIDI track playing a chord, chooses the factory preset
# "Cold Strings" from the host's preset list, edits four parameters through the
# host's controls, renders the sound and saves (create.lua). A fresh process
# reopens the session and renders again (reopen.lua). check.lua compares the
# values read back and the renders. See README.md.
#
# usage: recall.sh FORMAT BUNDLE_PATH WORKDIR
#   FORMAT   LV2 or VST3
#   WORKDIR  scratch folder; what an earlier run left there is removed
# Exits 0 when the reopened session is the edited one, 1 when it is not or the
# run fails, 77 (skipped) when Ardour 7 is not installed.
set -uo pipefail

if [ $# -ne 3 ]; then
    echo "usage: $0 LV2|VST3 BUNDLE_PATH WORKDIR" >&2
    exit 1
fi
FORMAT=$1
WORK=$3
HERE=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
LIBS=/usr/lib/ardour7
STEP_TIMEOUT=120

fail() { echo "FAIL: $*"; exit 1; }

case "$FORMAT" in LV2|VST3) ;; *) fail "FORMAT must be LV2 or VST3, not '$FORMAT'" ;; esac
[ -d "$2" ] || fail "no bundle at $2"
BUNDLE=$(realpath -- "$2")
if ! command -v ardour7-lua >/dev/null || [ ! -x "$LIBS/ardour-vst3-scanner" ]; then
    echo "SKIP: Ardour 7 is not installed (Debian package ardour)"
    exit 77
fi

started=$(date +%s.%N)
since() { echo "$(date +%s.%N) $1" | awk '{ printf "%.1f", $1 - $2 }'; }

# ---- a scratch home: Ardour's configuration, caches and plug-in lists stay in it
mkdir -p "$WORK" || fail "cannot make $WORK"
WORK=$(realpath -- "$WORK")
rm -rf "$WORK/home" "$WORK/plugins" "$WORK/session" "$WORK/log"
mkdir -p "$WORK/home" "$WORK/plugins" "$WORK/log"
export HOME=$WORK/home
export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
export XDG_DATA_HOME=$HOME/.local/share XDG_STATE_HOME=$HOME/.local/state
# Only this bundle, so that an installed copy cannot answer for it.
ln -s "$BUNDLE" "$WORK/plugins/"
export LV2_PATH=$WORK/plugins VST3_PATH=$WORK/plugins
unset DISPLAY

# ---- the plug-in as Ardour names it
if [ "$FORMAT" = LV2 ]; then
    PLUGIN=$(awk '/^<[^>]+>$/ { s = $0 } /a lv2:Plugin/ && s { gsub(/[<>]/, "", s); print s; exit }' "$BUNDLE/manifest.ttl")
    [ -n "$PLUGIN" ] || fail "no plug-in URI in $BUNDLE/manifest.ttl"
else
    # Ardour lists a VST3 only once its scanner has described it into the cache.
    LINK=$WORK/plugins/$(basename -- "$BUNDLE")
    LD_LIBRARY_PATH=$LIBS nice -n 10 "$LIBS/ardour-vst3-scanner" -f "$LINK" > "$WORK/log/scan.log" 2>&1 ||
        { cat "$WORK/log/scan.log"; fail "the VST3 scanner failed"; }
    PLUGIN=$(sed -n 's/^\[Info\]: Found Plugin: //p' "$WORK/log/scan.log" | head -n 1)
    [ -n "$PLUGIN" ] || { cat "$WORK/log/scan.log"; fail "the VST3 scanner found no plug-in"; }
fi
echo "$FORMAT plug-in: $PLUGIN"

# One session script, in a process of its own; it must end with its save.
run_step() {
    local step=$1 t0 rc
    shift
    t0=$(date +%s.%N)
    timeout "$STEP_TIMEOUT" nice -n 10 ardour7-lua "$@" > "$WORK/log/$step.log" 2>&1
    rc=$?
    echo "$step: $(since "$t0") s"
    if [ $rc -ne 0 ] || ! grep -q '^SAVED$' "$WORK/log/$step.log"; then
        grep -v "^\[ERROR\]: Ignored format.*encoder is not available" "$WORK/log/$step.log" | tail -n 30
        [ $rc -eq 124 ] && fail "$step did not end within $STEP_TIMEOUT s"
        [ $rc -gt 128 ] && fail "Ardour died of signal $((rc - 128)) in $step"
        fail "$step did not complete (exit $rc)"
    fi
}

run_step create "$HERE/create.lua" "$HERE" "$WORK/session" recall "$FORMAT" "$PLUGIN"
run_step reopen "$HERE/reopen.lua" "$HERE" "$WORK/session" recall "$FORMAT"

nice -n 10 ardour7-lua "$HERE/check.lua" "$HERE" "$FORMAT" "$WORK"
rc=$?
echo "time: $(since "$started") s ($FORMAT)"
exit $rc
