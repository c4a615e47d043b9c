#pragma once

// The two entry points every libFuzzer target defines, declared once; the replay
// program calls them without libFuzzer.

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);
