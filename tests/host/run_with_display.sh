#!/bin/bash
# Runs a command on a virtual X display of its own, for the tests that open
# windows. Exits 77 (skipped) when xvfb-run is not installed.
#
# usage: run_with_display.sh COMMAND [ARGS...]
set -euo pipefail

command -v xvfb-run >/dev/null || { echo "SKIP: xvfb-run is not installed"; exit 77; }
exec xvfb-run -a -s "-screen 0 1600x1000x24" "$@"
