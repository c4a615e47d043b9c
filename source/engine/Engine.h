#pragma once

// The whole sound generator: parameter snapshot, twelve voices, note handling
// for POLY, MONO and LEGATO, smoothed controls, the shared LFO and the effect
// chain. Touched only by the audio thread and by prepare.
//
// The voices' signal path runs in lanes (see Lanes.h): per chunk of samples, the
// shared controls are stepped first, then each voice block runs over every voice
// at once, and the voices are summed in voice order, sample by sample.

#include "engine/Colour.h"
#include "engine/Controls.h"
#include "engine/DcBlocker.h"
#include "engine/DriveFilter.h"
#include "engine/Envelope.h"
#include "engine/Lanes.h"
#include "engine/OscillatorBank.h"
#include "engine/Params.h"
#include "engine/Shared.h"
#include "engine/Voice.h"
#include "engine/VoiceInputs.h"
#include "engine/VoiceMotion.h"

#include "dsp/Echo.h"
#include "dsp/Reverb.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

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

    // Changes that would click are smoothed: the master gain and the oscillator
    // shapes move across each call, and a switch that changes the sound at once
    // (a wave, an octave, sync, unison, the filter type, the LFO shape, the echo
    // mode, the reverb type, grit on or off) or a newly loaded program crossfades
    // from the old sound to the new one. Off, every change acts at once, as the
    // plain formulas describe it.
    bool smoothTransitions = true;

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

    // ---- inputs written by the block driver between calls
    float params[kNumParams];
    float bpm = 120.0f;
    float pitchBend = 0.0f; // -1 .. +1
    float modWheel = 0.0f;  // 0 .. 1
    bool sustainDown = false;

    // ---- voices and note bookkeeping
    VoiceSlot slots[kNumVoices];
    VoiceLanes lanes;
    std::vector<int> heldNotes; // MONO/LEGATO held keys, oldest first; room for 128
    int lastNote = -1;
    VoiceMode voiceMode = VoiceMode::poly;
    std::uint64_t noteCounter = 0;

    // ---- smoothing
    float sampleRate = 48000.0f;
    float smoothCoef = 0.01f;
    float velocityCoef = 0.02f;
    Smoothed smoothed;

    // ---- global LFO; lfoValue is its output at the last sample it was heard
    float lfoPhase = 0.0f, lfoValue = 0.0f, lfoHeld = 0.0f;

    // ---- colour stage
    Grit grit;
    Ensemble ensemble;

    DcBlocker dcBlocker;

    float outputPeak = 0.0f;
    std::uint32_t lfoRandom = kRandomSeed;

    tinmoor::echo::Engine echo;
    tinmoor::reverb::Engine reverb;

private:
    void polyNoteOn (int note, float velocity) noexcept;
    void monoNoteOn (int note, float velocity) noexcept;
    void removeHeld (int note) noexcept;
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
    // Steps the shared controls for chunk samples 0..n-1, which are samples
    // start.. of a call of `total` samples.
    void stepControls (int start, int n, int total) noexcept;
    void stepLfo() noexcept;
    void advanceLfo() noexcept;
    void skipLfo (int n) noexcept;
    void catchUpLfo() noexcept;
    float lfoShapeAt (LfoShape shape, float phase) const noexcept;
    void renderChunk (float* left, float* right, int n) noexcept;
    void renderVoices (int n, float* sumLeft, float* sumRight) noexcept;
    void colourChunk (float* left, float* right, int n) noexcept; // grit, then ensemble, over a chunk
    void runEffects (float* left, float* right, int numSamples) noexcept;

    // The last input and result of each per-call function, so a call with the same
    // settings as the one before (a block split at every event) repeats none.
    struct Memo
    {
        float input = std::numeric_limits<float>::quiet_NaN(), output = 0.0f;
        template <class F> float operator() (float x, F f) noexcept
        {
            if (! (x == input)) // a NaN is never remembered
            {
                input = x;
                output = f (x);
            }
            return output;
        }
    };
    struct
    {
        Memo glide, cutoff, volume, interval, detune[kMaxUnison];
    } memo;

    // Values fixed for one process call, and those the oscillators' pitch cache was made with.
    VoiceCall call;
    VoiceCall pitchCacheCall;
    PerControl<float> targets{};

    // The shared controls of the chunk being rendered, and the voices' working rows.
    ChunkControls controls;
    struct Work
    {
        ChunkLanes ampLevel, filterLevel, pitch, lfo, velocity, left, right;
        LaneFloats live;
    } work;

    // The voices as they stood at the start of the chunk, to play them again up to a
    // sample whose sum turned out not to be finite.
    VoiceLanes rewindLanes;
    VoiceSlot rewindSlots[kNumVoices];

    // Transitions: the settings of the previous call, the master gain and the
    // shapes it ended on (NaN until a call has run), and during a crossfade the
    // engine as it was before the switch, still playing the old settings.
    float lastParams[kNumParams]{};
    bool hasLastParams = false;
    float lastGain = std::numeric_limits<float>::quiet_NaN();
    float rampTo[kNumRamped]{}, rampFrom[kNumRamped]{};
    float rampLast[kNumRamped]{}; // NaN until a call has run
    bool rampsMove = false;

    // While no depth takes the sine LFO (this call's `lfoHeard` is false) only its
    // phase moves on. The phases of the last samples skipped, in a ring, give back
    // the value it would have had once it is heard again.
    bool lfoHeard = true;
    static constexpr int kLfoCatchUp = 4;
    float lfoSkippedPhases[kLfoCatchUp]{};
    int lfoSkipped = 0;               // samples skipped since the LFO was last stepped, up to kLfoCatchUp + 1
    int lfoSkippedNext = 0;           // where the ring takes the next phase
    std::unique_ptr<Engine> previous; // null in that copy itself
    bool isPrevious = false;
    Engine* owner = nullptr; // of that copy: the engine whose effect buffers it plays in
    int fadeLength = 0, fadeDone = 0;
    std::vector<float> fadeGain, fadeLeft, fadeRight;
};

} // namespace velk
