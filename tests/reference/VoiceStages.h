#pragma once

// The per-voice signal path: oscillators, sub and noise into the drive and
// filter. Stateless functions over a Voice and the values of one process call.

#include "Controls.h"
#include "Voice.h"

namespace velk::reference
{

// Wave indices of o1wave / o2wave; any other index plays METAL.
enum Wave : int
{
    waveSaw = 0,
    wavePulse = 1,
    waveTri = 2,
    waveSine = 3,
    waveVox = 4,
    waveMetal = 5
};

// Filter types of ftype; any other index is HP.
enum FilterType : int
{
    filterLp24 = 0,
    filterLp12 = 1,
    filterBp = 2,
    filterHp = 3
};

// One sample of a wave at `phase` (cycles, 0..1). `increment` (cycles per
// sample) smooths the jumps of SAW and PULSE; `shape` is 0..1; `modPhase` is
// the METAL modulator's phase and is read by METAL only.
float waveform (int wave, float phase, float increment, float shape, float modPhase) noexcept;

// Values computed once per process call and shared by every voice.
struct VoiceCall
{
    // voice spine
    float glideCoef = 0.0f;
    float voiceGain = 0.42f;
    float ampVelocity = 0.0f; // avel

    // unison
    int unisonCount = 1;
    float detune[kMaxUnison]{}; // semitones, oscillator 1 up, oscillator 2 down
    float pan[kMaxUnison]{};    // -1 full left
    float unisonGain = 1.0f;

    // LFO
    float lfoIncrement = 0.0f;
    float vibratoDepth = 0.0f;
    float fadeIncrement = 1.0f;
    float lfoSmoothing = 1.0f;
    int lfoShape = 0;

    // oscillators
    int wave1 = waveSaw, wave2 = wavePulse;
    float shift1 = 0.0f, shift2 = 0.0f;                    // semitones added to the played pitch
    float osc2Ratio = 1.0f;                                // f2 / f1 = 2^((shift2 - shift1) / 12)
    float shape1 = 0.0f, shape2 = 0.0f;                    // o1shape, o2shape before LFO movement
    float shapeLfo = 0.0f;                                 // lpw
    float detuneRatio[kMaxUnison]{1.0f, 1.0f, 1.0f, 1.0f}; // 2^(detune / 12)
    bool sync = false;

    // filter
    int filterType = filterLp24;
    float envOctaves = 0.0f; // 7 x fenv
    float keyTrack = 0.0f;   // fkey
    float velOctaves = 0.0f; // 3 x fvel
    float lfoOctaves = 0.0f; // 3 x lfilt
};

// Per-sample factors of the drive and filter, shared by all voices.
struct FilterFactors
{
    float k1 = 2.0f, k2 = 2.0f, bandGain = 1.5f, driveGain = 1.0f, driveComp = 1.0f;
};

FilterFactors filterFactors (float reso, float drive) noexcept;

// Per-call oscillator and filter values that depend only on params and on the
// unison detune already in `call`.
void setupVoiceCall (VoiceCall& call, const float* params, float sampleRate) noexcept;

// Oscillators, sub and noise of one voice for one sample.
void renderSource (Voice& v, const VoiceCall& call, const Smoothed& smoothed, float lfo, float sampleRate, float& left,
                   float& right) noexcept;

// Drive and filter of one voice for one sample, in place.
void renderFilter (Voice& v, const VoiceCall& call, const FilterFactors& factors, float cutoffLog2, float filterEnv,
                   float lfo, float sampleRate, float& left, float& right) noexcept;

} // namespace velk::reference
