// libFuzzer target: arbitrary bytes handed to a built plug-in's state restore as a
// host hands over a state stored in its project. Built once per format:
//  - VST3 (VELK_VST3_BUNDLE): the whole state stream, through IComponent::setState;
//  - LV2 (VELK_LV2_BUNDLE): the first byte chooses the property (the state text or
//    a program number) and whether it carries the type the plug-in expects, the
//    rest is its value.
// Between inputs the plug-in gets its first state back.

#include "tests/fuzz/FuzzTarget.h"
#include "tests/fuzz/WrapperState.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
#if defined(VELK_VST3_BUNDLE)
using Plugin = velk::fuzz::Vst3Plugin;
constexpr const char* kBundle = VELK_VST3_BUNDLE;
constexpr const char* kFormat = "VST3";
#else
using Plugin = velk::fuzz::Lv2Plugin;
constexpr const char* kBundle = VELK_LV2_BUNDLE;
constexpr const char* kFormat = "LV2";
#endif

// Never destroyed: the framework inside the module winds down with the process.
Plugin& plugin()
{
    static auto* made = new Plugin (kBundle);
    return *made;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    plugin();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& p = plugin();
    p.restoreInitialState();
    const std::string fault = p.checkRestore (data, size);
    if (! fault.empty())
    {
        std::fprintf (stderr, "%s state fault: %s\n", kFormat, fault.c_str());
        std::abort();
    }
    return 0;
}
