#!/bin/bash
# The built LV2 bundle as lilv, the library most LV2 hosts use, reads it: lv2ls
# finds the plug-in by its URI, lv2info parses its manifest and description
# without complaint and lists an instrument with two audio outputs, a MIDI input
# and the 29 factory presets, and every choice label sits on its plain choice
# index (o1wave's "PULSE" on 1).
#
# usage: lv2_metadata.sh BUNDLE URI
# Exits 77 (skipped) when lilv-utils is not installed.
set -euo pipefail

BUNDLE=$1
URI=$2

for tool in lv2ls lv2info; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (Debian package lilv-utils)"; exit 77; }
done

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Only the built bundle, so an installed copy cannot answer for it, and the LV2
# core description when it is installed (Debian package lv2-dev), without which
# lilv knows no plug-in classes.
WORK=$(mktemp -d /tmp/velk-lv2.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/lv2"
ln -s "$BUNDLE" "$WORK/lv2/"
core=
for dir in /usr/lib/lv2 /usr/local/lib/lv2; do
    if [ -z "$core" ] && [ -d "$dir/lv2core.lv2" ]; then
        core=$dir/lv2core.lv2
        ln -s "$core" "$WORK/lv2/"
    fi
done
export LV2_PATH=$WORK/lv2

lv2ls > "$WORK/list" 2> "$WORK/list.err" || fail "lv2ls failed"
[ "$(grep -cFx "$URI" "$WORK/list")" -eq 1 ] || fail "lv2ls does not list $URI once: $(cat "$WORK/list")"

lv2info "$URI" > "$WORK/info" 2> "$WORK/info.err" || fail "lv2info failed"
if [ -s "$WORK/list.err" ] || [ -s "$WORK/info.err" ]; then
    fail "lilv reported problems:"
    cat "$WORK/list.err" "$WORK/info.err"
fi

field() { sed -n "s/^\t$1: *//p" "$WORK/info" | head -n 1; }
[ "$(field Name)" = "Ashen Velk" ] || fail "name is '$(field Name)'"
grep -q "a lv2:InstrumentPlugin" "$BUNDLE/dsp.ttl" || fail "not declared an instrument"
if [ -n "$core" ]; then
    [ "$(field Class)" = "Instrument" ] || fail "class is '$(field Class)'"
fi
case "$(field 'Author Homepage')" in
    file:*) fail "the author's homepage resolves to a local file: $(field 'Author Homepage')" ;;
esac

# One paragraph per port, its Type lines naming the kind and the direction.
ports=$(awk 'BEGIN { RS = "" } /^\tPort [0-9]+:/ { gsub(/[ \t\n]+/, " "); print }' "$WORK/info")
count() { printf '%s\n' "$ports" | grep "$1" | grep -c "$2" || true; }
[ "$(count '#AudioPort' '#OutputPort')" -eq 2 ] || fail "expected two audio outputs:$(printf '\n%s' "$ports")"
[ "$(count '#AudioPort' '#InputPort')" -eq 0 ] || fail "an instrument has no audio input"
[ "$(count 'atom#AtomPort' '#InputPort')" -ge 1 ] || fail "no event input port"
grep -q "atom:supports" "$BUNDLE/dsp.ttl" && grep -q "midi:MidiEvent" "$BUNDLE/dsp.ttl" ||
    fail "the event input does not take MIDI"

presets=$(awk '/^\tPresets:/ { on = 1; next } on && /^\t  / { sub(/^[ \t]+/, ""); print; next } { on = 0 }' "$WORK/info")
[ "$(printf '%s\n' "$presets" | grep -c .)" -eq 29 ] || fail "expected 29 presets:$(printf '\n%s' "$presets")"
for name in "Init" "Cold Pulse Bass" "Frozen Cathedral" "Siren Tears"; do
    printf '%s\n' "$presets" | grep -qFx "$name" || fail "preset '$name' missing"
done

# Choice labels on plain indices, as the parameters travel.
grep -A1 'rdfs:label "PULSE"' "$BUNDLE/dsp.ttl" | grep -q 'rdf:value 1 ;' || fail "PULSE is not on plain value 1"
if grep -nE 'rdf:value -?[0-9]*\.[0-9]' "$BUNDLE/dsp.ttl"; then
    fail "scale points on fractional (normalised) values"
fi

[ "$failures" -eq 0 ] || { echo "--- lv2info output"; cat "$WORK/info"; exit 1; }
echo "lv2info: $URI, $(printf '%s\n' "$ports" | grep -c .) ports, 29 presets"
