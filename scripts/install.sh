#!/usr/bin/env bash
# Builds the plug-ins and the standalone program and installs them for the current
# user: ~/.vst3/Ashen Velk.vst3, ~/.lv2/Ashen Velk.lv2, ~/.local/bin/ashen-velk.
#   scripts/install.sh              install
#   scripts/install.sh --uninstall  remove what the install put there
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [ "${1:-}" = "--uninstall" ]; then
    manifest="$build/install_manifest.txt"
    [ -f "$manifest" ] || { echo "Nothing to remove: $manifest does not exist" >&2; exit 1; }
    while IFS= read -r file; do
        rm -f "$file"
    done < "$manifest"
    # The bundles' folders, emptied above.
    sed -n 's#^\(.*/Ashen Velk\.\(vst3\|lv2\)\)/.*#\1#p' "$manifest" | sort -u | while IFS= read -r bundle; do
        rm -rf "$bundle"
    done
    echo "Removed the files listed in $manifest"
    exit 0
fi

"$root/scripts/setup.sh" --run
configure
cmake --build "$build" --target AshenVelk_Standalone AshenVelk_VST3 AshenVelk_LV2 -j "$jobs"
cmake --install "$build"
