#pragma once

// The parameters' state as the framework's value tree: what a save writes, and how
// a checked state document becomes the parameters' values.

#include <juce_audio_processors/juce_audio_processors.h>

namespace velk::plugin
{

// The tree a save writes: every parameter's live value (none for a value that is
// no finite number) and the preset index as "program".
juce::ValueTree stateToSave (juce::AudioProcessorValueTreeState& apvts, int program);

// Takes a state tree read from a checked document (see StateReader.h) into the
// parameters. Values that are no finite number restore the default, values beyond
// a range are clamped, parameters the tree does not mention keep their values,
// foreign content is kept without effect, and a value saved from a parameter
// restores exactly.
void restoreParameters (juce::AudioProcessorValueTreeState& apvts, juce::ValueTree state);

} // namespace velk::plugin
