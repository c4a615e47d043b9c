#!/usr/bin/env bash
# Installs what is missing, builds the standalone synthesizer (and the renderer) and starts it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$root/scripts/setup.sh" --run
configure
cmake --build "$build" --target AshenVelk_Standalone ashen-velk-render -j "$jobs"
exec "$build/AshenVelk_artefacts/Release/Standalone/Ashen Velk" "$@"
