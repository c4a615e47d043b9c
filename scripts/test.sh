#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$root/scripts/setup.sh"
configure
cmake --build "$build" -j "$jobs"
# Unit tests never need a display; editors are rendered off-screen.
cd "$build"
env -u DISPLAY ctest --output-on-failure -j "$jobs"
