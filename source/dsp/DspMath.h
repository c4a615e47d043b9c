#pragma once

// The constants and the one-pole step every stage shares: a step moves a value
// toward its target by a fixed share a of the distance, v += (target - v) * a.
// For a time constant tau seconds a = 1 - exp(-1 / (tau sampleRate)); for a corner
// frequency f Hz a = 1 - exp(-2 pi f / sampleRate); a high-pass is the input
// minus a low-pass state.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tinmoor
{

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 6.28318530717959f;

// States that decay toward zero are set to exactly zero once their magnitude is
// below this (-400 dB, far below anything audible). A decaying float otherwise
// stalls near 1e-35, where its step underflows, and a tail that never reaches
// zero keeps every silent path from resting.
constexpr float kRestFloor = 1e-20f;

// v, or exactly zero below the rest floor (a NaN passes).
inline float toRest (float v) noexcept { return std::abs (v) < kRestFloor ? 0.0f : v; }

// Whether n floats hold the same bits (a NaN is equal to itself, -0 differs
// from +0). No early exit, so the compiler compares in vectors and inline: small
// blocks make this check on every call.
inline bool sameBits (const float* a, const float* b, int n) noexcept
{
    std::uint32_t diff = 0;
    for (int i = 0; i < n; ++i)
    {
        std::uint32_t x, y;
        std::memcpy (&x, a + i, sizeof x);
        std::memcpy (&y, b + i, sizeof y);
        diff |= x ^ y;
    }
    return diff == 0;
}
inline bool sameBits (float a, float b) noexcept { return sameBits (&a, &b, 1); }

// What n samples of a stereo input hold: only zeros (of either sign), and only
// finite values. In integers and without an early exit, like sameBits.
struct InputScan
{
    bool zero, finite;
};
inline InputScan scanInput (const float* left, const float* right, int n) noexcept
{
    constexpr std::uint32_t exponent = 0x7f800000u; // all set: an infinity or a NaN
    std::uint32_t bits = 0, nonFinite = 0;
    for (int i = 0; i < n; ++i)
    {
        std::uint32_t l, r;
        std::memcpy (&l, left + i, sizeof l);
        std::memcpy (&r, right + i, sizeof r);
        bits |= (l | r) << 1; // without the sign
        nonFinite |= (std::uint32_t) (((l & exponent) == exponent) | ((r & exponent) == exponent));
    }
    return {bits == 0, nonFinite == 0};
}

// Coefficient for a time constant in seconds.
inline float onePoleForTime (float seconds, float sampleRate) noexcept
{
    return 1.0f - std::exp (-1.0f / (seconds * sampleRate));
}

// Coefficient for a corner frequency in Hz.
inline float onePoleForHz (float hz, float sampleRate) noexcept { return 1.0f - std::exp (-kTwoPi * hz / sampleRate); }

// A one-pole low-pass, or any value that glides toward a target.
struct OnePole
{
    float value = 0.0f;

    float step (float target, float a) noexcept
    {
        value += (target - value) * a;
        return value;
    }

    // A filter state: the step, then zero below the rest floor.
    float stepToRest (float target, float a) noexcept
    {
        value = toRest (value + (target - value) * a);
        return value;
    }
};

// A smoothed setting: after it is armed (at construction and prepare) it takes
// its next target at once, then glides toward later ones.
struct Smoother : OnePole
{
    bool snapPending = true;

    void arm() noexcept { snapPending = true; }

    // At the start of a call: the first target after arming is taken at once.
    void start (float target) noexcept
    {
        if (snapPending)
        {
            value = target;
            snapPending = false;
        }
    }

    // Steps n samples toward the target into out. A step that leaves the value
    // where it was does so again with the same value, target and share a, so from
    // then on the value is written without stepping: the samples are the same.
    void run (float target, float a, float* out, int n) noexcept
    {
        if (restsAt (target, a))
        {
            std::fill (out, out + n, value);
            return;
        }
        float before = value;
        for (int i = 0; i < n; ++i)
        {
            before = value;
            out[i] = step (target, a);
        }
        if (n > 0 && value == before)
        {
            restTarget = target;
            restShare = a;
            restValue = value;
        }
    }

    // Whether stepping toward the target with share a would leave the value as it is.
    bool restsAt (float target, float a) const noexcept
    {
        return target == restTarget && a == restShare && value == restValue;
    }

private:
    float restTarget = std::numeric_limits<float>::quiet_NaN(), restShare = 0.0f, restValue = 0.0f;
};

} // namespace tinmoor
