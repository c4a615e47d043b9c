#pragma once

// Every voice's signal path over one chunk: the voice blocks in lanes, then the
// amplifier and the sum in voice order. One dispatch to the CPU's instruction set
// per chunk; the blocks' lane code inlines into it (Voices.cpp).

#include "engine/voice/ChunkControls.h"
#include "engine/voice/DriveFilter.h"
#include "engine/voice/Envelope.h"
#include "engine/voice/Lanes.h"
#include "engine/voice/OscillatorBank.h"
#include "engine/voice/VoiceCall.h"
#include "engine/voice/VoiceMotion.h"

namespace velk
{

// Every voice's signal state, block by block.
struct VoiceLanes
{
    EnvelopeBank ampEnv;
    EnvelopeBank filterEnv;
    VoiceMotion motion;
    OscillatorBank oscillators;
    DriveFilter filter;
    LaneFloats velocity; // 0..1, the note's; the heard velocity in `motion` glides to it
};

// The rows the blocks hand on to each other within a chunk.
struct VoiceWork
{
    ChunkLanes ampLevel, filterLevel, pitch, lfo, velocity, left, right;
    LaneFloats live; // samples each voice sounds in this chunk
};

// Renders n (<= kChunk) samples of every voice and sums them, in voice order, into
// sumLeft and sumRight: the envelopes, the pitch, velocity and LFO glides, the
// oscillators, drive and filter, then each voice's amplitude envelope times its
// velocity gain (1 - (1 - heard velocity) x sensitivity) times the call's voice
// gain. velocityCoef is the heard velocity's one-pole share per sample.
void renderVoices (VoiceLanes& lanes, VoiceWork& work, const ChunkControls& controls, const VoiceCall& call,
                   float velocityCoef, int n, float* sumLeft, float* sumRight) noexcept;

} // namespace velk
