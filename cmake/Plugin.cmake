# The plug-in (Standalone, VST3, LV2) and the tests that drive the real processor.

find_package(JUCE 7.0.5 CONFIG REQUIRED)

set(VELK_LV2_URI "https://ashenvelk.invalid/plugins/ashen-velk")

juce_add_plugin(AshenVelk
    COMPANY_NAME "Ashen Velk"
    COMPANY_EMAIL "mailto:dev@ashenvelk.invalid"
    COMPANY_WEBSITE "https://ashenvelk.invalid"
    BUNDLE_ID "invalid.ashenvelk.synth"
    PLUGIN_MANUFACTURER_CODE Ashv
    PLUGIN_CODE Avlk
    FORMATS Standalone VST3 LV2
    PRODUCT_NAME "Ashen Velk"
    VERSION 1.0.0
    IS_SYNTH TRUE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    VST3_CATEGORIES Instrument Synth
    LV2URI "${VELK_LV2_URI}"
    COPY_PLUGIN_AFTER_BUILD FALSE)

# The VST3 and LV2 wrappers are compiled from a mended copy of the framework's source.
include(cmake/MendFramework.cmake)

# The plug-in layer, one job per file.
set(VELK_PLUGIN_SOURCES
    source/plugin/Layout.cpp
    source/plugin/Processor.cpp
    source/plugin/StateReader.cpp
    source/plugin/StateTree.cpp
    source/plugin/Editor.cpp
    source/plugin/Look.cpp
    source/plugin/AtspiBridge.cpp
    source/plugin/AtspiObjects.cpp
    source/plugin/AtspiInterfaces.cpp
    source/plugin/AtspiApplication.cpp)
target_sources(AshenVelk PRIVATE ${VELK_PLUGIN_SOURCES})

# The standalone application is the framework's window and holder started by our
# own application class, which drops a saved state the framework cannot decode.
if(VELK_MODULE_LINK_OPTIONS)
    target_link_options(AshenVelk_VST3 PRIVATE ${VELK_MODULE_LINK_OPTIONS})
    target_link_options(AshenVelk_LV2 PRIVATE ${VELK_MODULE_LINK_OPTIONS})
endif()

