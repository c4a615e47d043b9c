#include "plugin/Processor.h"

#include "engine/Presets.h"
#include "plugin/Editor.h"
#include "plugin/Layout.h"
#include "plugin/StateReader.h"
#include "plugin/StateTree.h"

#include <cmath>
#include <cstdint>
#include <cstring>

VelkProcessor::VelkProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, velk::plugin::kStateType, velk::plugin::makeLayout())
{
    // Captured once: neither the audio thread nor the editor's timer looks a
    // parameter up by its id.
    for (int i = 0; i < velk::kNumParams; ++i)
    {
        rawParams[(size_t) i] = apvts.getRawParameterValue (velk::paramTable()[i].id);
        parameters[(size_t) i] = apvts.getParameter (velk::paramTable()[i].id);
    }
    addListener (&parameterEvents);
    keyboardState.addListener (&keyboardEvents);
}

VelkProcessor::~VelkProcessor()
{
    keyboardState.removeListener (&keyboardEvents);
    removeListener (&parameterEvents);
}

const juce::String VelkProcessor::getName() const { return "Ashen Velk"; }

double VelkProcessor::getTailLengthSeconds() const { return 12.0; }
bool VelkProcessor::acceptsMidi() const { return true; }
bool VelkProcessor::producesMidi() const { return false; }
bool VelkProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* VelkProcessor::createEditor() { return new VelkEditor (*this); }
bool VelkProcessor::hasEditor() const { return true; }

// ---------------------------------------------------------------- block driver

void VelkProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const int maxBlock = juce::jmax (64, samplesPerBlock);
    engine.prepare (sampleRate, samplesPerBlock);
    renderLeft.clearQuick();
    renderRight.clearQuick();
    renderLeft.insertMultiple (0, 0.0f, maxBlock);
    renderRight.insertMultiple (0, 0.0f, maxBlock);
    // Growth leaves half as much again unused; a block never needs it.
    renderLeft.minimiseStorageOverheads();
    renderRight.minimiseStorageOverheads();
    keyboardState.reset();
}

void VelkProcessor::releaseResources() {}

void VelkProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    // Only this thread writes the count: a plain store spares a locked add per block.
    blocksProcessed.store (blocksProcessed.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);

    // Cleared before the state is read: a key pressed meanwhile sets it again.
    const bool keyed =
        keyboardEvents.pending.load (std::memory_order_relaxed) && keyboardEvents.pending.exchange (false);
    if (keyed || ! midi.isEmpty())
        keyboardState.processNextMidiBuffer (midi, 0, n, true);
    // Looked at before it is taken: an exchange is a locked instruction every block.
    if (programLoaded.load (std::memory_order_relaxed) && programLoaded.exchange (false, std::memory_order_acquire))
        engine.programChanged = true;
    takeParameters();
    takeTempo();

    if (renderLeft.size() < n)
    {
        // Only when a host sends a block longer than it announced in prepare.
        renderLeft.insertMultiple (renderLeft.size(), 0.0f, n - renderLeft.size());
        renderRight.insertMultiple (renderRight.size(), 0.0f, n - renderRight.size());
    }

    // Rendered in stretches between events, so each event acts at its own sample.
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
        handleMidi (metadata.data, metadata.numBytes);
    }
    if (done < n)
        engine.process (left + done, right + done, n - done);

    copyToOutput (buffer, n);
    outputLevel.store (engine.outputPeak);
}

// A host may hand a parameter any float, and the parameter layer passes a NaN
// through where it clamps everything else: a value that is not a finite number
// leaves the engine's previous one in place.
void VelkProcessor::takeParameters() noexcept
{
    // Cleared before the values are read: a change stored meanwhile sets it again.
    if (! (parameterEvents.pending.load (std::memory_order_relaxed) &&
           parameterEvents.pending.exchange (false, std::memory_order_acquire)))
        return;
    // Read first, then kept or not in one pass the compiler runs in vectors.
    float fresh[velk::kNumParams];
    for (int i = 0; i < velk::kNumParams; ++i)
        fresh[i] = rawParams[(size_t) i]->load (std::memory_order_relaxed);
    for (int i = 0; i < velk::kNumParams; ++i)
    {
        // Finite: not every exponent bit set (as std::isfinite, in integers).
        std::uint32_t bits;
        std::memcpy (&bits, &fresh[i], sizeof bits);
        engine.params[i] = (bits & 0x7f800000u) != 0x7f800000u ? fresh[i] : engine.params[i];
    }
}

// The host's tempo drives synced LFO and echo; an absent or implausible tempo
// leaves the last one in place.
void VelkProcessor::takeTempo() noexcept
{
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            if (const auto bpm = position->getBpm())
                if (*bpm > 20.0 && *bpm < 400.0)
                    engine.bpm = (float) *bpm;
}

