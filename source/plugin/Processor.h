#pragma once

// The processor: the block driver, MIDI dispatch, factory programs and buses. The
// parameters are the table's (Layout.h); saving and restoring go through
// StateTree.h and StateReader.h.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include "engine/Engine.h"

#include <array>
#include <atomic>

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

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState apvts;
    juce::MidiKeyboardState keyboardState;
    std::atomic<float> outputLevel{0.0f};
    std::atomic<int> currentProgram{0};
    std::atomic<bool> programLoaded{false};   // a program was loaded since the last block
    std::atomic<unsigned> blocksProcessed{0}; // tells the standalone editor a device runs

    // True when some parameter is away from the value the current program gave it.
    // For the message thread: compares all parameters.
    bool differsFromProgram() const;

    // The engine is the audio thread's; tools and tests may look at it between blocks.
    velk::Engine& getEngine() noexcept { return engine; }
    int renderBufferSize() const noexcept { return renderLeft.size(); }

private:
    void takeParameters() noexcept;
    void takeTempo() noexcept;
    void handleMidi (const juce::uint8* data, int size) noexcept;
    void copyToOutput (juce::AudioBuffer<float>& buffer, int n) const;

    // Set when a key of the on-screen keyboard (or the computer's) queues an
    // event in keyboardState: without one, and without host events, a block
    // need not take the state's lock.
    struct KeyboardEvents : juce::MidiKeyboardState::Listener
    {
        std::atomic<bool> pending{false};
        void handleNoteOn (juce::MidiKeyboardState*, int, int, float) override { pending.store (true); }
        void handleNoteOff (juce::MidiKeyboardState*, int, int, float) override { pending.store (true); }
    };
    KeyboardEvents keyboardEvents;

    // Set after any parameter's value changes, on whatever thread set it: a block
    // without one need not read them all. A parameter tells the processor's
    // listeners after its own, so the tree's adapter has stored the value by then;
    // one listener here, not one per parameter, which would cost every instance
    // a list per parameter.
    struct ParameterEvents : juce::AudioProcessorListener
    {
        std::atomic<bool> pending{true};
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override
        {
            pending.store (true, std::memory_order_release);
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    };
    ParameterEvents parameterEvents;

    velk::Engine engine;
    std::array<std::atomic<float>*, velk::kNumParams> rawParams{};
    std::array<juce::RangedAudioParameter*, velk::kNumParams> parameters{};
    // The current program's values, normalised, for differsFromProgram (message thread).
    mutable std::array<float, velk::kNumParams> programValues{};
    mutable int comparedProgram = -1;
    juce::Array<float> renderLeft, renderRight;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelkProcessor)
};