target_sources(AshenVelk_Standalone PRIVATE source/plugin/StandaloneApp.cpp)
target_compile_definitions(AshenVelk_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
# The window's icon, the same picture as the desktop entry's.
configure_file(packaging/icons/256.png "${CMAKE_CURRENT_BINARY_DIR}/icon/icon.png" COPYONLY)
juce_add_binary_data(velk_icon HEADER_NAME VelkIcon.h NAMESPACE VelkIcon
    SOURCES "${CMAKE_CURRENT_BINARY_DIR}/icon/icon.png")
set_target_properties(velk_icon PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(AshenVelk_Standalone PRIVATE velk_icon)

target_compile_definitions(AshenVelk PUBLIC
    JucePlugin_LV2URI="${VELK_LV2_URI}"
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_JACK=1
    JUCE_ALSA=1)

target_link_libraries(AshenVelk
    PRIVATE
        velk_engine
        juce::juce_audio_utils
        juce::juce_audio_processors
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)
# The framework's own sources, compiled in these targets, trip GCC 12's
# dangling-pointer check about seventy times (its listener lists store a local
# iterator's address on purpose): not our code, so not in our build's output.
# GCC only: clang does not know the flag and would reject it under -Werror.
foreach(target AshenVelk AshenVelk_Standalone AshenVelk_VST3 AshenVelk_LV2)
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-pointer>)
endforeach()

# Our own sources get the full warning set; the framework's GCC preset turns
# implicit-fallthrough off, and its headers trip GCC 12's dangling-pointer check.
set(VELK_PLUGIN_WARNINGS -Wall -Wextra -Wshadow -Wimplicit-fallthrough $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-pointer>)
if(VELK_WERROR)
    list(APPEND VELK_PLUGIN_WARNINGS -Werror)
endif()
set_source_files_properties(${VELK_PLUGIN_SOURCES} source/plugin/StandaloneApp.cpp
    PROPERTIES COMPILE_OPTIONS "${VELK_PLUGIN_WARNINGS}")

# Screen readers on Linux: the accessibility toolkit and its bridge to the bus. Only
# the bridge's sources see their headers, so the framework's objects keep their flags.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VELK_ATSPI REQUIRED atk atk-bridge-2.0 dbus-1)
list(TRANSFORM VELK_ATSPI_INCLUDE_DIRS PREPEND "-isystem" OUTPUT_VARIABLE VELK_ATSPI_INCLUDES)
set_property(SOURCE source/plugin/AtspiBridge.cpp source/plugin/AtspiObjects.cpp source/plugin/AtspiInterfaces.cpp
    source/plugin/AtspiApplication.cpp
    APPEND PROPERTY COMPILE_OPTIONS ${VELK_ATSPI_INCLUDES})
target_link_libraries(AshenVelk PRIVATE ${VELK_ATSPI_LINK_LIBRARIES})

# Everything else that includes the framework links this: the plug-in's compiled
# framework code with its include paths and definitions, so it is compiled once.
add_library(velk_framework INTERFACE)
target_include_directories(velk_framework INTERFACE
    source
    $<TARGET_PROPERTY:AshenVelk,INCLUDE_DIRECTORIES>)
target_compile_definitions(velk_framework INTERFACE
    $<TARGET_PROPERTY:AshenVelk,COMPILE_DEFINITIONS>)
# GCC 12 trips over the framework's headers with false dangling-pointer warnings.
target_compile_options(velk_framework INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-pointer>)
target_link_libraries(velk_framework INTERFACE AshenVelk)

# ---- tests that drive the real processor; they reuse the compiled framework
# The plug-in tests' shared steps: make a processor, set a plain value, make a
# state blob, render a block.
add_library(velk_plugin_test_support STATIC tests/support/PluginTestSupport.cpp)
target_include_directories(velk_plugin_test_support PUBLIC tests)
target_link_libraries(velk_plugin_test_support PUBLIC velk_framework PRIVATE velk_warnings)

# A GoogleTest program of the real processor, with the framework started in its
# main and no display. The editor tests keep their rendered images in the
# artefact folder for a person to look at.
function(velk_add_plugin_test name)
    add_executable(${name} tests/plugin/PluginTestMain.cpp ${ARGN})
    target_link_libraries(${name} PRIVATE velk_plugin_test_support velk_test_support GTest::gtest velk_warnings)
    target_compile_definitions(${name} PRIVATE
        VELK_ARTEFACT_DIR="${CMAKE_BINARY_DIR}/artefacts"
        VELK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES ENVIRONMENT "DISPLAY=")
endfunction()

velk_add_plugin_test(plugin_tests
    tests/plugin/ProcessorTests.cpp
    tests/plugin/RenderToolTests.cpp
    tests/plugin/PresetRenderTests.cpp
    tests/plugin/PresetStateTests.cpp
    tests/plugin/EditorTests.cpp
    tests/plugin/AccessibilityTests.cpp
    tests/plugin/BenchScenarioTests.cpp
    tests/plugin/TransitionTests.cpp)
target_link_libraries(plugin_tests PRIVATE velk_tool_support)

# ---- the standalone application end to end: started under a virtual display,
# driven with the mouse, its settings file read and written by a small helper
add_executable(state_probe tests/standalone/StateProbe.cpp)
target_link_libraries(state_probe PRIVATE velk_plugin_test_support velk_warnings)
add_test(NAME standalone_end_to_end
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/standalone/standalone_e2e.sh
            $<TARGET_FILE:AshenVelk_Standalone> $<TARGET_FILE:state_probe>)
set_tests_properties(standalone_end_to_end PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 RUN_SERIAL TRUE)

# The on-screen keyboard plays through a real audio device (JACK's dummy driver):
# a clicked key and the computer key "a" are recorded and their pitch measured.
add_test(NAME keyboard_sound_end_to_end
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/standalone/keyboard_sound_e2e.sh
            $<TARGET_FILE:AshenVelk_Standalone> ${CMAKE_BINARY_DIR}/artefacts)
set_tests_properties(keyboard_sound_end_to_end PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 RUN_SERIAL TRUE)

# The application as a screen reader reads it: pyatspi, on a virtual display, in a
# private session with the accessibility bus, reads, sets and presses its controls.
add_test(NAME standalone_screen_reader
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/standalone/atspi_e2e.sh
            $<TARGET_FILE:AshenVelk_Standalone> $<TARGET_FILE:state_probe> ${CMAKE_BINARY_DIR}/artefacts)
set_tests_properties(standalone_screen_reader PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180 RUN_SERIAL TRUE)
# The same with a real screen reader: what Orca speaks as it tabs through the panel.
add_test(NAME standalone_orca
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/standalone/orca_e2e.sh $<TARGET_FILE:AshenVelk_Standalone>)
set_tests_properties(standalone_orca PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240 RUN_SERIAL TRUE)

# ---- tools that drive the real processor; they reuse the compiled framework too
add_library(velk_tool_support STATIC
    tools/common/Patterns.cpp
    tools/common/Drive.cpp
    tools/bench/Scenarios.cpp
    tools/render/Arguments.cpp
    tools/render/MidiInput.cpp
    tools/render/Render.cpp)
target_include_directories(velk_tool_support PUBLIC tools)
target_link_libraries(velk_tool_support PUBLIC velk_framework velk_engine PRIVATE velk_warnings)

add_executable(ashen-velk-render tools/render/Main.cpp)
target_link_libraries(ashen-velk-render PRIVATE velk_tool_support velk_warnings)

add_executable(ashen-velk-bench tools/bench/Bench.cpp)
target_link_libraries(ashen-velk-bench PRIVATE velk_tool_support velk_warnings)

# ---- the bundles as hosts meet them: LV2 metadata fix, host tests, install
include(cmake/PluginHosts.cmake)
