/*
 * Turns the engine's parameter table into the layout from which the processor's constructor builds
 * its value tree state. The ids given here are the ones the processor later looks its parameters
 * up by.
 */
#include "plugin/Layout.h"

#include "engine/Params.h"

#include <cstring>

namespace velk::plugin
{

juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    const ParamInfo* table = paramTable();

    for (int i = 0; i < kNumParams; ++i)
    {
        const ParamInfo& row = table[i];
        const juce::ParameterID id{row.id, 1};
        const juce::String displayName = juce::String (row.section) + " " + row.name;

        if (row.choices != nullptr)
        {
            // Split at each bar with no quote characters, so "A|B|C" gives indices 0, 1 and 2; the
            // row's default is such an index.
            const auto choices = juce::StringArray::fromTokens (row.choices, "|", "");
            layout.add (
                std::make_unique<juce::AudioParameterChoice> (id, displayName, choices, (int) row.defaultValue));
            continue;
        }

        // Semitones move in whole steps; every other row is continuous.
        juce::NormalisableRange<float> range (row.minValue, row.maxValue,
                                              std::strcmp (row.unit, "st") == 0 ? 1.0f : 0.0f);
        if (row.skewCentre > 0.0f)
            range.setSkewForCentre (row.skewCentre);

        // The capture refers to the table's own entry, not to a loop local, so the table must
        // outlive the parameters.
        auto attributes = juce::AudioParameterFloatAttributes().withStringFromValueFunction (
            [&row] (float value, int) { return juce::String (valueToText (row, value)); });
        layout.add (std::make_unique<juce::AudioParameterFloat> (id, displayName, range, row.defaultValue, attributes));
    }
    return layout;
}

} // namespace velk::plugin
