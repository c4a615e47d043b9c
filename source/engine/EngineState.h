#pragma once

// The engine's state as two values: what the host writes between calls, and what
// plays. The crossfade's second engine takes both over by assignment, so a new
// field cannot be missed; neither owns a buffer, so the copy never allocates.

#include "engine/Colour.h"
#include "engine/DcBlocker.h"
#include "engine/EngineMath.h"
#include "engine/Params.h"
#include "engine/SmoothedControls.h"
#include "engine/voice/Voice.h"
#include "engine/voice/Voices.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace velk
{

// The keys held in MONO and LEGATO, oldest first. One entry per note number, so
// never more than 128, kept in place.
struct HeldKeys
{
    static constexpr int kCapacity = 128;

    void add (int note) noexcept
    {
        remove (note);
        if (count < kCapacity)
            notes[count++] = note;
    }
    void remove (int note) noexcept { count = (int) (std::remove (notes, notes + count, note) - notes); }
    void clear() noexcept { count = 0; }
    bool empty() const noexcept { return count == 0; }
    int back() const noexcept { return notes[count - 1]; }
    int size() const noexcept { return count; }
    const int* begin() const noexcept { return notes; }
    const int* end() const noexcept { return notes + count; }

private:
    int notes[kCapacity]{};
    int count = 0;
};

// What the player does besides the settings. The old sound of a crossfade
// hears it too, call by call.
struct Performance
{
    float bpm = 120.0f;
    float pitchBend = 0.0f; // -1 .. +1
    float modWheel = 0.0f;  // 0 .. 1
    bool sustainDown = false;
};

// Everything the block driver writes between calls.
struct HostInputs : Performance
{
    float params[kNumParams];

    // Changes that would click are smoothed: the master gain and the oscillator
    // shapes move across each call, and a switch that changes the sound at once
    // (a wave, an octave, sync, unison, the filter type, the LFO shape, the echo
    // mode, the reverb type, grit on or off) or a newly loaded program crossfades
    // from the old sound to the new one. Off, every change acts at once, as the
    // plain formulas describe it.
    bool smoothTransitions = true;
};

// What plays, but for the effects' buffers: voices, note bookkeeping, smoothers,
// the LFO, the colour and DC stages, and what calls remember of the last one.
struct PlayState
{
    // ---- voices and note bookkeeping
    VoiceSlot slots[kNumVoices];
    VoiceLanes lanes;
    HeldKeys heldNotes;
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
    std::uint32_t lfoRandom = kRandomSeed;

    // ---- colour stage without its delay lines, DC blocker, the output's peak
    Grit grit;
    DcBlocker dcBlocker;
    float outputPeak = 0.0f;

protected:
    // While no depth takes the sine LFO only its phase moves on. The phases of the
    // last samples skipped, in a ring, give back the value it would have had once
    // it is heard again.
    static constexpr int kLfoCatchUp = 4;
    float lfoSkippedPhases[kLfoCatchUp]{};
    int lfoSkipped = 0;     // samples skipped since the LFO was last stepped, up to kLfoCatchUp + 1
    int lfoSkippedNext = 0; // where the ring takes the next phase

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

    // Values fixed for one process call, those the oscillators' pitch cache was
    // made with, and the smoothed controls' targets.
    VoiceCall call;
    VoiceCall pitchCacheCall;
    PerControl<float> targets{};

    // Where the last call left the master gain and the ramped settings (NaN until
    // a call has run).
    float lastGain = std::numeric_limits<float>::quiet_NaN();
    float rampLast[kNumRamped]{};
};

} // namespace velk
