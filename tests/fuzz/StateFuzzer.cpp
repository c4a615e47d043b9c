// libFuzzer target: arbitrary bytes read as a saved state by the state reader,
// and restored by the processor when the reader takes them. Built a second time
// with VELK_STATE_READER_ONLY: the reader alone, no processor, at its own speed.
// Any broken promise of checkStateReading aborts, as does any sanitizer report.

#include "tests/fuzz/FuzzTarget.h"
#include "tests/fuzz/StateCheck.h"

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
#if defined(VELK_STATE_READER_ONLY)
    constexpr bool restore = false;
#else
    constexpr bool restore = true;
#endif
    const std::string fault = velk::fuzz::checkStateReading (data, size, restore);
    if (! fault.empty())
    {
        std::fprintf (stderr, "state %s fault: %s\n", restore ? "restore" : "reader", fault.c_str());
        std::abort();
    }
    return 0;
}
