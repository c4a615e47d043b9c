// libFuzzer target: arbitrary bytes played as a host session (MIDI, parameters,
// prepares, programs, state, on-screen keys, tempo) on a new processor. Any
// failed check of playSession aborts, as does any sanitizer report.

#include "fuzz/SessionDriver.h"
#include "support/PluginTestSupport.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Never destroyed: at exit the framework's own statics may already be gone.
    static auto* framework = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (framework);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto processor = velk::test::newProcessor();
    // Shorter sessions than the unit tests play, so that many more of them run.
    velk::fuzz::SessionLimits limits;
    limits.maxSamples = 1 << 14;
    limits.maxReleaseSeconds = 0.02f;
    const auto result = velk::fuzz::playSession (*processor, data, size, limits);
    if (! result.fault.empty())
    {
        std::fprintf (stderr, "session fault: %s\n", result.fault.c_str());
        std::abort();
    }
    return 0;
}
