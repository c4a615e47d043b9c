/*
 * Turns parameter values into the oscillator settings of a call and sets the starting state of the
 * lanes. A new bank has its noise states filled and no pitch cached; seed then gives one lane its
 * own phases and noise. The settings go into the VoiceCall, not the bank, so changing them does
 * not empty the pitch cache.
 */
#include "engine/voice/OscillatorBank.h"

#include "engine/EngineMath.h"
#include "engine/Params.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velk
{
void OscillatorBank::setCall (VoiceCall& call, const float* p, float modWheel) noexcept
{
    const int n = unisonCopies (p[pid::unison]);
    const float spread = p[pid::spread];
    call.unisonCount = n;
    call.unisonGain = 1.0f / std::sqrt ((float) n);
    for (int u = 0; u < kMaxUnison; ++u)
    {
        // Three copies get x = -1, 0 and 1. A single copy stays at 0, which also avoids dividing
        // by n - 1 = 0.
        const float x = (u < n && n > 1) ? 2.0f * (float) u / (float) (n - 1) - 1.0f : 0.0f;
        call.detune[u] = 0.35f * spread * x;
        call.pan[u] = std::min (spread + 0.3f, 1.0f) * x;
    }

    call.wave1 = waveOf (p[pid::o1wave]);
    call.wave2 = waveOf (p[pid::o2wave]);
    call.shift1 = octaveShift (p[pid::o1oct]);
    call.shift2 = octaveShift (p[pid::o2oct]) + roundHalfAway (p[pid::o2semi]) + 0.01f * p[pid::o2fine];
    call.shape1 = p[pid::o1shape];
    call.shape2 = p[pid::o2shape];
    call.shapeLfo = p[pid::lpw];
    call.sync = switchOn (p[pid::sync]);
    call.vibratoDepth = 2.0f * p[pid::lpitch] * p[pid::lpitch] + 0.6f * modWheel;
}

float waveform (int wave, float phase, float increment, float shape, float modPhase) noexcept
{
    return waveform (waveOf ((float) wave), phase, increment, shape, modPhase);
}

OscillatorBank::OscillatorBank() noexcept
{
    for (auto& state : noiseState)
        state = kRandomSeed;
    forgetPitches();
}

void OscillatorBank::seed (int lane) noexcept
{
    // Eight xorshift steps from 12630 + 7919 k: two start phases per copy, then the noise.
    std::uint32_t r = 12630u + 7919u * (std::uint32_t) lane;
    std::uint32_t sequence[9]{};
    sequence[0] = r;
    for (int s = 1; s <= 8; ++s)
        sequence[s] = r = xorshift (r);
    // Copy u takes values 2u + 1 and 2u + 2, so copy 3 uses 7 and 8, and the noise continues from
    // 8.
    for (int u = 0; u < kMaxUnison; ++u)
    {
        osc1Phase[u][lane] = (randomToBipolar (sequence[2 * u + 1]) + 1.0f) * 0.5f;
        osc2Phase[u][lane] = (randomToBipolar (sequence[2 * u + 2]) + 1.0f) * 0.5f;
        metal1Phase[u][lane] = metal2Phase[u][lane] = 0.0f;
    }
    subPhase[lane] = 0.0f;
    noiseState[lane] = sequence[8];
}

void OscillatorBank::forgetPitches() noexcept
{
    // The key covers the played pitch only, so NaN is what forces new increments when something
    // else changes.
    for (int k = 0; k < kLanes; ++k)
        playedKey[k] = std::numeric_limits<float>::quiet_NaN();
}
} // namespace velk
