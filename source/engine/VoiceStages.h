#pragma once

// The per-voice signal path: oscillators, sub and noise into the drive and
// filter. Stateless functions over a Voice and the values of one process call.

#include "Controls.h"
#include "Voice.h"

namespace velk
{

// Values computed once per process call and shared by every voice.
struct VoiceCall
{
    // voice spine
    float glideCoef = 0.0f;
    float voiceGain = 0.42f;
    float ampVelocity = 0.0f; // avel

    // unison
    int unisonCount = 1;
    float detune[kMaxUnison] {}; // semitones, oscillator 1 up, oscillator 2 down
    float pan[kMaxUnison] {};    // -1 full left
    float unisonGain = 1.0f;

    // LFO
    float lfoIncrement = 0.0f;
    float vibratoDepth = 0.0f;
    float fadeIncrement = 1.0f;
    float lfoSmoothing = 1.0f;
};

// Per-sample factors of the drive and filter, shared by all voices.
struct FilterFactors
{
    float k1 = 2.0f, k2 = 2.0f, bandGain = 1.5f, driveGain = 1.0f, driveComp = 1.0f;
};

FilterFactors filterFactors (float reso, float drive) noexcept;

// Per-call oscillator and filter values that depend only on params.
void setupVoiceCall (VoiceCall& call, const float* params, float sampleRate) noexcept;

// Oscillators, sub and noise of one voice for one sample.
void renderSource (Voice& v, const VoiceCall& call, const Smoothed& smoothed, float lfo, float sampleRate,
                   float& left, float& right) noexcept;

// Drive and filter of one voice for one sample, in place.
void renderFilter (Voice& v, const VoiceCall& call, const FilterFactors& factors, float cutoffLog2, float filterEnv,
                   float lfo, float sampleRate, float& left, float& right) noexcept;

} // namespace velk
