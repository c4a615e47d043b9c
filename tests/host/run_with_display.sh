#!/bin/bash
# Runs a command on a virtual X display of its own, for the tests that open
# windows. Exits 77 (skipped) when xvfb-run is not installed.
#
# usage: run_with_display.sh COMMAND [ARGS...]
set -euo pipefail
source "$(dirname "$0")/../support/virtual_display.sh"
on_virtual_display "$@"
