// Writes the fuzzers' starting corpus: DIR/state holds real blobs saved by the
// processor and foreign blobs, DIR/session random sessions from fixed seeds.
//
//   velk_fuzz_seeds DIR

#include "fuzz/StateCheck.h"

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
    if (! state.createDirectory() || ! session.createDirectory())
        return 1;

    int written = 0;
    for (const auto& [name, blob] : velk::fuzz::stateSeeds())
        written +=
            state.getChildFile ("seed-" + juce::String (name)).replaceWithData (blob.data(), blob.size()) ? 1 : 0;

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
