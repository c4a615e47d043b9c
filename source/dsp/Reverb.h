#pragma once

// Four reverbs: PLATE, HALL and SHIMMER share one eight-line feedback delay
// network (input diffusion, per-line damping and slow modulation, Hadamard
// mixing); SHIMMER feeds an octave-up shifter back into it. SPRING is its own
// model (Spring.h). Knows nothing of the synth's parameter table.

#include "dsp/DelayLine.h"
#include "dsp/DspMath.h"
#include "dsp/Spring.h"

#include <vector>

namespace tinmoor::reverb
{

enum class Type : int
{
    spring,  // its own model (Spring.h)
    plate,   // the network with short lines and more diffusion
    hall,    // the network with long lines
    shimmer, // the hall with the octave-up shifter in its loop
};

struct Settings
{
    Type type = Type::hall;
    float decay = 3.0f; // seconds to fall by 60 dB
    float preDelayMs = 20.0f;
    float tone = 0.5f;        // 0 dark .. 1 bright
    float modulation = 0.35f; // line modulation depth, 0 .. 1 (0.9 ms)
    float lowCutHz = 110.0f;
    float width = 1.2f;
    float mix = 0.0f; // 0.5 keeps the dry at unity and adds the wet at full level
    float levelDb = 0.0f;
    bool freeze = false;
    bool enabled = false;

    // The same bits: a call with these settings makes the same values. Every
    // field is compared, without an early exit.
    bool sameAs (const Settings& o) const noexcept
    {
        const float a[] = {decay, preDelayMs, tone, modulation, lowCutHz, width, mix, levelDb};
        const float b[] = {o.decay, o.preDelayMs, o.tone, o.modulation, o.lowCutHz, o.width, o.mix, o.levelDb};
        return sameBits (a, b, 8) & (type == o.type) & (freeze == o.freeze) & (enabled == o.enabled);
    }
};

// Everything a reverb holds but its delay lines and the spring tank, as one
// value: what a copy takes over whole.
struct ReverbState
{
    static constexpr int kLines = 8;

    float sampleRate = 48000.0f;

    // The input stage's two-stage low-cut (first stage L, R, second stage L, R).
    OnePole lowCut[4];

    // The network's damping (one-pole states, run lane-wide) and modulators.
    float damping[kLines]{};
    // The network's reckoning ring, of 0.13 s: every line was that long.
    ReckoningRing ring;
    float modPhase[kLines] = {0.0f, 0.13f, 0.27f, 0.41f, 0.55f, 0.66f, 0.79f, 0.91f};

    // The SHIMMER shifter's grains.
    float shimmerPhase = 0.0f;
    float shimmerReturn = 0.0f; // into the network input at the next sample
    OnePole shimmerLow;

    // Smoothed settings; each starts at its target on the first call after prepare.
    Smoother input, freeze, level, mix, width, active;
    Smoother preDelayTime; // samples, plus 1

    // Samples in a row that wrote exact zeros into the pre-delay, and into the
    // network's lines and diffusers, and into the shimmer buffer (each capped at
    // the longest buffer written): once a run covers its buffers, they hold only zeros.
    int inputZeroRun = 0;
    int networkZeroRun = 0;
    int shimmerZeroRun = 0;
};

class Reverb : public ReverbState
{
public:
    static constexpr int kDiffusers = 4;
    static constexpr int kStretch = 32; // the input stage's and the diffusers' stretch, samples
    static constexpr float kModHz[kLines] = {0.31f, 0.43f, 0.57f, 0.67f, 0.79f, 0.89f, 1.03f, 1.13f};
    // Room in each network line that no read reaches, for a second reverb
    // sharing the lines (see prepareSharing).
    static constexpr float kShareSeconds = 0.01f;

    Reverb() = default;
    Reverb (const Reverb&) = delete;
    Reverb& operator= (const Reverb&) = delete;

    void prepare (float newSampleRate, int blockSize);

