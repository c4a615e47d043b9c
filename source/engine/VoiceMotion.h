#pragma once

// Per voice lane: the glide from the played pitch to the note, and the LFO fade-in
// after each note-on. Both only move while their voice sounds.

#include "engine/Lanes.h"

namespace velk
{

struct VoiceMotion
{
    LaneFloats pitch; // semitones on the MIDI scale, gliding to targetPitch
    LaneFloats targetPitch;
    LaneFloats lfoFade; // 0..1

    void reset() noexcept;

    // For each sample i < live[k] of lane k: pitch = (pitch - target) * glideCoef + target,
    // then lfoFade = min (lfoFade + fadeIncrement, 1) while below 1. Writes the pitch
    // and the voice's LFO value (lfoFade * lfoValues[i]) of every sample.
    void process (int n, const LaneFloats& live, float glideCoef, float fadeIncrement, const float* lfoValues,
                  ChunkLanes& pitchOut, ChunkLanes& lfoOut) noexcept;
};

} // namespace velk
