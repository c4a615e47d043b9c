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

# The thread sanitizer and the fuzzer's runtime bring their own allocation and
# lock functions, which this program replaces.
if(NOT VELK_TSAN AND NOT VELK_FUZZ)
    velk_add_plugin_test(realtime_tests tests/plugin/RealtimeTests.cpp tests/plugin/HeapAndLockCounter.cpp)
    target_link_libraries(realtime_tests PRIVATE ${CMAKE_DL_LIBS})
endif()

if(VELK_FUZZ)
    foreach(kind state session)
        string(SUBSTRING ${kind} 0 1 first)
        string(TOUPPER ${first} first)
        string(SUBSTRING ${kind} 1 -1 rest)
        add_executable(velk_${kind}_fuzzer tests/fuzz/${first}${rest}Fuzzer.cpp)
        target_link_options(velk_${kind}_fuzzer PRIVATE -fsanitize=fuzzer)
        target_link_libraries(velk_${kind}_fuzzer PRIVATE velk_fuzz_support velk_warnings)
    endforeach()

    # The starting corpus is written by the processor itself at build time.
    add_executable(velk_fuzz_seeds tests/fuzz/WriteSeeds.cpp)
    target_link_libraries(velk_fuzz_seeds PRIVATE velk_fuzz_support velk_warnings)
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
