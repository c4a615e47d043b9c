#!/bin/bash
# The per-user install into a scratch prefix standing in for the home folder:
# the VST3 bundle lands in .vst3, the LV2 bundle in .lv2 and the standalone
# program in .local/bin as ashen-velk; lilv finds the installed LV2 plug-in.
#
# usage: install_layout.sh CMAKE BUILD PREFIX URI STANDALONE
set -euo pipefail

CMAKE=$1
BUILD=$2
PREFIX=$3
URI=$4
STANDALONE=$5

rm -rf "$PREFIX"
"$CMAKE" --install "$BUILD" --prefix "$PREFIX" > /dev/null

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

VST3="$PREFIX/.vst3/Ashen Velk.vst3"
LV2="$PREFIX/.lv2/Ashen Velk.lv2"
BIN="$PREFIX/.local/bin/ashen-velk"

[ -f "$VST3/Contents/$(uname -m)-linux/Ashen Velk.so" ] || fail "no VST3 module in $VST3"
for f in manifest.ttl dsp.ttl ui.ttl "libAshen Velk.so"; do
    [ -f "$LV2/$f" ] || fail "no $f in $LV2"
done
[ -x "$BIN" ] && [ -f "$BIN" ] || fail "no executable $BIN"
cmp -s "$BIN" "$STANDALONE" ||
    fail "the installed program is not the built standalone"

if command -v lv2ls >/dev/null; then
    LV2_PATH="$PREFIX/.lv2" lv2ls | grep -qFx "$URI" || fail "lilv does not find $URI in $PREFIX/.lv2"
fi

[ "$failures" -eq 0 ] || { find "$PREFIX" | sort; exit 1; }
echo "installed: $VST3, $LV2, $BIN"
