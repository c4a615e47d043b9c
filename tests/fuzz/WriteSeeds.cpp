// Writes the fuzzers' starting corpus: DIR/state holds real blobs saved by the
// processor and foreign blobs, DIR/session random sessions from fixed seeds,
// DIR/vst3 the same blobs in the VST3 wrapper's envelope as the built plug-in
// writes it, DIR/lv2 the same blobs as the LV2 wrapper's state text and a few
// program numbers.
//
//   velk_fuzz_seeds DIR

#include "tests/fuzz/StateCheck.h"
#include "tests/fuzz/WrapperState.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <random>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: velk_fuzz_seeds DIR\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI framework;
    const juce::File dir = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const juce::File state = dir.getChildFile ("state"), session = dir.getChildFile ("session");
    const juce::File vst3 = dir.getChildFile ("vst3"), lv2 = dir.getChildFile ("lv2");
    if (! state.createDirectory() || ! session.createDirectory() || ! vst3.createDirectory() || ! lv2.createDirectory())
        return 1;

    // The VST3 envelope: the plug-in's blob (8 bytes of header, then its text),
    // followed by the wrapper's own part, taken from the built plug-in.
    const auto envelope = velk::fuzz::Vst3Plugin (VELK_VST3_BUNDLE).state();
    if (envelope.size() < 8)
        return 1;
    const std::size_t blobSize = 8 + ((std::size_t) envelope[4] | (std::size_t) envelope[5] << 8 |
                                      (std::size_t) envelope[6] << 16 | (std::size_t) envelope[7] << 24);
    if (blobSize > envelope.size())
        return 1;
    const std::vector<std::uint8_t> wrapperPart (envelope.begin() + (long) blobSize, envelope.end());

    int written = 0;
    for (const auto& [name, blob] : velk::fuzz::stateSeeds())
    {
        const auto file = "seed-" + juce::String (name);
        written += state.getChildFile (file).replaceWithData (blob.data(), blob.size()) ? 1 : 0;

        juce::MemoryOutputStream enveloped;
        enveloped.write (blob.data(), blob.size());
        enveloped.write (wrapperPart.data(), wrapperPart.size());
        written += vst3.getChildFile (file).replaceWithData (enveloped.getData(), enveloped.getDataSize()) ? 1 : 0;

        // First byte 0: the state text, typed as the plug-in expects, with its zero byte.
        const auto text = juce::MemoryBlock (blob.data(), blob.size()).toBase64Encoding();
        juce::MemoryOutputStream property;
        property.writeByte (0);
        property.write (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
        written += lv2.getChildFile (file).replaceWithData (property.getData(), property.getDataSize()) ? 1 : 0;
    }
    // First byte 1: a program number.
    for (const int program : {0, 11, 28, 29, -1})
    {
        juce::MemoryOutputStream property;
        property.writeByte (1);
        property.writeInt (program);
        written += lv2.getChildFile ("seed-program-" + juce::String (program))
                           .replaceWithData (property.getData(), property.getDataSize())
                       ? 1
                       : 0;
    }

    for (unsigned seed = 1; seed <= 24; ++seed)
    {
        std::mt19937 random (seed);
        std::vector<unsigned char> bytes ((size_t) 64 << (seed % 5));
        for (auto& b : bytes)
            b = (unsigned char) (random() & 0xff);
        written +=
            session.getChildFile ("seed-" + juce::String (seed)).replaceWithData (bytes.data(), bytes.size()) ? 1 : 0;
    }
    std::printf ("wrote %d seeds into %s\n", written, dir.getFullPathName().toRawUTF8());
    return 0;
}
