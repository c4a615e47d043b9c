# The plug-in (Standalone, VST3, LV2), the framework code everything else that
# includes the framework reuses, and the step that mends the LV2 description.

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
    source/plugin/EditorControls.cpp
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
# iterator's address on purpose), and so do its headers in our sources: not our
# code, so not in our build's output. GCC only: clang does not know the flag and
# would reject it under -Werror.
set(VELK_FRAMEWORK_FLAGS $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-pointer>)
foreach(target AshenVelk AshenVelk_Standalone AshenVelk_VST3 AshenVelk_LV2)
    target_compile_options(${target} PRIVATE ${VELK_FRAMEWORK_FLAGS})
endforeach()

# Our own sources get the full warning set; the framework's GCC preset turns
# implicit-fallthrough off.
set(VELK_PLUGIN_WARNINGS ${VELK_WARNING_FLAGS} ${VELK_FRAMEWORK_FLAGS})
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
target_compile_options(velk_framework INTERFACE ${VELK_FRAMEWORK_FLAGS})
target_link_libraries(velk_framework INTERFACE AshenVelk)

# ---- the LV2 description, mended after every link
# The framework's LV2 wrapper writes choice scale points at normalised positions
# while values travel in plain units, puts port-only properties on parameters,
# leaves out units and the presets' "Program" key; velk_mend_lv2 (tools/lv2)
# rewrites the bundle's description from the parameter table.
add_custom_command(TARGET AshenVelk_LV2 POST_BUILD
    COMMAND velk_mend_lv2 "$<TARGET_FILE_DIR:AshenVelk_LV2>"
    VERBATIM)
add_dependencies(AshenVelk_LV2 velk_mend_lv2)

# Where the bundles are built, for the install and the tests that load them.
get_target_property(VELK_VST3_BUNDLE AshenVelk_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
get_target_property(VELK_LV2_BUNDLE AshenVelk_LV2 JUCE_PLUGIN_ARTEFACT_FILE)
