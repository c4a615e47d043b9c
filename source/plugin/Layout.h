#pragma once

// The parameter table as the host sees it.

#include <juce_audio_processors/juce_audio_processors.h>

namespace velk::plugin
{

// One host parameter per table row, in row order: a choice parameter for a row
// with choices, else a float parameter with the row's range, skew and value texts.
juce::AudioProcessorValueTreeState::ParameterLayout makeLayout();

} // namespace velk::plugin
