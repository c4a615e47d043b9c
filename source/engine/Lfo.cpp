#include "engine/Engine.h"

#include <algorithm>
#include <cmath>

namespace velk
{
namespace
{
// Beats per LFO cycle for each lsync choice; FREE (index 0) uses lrate instead.
constexpr float beats[] = {0.0f, 4.0f, 2.0f, 1.0f, 0.5f, 0.25f, 2.0f / 3.0f, 1.0f / 3.0f, 0.75f};
} // namespace

float Engine::lfoRateHz() const noexcept
{
    const int sync = (int) params[pid::lsync];
    if (sync > 0)
        return bpm / 60.0f / beats[std::min (sync, 8)];
    return params[pid::lrate];
}

void Engine::stepLfo() noexcept
{
    lfoPhase += call.lfoIncrement;
    if (lfoPhase >= 1.0f)
    {
        lfoPhase -= std::floor (lfoPhase);
        // One new sample-and-hold value per cycle, whatever the shape.
        lfoRandom = xorshift (lfoRandom);
        lfoHeld = randomToBipolar (lfoRandom);
    }

    float raw;
    switch (call.lfoShape)
    {
        case 0: // SIN
            raw = std::sin (kTwoPi * lfoPhase);
            break;
        case 1: // TRI, starts at -1
            raw = 1.0f - 4.0f * std::abs (lfoPhase - 0.5f);
            break;
        case 2: // SAW, falling
            raw = 1.0f - 2.0f * lfoPhase;
            break;
        case 3: // SQR
            raw = lfoPhase < 0.5f ? 1.0f : -1.0f;
            break;
        default: // S&H
            raw = lfoHeld;
            break;
    }

    // SQR and S&H edges are rounded by a one-pole of about 20 samples.
    lfoValue += (raw - lfoValue) * call.lfoSmoothing;
}

} // namespace velk
