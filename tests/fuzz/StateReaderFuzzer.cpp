// libFuzzer target: arbitrary bytes read as a saved state by the state reader
// alone, no processor: the reader at its own speed, against the reference reading
// of the blob layout. Any broken promise of checkStateReading aborts, as does any
// sanitizer report.

#include "fuzz/FuzzTarget.h"
#include "fuzz/StateCheck.h"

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
    const std::string fault = velk::fuzz::checkStateReading (data, size, false);
    if (! fault.empty())
    {
        std::fprintf (stderr, "state reader fault: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
