#!/bin/bash
# scripts/install.sh as a user runs it, in a scratch home folder: the install puts
# the plug-ins and the program in place and records them outside the build folder;
# --uninstall, with the build folder gone, removes every file and folder the install
# made and leaves what was there before.
#
# usage: install_uninstall.sh SOURCE BUILD SCRATCH
set -euo pipefail

ROOT=$1
BUILD=$2
SCRATCH=$3

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$SCRATCH"
mkdir -p "$SCRATCH/home/.vst3/Other.vst3" "$SCRATCH/home/.local/bin"
echo "another plug-in" > "$SCRATCH/home/.vst3/Other.vst3/module"
echo "another program" > "$SCRATCH/home/.local/bin/other"
before=$(cd "$SCRATCH/home" && find . | sort)

HOME="$SCRATCH/home" XDG_DATA_HOME= VELK_BUILD_DIR="$BUILD" "$ROOT/scripts/install.sh" --no-build > "$SCRATCH/install.log"
for f in ".vst3/Ashen Velk.vst3" ".lv2/Ashen Velk.lv2/manifest.ttl" .local/bin/ashen-velk \
    .local/share/ashen-velk/installed-files; do
    [ -e "$SCRATCH/home/$f" ] || fail "not installed: ~/$f"
done
tail -c 1 "$SCRATCH/home/.local/share/ashen-velk/installed-files" | od -c | grep -q '\\n' ||
    fail "the record's last line has no newline"

# As after `rm -rf build`: the uninstall runs from a build folder that does not exist.
HOME="$SCRATCH/home" XDG_DATA_HOME= VELK_BUILD_DIR="$SCRATCH/no-build" "$ROOT/scripts/install.sh" --uninstall \
    > "$SCRATCH/uninstall.log"
after=$(cd "$SCRATCH/home" && find . | sort)
if [ "$before" != "$after" ]; then
    fail "the uninstall left the home folder changed:"
    diff <(echo "$before") <(echo "$after") || true
fi

# A second uninstall has nothing left to do, and says so.
HOME="$SCRATCH/home" XDG_DATA_HOME= VELK_BUILD_DIR="$SCRATCH/no-build" "$ROOT/scripts/install.sh" --uninstall \
    > "$SCRATCH/again.log"
grep -q "Nothing to remove" "$SCRATCH/again.log" || fail "a second uninstall says: $(cat "$SCRATCH/again.log")"

[ "$failures" -eq 0 ] || exit 1
rm -rf "$SCRATCH"
echo "installed and uninstalled; the home folder is as it was"
