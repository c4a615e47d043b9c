# The plug-in as hosts meet it: a fix to the generated LV2 description, tests that
# load the built bundles the way hosts do, and the per-user install.
# Included from the end of Plugin.cmake.

# ---- the LV2 description, mended after every link
# The framework's LV2 wrapper writes choice scale points at normalised positions
# while values travel in plain units, puts port-only properties on parameters,
# leaves out units and the presets' "Program" key; the tool rewrites the bundle's
# description from the parameter table (see the tool).
add_executable(velk_mend_lv2 tools/lv2/MendLv2Description.cpp)
target_link_libraries(velk_mend_lv2 PRIVATE velk_engine velk_warnings)
add_custom_command(TARGET AshenVelk_LV2 POST_BUILD
    COMMAND velk_mend_lv2 "$<TARGET_FILE_DIR:AshenVelk_LV2>"
    VERBATIM)
add_dependencies(AshenVelk_LV2 velk_mend_lv2)

get_target_property(VELK_VST3_BUNDLE AshenVelk_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
get_target_property(VELK_LV2_BUNDLE AshenVelk_LV2 JUCE_PLUGIN_ARTEFACT_FILE)

# ---- the processor on its own, for the host test to compare with
add_executable(velk_direct_render tests/host/DirectRender.cpp)
target_link_libraries(velk_direct_render PRIVATE velk_plugin_test_support velk_warnings)

# ---- the host test: the framework's plug-in hosting, built into this target only.
# It carries its own copy of the framework modules it needs (hosting changes how
# they compile), so it cannot share the plug-in's.
juce_add_console_app(velk_host_tests PRODUCT_NAME "velk_host_tests")
set(VELK_HOST_TEST_SOURCES
    tests/host/HostTestMain.cpp
    tests/host/HostSupport.cpp
    tests/host/HostTests.cpp
    tests/host/HostControlTests.cpp
    tests/host/Vst3InterfaceTests.cpp
    tests/host/HostEditorTests.cpp)
target_sources(velk_host_tests PRIVATE ${VELK_HOST_TEST_SOURCES})
target_include_directories(velk_host_tests PRIVATE source tests)
target_compile_definitions(velk_host_tests PRIVATE
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    VELK_VST3_BUNDLE="${VELK_VST3_BUNDLE}"
    VELK_LV2_BUNDLE="${VELK_LV2_BUNDLE}"
    VELK_LV2_URI="${VELK_LV2_URI}"
    VELK_DIRECT_RENDER="$<TARGET_FILE:velk_direct_render>"
    VELK_HOST_HOME="${CMAKE_BINARY_DIR}/host-test-home"
    VELK_ARTEFACT_DIR="${CMAKE_BINARY_DIR}/artefacts")
target_link_libraries(velk_host_tests PRIVATE
    juce::juce_audio_processors
    juce::juce_recommended_config_flags
    velk_test_support
    GTest::gtest
    ${CMAKE_DL_LIBS})
target_compile_options(velk_host_tests PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-pointer>)
# The framework's LV2 hosting (its bundled serd and lilv, and its own calls into a
# loaded bundle) calls functions through pointers of another function type, which
# clang's undefined-behaviour sanitizer stops at the first bundle read. Framework
# code, harmless on this ABI, and GCC's sanitizer has no such check.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (VELK_SANITIZE OR VELK_FUZZ))
    target_compile_options(velk_host_tests PRIVATE -fno-sanitize=function)
endif()
# Our sources get the full warning set; the framework's keep their own flags.
set_source_files_properties(${VELK_HOST_TEST_SOURCES} PROPERTIES COMPILE_OPTIONS "${VELK_PLUGIN_WARNINGS}")
add_dependencies(velk_host_tests AshenVelk_VST3 AshenVelk_LV2 velk_direct_render)

foreach(format VST3 LV2)
    string(TOLOWER ${format} name)
    add_test(NAME host_${name} COMMAND velk_host_tests --gtest_filter=Formats/*/${format})
    set_tests_properties(host_${name} PROPERTIES ENVIRONMENT "DISPLAY=" TIMEOUT 300)
endforeach()
# The editors need a window system: a virtual one, started for each test alone.
# One format per process, as a host loads one plug-in binary: with both binaries in
# one process the second editor's window is left unpainted on this window system.
foreach(format VST3 LV2)
    string(TOLOWER ${format} name)
    add_test(NAME host_editor_${name}
        COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/host/run_with_display.sh
                $<TARGET_FILE:velk_host_tests> --gtest_filter=Editors/*/${format})
    set_tests_properties(host_editor_${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 RUN_SERIAL TRUE)
endforeach()

# ---- the LV2 description as lilv reads it, and as the LV2 validator judges it
add_test(NAME lv2_metadata
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/host/lv2_metadata.sh "${VELK_LV2_BUNDLE}" "${VELK_LV2_URI}")
set_tests_properties(lv2_metadata PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
add_test(NAME lv2_validate
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/host/lv2_validate.sh "${VELK_LV2_BUNDLE}")
set_tests_properties(lv2_validate PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)

# ---- a real DAW: Ardour's headless session tool makes a session with a factory
# preset chosen by the host and edits, saves, reopens it in a fresh process and
# compares values and renders (tests/host/ardour/README.md). Serial: Ardour's
# engine runs in real time while it records.
# Not in sanitizer builds: Ardour does not load the sanitizer runtime that an
# instrumented plug-in needs.
if(NOT VELK_SANITIZE AND NOT VELK_TSAN AND NOT VELK_FUZZ)
    foreach(format VST3 LV2)
        string(TOLOWER ${format} name)
        add_test(NAME ardour_recall_${name}
            COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/host/ardour/recall.sh ${format}
                    "${VELK_${format}_BUNDLE}" "${CMAKE_BINARY_DIR}/ardour-recall-${name}")
        set_tests_properties(ardour_recall_${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 RUN_SERIAL TRUE)
    endforeach()
endif()

include(cmake/Install.cmake)
if(VELK_PACKAGE)
    include(cmake/Package.cmake)
endif()
