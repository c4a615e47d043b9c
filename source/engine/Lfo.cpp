#include "engine/Choices.h"
#include "engine/Engine.h"

#include <algorithm>
#include <cmath>

namespace velk
{
// FREE runs at lrate; a note value at the tempo.
float Engine::lfoRateHz() const noexcept
{
    const LfoSync sync = lfoSyncOf (params[pid::lsync]);
    if (sync != LfoSync::free)
        return bpm / 60.0f / beatsOf (sync);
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
        case LfoShape::sin:
            raw = std::sin (kTwoPi * lfoPhase);
            break;
        case LfoShape::tri: // starts at -1
            raw = 1.0f - 4.0f * std::abs (lfoPhase - 0.5f);
            break;
        case LfoShape::saw: // falling
            raw = 1.0f - 2.0f * lfoPhase;
            break;
        case LfoShape::sqr:
            raw = lfoPhase < 0.5f ? 1.0f : -1.0f;
            break;
        case LfoShape::sampleHold:
        default:
            raw = lfoHeld;
            break;
    }

    // SQR and S&H edges are rounded by a one-pole of about 20 samples.
    lfoValue += (raw - lfoValue) * call.lfoSmoothing;
}

} // namespace velk
