#pragma once

// The SPRING reverb model: per channel a chain of 48 one-sample allpasses (the
// dispersive chirp of a spring) feeding a short modulated delay with a
// saturating, low-passed feedback loop.

#include "dsp/DelayLine.h"
#include "dsp/DspMath.h"

namespace tinmoor::reverb
{

// Everything a unit holds but its delay line, as one value.
struct SpringUnitState
{
    static constexpr int kChirpSections = 48;

    float chirp[kChirpSections]{}; // allpass states
    OnePole feedbackLow;           // the loop's low-pass
    OnePole outputLow;             // the output's low-pass
    OnePole inputLow;              // removed from the input: a 280 Hz low-cut
    float length = 0.0f;           // loop delay in samples
    float feedback = 0.0f;         // carried into the next sample's input
};

struct SpringUnit : SpringUnitState
{
    DelayLine line; // int(0.06 * sampleRate) + 4 samples

    void clear() noexcept;
};

// Everything a tank holds but its units, as one value.
struct SpringTankState
{
    float sampleRate = 48000.0f;
    float wobblePhase = 0.0f; // 0.9 Hz, cycles

    // Samples in a row that wrote exact zeros into both units' lines.
    int zeroRun = 0;
};

struct SpringTank : SpringTankState
{
    SpringUnit units[2];

    // Sizes and clears both units; the wobble keeps its phase.
    void prepare (float newSampleRate);
    // Prepared alike, but playing in owner's lines: see DelayLine::share.
    void prepareSharing (SpringTank& owner, int maxRun);

    // Takes over another tank's state (prepared at the same rate), without allocating.
    void copyStateFrom (const SpringTank& other) noexcept;

    // Loop gain for a decay time in seconds: 60 dB over `decay` at about 40 ms per
    // pass, kept within 0.55..0.97; a frozen tank runs at 0.97.
    static float loopGain (float decay, bool freeze) noexcept;

    // Runs both units over n samples: unit u takes in[u] and writes its output
    // (the low-passed taps) to out[u].
    void process (const float* const in[2], float* const out[2], int n, float loopGain, float tone) noexcept;

    // Both lines hold only zeros and every state rests at 0.
    bool silent() const noexcept;

    // What n samples of silence move: the wobble and the write positions.
    void skip (int n) noexcept;
};

} // namespace tinmoor::reverb
