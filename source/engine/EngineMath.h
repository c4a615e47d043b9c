#pragma once

// The engine's numeric helpers: the shared constants and one-pole helpers, the
// saturation curve, the random generator, frac and rounding.

#include "dsp/DspMath.h"

#include <cmath>
#include <cstdint>

namespace velk
{

// One home for the constants and the one-pole helpers: the DSP library's.
using tinmoor::kPi;
using tinmoor::kTwoPi;
using tinmoor::onePoleForHz;
using tinmoor::onePoleForTime;

// Saturation used by the filter drive and the master limiter: odd, close to
// tanh for small v, exactly +-1 beyond +-3 (so infinities clip too).
inline float softClip (float v) noexcept
{
    if (v > 3.0f)
        return 1.0f;
    if (v < -3.0f)
        return -1.0f;
    return v * (27.0f + v * v) / (27.0f + 9.0f * v * v);
}

// 32-bit xorshift step; the generators start at kRandomSeed.
constexpr std::uint32_t kRandomSeed = 0x9E3779B9u;

inline std::uint32_t xorshift (std::uint32_t r) noexcept
{
    r ^= r << 13;
    r ^= r >> 17;
    r ^= r << 5;
    return r;
}

// Maps a generator state to -1..1.
inline float randomToBipolar (std::uint32_t r) noexcept { return (float) r * (1.0f / 2147483648.0f) - 1.0f; }

inline float frac (float x) noexcept { return x - std::floor (x); }

// Nearest integer with halves away from zero.
inline float roundHalfAway (float x) noexcept { return std::round (x); }

} // namespace velk
