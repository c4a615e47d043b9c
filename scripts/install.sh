#!/usr/bin/env bash
# Builds the plug-ins and the standalone program and installs them for the current
# user: ~/.vst3/Ashen Velk.vst3, ~/.lv2/Ashen Velk.lv2, ~/.local/bin/ashen-velk.
#   scripts/install.sh              install
#   scripts/install.sh --no-build   install from a build folder that holds them already
#   scripts/install.sh --uninstall  remove what the installs put there
# The list of installed files is kept in ~/.local/share/ashen-velk/installed-files,
# outside the build folder, so --uninstall works after the build folder is gone.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

record_dir="${XDG_DATA_HOME:-$HOME/.local/share}/ashen-velk"
record="$record_dir/installed-files"

# Removes a folder the install made once it is empty, and its empty parents, but
# never the home folder itself or anything outside it.
remove_empty_folders() {
    local dir=$1
    while [ "$dir" != "$HOME" ] && [[ "$dir" == "$HOME"/* ]] && rmdir "$dir" 2> /dev/null; do
        dir=$(dirname "$dir")
    done
}

if [ "${1:-}" = "--uninstall" ]; then
    list="$record"
    # Installs made before the record existed are listed only in the build folder.
    [ -f "$list" ] || list="$build/install_manifest.txt"
    [ -f "$list" ] || { echo "Nothing to remove: no install is recorded in $record"; exit 0; }
    # Every line, the last one too when it has no newline.
    while IFS= read -r file || [ -n "$file" ]; do
        [ -n "$file" ] || continue
        rm -f "$file"
        # The bundles' folders as a whole, then the folders the install made.
        bundle=$(sed -n 's#^\(.*/Ashen Velk\.\(vst3\|lv2\)\)/.*#\1#p' <<< "$file")
        [ -z "$bundle" ] || rm -rf "$bundle"
        remove_empty_folders "$(dirname "${bundle:-$file}")"
    done < "$list"
    rm -f "$record"
    remove_empty_folders "$record_dir"
    echo "Removed the files listed in $list"
    exit 0
fi

if [ "${1:-}" != "--no-build" ]; then
    "$root/scripts/setup.sh" --run
    configure
    cmake --build "$build" --target AshenVelk_Standalone AshenVelk_VST3 AshenVelk_LV2 -j "$jobs"
fi
cmake --install "$build" --prefix "$HOME"

# The record grows with every install (a file installed once is removed too) and
# ends each line with a newline, which the build's own list does not.
mkdir -p "$record_dir"
{ [ ! -f "$record" ] || cat "$record"; cat "$build/install_manifest.txt"; echo; } | sed '/^$/d' | sort -u > "$record.new"
mv "$record.new" "$record"
echo "Installed; the list of installed files is in $record"
