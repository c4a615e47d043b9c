#pragma once

// What the voice blocks read of one process call besides their own lanes, shared
// by every voice, and the list of the settings that glide across a call.

#include "engine/Choices.h"
#include "engine/voice/Lanes.h"

// One row per per-call setting that a voice reads every sample and that glides
// across a call from where the last one left it (a step would click once per
// block). Each is a VoiceCall field (its value for the call, 0 by default) and a
// ChunkControls row (its value per sample while gliding).
// clang-format off
#define VELK_RAMPED_SETTINGS(X) \
    X(shape1)       /* o1shape before the LFO moves it */ \
    X(shape2)       /* o2shape before the LFO moves it */ \
    X(shapeLfo)     /* lpw */ \
    X(vibratoDepth) /* semitones at full LFO */ \
    X(ampVelocity)  /* avel */ \
    X(envOctaves)   /* 7 x fenv */ \
    X(keyTrack)     /* fkey */ \
    X(velOctaves)   /* 3 x fvel */ \
    X(lfoOctaves)   /* 3 x lfilt */
// clang-format on

namespace velk
{

enum class Ramped : int
{
#define VELK_RAMPED_ENUM(name) name,
    VELK_RAMPED_SETTINGS (VELK_RAMPED_ENUM)
#undef VELK_RAMPED_ENUM
        count
};
constexpr int kNumRamped = (int) Ramped::count;

// Values computed once per process call.
struct VoiceCall
{
    float sampleRate = 48000.0f;

    // voice spine
    float glideCoef = 0.0f;
    // The amplifier's gain per voice: lower in POLY, where up to twelve voices
    // sum, than in MONO and LEGATO.
    static constexpr float kPolyGain = 0.42f, kMonoGain = 0.8f;
    float voiceGain = kPolyGain;

    // the ramped settings, as this call sets them
#define VELK_RAMPED_FIELD(name) float name = 0.0f;
    VELK_RAMPED_SETTINGS (VELK_RAMPED_FIELD)
#undef VELK_RAMPED_FIELD

    // unison
    int unisonCount = 1;
    float detune[kMaxUnison]{};                            // semitones, oscillator 1 up, oscillator 2 down
    float pan[kMaxUnison]{};                               // -1 full left
    float detuneRatio[kMaxUnison]{1.0f, 1.0f, 1.0f, 1.0f}; // 2^(detune / 12)
    float unisonGain = 1.0f;

    // LFO
    float lfoIncrement = 0.0f;
    float fadeIncrement = 1.0f;
    float lfoSmoothing = 1.0f;
    LfoShape lfoShape = LfoShape::sin;

    // oscillators
    Wave wave1 = Wave::saw, wave2 = Wave::pulse;
    float shift1 = 0.0f, shift2 = 0.0f; // semitones added to the played pitch
    float osc2Ratio = 1.0f;             // f2 / f1 = 2^((shift2 - shift1) / 12)
    bool sync = false;

    // filter
    FilterType filterType = FilterType::lp24;
};

} // namespace velk
