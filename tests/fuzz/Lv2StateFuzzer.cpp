// libFuzzer target: arbitrary bytes handed to the built LV2 plug-in's state
// restore as a host hands over a stored state: the first byte chooses the
// property (the state text or a program number) and whether it carries the type
// the plug-in expects, the rest is its value. Between inputs the plug-in gets its
// first state back.

#include "fuzz/FuzzTarget.h"
#include "fuzz/WrapperState.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
struct Shared
{
    velk::fuzz::Lv2Plugin plugin{VELK_LV2_BUNDLE};
    std::string firstState = plugin.state();
};

// Never destroyed: the framework inside the library winds down with the process.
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
    s.plugin.restore (velk::fuzz::Lv2Plugin::Key::state, s.firstState.data(), s.firstState.size());
    const std::string fault = s.plugin.checkRestore (data, size);
    if (! fault.empty())
    {
        std::fprintf (stderr, "LV2 state fault: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
