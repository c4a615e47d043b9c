#pragma once

// Small numeric helpers shared by the engine's stages.

#include <cmath>
#include <cstdint>

namespace velk::reference
{

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 6.28318530717959f;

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

// One-pole coefficient for a time constant in seconds: v += (target - v) * a.
inline float onePoleForTime (float seconds, float sampleRate) noexcept
{
    return 1.0f - std::exp (-1.0f / (seconds * sampleRate));
}

// One-pole coefficient for a corner frequency in Hz.
inline float onePoleForHz (float hz, float sampleRate) noexcept { return 1.0f - std::exp (-kTwoPi * hz / sampleRate); }

// Flush-to-zero for the JUCE-free code paths (offline renders, tests), so they
// run in the same floating-point mode as the plug-in's audio callback.
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals() noexcept;
    ~ScopedFlushDenormals() noexcept;
    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

private:
    unsigned int saved = 0;
};

} // namespace velk::reference
