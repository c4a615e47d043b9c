// libFuzzer target: arbitrary bytes played as a host session (MIDI, parameters,
// prepares, programs, state, on-screen keys, tempo). One processor plays every
// session, brought back to its first state before each, as a host reuses its
// plug-in: making a processor per input would cost more than playing most
// sessions. Any failed check of playSession aborts, as does any sanitizer report.

#include "tests/fuzz/FuzzTarget.h"
#include "tests/fuzz/SessionDriver.h"
#include "tests/support/PluginTestSupport.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
struct Shared
{
    VelkProcessor* processor = nullptr;
    juce::MemoryBlock firstState;
};

// Never destroyed: at exit the framework's own statics may already be gone.
Shared& shared()
{
    static Shared* made = []
    {
        auto* s = new Shared;
        s->processor = velk::test::newProcessor().release();
        s->processor->getStateInformation (s->firstState);
        return s;
    }();
    return *made;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static auto* framework = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (framework);
    shared();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& s = shared();
    auto& processor = *s.processor;
    processor.releaseResources();
    processor.keyboardState.reset();
    processor.setCurrentProgram (0);
    processor.setStateInformation (s.firstState.getData(), (int) s.firstState.getSize());

    // Shorter sessions than the unit tests play, so that many more of them run.
    velk::fuzz::SessionLimits limits;
    limits.maxSamples = 1 << 14;
    limits.maxReleaseSeconds = 0.02f;
    const auto result = velk::fuzz::playSession (processor, data, size, limits);
    if (! result.fault.empty())
    {
        std::fprintf (stderr, "session fault: %s\n", result.fault.c_str());
        std::abort();
    }
    return 0;
}
