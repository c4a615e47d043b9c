/*
 * Builds a processor with no inputs and a stereo output, and plays a note list through it block by
 * block, collecting the samples. The list handed to render must be in time order, because one
 * index walks it forward once. Nothing is reset between calls, so a second render carries on from
 * the sound the first one left.
 */
#include "common/Drive.h"

#include <algorithm>
#include <cmath>

namespace velk::drive
{

std::unique_ptr<VelkProcessor> makeProcessor (double sampleRate, int blockSize)
{
    std::unique_ptr<VelkProcessor> p (dynamic_cast<VelkProcessor*> (createPluginFilter()));
    p->setPlayConfigDetails (0, 2, sampleRate, blockSize);
    p->prepareToPlay (sampleRate, blockSize);
    return p;
}

void setParameter (VelkProcessor& processor, const char* id, float plainValue)
{
    if (auto* param = processor.apvts.getParameter (id))
        param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
    else
        jassertfalse;
}

Stereo render (VelkProcessor& processor, const std::vector<patterns::NoteEvent>& events, double seconds, int blockSize)
{
    const double rate = processor.getSampleRate();
    const auto total = (int) std::llround (seconds * rate);
    Stereo out;
    out.left.resize ((size_t) total);
    out.right.resize ((size_t) total);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    size_t next = 0;
    for (int pos = 0; pos < total; pos += blockSize)
    {
        // The last block is cut to what remains: 1000 samples in blocks of 512 run as 512 and 488.
        const int n = std::min (blockSize, total - pos);
        midi.clear();
        while (next < events.size())
        {
            const auto at = (int) std::llround (events[next].seconds * rate);
            // An event on the boundary waits: sample 512 becomes offset 0 of the second 512-sample
            // block.
            if (at >= pos + n)
                break;
            const auto& e = events[next++];
            const auto message =
                e.on ? juce::MidiMessage::noteOn (1, e.note, e.velocity) : juce::MidiMessage::noteOff (1, e.note);
            midi.addEvent (message, at - pos);
        }
        buffer.setSize (2, n, false, false, true);
        processor.processBlock (buffer, midi);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, out.left.begin() + pos);
        std::copy (buffer.getReadPointer (1), buffer.getReadPointer (1) + n, out.right.begin() + pos);
    }
    return out;
}

} // namespace velk::drive
