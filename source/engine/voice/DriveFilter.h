#pragma once

// Every voice's drive and filter, in lanes: a soft saturator into a zero-delay-
// feedback state-variable filter (trapezoidal integrators, cutoff prewarped with
// tan), one stage for LP12, BP and HP, two in series for LP24. Left and right
// share the coefficients.

#include "engine/voice/ChunkControls.h"
#include "engine/voice/Lanes.h"
#include "engine/voice/VoiceCall.h"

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

    // How far each modulation moves the cutoff: the envelope up to 7 octaves, the
    // velocity and the LFO up to 3, the key 1:1 at fkey 1.
    static constexpr float kEnvOctaves = 7.0f, kVelocityOctaves = 3.0f, kLfoOctaves = 3.0f;

    // The call's filter type and modulation depths, from the parameter values.
    static void setCall (VoiceCall& call, const float* params) noexcept;

    // The damping of each stage (k = 2 - 1.96 reso first, 2 - 1.2 reso second, so
    // LP24 stays stable at full resonance), the band-pass level and the drive's
    // gain and compensation, for chunk samples 0..n-1 from the smoothed reso and
    // drive; while both hold, sample 0's are copied to the rest.
    static void setFactors (ChunkControls& controls, int n, bool hold) noexcept;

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
