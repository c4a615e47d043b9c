#pragma once

// The SPRING reverb model: per channel a chain of 48 one-sample allpasses (the
// dispersive chirp of a spring) feeding a short modulated delay with a
// saturating, low-passed feedback loop.

#include "DelayLine.h"

namespace velk::reference::tinmoor::reverb
{

struct SpringUnit
{
    static constexpr int kChirpSections = 48;

    DelayLine line;                // int(0.06 * sampleRate) + 4 samples
    float chirp[kChirpSections]{}; // allpass states
    float feedbackLow = 0.0f;
    float outputLow = 0.0f;
    float inputLow = 0.0f;
    float length = 0.0f;   // loop delay in samples
    float feedback = 0.0f; // carried into the next sample's input

    void clear() noexcept;
};

struct SpringTank
{
    float sampleRate = 48000.0f;
    float wobblePhase = 0.0f; // 0.9 Hz, cycles
    bool ready = false;       // units cleared since construction
    SpringUnit units[2];

    void prepare (float newSampleRate);

    // Loop gain for a decay time in seconds: 60 dB over `decay` at about 40 ms per
    // pass, kept within 0.55..0.97; a frozen tank runs at 0.97.
    static float loopGain (float decay, bool freeze) noexcept;

    // Runs both units over n samples in place: each work sample z becomes
    // z + 1.4 * the unit's output.
    void process (float* work0, float* work1, int n, float loopGain, float tone) noexcept;
};

} // namespace velk::reference::tinmoor::reverb
