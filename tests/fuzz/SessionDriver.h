#pragma once

// Plays a string of bytes as a host session against the real processor: prepares
// at 44.1, 48 and 96 kHz, blocks of 0 to 4096 samples on 0 to 3 channels, MIDI of
// every kind on all 16 channels (velocity 0 note-ons, pitch wheel, controllers 1,
// 64, 120 and 123, other controllers, system and garbage messages, events before,
// at and beyond the block edges), parameters jumping to random values, to their
// range ends and to values no host should send, program changes, state save and
// restore, on-screen keys and host tempo. The same bytes always play the same
// session; the randomized tests and the fuzzer share it.

#include "plugin/Processor.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace velk::fuzz
{

struct SessionLimits
{
    // Audio rendered by the bytes themselves, in samples; the closing checks add their own.
    long long maxSamples = 1 << 18;
    // The closing check waits for the amplitude release; a longer release is shortened
    // to this first, as a host automating the knob would.
    float maxReleaseSeconds = 2.0f;
};

struct SessionResult
{
    std::string fault; // empty when every check held, else what failed and where
    long long samples = 0;
    int blocks = 0;
    int prepares = 0;
    int events = 0;
    int parameterMoves = 0;
};

// Checks after every block: every output sample is finite and within the output
// stage's limit of ±1 (one float step of slack), channels past the second are
// silent, and `outputLevel` is finite. At the end: controller 123 followed by the
// release time leaves no voice active, and controller 120 leaves none at once.
SessionResult playSession (VelkProcessor& processor, const std::uint8_t* data, std::size_t size,
                           const SessionLimits& limits = {});

} // namespace velk::fuzz
