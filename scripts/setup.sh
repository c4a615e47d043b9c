#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
#   setup.sh        everything: build, tests, sanitizers, hosts (scripts/test.sh)
#   setup.sh --run  only what building and running the synthesizer needs
#   setup.sh --package  that and what building the Debian package needs
set -euo pipefail

packages=(
    # build (GoogleTest too: the tests are configured with everything else; the
    # benchmark is a program of its own, tools/bench, that prints its workload)
    juce-modules-source libjack-jackd2-dev libgtest-dev libhwy-dev
    cmake ninja-build ccache pkg-config g++
    # the screen readers' bus: the accessibility toolkit and its AT-SPI bridge
    libatk1.0-dev libatk-bridge2.0-dev libdbus-1-dev
)
# The Debian package: manual pages, its checks, dependencies from the binaries.
packaging=(help2man lintian desktop-file-utils dpkg-dev file)
case "${1:-}" in
    --run) ;;
    --package) packages+=("${packaging[@]}") ;;
    *) packages+=("${packaging[@]}"

    # headless window, screenshots and sound checks
    xvfb xauth x11-utils imagemagick sox xdotool
    # the application read as a screen reader reads it: a private session bus,
    # the accessibility bus and the client library screen readers use
    dbus at-spi2-core python3-pyatspi
    # a real screen reader, whose words the tests read from its debug log
    orca
    # end-to-end audio of the standalone application
    jackd2 jack-capture
    # the LV2 bundle as lilv, the library of most LV2 hosts, reads it
    lilv-utils
    # the LV2 core descriptions and the validator that checks ours against them
    lv2-dev sordi
    # a real DAW, run headless: projects reopen as saved
    ardour
    # fuzzing (clang with libFuzzer and the sanitizer runtimes), clang's warnings,
    # the formatting check
    clang libclang-rt-14-dev clang-format
    ) ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "error: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    sudo="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
