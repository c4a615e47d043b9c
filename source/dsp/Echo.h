#pragma once

// Stereo echo with three characters: CLEAN (bright, nearly linear repeats),
// TAPE (dark, saturated, wow and flutter) and PING (repeats cross sides).
// Knows nothing of the synth's parameter table: the caller fills Settings once
// per call.

#include "dsp/DelayLine.h"
#include "dsp/DspMath.h"

#include <algorithm>

namespace tinmoor::echo
{

enum class Mode : int
{
    Tape = 1,
    Clean = 2,
    Ping = 3
};

struct Settings
{
    float timeMs = 375.0f;
    float feedback = 0.0f; // 0..1.1
    float tone = 0.5f;     // 0 dark .. 1 bright repeats
    float wow = 0.0f;      // depth of the tape modulation, 1 = full
    float width = 1.0f;
    float mix = 0.0f;    // 0.5 keeps the dry at unity and adds the wet at full level
    bool active = false; // false closes the input gate and lets the repeats die away
    Mode mode = Mode::Clean;

    // The same bits: a call with these settings makes the same values. Every
    // field is compared, without an early exit.
    bool sameAs (const Settings& o) const noexcept
    {
        const float a[] = {timeMs, feedback, tone, wow, width, mix};
        const float b[] = {o.timeMs, o.feedback, o.tone, o.wow, o.width, o.mix};
        return sameBits (a, b, 6) & (active == o.active) & (mode == o.mode);
    }
};

// Everything an echo holds but its delay lines, as one value: what a copy takes
// over whole.
struct EchoState
{
    float sampleRate = 48000.0f;
    Smoother delay;             // the delay time, samples; glides with the mode's time constant
    float wowPhase = 0.0f;      // 0.55 Hz, cycles
    float flutterPhase = 0.25f; // 6.3 Hz, cycles
    Smoother feedback, mix, width;
    Smoother gate;     // 1 open, 0 shut: the input into the lines, and the dry gain's share of the mix
    OnePole tone[2];   // the repeats' low-pass, per side
    OnePole lowCut[2]; // the low-pass whose removal is the repeats' low-cut

    // Samples in a row that wrote exact zeros into both lines: once it covers a
    // line's length, the lines hold nothing but zeros.
    int zeroRun = 0;

    ReckoningRing ring; // of 2.7 s, the lines' former length (see Echo::tap)
};

class Echo : public EchoState
{
public:
    Echo() = default;
    Echo (const Echo&) = delete;
    Echo& operator= (const Echo&) = delete;

    // Each line holds its side's deepest read at the longest time (2.5 s), at
    // width up to 1 and wow up to 1, and kShareSeconds more that no read reaches.
    static constexpr float kLongestMs = 2500.0f;
    static constexpr float kShareSeconds = 0.01f;
    void prepare (float newSampleRate);

    // Prepared alike, but playing in owner's lines (prepared first) for at most
    // maxRun samples (at most kShareSeconds) after each copyStateFrom, with
    // beginRun and endRun around each process call: see DelayLine::share.
    void prepareSharing (Echo& owner, int maxRun);
    void beginRun (int numSamples) noexcept;
    void endRun() noexcept;

    // Takes over everything another echo holds (prepared at the same rate), without allocating.
    void copyStateFrom (const Echo& other) noexcept;

    // In place over numSamples samples; with 0 samples only the settings are taken.
    void process (float* left, float* right, int numSamples, const Settings& params) noexcept;

    // Feedback saturation curves, one per mode.
    static float satTape (float v) noexcept;
    static float satAnalog (float v) noexcept;
    static float satClean (float v) noexcept;

    DelayLine lines[2];

private:
    // Values fixed for one process call, made from its settings and the rate.
    struct Call
    {
        float targetDelay, targetFeedback, targetMix, targetWidth, targetGate;
        float aTime, a20, aTone, aLow;
        float wowDepth, flutterDepth, wowIncrement, flutterIncrement, sideDelay;
        float (*sat) (float) noexcept;
        bool ping;

        static void stepSettings (Echo& e, const Call& c) noexcept;
        static float dryGain (const Echo& e) noexcept;
        static float wetGain (const Echo& e) noexcept;
        static void stepModulators (Echo& e, const Call& c) noexcept;
    };
    Call makeCall (const Settings& params) noexcept;

    // The last call's values and what they were made from: small blocks make many
    // calls with the same settings.
    Call called{};
    Settings calledWith;
    float calledAtRate = 0.0f;

    // The glide and filter shares of the last call's mode, tone and rate, made
    // again only when one of them changes: automating another setting makes a
    // new call's values every block.
    struct Shares
    {
        int mode = -1;
        float tone = 0.0f, sampleRate = 0.0f;
        float aTime = 0.0f, a20 = 0.0f, aTone = 0.0f, aLow = 0.0f;
    };
    Shares shares;
    void restart() noexcept;
    int longestLine() const noexcept { return std::max (lines[0].size(), lines[1].size()); }
    DelayLine::Tap tap (const DelayLine& line, float d) const noexcept;
    bool silent() const noexcept;
    void skip (const Call& c, float* left, float* right, int numSamples) noexcept;
};

} // namespace tinmoor::echo
