#pragma once

// ADSR envelopes built from one-pole segments whose targets overshoot, so each
// segment takes exactly the time on its knob. One bank holds one kind of
// envelope (amplitude or filter) for every voice, in lanes.

#include "engine/Lanes.h"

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

    float level = 0.0f;
    int stage = Idle;
};

// The coefficients every voice shares: they follow the knobs, not the voice.
struct EnvelopeCoefs
{
    float sampleRate = 48000.0f;
    float sustain = 1.0f;
    float attackTime = -1.0f, decayTime = -1.0f, releaseTime = -1.0f; // seconds they were made for
    float attackCoef = 0.0f, attackAdd = 0.0f;
    float decayCoef = 0.0f, releaseCoef = 0.0f;

    void prepare (float newSampleRate) noexcept;

    // Recomputes only the coefficients whose time changed; copies sustain.
    void setTimes (float attack, float decay, float sustainLevel, float release) noexcept;
};

struct EnvelopeBank
{
    LaneFloats level;
    LaneFloats stage; // an Envelope::Stage per lane, as a float
    EnvelopeCoefs coefs;

    void prepare (float sampleRate) noexcept;

    void enterAttack (int lane) noexcept { stage[lane] = (float) Envelope::Attack; }
    void enterRelease (int lane) noexcept
    {
        if (stage[lane] != (float) Envelope::Idle)
            stage[lane] = (float) Envelope::Release;
    }
    void kill (int lane) noexcept
    {
        level[lane] = 0.0f;
        stage[lane] = (float) Envelope::Idle;
    }
    Envelope get (int lane) const noexcept { return {level[lane], (int) stage[lane]}; }

    // Steps every lane n times (n <= kChunk); levels row i holds the levels after
    // step i. With live given, live[k] counts the steps lane k took while it was
    // not idle: the samples its voice sounds in this pass.
    void process (int n, ChunkLanes& levels, LaneFloats* live) noexcept;
};

} // namespace velk
