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

void Engine::advanceLfo() noexcept
{
    lfoPhase += call.lfoIncrement;
    if (lfoPhase >= 1.0f)
    {
        lfoPhase -= std::floor (lfoPhase);
        // One new sample-and-hold value per cycle, whatever the shape.
        lfoRandom = xorshift (lfoRandom);
        lfoHeld = randomToBipolar (lfoRandom);
    }
}

float Engine::lfoShapeAt (LfoShape shape, float phase) const noexcept
{
    switch (shape)
    {
        case LfoShape::sin:
            return std::sin (kTwoPi * phase);
        case LfoShape::tri: // starts at -1
            return 1.0f - 4.0f * std::abs (phase - 0.5f);
        case LfoShape::saw: // falling
            return 1.0f - 2.0f * phase;
        case LfoShape::sqr:
            return phase < 0.5f ? 1.0f : -1.0f;
        case LfoShape::sampleHold:
        default:
            return lfoHeld;
    }
}

void Engine::stepLfo() noexcept
{
    advanceLfo();
    // SQR and S&H edges are rounded by a one-pole of about 20 samples.
    lfoValue += (lfoShapeAt (call.lfoShape, lfoPhase) - lfoValue) * call.lfoSmoothing;
}

// Unheard, the sine costs only its phase. The voices multiply the chunk's values
// by depths of zero: any finite value does, and the last one heard is kept.
void Engine::skipLfo (int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        advanceLfo();
        lfoSkippedPhases[lfoSkippedNext] = lfoPhase;
        lfoSkippedNext = (lfoSkippedNext + 1) % kLfoCatchUp;
        lfoSkipped = std::min (lfoSkipped + 1, kLfoCatchUp + 1); // "more than the ring holds" is enough
    }
    std::fill (scratch->controls.lfo, scratch->controls.lfo + n, lfoValue);
}

// The sine's smoothing share is 1: its value is the raw sine but for an ulp near
// zero crossings, and a few steps from the raw value agree with stepping all
// along. A stretch the ring holds whole is stepped from where it left off.
void Engine::catchUpLfo() noexcept
{
    const bool whole = lfoSkipped <= kLfoCatchUp;
    const int steps = std::min (lfoSkipped, kLfoCatchUp);
    const int oldest = (lfoSkippedNext + kLfoCatchUp - steps) % kLfoCatchUp;
    if (! whole)
        lfoValue = lfoShapeAt (LfoShape::sin, lfoSkippedPhases[oldest]);
    for (int j = whole ? 0 : 1; j < steps; ++j)
        lfoValue += lfoShapeAt (LfoShape::sin, lfoSkippedPhases[(oldest + j) % kLfoCatchUp]) - lfoValue;
    lfoSkipped = 0;
}

} // namespace velk
