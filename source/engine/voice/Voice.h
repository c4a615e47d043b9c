#pragma once

// One voice as the note handling keeps it, and a whole voice as seen from
// outside the lanes (tests and tools read it between process calls).

#include "engine/voice/Envelope.h"
#include "engine/voice/Lanes.h"

#include <cstdint>

namespace velk
{

// The note bookkeeping of one voice.
struct VoiceSlot
{
    bool active = false;    // sounding and rendered
    bool gate = false;      // key down
    bool sustained = false; // key released while the pedal was down
    int note = -1;
    std::uint64_t age = 0; // noteCounter at the last POLY note-on
};

// A copy of everything one voice holds, gathered from the lanes.
struct Voice : VoiceSlot
{
    float velocity = 1.0f;
    float heardVelocity = 1.0f; // the filter's and amplifier's, gliding to velocity
    float pitch = 60.0f;        // semitones on the MIDI scale, glides to targetPitch
    float targetPitch = 60.0f;
    float lfoFade = 1.0f;

    float osc1Phase[kMaxUnison]{};
    float osc2Phase[kMaxUnison]{};
    float metal1Phase[kMaxUnison]{};
    float metal2Phase[kMaxUnison]{};
    float subPhase = 0.0f;
    std::uint32_t noiseState = 0;

    Envelope ampEnv;
    Envelope filterEnv;

    // ic1, ic2 per stage: left 1st, right 1st, left 2nd, right 2nd.
    float filterState[8]{};
};

} // namespace velk
