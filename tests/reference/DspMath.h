#pragma once

// One-pole conventions shared by the echo and the reverb: a step is
// v += (target - v) * a.

#include <cmath>

namespace velk::reference::tinmoor
{

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 6.28318530717959f;

// Decaying filter states are set to exactly zero below this (-400 dB), so a
// released sound reaches true silence.
constexpr float kRestFloor = 1e-20f;
inline float toRest (float v) noexcept { return std::abs (v) < kRestFloor ? 0.0f : v; }

// Coefficient for a time constant in seconds.
inline float onePoleForTime (float seconds, float sampleRate) noexcept
{
    return 1.0f - std::exp (-1.0f / (seconds * sampleRate));
}

// Coefficient for a corner frequency in Hz.
inline float onePoleForHz (float hz, float sampleRate) noexcept { return 1.0f - std::exp (-kTwoPi * hz / sampleRate); }

} // namespace velk::reference::tinmoor
