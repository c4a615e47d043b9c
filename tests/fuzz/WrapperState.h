#pragma once

// The built VST3 and LV2 bundles loaded the way a host loads them (dlopen, the
// format's own entry points, no framework on this side), so that a saved state
// reaches the plug-in exactly as a host hands it over: the whole VST3 state
// stream to IComponent::setState, the LV2 state properties to the state
// interface's restore.
//
// Each restore is checked for what it promises a host: whatever the bytes, the
// plug-in stays coherent, that is, the state it saves next restores to itself
// (saved again, the same bytes). Crashes, over-reads, hangs and leaks are the
// sanitizers' and the fuzzer's to report.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velk::fuzz
{

class Vst3Plugin
{
public:
    // Loads the module in the bundle and makes one component; throws on failure.
    explicit Vst3Plugin (const std::string& bundle);
    ~Vst3Plugin();

    // The component's state stream, as a host stores it.
    std::vector<std::uint8_t> state();

    // Hands the bytes to IComponent::setState; returns its result code.
    int restore (const void* data, std::size_t size);

    // Restores the state the component had when it was made.
    void restoreInitialState();

    // Restores the bytes, then checks that the saved state restores to itself.
    // Empty when it held, else what broke.
    std::string checkRestore (const void* data, std::size_t size);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

class Lv2Plugin
{
public:
    // Loads the bundle's library and instantiates its first plug-in at 48 kHz.
    explicit Lv2Plugin (const std::string& bundle);
    ~Lv2Plugin();

    // The value the plug-in stores under its state key (a text).
    std::string state();

    // Calls the state interface's restore with one property: the state text
    // (typeString) or the program number (typeInt, 4 bytes).
    enum class Key
    {
        state,
        program
    };
    int restore (Key key, const void* data, std::size_t size, bool typed = true);

    // Restores the state the plug-in had when it was instantiated.
    void restoreInitialState();

    // The fuzzer's input: the first byte picks the key and whether the value
    // carries the type the plug-in expects; the rest is the value.
    std::string checkRestore (const void* data, std::size_t size);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace velk::fuzz
