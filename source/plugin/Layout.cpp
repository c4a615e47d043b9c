#include "plugin/Layout.h"

#include "engine/Params.h"

#include <cstring>

namespace velk::plugin
{
namespace
{
// A float parameter that moves in whole steps, and says so: hosts offer its steps
// (the VST3 step count, an integer range in the LV2 description) instead of a
// continuous slider. Its values and their texts are those of the float parameter.
class SteppedParameter final : public juce::AudioParameterFloat
{
public:
    using juce::AudioParameterFloat::AudioParameterFloat;
    bool isDiscrete() const override { return true; }
    // One step per interval of the range (the float parameter reports no steps).
    int getNumSteps() const override { return juce::RangedAudioParameter::getNumSteps(); }
};
} // namespace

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
            const auto choices = juce::StringArray::fromTokens (row.choices, "|", "");
            layout.add (
                std::make_unique<juce::AudioParameterChoice> (id, displayName, choices, (int) row.defaultValue));
            continue;
        }

        // Semitones move in whole steps; every other row is continuous.
        const bool stepped = std::strcmp (row.unit, "st") == 0;
        juce::NormalisableRange<float> range (row.minValue, row.maxValue, stepped ? 1.0f : 0.0f);
        if (row.skewCentre > 0.0f)
            range.setSkewForCentre (row.skewCentre);

        // Hosts show the panel's texts and read typed values the same way ("50 %", "2.5 kHz");
        // any other text is read as a plain number, as before.
        auto attributes =
            juce::AudioParameterFloatAttributes()
                .withStringFromValueFunction ([&row] (float value, int)
                                              { return juce::String (valueToText (row, value)); })
                .withValueFromStringFunction (
                    [&row] (const juce::String& text)
                    {
                        double value = 0.0;
                        return textToValue (row, text.toStdString(), value) ? (float) value : text.getFloatValue();
                    });
        if (stepped)
            layout.add (std::make_unique<SteppedParameter> (id, displayName, range, row.defaultValue, attributes));
        else
            layout.add (
                std::make_unique<juce::AudioParameterFloat> (id, displayName, range, row.defaultValue, attributes));
    }
    return layout;
}

} // namespace velk::plugin
