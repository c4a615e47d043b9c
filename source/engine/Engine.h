#pragma once

// The whole sound generator: parameter snapshot, twelve voices, note handling
// for POLY, MONO and LEGATO, smoothed controls, the shared LFO and the effect
// chain. Touched only by the audio thread and by prepare.
//
// The voices' signal path runs in lanes (see voice/Lanes.h): per chunk of samples, the
// shared controls are stepped first, then each voice block runs over every voice
// at once, and the voices are summed in voice order, sample by sample.

#include "engine/EngineState.h"

#include "dsp/Echo.h"
#include "dsp/Reverb.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace velk
{

// The engine is its two state values, the effects and what the crossfade needs.
struct Engine : HostInputs, PlayState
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

    // A MIDI controller (value 0..127): 64 the sustain pedal (down at 64 and
    // above), 1 the mod wheel, 123 all notes off (into their release), 120 all
    // sound off (at once). Every other controller is ignored.
    void controller (int number, int value) noexcept;

    float lfoRateHz() const noexcept;
    float delayMs() const noexcept;

    bool glideOn() const noexcept { return params[pid::glide] > 0.0005f; }
    int numActiveVoices() const noexcept;

    // A copy of voice k (0..11) as it stands between process calls.
    Voice voice (int k) const noexcept;

    // Set by the block driver when a program was loaded since its last block.
    bool programChanged = false;

    // A sounding voice that takes a new velocity (a repeated key, a MONO or LEGATO
    // retrigger, a stolen voice) glides to its new loudness with this time constant
    // in seconds, where a step would click; a voice starting from silence takes
    // its velocity at once.
    static constexpr float kVelocitySeconds = 0.001f;

    // How long a crossfade lasts, and whether one is running.
    static constexpr float kCrossfadeSeconds = 0.008f;
    bool crossfading() const noexcept { return fadeDone < fadeLength; }

    // ---- the effects, which play in buffers the crossfade's copy shares
    Ensemble ensemble;
    tinmoor::echo::Echo echo;
    tinmoor::reverb::Reverb reverb;

private:
    void polyNoteOn (int note, float velocity) noexcept;
    void monoNoteOn (int note, float velocity) noexcept;
    float fadeStart() const noexcept { return params[pid::ldelay] > 0.01f ? 0.0f : 1.0f; }
    void takeVelocity (int k, float velocity) noexcept;
    void enterAttack (int k) noexcept;
    void enterRelease (int k) noexcept;
    void releaseKey (int k) noexcept;
    void finishVoice (int k) noexcept;

    void renderCall (float* left, float* right, int numSamples) noexcept;
    bool paramsChanged() const noexcept;
    bool soundSwitched() const noexcept;
    void beginCrossfade() noexcept;
    void copyStateFrom (const Engine& other) noexcept;

    void beginCall() noexcept;
    bool callAsLast() const noexcept;
    // Steps the shared controls for chunk samples 0..n-1, which are samples
    // start.. of a call of `total` samples.
    void stepControls (int start, int n, int total) noexcept;
    void stepLfo() noexcept;
    void advanceLfo() noexcept;
    void skipLfo (int n) noexcept;
    void catchUpLfo() noexcept;
    float lfoShapeAt (LfoShape shape, float phase) const noexcept;
    void renderChunk (float* left, float* right, int n) noexcept;
    void renderVoices (int n, float* sumLeft, float* sumRight) noexcept; // and frees finished voices
    void colourChunk (float* left, float* right, int n) noexcept;        // grit, then ensemble, over a chunk
    void runEffects (float* left, float* right, int numSamples) noexcept;

    // What a chunk writes before it reads it, and nothing after: the shared
    // controls of the chunk being rendered, the voices' working rows, and the
    // voices as they stood at the start of the chunk (to play them again up to a
    // sample whose sum turned out not to be finite). The crossfade's copy renders
    // its whole call before this engine starts its own, so it works in this
    // engine's rows.
    struct Scratch
    {
        ChunkControls controls;
        VoiceWork work;
        VoiceLanes rewindLanes;
        VoiceSlot rewindSlots[kNumVoices];
    };
    explicit Engine (Scratch* shared); // null: its own; else the crossfade's copy
    std::unique_ptr<Scratch> ownScratch;
    Scratch* scratch;

    // Transitions: the settings of the previous call, this call's ramps, and
    // during a crossfade the engine as it was before the switch, still playing
    // the old settings.
    float lastParams[kNumParams]{};
    bool hasLastParams = false;
    float rampTo[kNumRamped]{}, rampFrom[kNumRamped]{};
    bool rampsMove = false;

    // What the last beginCall was made from. A call whose inputs are the same bit
    // for bit, after one whose ramps held still, makes the same values again:
    // small blocks make many such calls, and skip it. Forgotten by prepare and
    // by a copy.
    HostInputs calledWith{};
    VoiceMode calledInMode = VoiceMode::poly;
    bool called = false;
    // The effects' settings, made with the rest of a call's values.
    tinmoor::echo::Settings echoCall;
    tinmoor::reverb::Settings reverbCall;

    // While no depth takes the sine LFO (this call's `lfoHeard` is false) only its
    // phase moves on.
    bool lfoHeard = true;
    std::unique_ptr<Engine> previous; // null in that copy itself
    bool isPrevious = false;
    Engine* owner = nullptr; // of that copy: the engine whose effect buffers it plays in
    int fadeLength = 0, fadeDone = 0;
    std::vector<float> fadeGain, fadeLeft, fadeRight;
};

} // namespace velk
