#pragma once

// Per voice lane: the glide from the played pitch to the note, the glide of the
// heard velocity to the note's, and the LFO fade-in after each note-on. All only
// move while their voice sounds.

#include "engine/voice/Lanes.h"

namespace velk
{

struct VoiceMotion
{
    LaneFloats pitch; // semitones on the MIDI scale, gliding to targetPitch
    LaneFloats targetPitch;
    LaneFloats heardVelocity; // 0..1, what the filter and amplifier apply
    LaneFloats lfoFade;       // 0..1

    void reset() noexcept;

    // What a pass steps with: the share of its distance the pitch keeps each sample,
    // the velocity glide's one-pole share, the LFO fade's step per sample, and the
    // shared LFO's value of each sample.
    struct Inputs
    {
        float glideCoef, velocityCoef, fadeIncrement;
        const float* lfoValues;
    };

    // For each sample i < live[k] of lane k: pitch = (pitch - target) * glideCoef + target,
    // heardVelocity += (velocity - heardVelocity) * velocityCoef, then lfoFade =
    // min (lfoFade + fadeIncrement, 1) while below 1. Writes the pitch, the heard
    // velocity and the voice's LFO value (lfoFade * lfoValues[i]) of every sample.
    void process (int n, const LaneFloats& live, const LaneFloats& velocity, const Inputs& in, ChunkLanes& pitchOut,
                  ChunkLanes& velocityOut, ChunkLanes& lfoOut) noexcept;
};

} // namespace velk
