#pragma once

// The plug-in: parameter layout, processor and block driver.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include "engine/Engine.h"

#include <array>
#include <atomic>

// One host parameter per table row, in row order.
juce::AudioProcessorValueTreeState::ParameterLayout makeLayout();

// The standalone application keeps the state blob in its settings file as the
// framework's Base64 text: a decimal byte count, a dot, then the encoded bytes. The
// framework's decoder allocates whatever the count says, and a negative or huge
// count ends the application. True when the text is empty or its count is one a
// state can have (1 byte to 16 MiB).
bool isDecodableStateText (const juce::String& text);

class VelkProcessor : public juce::AudioProcessor
{
public:
    VelkProcessor();
    ~VelkProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    // True when setStateInformation would accept these bytes.
    static bool isStateBlob (const void* data, int sizeInBytes);

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState apvts;
    juce::MidiKeyboardState keyboardState;
    std::atomic<float> outputLevel { 0.0f };
    std::atomic<int> currentProgram { 0 };

    // The engine is the audio thread's; tools and tests may look at it between blocks.
    velk::Engine& getEngine() noexcept { return engine; }
    int renderBufferSize() const noexcept { return renderLeft.size(); }

private:
    void handleMidi (const juce::uint8* data, int size) noexcept;

    velk::Engine engine;
    std::array<std::atomic<float>*, velk::kNumParams> rawParams {};
    juce::Array<float> renderLeft, renderRight;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelkProcessor)
};
