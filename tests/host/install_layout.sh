#!/bin/bash
# The per-user install into a scratch prefix standing in for the home folder:
# the VST3 bundle lands in .vst3, the LV2 bundle in .lv2 and the standalone
# program in .local/bin as ashen-velk, all stripped; lilv finds the installed LV2
# plug-in. From a build that lacks a plug-in (as after the quick start's first
# command) the install fails, says which command builds it and installs nothing.
#
# usage: install_layout.sh CMAKE BUILD PREFIX URI STANDALONE VST3_MODULE
set -euo pipefail

CMAKE=$1
BUILD=$2
PREFIX=$3
URI=$4
STANDALONE=$5
VST3_MODULE=$6

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The build without its VST3 module: refused, with the command that builds it.
rm -rf "$PREFIX"
mv "$VST3_MODULE" "$VST3_MODULE.hidden"
status=0
"$CMAKE" --install "$BUILD" --prefix "$PREFIX" > "$PREFIX.log" 2>&1 || status=$?
mv "$VST3_MODULE.hidden" "$VST3_MODULE"
[ "$status" -ne 0 ] || fail "an install without the VST3 module reported success"
grep -q "cmake --build .* --target AshenVelk_VST3" "$PREFIX.log" || { fail "the refusal does not say what builds it:"; cat "$PREFIX.log"; }
[ ! -e "$PREFIX" ] || fail "the refused install copied files: $(find "$PREFIX" | head)"

rm -rf "$PREFIX"
"$CMAKE" --install "$BUILD" --prefix "$PREFIX" > /dev/null

VST3="$PREFIX/.vst3/Ashen Velk.vst3"
LV2="$PREFIX/.lv2/Ashen Velk.lv2"
BIN="$PREFIX/.local/bin/ashen-velk"

[ -f "$VST3/Contents/$(uname -m)-linux/Ashen Velk.so" ] || fail "no VST3 module in $VST3"
for f in manifest.ttl dsp.ttl ui.ttl "libAshen Velk.so"; do
    [ -f "$LV2/$f" ] || fail "no $f in $LV2"
done
[ -x "$BIN" ] && [ -f "$BIN" ] || fail "no executable $BIN"
for f in "$BIN" "$VST3/Contents/$(uname -m)-linux/Ashen Velk.so" "$LV2/libAshen Velk.so"; do
    [ -f "$f" ] || continue
    if readelf -S "$f" | grep -q '\.symtab'; then fail "not stripped: $f"; fi
done
[ "$(stat -c %s "$BIN")" -lt "$(stat -c %s "$STANDALONE")" ] ||
    fail "the installed program is no smaller than the built one"

if command -v lv2ls >/dev/null; then
    LV2_PATH="$PREFIX/.lv2" lv2ls | grep -qFx "$URI" || fail "lilv does not find $URI in $PREFIX/.lv2"
fi

[ "$failures" -eq 0 ] || { find "$PREFIX" | sort; exit 1; }
echo "installed: $VST3, $LV2, $BIN"
