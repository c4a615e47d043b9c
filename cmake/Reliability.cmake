# Reliability: the random-session and state tests (shared with the fuzzers), the
# realtime test, the concurrency test, and with VELK_FUZZ the libFuzzer targets.
# Included after cmake/Plugin.cmake.

# The session driver and the state checks, used by the tests and the fuzzers alike.
add_library(velk_fuzz_support STATIC
    tests/fuzz/SessionDriver.cpp
    tests/fuzz/StateCheck.cpp)
target_include_directories(velk_fuzz_support PUBLIC tests)
target_link_libraries(velk_fuzz_support PUBLIC velk_plugin_test_support PRIVATE velk_warnings)

target_sources(plugin_tests PRIVATE tests/plugin/RobustnessTests.cpp)
target_link_libraries(plugin_tests PRIVATE velk_fuzz_support)

# Test programs of their own: one replaces the allocation and lock functions, the
# other is what the thread sanitizer build runs.
velk_add_plugin_test(concurrency_tests tests/plugin/ConcurrencyTests.cpp)

# The thread sanitizer brings its own allocation and lock functions, which this
# program replaces. The fuzzer build links libFuzzer into its fuzzers only.
if(NOT VELK_TSAN)
    velk_add_plugin_test(realtime_tests tests/plugin/RealtimeTests.cpp tests/plugin/HeapAndLockCounter.cpp)
    target_link_libraries(realtime_tests PRIVATE ${CMAKE_DL_LIBS})
endif()

# The built VST3 and LV2 bundles loaded as hosts load them, for the wrapper-state
# fuzzers and their replays. The format headers only: no framework on this side.
add_library(velk_wrapper_state STATIC tests/fuzz/WrapperState.cpp)
target_include_directories(velk_wrapper_state PUBLIC tests)
target_include_directories(velk_wrapper_state SYSTEM PRIVATE
    "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK")
target_link_libraries(velk_wrapper_state PUBLIC ${CMAKE_DL_LIBS} PRIVATE velk_warnings)

# One program per format: a replay of the inputs that once broke a wrapper, run
# as a test, and with VELK_FUZZ the fuzzer too.
foreach(format VST3 LV2)
    string(TOLOWER ${format} name)
    set(targets velk_${name}_state_replay)
    add_executable(velk_${name}_state_replay tests/fuzz/WrapperStateFuzzer.cpp tests/fuzz/ReplayMain.cpp)
    add_test(NAME ${name}_state_regressions
        COMMAND velk_${name}_state_replay ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/regressions/${name})
    set_tests_properties(${name}_state_regressions PROPERTIES TIMEOUT 120)
    if(VELK_FUZZ)
        list(APPEND targets velk_${name}_state_fuzzer)
        add_executable(velk_${name}_state_fuzzer tests/fuzz/WrapperStateFuzzer.cpp)
        target_link_options(velk_${name}_state_fuzzer PRIVATE -fsanitize=fuzzer)
    endif()
    foreach(target IN LISTS targets)
        target_compile_definitions(${target} PRIVATE VELK_${format}_BUNDLE="${VELK_${format}_BUNDLE}")
        target_link_libraries(${target} PRIVATE velk_wrapper_state velk_warnings)
        add_dependencies(${target} AshenVelk_${format})
    endforeach()
endforeach()

if(VELK_FUZZ)
    # The state reader alone is the state fuzzer built without the processor's part.
    foreach(kind state state_reader session)
        if(kind STREQUAL "session")
            add_executable(velk_${kind}_fuzzer tests/fuzz/SessionFuzzer.cpp)
        else()
            add_executable(velk_${kind}_fuzzer tests/fuzz/StateFuzzer.cpp)
        endif()
        if(kind STREQUAL "state_reader")
            target_compile_definitions(velk_${kind}_fuzzer PRIVATE VELK_STATE_READER_ONLY)
        endif()
        target_link_options(velk_${kind}_fuzzer PRIVATE -fsanitize=fuzzer)
        target_link_libraries(velk_${kind}_fuzzer PRIVATE velk_fuzz_support velk_warnings)
    endforeach()

    # The starting corpus is written by the processor itself at build time.
    add_executable(velk_fuzz_seeds tests/fuzz/WriteSeeds.cpp)
    target_link_libraries(velk_fuzz_seeds PRIVATE velk_fuzz_support velk_wrapper_state velk_warnings)
    target_compile_definitions(velk_fuzz_seeds PRIVATE
        VELK_VST3_BUNDLE="${VELK_VST3_BUNDLE}" VELK_LV2_BUNDLE="${VELK_LV2_BUNDLE}")
    add_dependencies(velk_fuzz_seeds AshenVelk_VST3 AshenVelk_LV2)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/fuzz-seeds/written
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/fuzz-seeds
        COMMAND ${CMAKE_COMMAND} -E env DISPLAY= $<TARGET_FILE:velk_fuzz_seeds> ${CMAKE_BINARY_DIR}/fuzz-seeds
        COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/fuzz-seeds/written
        DEPENDS velk_fuzz_seeds
        COMMENT "Writing the fuzzers' seed corpus")
    add_custom_target(fuzz_seeds ALL DEPENDS ${CMAKE_BINARY_DIR}/fuzz-seeds/written)
endif()

# The standalone application started on damaged settings and fed files that are no states.
add_test(NAME standalone_robustness
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/standalone/standalone_robustness.sh
            $<TARGET_FILE:AshenVelk_Standalone> $<TARGET_FILE:state_probe>)
set_tests_properties(standalone_robustness PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600 RUN_SERIAL TRUE)
