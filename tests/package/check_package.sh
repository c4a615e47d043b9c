#!/bin/bash
# The Debian package as a user's machine meets it: its contents against the
# expected layout, lintian with no error, a valid desktop entry, and the plug-ins
# unpacked into a scratch root loaded as hosts load them (lilv for LV2, the host
# tests for both formats through the unpacked bundles).
#
# usage: check_package.sh DEB HOST_TESTS URI
set -euo pipefail

DEB=$(realpath "$1")
HOST_TESTS=$(realpath "$2")
URI=$3

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
WORK=$(mktemp -d /tmp/velk-package.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

echo "== contents"
dpkg-deb -c "$DEB" | tee "$WORK/contents"
# The files (not folders), without the leading "./".
awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +\.\//, "/"); print }' "$WORK/contents" | sed 's/ -> .*//' | sort > "$WORK/files"
arch=$(uname -m)
cat > "$WORK/expected" <<LIST
/usr/bin/ashen-velk
/usr/bin/ashen-velk-bench
/usr/bin/ashen-velk-render
/usr/lib/lv2/Ashen Velk.lv2/dsp.ttl
/usr/lib/lv2/Ashen Velk.lv2/libAshen Velk.so
/usr/lib/lv2/Ashen Velk.lv2/manifest.ttl
/usr/lib/lv2/Ashen Velk.lv2/ui.ttl
/usr/lib/vst3/Ashen Velk.vst3/Contents/$arch-linux/Ashen Velk.so
/usr/share/applications/ashen-velk.desktop
/usr/share/doc/ashen-velk/changelog.gz
/usr/share/doc/ashen-velk/copyright
/usr/share/icons/hicolor/128x128/apps/ashen-velk.png
/usr/share/icons/hicolor/16x16/apps/ashen-velk.png
/usr/share/icons/hicolor/256x256/apps/ashen-velk.png
/usr/share/icons/hicolor/32x32/apps/ashen-velk.png
/usr/share/icons/hicolor/48x48/apps/ashen-velk.png
/usr/share/icons/hicolor/64x64/apps/ashen-velk.png
/usr/share/icons/hicolor/scalable/apps/ashen-velk.svg
/usr/share/man/man1/ashen-velk-bench.1.gz
/usr/share/man/man1/ashen-velk-render.1.gz
/usr/share/man/man1/ashen-velk.1.gz
LIST
sort -o "$WORK/expected" "$WORK/expected"
if ! diff -u "$WORK/expected" "$WORK/files"; then
    fail "the package's files are not the expected layout (- expected, + found)"
fi

echo "== control"
dpkg-deb -f "$DEB" Package Version Architecture Section Depends
[ "$(dpkg-deb -f "$DEB" Section)" = "sound" ] || fail "section is not sound"
dpkg-deb -f "$DEB" Depends | grep -q "libc6" || fail "no dependencies computed from the binaries"

echo "== lintian"
# Errors fail; warnings and information are printed (see docs/DEVELOPING.md, the package).
status=0
lintian --fail-on error --tag-display-limit 0 "$DEB" > "$WORK/lintian" 2>&1 || status=$?
grep -v "running with root privileges" "$WORK/lintian" || true
[ "$status" -eq 0 ] || fail "lintian reports errors"

mkdir "$WORK/root"
dpkg-deb -x "$DEB" "$WORK/root"
echo "== desktop entry"
desktop-file-validate "$WORK/root/usr/share/applications/ashen-velk.desktop" || fail "desktop-file-validate"

echo "== programs"
for p in ashen-velk ashen-velk-render ashen-velk-bench; do
    env -u DISPLAY "$WORK/root/usr/bin/$p" --version || fail "$p --version"
    file "$WORK/root/usr/bin/$p" | grep -q ", stripped" || fail "$p is not stripped"
done

echo "== manual pages"
for p in ashen-velk ashen-velk-render ashen-velk-bench; do
    page="$WORK/root/usr/share/man/man1/$p.1.gz"
    zcat "$page" | grep -q '^\.SH EXAMPLES' || fail "$p.1 has no EXAMPLES section"
    # roff's own warnings (a macro misused, a line it cannot set)
    warnings=$(zcat "$page" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1)
    [ -z "$warnings" ] || fail "$p.1 has roff warnings: $warnings"
done

echo "== LV2 as lilv reads it"
if command -v lv2info > /dev/null; then
    LV2_PATH="$WORK/root/usr/lib/lv2" lv2info "$URI" > "$WORK/lv2info" || fail "lv2info $URI"
    grep -m1 "Name:" "$WORK/lv2info"
fi

echo "== both formats in the host tests"
VELK_TEST_VST3_BUNDLE="$WORK/root/usr/lib/vst3/Ashen Velk.vst3" \
VELK_TEST_LV2_BUNDLE="$WORK/root/usr/lib/lv2/Ashen Velk.lv2" \
    env -u DISPLAY "$HOST_TESTS" --gtest_filter='Formats/HostTest.*' --gtest_brief=1 || fail "host tests on the unpacked bundles"

[ "$failures" -eq 0 ] || exit 1
echo "PASS: $DEB"
