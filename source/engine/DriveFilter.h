#pragma once

// Every voice's drive and filter, in lanes: a soft saturator into a zero-delay-
// feedback state-variable filter (trapezoidal integrators, cutoff prewarped with
// tan), one stage for LP12, BP and HP, two in series for LP24. Left and right
// share the coefficients.

#include "engine/Lanes.h"
#include "engine/VoiceInputs.h"

namespace velk
{

struct DriveFilter
{
    // ic1, ic2 per stage, in this order: left first stage, right first stage,
    // left second stage, right second stage.
    LaneFloats state[8];

    // The coefficients of the last cutoff and resonance per lane: while they hold,
    // the exp2 and the tan are skipped. `octaves` NaN means nothing cached.
    LaneFloats octaves, k1, k2;
    LaneFloats first[3], second[3]; // a1, a2, a3 of each stage

    DriveFilter() noexcept;

    void clear (int lane) noexcept; // integrator states to 0
    void forgetCutoffs() noexcept;  // the cached coefficients are stale (new sample rate)

    // Filters left and right in place for the first live[k] samples of each lane k.
    // The cutoff of each sample comes from the smoothed cutoff, the filter envelope,
    // the key (pitch), the voice's heard velocity and its LFO value.
    void process (int n, const LaneFloats& live, const ChunkLanes& filterEnv, const ChunkLanes& pitch,
                  const ChunkLanes& lfo, const ChunkLanes& velocity, const ChunkControls& controls,
                  const VoiceCall& call, ChunkLanes& left, ChunkLanes& right) noexcept;
};

} // namespace velk