    // Prepared alike, but playing in owner's pre-delay, lines, shimmer and spring buffers
    // (owner prepared first) for at most maxRun samples after each copyStateFrom,
    // with beginRun and endRun around each run call: see DelayLine::share.
    void prepareSharing (Reverb& owner, int blockSize, int maxRun);
    void beginRun (int numSamples) noexcept;
    void endRun() noexcept;

    // Takes over everything another reverb holds (prepared alike), without allocating.
    void copyStateFrom (const Reverb& other) noexcept;

    // In place, any number of samples. right may be null: the left input then
    // feeds both sides and only left is written.
    void run (float* left, float* right, int numSamples, const Settings& params) noexcept;

    // The SPRING model runs in stretches of at most this many samples.
    int chunkSize() const noexcept { return (int) springInput[0].size(); }

    // Line lengths in seconds of the network for a type.
    static const float* lineLengths (Type type) noexcept;
    // Gain per pass that makes a line of lengthSeconds fall 60 dB in decay seconds.
    static float lineGain (float lengthSeconds, float decay) noexcept;

    // The buffers: the input stage's pre-delay, the network's lines and
    // diffusers, and SHIMMER's power-of-two buffer read by two grains.
    DelayLine preDelay[2];
    DelayLine lines[kLines]; // end to end in lineStore (or in an owner's)
    DelayLine diffusers[2][kDiffusers];
    DelayLine shimmer;

    SpringTank spring;
    std::vector<float> springInput[2], springOutput[2]; // one stretch of the SPRING path

    // Values fixed for one run call.
    struct Call
    {
        float targetInput, targetActive, targetFreeze, targetLevel, targetMix, targetWidth, targetPreDelay;
        float decay;
        float a20, a100, aDamp, aLowCut, a250, modDepth;
        float lineGain[kLines];     // the network's gain per pass of each line
        float baseDelay[kLines];    // each line's length in samples, unmodulated
        float modIncrement[kLines]; // each modulator's phase step per sample
        int stretchLimit;           // the longest stretch of the network whose taps all precede it
    };

    // The stages of one sample, shared by both models and the network's per-
    // instruction-set loop.
    void inputSample (const Call& c, float inL, float inR, float& outL, float& outR) noexcept;
    void inputSampleAt (const Call& c, float gain, float delay, float inL, float inR, float& outL,
                        float& outR) noexcept;
    void outputSample (const Call& c, float wetL, float wetR, float& left, float* right) noexcept;
    void outputStretch (const Call& c, const float* wetL, const float* wetR, float* left, float* right, int n) noexcept;
    static void mixOutput (float wetL, float wetR, float lv, float mx, float wd, float ac, float& left,
                           float* right) noexcept;
    float shift (float mono, float a250) noexcept;
    int longestNetworkBuffer() const noexcept { return longestNetwork; }

private:
    void prepareWith (float newSampleRate, int blockSize, Reverb* owner, int maxRun);
    std::vector<float> lineStore;
    int longestNetwork = 0; // of the lines and diffusers, set in prepare
    template <class F> void forEachSharedLine (F f)
    {
        for (auto& d : preDelay)
            f (d);
        for (auto& line : lines)
            f (line);
        f (shimmer);
        for (auto& unit : spring.units)
            f (unit.line);
    }
    Call makeCall (const Settings& params) const noexcept;

    // The last run's settings and the values made from them: runs with the same
    // settings (small blocks, a block split at events) make none of them again.
    const Call& callFor (const Settings& params) noexcept;
    Settings calledWith;
    float calledAtRate = 0.0f; // 0 until a call was made
    Call called{};

    void runNetwork (const Call& c, const Settings& params, float* left, float* right, int numSamples) noexcept;
    void runSpring (const Call& c, const Settings& params, float* left, float* right, int numSamples) noexcept;
    bool silent (Type type) const noexcept;
    void skip (const Call& c, const Settings& params, float* left, float* right, int numSamples) noexcept;
};

} // namespace tinmoor::reverb
