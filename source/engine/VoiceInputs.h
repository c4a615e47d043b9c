#pragma once

// What the voice blocks read besides their own lanes: the values of one process
// call, and the per-sample controls of one chunk, both shared by every voice.

#include "engine/Choices.h"
#include "engine/Lanes.h"

namespace velk
{

// Values computed once per process call.
struct VoiceCall
{
    float sampleRate = 48000.0f;

    // voice spine
    float glideCoef = 0.0f;
    float voiceGain = 0.42f;
    float ampVelocity = 0.0f; // avel

    // unison
    int unisonCount = 1;
    float detune[kMaxUnison]{};                            // semitones, oscillator 1 up, oscillator 2 down
    float pan[kMaxUnison]{};                               // -1 full left
    float detuneRatio[kMaxUnison]{1.0f, 1.0f, 1.0f, 1.0f}; // 2^(detune / 12)
    float unisonGain = 1.0f;

    // LFO
    float lfoIncrement = 0.0f;
    float vibratoDepth = 0.0f;
    float fadeIncrement = 1.0f;
    float lfoSmoothing = 1.0f;
    LfoShape lfoShape = LfoShape::sin;

    // oscillators
    Wave wave1 = Wave::saw, wave2 = Wave::pulse;
    float shift1 = 0.0f, shift2 = 0.0f; // semitones added to the played pitch
    float osc2Ratio = 1.0f;             // f2 / f1 = 2^((shift2 - shift1) / 12)
    float shape1 = 0.0f, shape2 = 0.0f; // o1shape, o2shape before LFO movement
    float shapeLfo = 0.0f;              // lpw
    bool sync = false;

    // filter
    FilterType filterType = FilterType::lp24;
    float envOctaves = 0.0f; // 7 x fenv
    float keyTrack = 0.0f;   // fkey
    float velOctaves = 0.0f; // 3 x fvel
    float lfoOctaves = 0.0f; // 3 x lfilt
};

// The smoothed controls, the LFO and the filter factors of each sample of a chunk.
struct ChunkControls
{
    float cutoffLog2[kChunk], reso[kChunk], o1level[kChunk], o2level[kChunk], sub[kChunk], noise[kChunk], ring[kChunk],
        fm[kChunk], gain[kChunk], ens[kChunk], fdrive[kChunk], bend[kChunk];
    float lfo[kChunk]; // the global LFO's value after its step

    // Per-call settings that glide across the call from where the last one left
    // them; filled only while `gliding`, otherwise they hold at the VoiceCall's values.
    bool gliding = false;
    float shape1[kChunk], shape2[kChunk]; // o1shape, o2shape before the LFO moves them
    float shapeLfo[kChunk], vibratoDepth[kChunk], ampVelocity[kChunk];
    float envOctaves[kChunk], keyTrack[kChunk], velOctaves[kChunk], lfoOctaves[kChunk];

    // Drive and filter factors from the smoothed reso and drive.
    float k1[kChunk], k2[kChunk], bandGain[kChunk], driveGain[kChunk], driveComp[kChunk];
};

} // namespace velk
