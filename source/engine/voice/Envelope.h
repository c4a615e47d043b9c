#pragma once

// ADSR envelopes built from one-pole segments whose targets overshoot, so each
// segment takes exactly the time on its knob. One bank holds one kind of
// envelope (amplitude or filter) for every voice, in lanes.
//
// The amplitude envelope's output passes a declick: a one-pole of 0.5 ms time
// constant after the segments. A segment starts at its steepest slope, and at the
// shortest times (1 ms runs to -80 dB in 0.1 ms) that corner is a click; through
// the declick the output can move no faster than a 1-2 ms ramp, so the shortest
// settings sound like a fast envelope. The segments and their times stay as the
// knobs say; a release ends once the declicked output has also fallen silent.

#include "engine/voice/Lanes.h"

namespace velk
{

// One voice's envelope as the rest of the engine and the tests see it.
struct Envelope
{
    enum Stage : int
    {
        Idle = 0,
        Attack = 1,
        Decay = 2,
        Sustain = 3,
        Release = 4
    };

    float level = 0.0f;  // the segments' own level
    float output = 0.0f; // what the voice hears: the level through the declick, or the level itself
    int stage = Idle;
};

// The declick's time constant in seconds, and the output below which a finished
// release falls silent (-100 dB).
constexpr float kDeclickSeconds = 0.0005f;
constexpr float kDeclickSilence = 1.0e-5f;

// The coefficients every voice shares: they follow the knobs, not the voice.
struct EnvelopeCoefs
{
    float sampleRate = 48000.0f;
    float sustain = 1.0f;
    float attackTime = -1.0f, decayTime = -1.0f, releaseTime = -1.0f; // seconds they were made for
    float attackCoef = 0.0f, attackAdd = 0.0f;
    float decayCoef = 0.0f, releaseCoef = 0.0f;
    float declickCoef = 0.0f; // one-pole share per sample; 0: no declick

    void prepare (float newSampleRate, bool declicked) noexcept;

    // Recomputes only the coefficients whose time changed; copies sustain.
    void setTimes (float attack, float decay, float sustainLevel, float release) noexcept;
};

struct EnvelopeBank
{
    LaneFloats level;
    LaneFloats output;
    LaneFloats stage; // an Envelope::Stage per lane, as a float
    EnvelopeCoefs coefs;

    // With `declicked` the output follows the level through the declick.
    void prepare (float sampleRate, bool declicked) noexcept;

    void enterAttack (int lane) noexcept { stage[lane] = (float) Envelope::Attack; }
    void enterRelease (int lane) noexcept
    {
        if (stage[lane] != (float) Envelope::Idle)
            stage[lane] = (float) Envelope::Release;
    }
    void kill (int lane) noexcept
    {
        level[lane] = output[lane] = 0.0f;
        stage[lane] = (float) Envelope::Idle;
    }
    Envelope get (int lane) const noexcept { return {level[lane], output[lane], (int) stage[lane]}; }

    // Steps every lane n times (n <= kChunk); levels row i holds the outputs after
    // step i. With live given, live[k] counts the steps lane k took while it was
    // not idle: the samples its voice sounds in this pass.
    void process (int n, ChunkLanes& levels, LaneFloats* live) noexcept;
};

} // namespace velk
