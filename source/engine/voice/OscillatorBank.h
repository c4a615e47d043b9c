#pragma once

// The sound sources of every voice, in lanes: two oscillators with up to four
// unison copies each (six waves, hard sync, phase modulation, ring), a square sub
// oscillator an octave below oscillator 1, and white noise.

#include "engine/voice/ChunkControls.h"
#include "engine/voice/Lanes.h"
#include "engine/voice/VoiceCall.h"

#include <cstdint>

namespace velk
{

// One sample of a wave at `phase` (cycles, 0..1). `increment` (cycles per
// sample) smooths the jumps of SAW and PULSE; `shape` is 0..1; `modPhase` is
// the METAL modulator's phase and is read by METAL only. A wave index outside
// the list plays METAL.
float waveform (Wave wave, float phase, float increment, float shape, float modPhase) noexcept;
float waveform (int wave, float phase, float increment, float shape, float modPhase) noexcept;

struct OscillatorBank
{
    LaneFloats osc1Phase[kMaxUnison], osc2Phase[kMaxUnison]; // cycles, 0..1
    LaneFloats metal1Phase[kMaxUnison], metal2Phase[kMaxUnison];
    LaneFloats subPhase;
    alignas (64) std::uint32_t noiseState[kLanes];

    // Increments of the last played pitch: while a voice's pitch holds, the
    // exp2 and the divisions are skipped. `playedKey` NaN means nothing cached.
    LaneFloats playedKey;
    LaneFloats increment1[kMaxUnison], increment2[kMaxUnison];
    LaneFloats subIncrement;

    // The call's waves, shapes, sync, octave and interval shifts, unison copies
    // (gain 1 / sqrt (copies), detune up to +-0.35 semitones times spread, pan
    // opening to full at spread 0.7) and vibrato depth (2 lpitch^2 + 0.6 wheel
    // semitones), from the parameter values and the mod wheel (0..1). The pitch
    // ratios (detuneRatio, osc2Ratio) are left to the caller, which caches them.
    static void setCall (VoiceCall& call, const float* params, float modWheel) noexcept;

    OscillatorBank() noexcept;

    // Fixed, different start phases per voice, so chords do not start phase-locked;
    // the METAL and sub phases start at 0.
    void seed (int lane) noexcept;

    // The cached increments are stale once the call's pitch shifts, detune or rate change.
    void forgetPitches() noexcept;

    // Renders n samples of the sources of every lane k for its first live[k] samples;
    // the state of other lanes and samples stays as it is. pitch and lfo are the
    // voices' glided pitch and LFO value per sample.
    void process (int n, const LaneFloats& live, const ChunkLanes& pitch, const ChunkLanes& lfo,
                  const ChunkControls& controls, const VoiceCall& call, ChunkLanes& left, ChunkLanes& right) noexcept;
};

} // namespace velk
