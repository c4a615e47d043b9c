#!/usr/bin/env bash
# Reliability checks, run by CI after the main build and tests; each build has its
# own folder beside build/, and ccache is shared by all of them:
#   build-package  the Debian package (scripts/package.sh, whose compiles are the main
#               build's from ccache), its contents, lintian, the desktop entry, and the
#               unpacked plug-ins in the host tests
#   build-portable  the framework-free engine and DSP built with clang for the
#               portable one-lane SIMD target only, and their tests (the same samples)
#   build-asan  one clang build under the address and undefined-behaviour sanitizers
#               with libFuzzer's coverage (VELK_FUZZ): asan runs every test in it
#               (engine, dsp, plug-in, standalone, hosts), fuzz runs its fuzzers, two
#               side by side, VELK_FUZZ_SECONDS each (60 by default): the state reader
#               alone, state restore by the processor, sessions, and the built
#               bundles' VST3 and LV2 state restore
#   build-tsan  the concurrency test under the thread sanitizer
# Any sanitizer report, failed test or fuzzer finding fails the script; a finding is
# kept in build-asan/findings. Prints how long each step took.
#
# usage: scripts/ci-extra.sh [package] [portable] [asan] [tsan] [fuzz]   (all without arguments)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

steps=("$@")
[ ${#steps[@]} -eq 0 ] && steps=(package portable asan tsan fuzz)
fuzz_seconds="${VELK_FUZZ_SECONDS:-60}"
suppressions="$root/tests/sanitizers"

# Reports end the program with a failure; leaks in the framework's own bundled
# libraries are listed, with reasons, in the suppression files.
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions/tsan.supp:print_suppressions=0"

timed() {
    local name=$1
    shift
    local start=$SECONDS
    "$@"
    echo "== $name: $((SECONDS - start)) s"
}

configure_in() {
    local dir=$1
    shift
    cmake -S "$root" -B "$root/$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
}

package() {
    local deb
    deb=$(VELK_PACKAGE_DIR="$root/build-package" bash "$root/scripts/package.sh" | tail -n 1)
    # The host tests of the main build load the unpacked bundles.
    cmake --build "$build" -j "$jobs" --target velk_host_tests
    bash "$root/tests/package/check_package.sh" "$deb" "$build/velk_host_tests" \
        "https://ashenvelk.invalid/plugins/ashen-velk"
}

# Built with clang, so that clang's warnings, as errors, hold for the core and its
# tests as GCC's do in the main build.
portable() {
    configure_in build-portable -DVELK_BUILD_PLUGIN=OFF -DVELK_PORTABLE_SIMD=ON \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ ${VELK_CMAKE_ARGS:-}
    cmake --build "$root/build-portable" -j "$jobs"
    (cd "$root/build-portable" && env -u DISPLAY ctest --output-on-failure -j "$jobs")
}

# One configuration for the sanitizers and the fuzzers, so the framework is compiled
# once for both; clang with warnings as errors (VELK_CMAKE_ARGS) holds clang's
# warnings for the plug-in, the tests and the fuzzers as GCC's hold in the main build.
configure_sanitized() {
    configure_in build-asan -DVELK_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        ${VELK_CMAKE_ARGS:-}
}

asan() {
    configure_sanitized
    cmake --build "$root/build-asan" -j "$jobs"
    (cd "$root/build-asan" && env -u DISPLAY ctest --output-on-failure -j "$jobs")
}

tsan() {
    configure_in build-tsan -DVELK_TSAN=ON ${VELK_CMAKE_ARGS:-}
    cmake --build "$root/build-tsan" -j "$jobs" --target concurrency_tests
    env -u DISPLAY VELK_CONCURRENCY_SECONDS="${VELK_CONCURRENCY_SECONDS:-5}" "$root/build-tsan/concurrency_tests"
}

run_fuzzer() {
    local kind=$1 max_len=$2
    shift 2
    local dir="$root/build-asan"
    # vst3_state and lv2_state keep their seeds and regressions under vst3 and lv2,
    # state_reader shares those of state.
    local inputs=${kind%_state}
    inputs=${inputs%_reader}
    mkdir -p "$dir/corpus/$kind" "$dir/findings"
    # The first folder gathers what the run learns; the others are read only.
    if ! env -u DISPLAY "$dir/velk_${kind}_fuzzer" -max_total_time="$fuzz_seconds" -max_len="$max_len" \
        -timeout=30 -rss_limit_mb=3072 -print_final_stats=1 -artifact_prefix="$dir/findings/$kind-" "$@" \
        "$dir/corpus/$kind" "$dir/fuzz-seeds/$inputs" "$root/tests/fuzz/regressions/$inputs" >"$dir/fuzz-$kind.log" 2>&1; then
        tail -n 60 "$dir/fuzz-$kind.log"
        echo "the $kind fuzzer found a fault; the input is in $dir/findings"
        return 1
    fi
    grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ *DONE)" "$dir/fuzz-$kind.log" | sed "s/^/$kind: /"
}

fuzz() {
    # Nothing left to build after asan; alone, this step builds what it runs.
    configure_sanitized
    cmake --build "$root/build-asan" -j "$jobs" --target velk_state_fuzzer velk_state_reader_fuzzer \
        velk_session_fuzzer velk_vst3_state_fuzzer velk_lv2_state_fuzzer fuzz_seeds
    # One fuzzer per core.
    local failed=0 pid
    run_fuzzer state 16384 -dict="$root/tests/fuzz/state.dict" &
    pid=$!
    run_fuzzer session 4096 || failed=1
    wait "$pid" || failed=1
    run_fuzzer vst3_state 16384 -dict="$root/tests/fuzz/state.dict" &
    pid=$!
    run_fuzzer lv2_state 16384 || failed=1
    wait "$pid" || failed=1
    run_fuzzer state_reader 16384 -dict="$root/tests/fuzz/state.dict" || failed=1
    return "$failed"
}

"$root/scripts/setup.sh"
total=$SECONDS
for step in "${steps[@]}"; do
    case "$step" in
        package) timed "Debian package and its checks" package ;;
        portable) timed "portable build without the framework and its tests" portable ;;
        asan) timed "sanitizer and fuzzer build (clang) and every test" asan ;;
        tsan) timed "thread sanitizer build and concurrency test" tsan ;;
        fuzz) timed "${fuzz_seconds} s of each fuzzer" fuzz ;;
        *) echo "unknown step: $step" >&2; exit 2 ;;
    esac
done
echo "== reliability checks: $((SECONDS - total)) s"
