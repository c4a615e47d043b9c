#!/usr/bin/env bash
# Renders the editor at its design size with the plug-in tests and copies the
# picture to docs/panel.png, the one at the top of the README.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

cmake --build "$build" --target plugin_tests -j "$jobs"
env -u DISPLAY VELK_ARTEFACTS="$build/artefacts" "$build/plugin_tests" \
    --gtest_filter='EditorTest.RendersPanelsTitleAndLevelLightAtBothSizes' > /dev/null
cp "$build/artefacts/editor-1120x720.png" "$root/docs/panel.png"
echo "wrote docs/panel.png"
