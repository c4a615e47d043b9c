# The plug-in (Standalone, VST3, LV2) and the tests that drive the real processor.

find_package(JUCE 7.0.5 CONFIG REQUIRED)

set(VELK_LV2_URI "https://ashenvelk.invalid/plugins/ashen-velk")

juce_add_plugin(AshenVelk
    COMPANY_NAME "Ashen Velk"
    COMPANY_EMAIL "mailto:dev@ashenvelk.invalid"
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

target_sources(AshenVelk PRIVATE
    source/VelkPlugin.cpp)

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

# Our own sources get the full warning set; the framework's GCC preset turns
# implicit-fallthrough off, and its headers trip GCC 12's dangling-pointer check.
set(VELK_PLUGIN_WARNINGS -Wall -Wextra -Wshadow -Wimplicit-fallthrough -Wno-dangling-pointer)
if(VELK_WERROR)
    list(APPEND VELK_PLUGIN_WARNINGS -Werror)
endif()
set_source_files_properties(source/VelkPlugin.cpp PROPERTIES COMPILE_OPTIONS "${VELK_PLUGIN_WARNINGS}")

# ---- tests that drive the real processor; they reuse the compiled framework
add_executable(plugin_tests
    tests/plugin/PluginTestMain.cpp
    tests/plugin/ProcessorTests.cpp)
target_include_directories(plugin_tests PRIVATE
    source
    tests
    $<TARGET_PROPERTY:AshenVelk,INCLUDE_DIRECTORIES>)
target_compile_definitions(plugin_tests PRIVATE
    $<TARGET_PROPERTY:AshenVelk,COMPILE_DEFINITIONS>)
target_compile_options(plugin_tests PRIVATE -Wno-dangling-pointer)
target_link_libraries(plugin_tests PRIVATE AshenVelk velk_test_support GTest::gtest velk_warnings)
gtest_discover_tests(plugin_tests DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "DISPLAY=")
