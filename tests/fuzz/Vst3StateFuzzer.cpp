// libFuzzer target: arbitrary bytes handed to the built VST3 plug-in as the state
// stream a host stores in its project, through IComponent::setState, as a host
// hands it over. Between inputs the component gets its first state back.

#include "fuzz/FuzzTarget.h"
#include "fuzz/WrapperState.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
struct Shared
{
    velk::fuzz::Vst3Plugin plugin{VELK_VST3_BUNDLE};
    std::vector<std::uint8_t> firstState = plugin.state();
};

// Never destroyed: the framework inside the module winds down with the process.
Shared& shared()
{
    static auto* made = new Shared;
    return *made;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    shared();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& s = shared();
    s.plugin.restore (s.firstState.data(), s.firstState.size());
    const std::string fault = s.plugin.checkRestore (data, size);
    if (! fault.empty())
    {
        std::fprintf (stderr, "VST3 state fault: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
