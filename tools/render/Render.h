#pragma once

// Offline rendering of a MIDI file through the real processor, as a host would
// drive it. Shared by the command-line renderer and its tests.

#include "plugin/Processor.h"
#include "render/MidiInput.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace velk::render
{

// A parameter moved along breakpoints (seconds, value text as --set takes it).
struct Automation
{
    juce::String id;
    std::vector<std::pair<double, juce::String>> points;
};

// A factory preset selected at a time (seconds).
struct ProgramChange
{
    double seconds;
    juce::String program; // name or index
};

struct Options
{
    juce::File input, output;
    juce::String preset{"Init"};
    juce::File state;
    std::vector<std::pair<juce::String, juce::String>> sets; // id, value text
    std::vector<Automation> automations;
    std::vector<ProgramChange> programChanges;
    double rate = 48000.0;
    int block = 512;
    double tailSeconds = -1.0;  // < 0: until silent
    double maxSeconds = 3600.0; // the longest render; a file that needs more is refused
    juce::String bits{"24"};
    bool listPresets = false;
    bool listParams = false;
    bool smoothTransitions = true; // off: every change acts at once (for comparisons)
    bool help = false;
    bool version = false;
};

struct Result
{
    juce::String error; // empty on success
    double seconds = 0.0;
    float peakDb = -200.0f, rmsDb = -200.0f;
    juce::StringArray notes;                  // how ambiguous values were read
    int signal = 0;                           // the signal that stopped the render, or 0
    std::unique_ptr<VelkProcessor> processor; // as it ended up, for inspection
};

juce::String usage();
juce::String presetList();
juce::String parameterList();

// A parameter's value from the text a user typed: a number in the parameter's
// units, or for a choice parameter its choice text (which wins over a number:
// o1oct=0 is the octave "0") or #INDEX. note tells how a text that could be read
// both ways was read. Returns an error message or an empty string.
juce::String resolveValue (const juce::String& id, const juce::String& text, int& index, float& value,
                           juce::String& note);

// A factory preset by exact name or by index. An unknown name gets the nearest
// name as a suggestion, an index past the bank says how far the bank goes.
// Returns an error message or an empty string.
juce::String findPreset (const juce::String& nameOrIndex, int& index);

// Fills options from the command line; returns an error message or an empty string.
juce::String parseArguments (const juce::StringArray& args, Options& options);

// What is odd about the options but not wrong (an output not named .wav).
juce::StringArray warnings (const Options& options);

// progress(fraction) is called now and then while rendering. SIGINT, SIGTERM
// and SIGHUP stop the render, remove its unfinished file and set Result::signal.
Result renderFile (const Options& options, const std::function<void (double)>& progress = {});

// The whole command: arguments in, exit code out (128 + the signal when one
// stopped the render, as shells report it).
int run (const juce::StringArray& args, const std::function<void (double)>& progress = {});

} // namespace velk::render
