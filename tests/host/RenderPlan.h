#pragma once

// One short performance, played the same way into the processor itself and into
// the plug-in loaded by a host, so the two renders can be compared sample by
// sample: a note held for about a third of a second, then its release.
// Header-only: the host test and the direct renderer each build it against their
// own copy of the framework.

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace velk::host
{

constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 512;
constexpr int kNumBlocks = 48; // 24576 samples, 0.51 s
constexpr int kNote = 57;      // A3, 220 Hz
constexpr int kVelocity = 100;
constexpr int kNoteOnBlock = 0, kNoteOnOffset = 100;
constexpr int kNoteOffBlock = 32, kNoteOffOffset = 17;

// The plan's output, left and right interleaved.
inline std::vector<float> renderPlan (juce::AudioProcessor& processor)
{
    const int channels = juce::jmax (2, processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, kBlockSize);
    std::vector<float> out;
    out.reserve ((size_t) (2 * kBlockSize * kNumBlocks));

    for (int block = 0; block < kNumBlocks; ++block)
    {
        juce::MidiBuffer midi;
        if (block == kNoteOnBlock)
            midi.addEvent (juce::MidiMessage::noteOn (1, kNote, (juce::uint8) kVelocity), kNoteOnOffset);
        if (block == kNoteOffBlock)
            midi.addEvent (juce::MidiMessage::noteOff (1, kNote), kNoteOffOffset);

        buffer.clear();
        processor.processBlock (buffer, midi);

        for (int i = 0; i < kBlockSize; ++i)
        {
            out.push_back (buffer.getSample (0, i));
            out.push_back (buffer.getSample (1, i));
        }
    }
    return out;
}

} // namespace velk::host
