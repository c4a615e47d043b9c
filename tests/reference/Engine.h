#pragma once

// The whole sound generator: parameter snapshot, twelve voices, note handling
// for POLY, MONO and LEGATO, smoothed controls, the shared LFO and the effect
// chain. Touched only by the audio thread and by prepare.

#include "Controls.h"
#include "Shared.h"
#include "Voice.h"
#include "VoiceStages.h"
#include "engine/Params.h"

#include "Echo.h"
#include "Reverb.h"

#include <cstdint>
#include <vector>

namespace velk::reference
{

struct Engine
{
    Engine();
    Engine (const Engine&) = delete;
    Engine& operator= (const Engine&) = delete;

    void prepare (double newSampleRate, int maximumBlockSize);

    // Renders voices and effects into left/right, overwriting them.
    void process (float* left, float* right, int numSamples) noexcept;

    void noteOn (int note, float velocity) noexcept;
    void noteOff (int note) noexcept;
    void sustainOff() noexcept;
    void allNotesOff (bool hard) noexcept;

    float lfoRateHz() const noexcept;
    float delayMs() const noexcept;

    bool glideOn() const noexcept { return params[pid::glide] > 0.0005f; }
    int numActiveVoices() const noexcept;

    // ---- inputs written by the block driver between calls
    float params[kNumParams];
    float bpm = 120.0f;
    float pitchBend = 0.0f; // -1 .. +1
    float modWheel = 0.0f;  // 0 .. 1
    bool sustainDown = false;

    // ---- voices and note bookkeeping
    Voice voices[kNumVoices];
    std::vector<int> heldNotes; // MONO/LEGATO held keys, oldest first; room for 128
    int lastNote = -1;
    int voiceMode = 0; // 0 POLY, 1 MONO, 2 LEGATO
    std::uint64_t noteCounter = 0;

    // ---- smoothing
    bool snapSmoothing = true;
    float sampleRate = 48000.0f;
    float smoothCoef = 0.01f;
    float velocityCoef = 0.02f; // 1 ms one-pole
    Smoothed smoothed;

    // ---- global LFO
    float lfoPhase = 0.0f, lfoValue = 0.0f, lfoHeld = 0.0f;

    // ---- colour stage
    float gritCounter = 0.0f;
    float gritHeld[2]{};
    std::vector<float> ensembleBuffer[2];
    int ensembleWrite = 0;
    float ensemblePhase[2]{0.0f, 0.3f};

    // DC blocker on the voice sum
    float dcCoef = 0.0f;
    float dcState[2]{};

    float outputPeak = 0.0f;
    std::uint32_t lfoRandom = kRandomSeed;

    tinmoor::echo::Engine echo;
    tinmoor::reverb::Engine reverb;

private:
    void polyNoteOn (int note, float velocity) noexcept;
    void monoNoteOn (int note, float velocity) noexcept;
    void removeHeld (int note) noexcept;
    static void takeVelocity (Voice& v, float velocity) noexcept;
    float fadeStart() const noexcept { return params[pid::ldelay] > 0.01f ? 0.0f : 1.0f; }

    void beginCall() noexcept;
    void stepLfo() noexcept;
    void colour (float& left, float& right) noexcept;
    void runEffects (float* left, float* right, int numSamples) noexcept;
    static void finishVoice (Voice& v) noexcept;

    // Values fixed for one process call.
    VoiceCall call;
    float smoothTargets[Smoothed::count]{};
};

} // namespace velk::reference