// Stereo as rendered; a mono output gets the average of the two channels.
void VelkProcessor::copyToOutput (juce::AudioBuffer<float>& buffer, int n) const
{
    const float* left = renderLeft.getRawDataPointer();
    const float* right = renderRight.getRawDataPointer();
    for (int c = 2; c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, n);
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
}

// ---------------------------------------------------------------- MIDI

// Reads the event's bytes where they lie: a juce::MidiMessage copy of a message
// longer than eight bytes (system exclusive) would come from the heap.
void VelkProcessor::handleMidi (const juce::uint8* data, int size) noexcept
{
    if (data == nullptr || size < 1)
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
    else if (status == 0xE0)
        engine.pitchBend = (float) (((d2 << 7) | d1) - 8192) / 8192.0f;
    else if (status == 0xB0)
        engine.controller (d1, d2);
}

// ---------------------------------------------------------------- programs

int VelkProcessor::getNumPrograms() { return (int) velk::presets().size(); }

// A restored state keeps its program index as stored (it travels on in the next
// save), but hosts only ever see one of the bank's programs: a VST3 host reads the
// index as a fraction of the bank and must never get one outside 0..1.
int VelkProcessor::getCurrentProgram() { return juce::jlimit (0, getNumPrograms() - 1, currentProgram.load()); }

namespace
{
// The plain value a program gives a row: the preset's entry, else the default.
float programValue (const velk::Preset& preset, const velk::ParamInfo& row)
{
    for (const velk::PresetValue& entry : preset.values)
        if (std::strcmp (entry.id, row.id) == 0)
            return entry.value;
    return row.defaultValue;
}
} // namespace

bool VelkProcessor::differsFromProgram() const
{
    const int program = currentProgram.load();
    if ((unsigned) program >= velk::presets().size())
        return true;
    if (program != comparedProgram)
    {
        // The program's values as the parameters hold them, once per program.
        const velk::Preset& preset = velk::presets()[(size_t) program];
        for (int i = 0; i < velk::kNumParams; ++i)
            if (auto* p = parameters[(size_t) i])
                programValues[(size_t) i] = p->convertTo0to1 (programValue (preset, velk::paramTable()[i]));
        comparedProgram = program;
    }
    for (int i = 0; i < velk::kNumParams; ++i)
        if (auto* p = parameters[(size_t) i])
            if (std::abs (p->getValue() - programValues[(size_t) i]) > 1.0e-5f)
                return true;
    return false;
}

void VelkProcessor::setCurrentProgram (int index)
{
    // Compared unsigned so that negative indices are refused as well.
    if ((unsigned) index >= (unsigned) getNumPrograms())
        return;

    currentProgram.store (index);

    // Every parameter is set, named by the preset or not, so a preset sounds the
    // same whatever was set before. The host-notifying path keeps hosts and the
    // editor's controls in step; the engine picks the values up at its next block.
    const velk::Preset& preset = velk::presets()[(size_t) index];
    const velk::ParamInfo* table = velk::paramTable();
    for (int i = 0; i < velk::kNumParams; ++i)
        if (auto* p = parameters[(size_t) i])
            p->setValueNotifyingHost (p->convertTo0to1 (programValue (preset, table[i])));
    // After the values: the block that sees this sees them all, and crossfades to them.
    programLoaded.store (true, std::memory_order_release);

    // A VST3 host that changed the program itself is not told the new values by
    // the framework's wrapper; this makes it read them again.
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true));
}

const juce::String VelkProcessor::getProgramName (int index)
{
    if ((unsigned) index >= (unsigned) getNumPrograms())
        return {};
    return juce::String::fromUTF8 (velk::presets()[(size_t) index].name);
}

// Factory preset names are fixed.
void VelkProcessor::changeProgramName (int, const juce::String&) {}

// ---------------------------------------------------------------- state

void VelkProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (const auto xml = velk::plugin::stateToSave (apvts, currentProgram.load()).createXml())
        copyXmlToBinary (*xml, destData);
}

// A blob that is no state, or one the framework's parser could be harmed by,
// changes nothing.
void VelkProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = velk::plugin::readStateXml (data, sizeInBytes);
    if (xml == nullptr)
        return;

    juce::ValueTree state = juce::ValueTree::fromXml (*xml);
    if (! state.isValid())
        return;

    currentProgram.store (velk::plugin::readProgram (*xml));
    velk::plugin::restoreParameters (apvts, state);
}

// ---------------------------------------------------------------- buses

bool VelkProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new VelkProcessor(); }
