#!/usr/bin/env bash
# Builds the Debian package in build-package/ from the same install rules, with the
# system layout: /usr/lib/vst3, /usr/lib/lv2, /usr/bin, the menu entry, the icon
# and the manual pages. Prints the package's path.
#   sudo apt install ./build-package/ashen-velk_1.0.0_amd64.deb   installs it
#   sudo apt remove ashen-velk                                      removes it
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$root/scripts/setup.sh" --package
dir="${VELK_PACKAGE_DIR:-$root/build-package}"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELK_PACKAGE=ON \
    -DCMAKE_INSTALL_PREFIX=/usr -DVELK_INSTALL_VST3_DIR=lib/vst3 -DVELK_INSTALL_LV2_DIR=lib/lv2 \
    -DVELK_INSTALL_BIN_DIR=bin ${VELK_CMAKE_ARGS:-} > /dev/null
cmake --build "$dir" -j "$jobs" --target AshenVelk_Standalone AshenVelk_VST3 AshenVelk_LV2 \
    ashen-velk-render ashen-velk-bench man_pages package_changelog
(cd "$dir" && cpack -G DEB > cpack.log) || { cat "$dir/cpack.log"; exit 1; }
ls "$dir"/ashen-velk_*.deb
