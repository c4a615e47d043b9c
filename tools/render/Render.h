#pragma once

// Offline rendering of a MIDI file through the real processor, as a host would
// drive it. Shared by the command-line renderer and its tests.

#include "plugin/Processor.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace velk::render
{

struct Options
{
    juce::File input, output;
    juce::String preset { "Init" };
    juce::File state;
    std::vector<std::pair<juce::String, juce::String>> sets; // id, value text
    double rate = 48000.0;
    int block = 512;
    double tailSeconds = -1.0; // < 0: until silent
    juce::String bits { "24" };
    bool listPresets = false;
    bool help = false;
};

struct Result
{
    juce::String error; // empty on success
    double seconds = 0.0;
    float peakDb = -200.0f, rmsDb = -200.0f;
    std::unique_ptr<VelkProcessor> processor; // as it ended up, for inspection
};

juce::String usage();
juce::String presetList();

// Fills options from the command line; returns an error message or an empty string.
juce::String parseArguments (const juce::StringArray& args, Options& options);

// progress(fraction) is called now and then while rendering.
Result renderFile (const Options& options, const std::function<void (double)>& progress = {});

// The whole command: arguments in, exit code out.
int run (const juce::StringArray& args);

} // namespace velk::render
