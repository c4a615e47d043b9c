#pragma once

// Loading the built bundles through the framework's plug-in hosting, as a host
// application does, and reading back what a host keeps of the plug-in.

#include "engine/Params.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace velk::host
{

enum class Format
{
    vst3,
    lv2
};

std::string formatName (Format format);
inline void PrintTo (Format format, std::ostream* os) { *os << formatName (format); }

// The bundle under test: the build's own, or an installed copy named by
// VELK_TEST_VST3_BUNDLE or VELK_TEST_LV2_BUNDLE.
juce::String bundlePath (Format format);

// A fresh instance of the bundle from the build folder, at 48 kHz in blocks of
// 512, or null with a reason in error.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (Format format, juce::String& error);

// Drops the hosting state (the LV2 world, cached VST3 modules) before the
// framework shuts down.
void releaseHosting();

// The host-side parameter for a table row: VST3 keeps the plug-in's order, so
// row i is parameter i; LV2 has no order for its parameters and a host finds
// them by the URI that ends in the row's id. Null when the host has no such
// parameter.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, Format format,
                                              const velk::ParamInfo& row);

// The host's program index of a factory program name, or -1.
int findProgram (juce::AudioPluginInstance& plugin, const juce::String& name);

// What a running host does between a change and showing its result: one silent
// block with no MIDI, then a moment of its message loop. Plug-ins report
// parameter changes while they process (LV2 only then), and VST3 ones partly
// through the host's message thread.
void settle (juce::AudioPluginInstance& plugin);

// The plug-in's own state document (root "AshenVelk"), taken out of whatever
// wrapping the format's host state uses; null if it is not found.
std::unique_ptr<juce::XmlElement> pluginDocument (Format format, const juce::MemoryBlock& hostState);

// The host's state with the plug-in's own document replaced, as a damaged or
// foreign project would hand it over; empty when the state has no such document.
juce::MemoryBlock withPluginDocument (Format format, const juce::MemoryBlock& hostState,
                                      const juce::XmlElement& document);

// The processor's own render of the performance in RenderPlan.h with the named
// program, from the direct renderer; empty with a reason in error on failure.
std::vector<float> renderDirectly (const juce::String& programName, juce::String& error);

} // namespace velk::host
