#include "VelkPlugin.h"

#include <cmath>
#include <cstring>

// ---------------------------------------------------------------- layout

juce::String valueToText (const velk::ParamInfo& row, float v)
{
    const juce::String unit (row.unit);
    const auto sign = [v] { return v > 0.0f ? juce::String ("+") : juce::String(); };
    const auto nearest = [] (float x) { return juce::String (juce::roundToInt (x)); };

    if (unit == "%" && row.minValue < 0.0f)
        return sign() + nearest (100.0f * v) + " %";
    if (unit == "%")
        return nearest (100.0f * v) + " %";
    if (unit == "s")
        return v < 1.0f ? nearest (1000.0f * v) + " ms" : juce::String (v, 2) + " s";
    if (unit == "ms")
        return nearest (v) + " ms";
    if (unit == "Hz")
    {
        if (v >= 1000.0f)
            return juce::String (v / 1000.0f, 2) + " kHz";
        if (v < 10.0f)
            return juce::String (v, 2) + " Hz";
        return nearest (v) + " Hz";
    }
    if (unit == "dB")
        return sign() + juce::String (v, 1) + " dB";
    if (unit == "st")
        return sign() + nearest (v) + " st";
    if (unit == "ct")
        return sign() + nearest (v) + " ct";
    return juce::String (v, 2);
}

juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    const velk::ParamInfo* table = velk::paramTable();

    for (int i = 0; i < velk::kNumParams; ++i)
    {
        const velk::ParamInfo& row = table[i];
        const juce::ParameterID id { row.id, 1 };
        const juce::String displayName = juce::String (row.section) + " " + row.name;

        if (row.choices != nullptr)
        {
            const auto choices = juce::StringArray::fromTokens (row.choices, "|", "");
            layout.add (std::make_unique<juce::AudioParameterChoice> (id, displayName, choices,
                                                                      (int) row.defaultValue));
            continue;
        }

        juce::NormalisableRange<float> range (row.minValue, row.maxValue, std::strcmp (row.unit, "st") == 0 ? 1.0f : 0.0f);
        if (row.skewCentre > 0.0f)
            range.setSkewForCentre (row.skewCentre);

        auto attributes = juce::AudioParameterFloatAttributes().withStringFromValueFunction (
            [&row] (float value, int) { return valueToText (row, value); });
        layout.add (std::make_unique<juce::AudioParameterFloat> (id, displayName, range, row.defaultValue, attributes));
    }
    return layout;
}

// ---------------------------------------------------------------- processor

VelkProcessor::VelkProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "AshenVelk", makeLayout())
{
    for (int i = 0; i < velk::kNumParams; ++i)
        rawParams[(size_t) i] = apvts.getRawParameterValue (velk::paramTable()[i].id);
}

VelkProcessor::~VelkProcessor() = default;

const juce::String VelkProcessor::getName() const { return "Ashen Velk"; }

void VelkProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const int maxBlock = juce::jmax (64, samplesPerBlock);
    engine.prepare (sampleRate, samplesPerBlock);
    renderLeft.clearQuick();
    renderRight.clearQuick();
    renderLeft.insertMultiple (0, 0.0f, maxBlock);
    renderRight.insertMultiple (0, 0.0f, maxBlock);
    keyboardState.reset();
}

void VelkProcessor::releaseResources() {}

void VelkProcessor::handleMidi (const juce::MidiMessage& m) noexcept
{
    const juce::uint8* data = m.getRawData();
    const int size = m.getRawDataSize();
    if (size < 1)
        return;
    const int status = data[0] & 0xF0;
    const int d1 = size > 1 ? data[1] & 0x7F : 0;
    const int d2 = size > 2 ? data[2] & 0x7F : 0;
    if (data[0] >= 0xF0) // system messages carry no channel voice data
        return;

    if (status == 0x90 && d2 > 0)
        engine.noteOn (d1, (float) d2 / 127.0f);
    else if (status == 0x80 || status == 0x90)
        engine.noteOff (d1);
    else if (status == 0xB0 && d1 == 64 && d2 >= 64)
        engine.sustainDown = true;
    else if (status == 0xE0)
        engine.pitchBend = (float) (((d2 << 7) | d1) - 8192) / 8192.0f;
    else if (status == 0xB0 && d1 == 64)
        engine.sustainOff();
    else if (status == 0xB0 && d1 == 1)
        engine.modWheel = (float) d2 / 127.0f;
    else if (status == 0xB0 && d1 == 123)
        engine.allNotesOff (false);
    else if (status == 0xB0 && d1 == 120)
        engine.allNotesOff (true);
}

void VelkProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();

    keyboardState.processNextMidiBuffer (midi, 0, n, true);

    for (int i = 0; i < velk::kNumParams; ++i)
        engine.params[i] = rawParams[(size_t) i]->load();

    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            if (const auto bpm = position->getBpm())
                if (*bpm > 20.0 && *bpm < 400.0)
                    engine.bpm = (float) *bpm;

    if (renderLeft.size() < n)
    {
        // Only when a host sends a block longer than it announced in prepare.
        renderLeft.insertMultiple (renderLeft.size(), 0.0f, n - renderLeft.size());
        renderRight.insertMultiple (renderRight.size(), 0.0f, n - renderRight.size());
    }

    float* left = renderLeft.getRawDataPointer();
    float* right = renderRight.getRawDataPointer();
    int done = 0;
    for (const auto metadata : midi)
    {
        const int pos = juce::jlimit (0, n, metadata.samplePosition);
        if (pos > done)
        {
            engine.process (left + done, right + done, pos - done);
            done = pos;
        }
        handleMidi (metadata.getMessage());
    }
    if (done < n)
        engine.process (left + done, right + done, n - done);

    buffer.clear();
    if (buffer.getNumChannels() >= 2)
    {
        buffer.copyFrom (0, 0, left, n);
        buffer.copyFrom (1, 0, right, n);
    }
    else if (buffer.getNumChannels() == 1)
    {
        buffer.copyFrom (0, 0, left, n, 0.5f);
        buffer.addFrom (0, 0, right, n, 0.5f);
    }

    outputLevel.store (engine.outputPeak);
}

double VelkProcessor::getTailLengthSeconds() const { return 12.0; }
bool VelkProcessor::acceptsMidi() const { return true; }
bool VelkProcessor::producesMidi() const { return false; }
bool VelkProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* VelkProcessor::createEditor() { return new juce::GenericAudioProcessorEditor (*this); }
bool VelkProcessor::hasEditor() const { return true; }

// ---------------------------------------------------------------- programs

int VelkProcessor::getNumPrograms() { return 1; }
int VelkProcessor::getCurrentProgram() { return currentProgram.load(); }
void VelkProcessor::setCurrentProgram (int) {}
const juce::String VelkProcessor::getProgramName (int) { return "Init"; }
void VelkProcessor::changeProgramName (int, const juce::String&) {}

// ---------------------------------------------------------------- state

void VelkProcessor::getStateInformation (juce::MemoryBlock&) {}
void VelkProcessor::setStateInformation (const void*, int) {}

// ---------------------------------------------------------------- buses

bool VelkProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new VelkProcessor(); }
