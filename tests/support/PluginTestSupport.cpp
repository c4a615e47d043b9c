/*
 * Builds processors through the plug-in's entry point and drives them as a host would. A processor
 * is given its layout, rate and block size before it is prepared, and renderBlock then runs it on
 * a fresh buffer. Parameters are written through the host-facing object and read back from the raw
 * value, both looked up by id.
 */
#include "tests/support/PluginTestSupport.h"

#include <stdexcept>

namespace velk::test
{

std::unique_ptr<VelkProcessor> newProcessor()
{
    // The entry point hands over an owning raw pointer to the base class; the cast gives null for
    // any other class.
    return std::unique_ptr<VelkProcessor> (dynamic_cast<VelkProcessor*> (createPluginFilter()));
}

std::unique_ptr<VelkProcessor> makeProcessor (double sampleRate, int blockSize)
{
    auto p = newProcessor();
    p->setPlayConfigDetails (0, 2, sampleRate, blockSize);
    p->prepareToPlay (sampleRate, blockSize);
    return p;
}

juce::RangedAudioParameter& parameter (VelkProcessor& processor, const char* id)
{
    if (auto* p = processor.apvts.getParameter (id))
        return *p;
    throw std::invalid_argument (std::string ("no parameter with the id ") + id);
}

void setPlain (VelkProcessor& processor, const char* id, float plain)
{
    auto& p = parameter (processor, id);
    p.setValueNotifyingHost (p.convertTo0to1 (plain));
}

float plainValue (VelkProcessor& processor, const char* id)
{
    if (const auto* raw = processor.apvts.getRawParameterValue (id))
        return raw->load();
    throw std::invalid_argument (std::string ("no parameter with the id ") + id);
}

std::vector<char> makeBlob (const std::string& text, std::int64_t length, std::uint32_t magic, bool zeroByte)
{
    const auto len = (std::uint32_t) (length < 0 ? (std::int64_t) text.size() : length);
    std::vector<char> b;
    // Shifting puts the low byte first on any machine: 0x21324356 becomes 56 43 32 21, "VC2!".
    for (int i = 0; i < 4; ++i)
        b.push_back ((char) ((magic >> (8 * i)) & 0xff));
    for (int i = 0; i < 4; ++i)
        b.push_back ((char) ((len >> (8 * i)) & 0xff));
    b.insert (b.end(), text.begin(), text.end());
    if (zeroByte)
        b.push_back (0);
    return b;
}

juce::AudioBuffer<float> renderBlock (VelkProcessor& processor, juce::MidiBuffer& midi, int samples, int channels)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    processor.processBlock (buffer, midi);
    return buffer;
}

} // namespace velk::test
