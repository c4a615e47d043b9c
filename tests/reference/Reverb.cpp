/*
 * Adds reverb in place to a stereo or mono block, using either a spring tank or an eight-line
 * feedback delay network chosen per call. run turns the parameters into constants and targets with
 * makeCall, then hands the block to runSpring or runNetwork. Both take each sample through
 * inputSample, their own tail and outputSample, which between them advance the shared smoothers,
 * so each must be called once per sample. prepare has to run first: it sizes the buffers and makes
 * the next run jump straight to its targets.
 */
#include "Reverb.h"

#include "DspMath.h"

#include <algorithm>
#include <cmath>

namespace velk::reference::tinmoor::reverb
{
namespace
{
constexpr float kPlateLengths[Engine::kLines] = {0.0113f, 0.0149f, 0.0187f, 0.0221f,
                                                 0.0269f, 0.0313f, 0.0359f, 0.0417f};
constexpr float kHallLengths[Engine::kLines] = {0.0293f, 0.0371f, 0.0419f, 0.0533f, 0.0617f, 0.0719f, 0.0831f, 0.0973f};
constexpr float kDiffuserMs[Engine::kDiffusers] = {3.1f, 4.7f, 7.9f, 11.3f};
constexpr float kRightSpread = 1.07f; // right diffusers run this much longer

constexpr int kSpring = 0;
constexpr int kPlate = 1;
constexpr int kShimmer = 3;

float clampTo (float v, float lo, float hi) noexcept { return std::min (std::max (v, lo), hi); }
float limitDecay (float decay) noexcept { return clampTo (decay, 0.2f, 20.0f); }

// Schroeder allpass whose delay is the whole buffer.
inline float allpass (DelayLine& d, float in, float g) noexcept
{
    // The slot holds the oldest sample until it is overwritten, so it serves as both the delay's
    // output and its next input. With g = 0.55 an impulse of 1 gives -0.55 now and stores 1 -
    // 0.3025 = 0.6975, which comes out one buffer length later.
    float& slot = d.buffer[(size_t) d.writePos];
    const float out = -g * in + slot;
    slot = toRest (in + g * out);
    if (++d.writePos >= d.size())
        d.writePos = 0;
    return out;
}

// Soft knee at 1.5 that keeps a line sample below 2.
inline float limitLine (float u) noexcept
{
    const float a = std::abs (u);
    if (a < 1.5f)
        return u;
    // The tanh term has slope 0.5 * 2 = 1 at the knee, so the curve joins the straight part
    // without a corner; an input of 2 comes out near 1.88.
    const float s = 1.5f + 0.5f * std::tanh (2.0f * (a - 1.5f));
    return u < 0.0f ? -s : s;
}

// In-place Walsh-Hadamard transform in natural (Sylvester) order.
inline void hadamard8 (float* v) noexcept
{
    // Three passes of sums and differences over distances 1, 2 and 4. Nothing is normalised here:
    // energy grows eightfold, which runNetwork undoes with its 1 / sqrt(8) scale.
    for (int h = 1; h < 8; h *= 2)
        for (int i = 0; i < 8; i += 2 * h)
            for (int j = i; j < i + h; ++j)
            {
                const float a = v[j], b = v[j + h];
                v[j] = a + b;
                v[j + h] = a - b;
            }
}
} // namespace

const float* Engine::lineLengths (int type) noexcept { return type == kPlate ? kPlateLengths : kHallLengths; }

float Engine::lineGain (float lengthSeconds, float decay) noexcept
{
    // Loses 60 dB over the decay time whatever the line's length, so long and short lines fade at
    // the same rate. A 0.0293 s line with a 2 s decay gets 10^-0.04395, about 0.904 per pass.
    return std::pow (10.0f, -3.0f * lengthSeconds / limitDecay (decay));
}

void Engine::prepare (float newSampleRate, int blockSize)
{
    sampleRate = newSampleRate;
    const float sr = sampleRate;

    for (auto& d : preDelay)
        d.resize ((int) (0.27f * sr) + 4);
    for (auto& line : lines)
        line.resize ((int) (0.13f * sr) + 4);
    for (int side = 0; side < 2; ++side)
        for (int k = 0; k < kDiffusers; ++k)
        {
            const float ms = side == 0 ? kDiffuserMs[k] : kDiffuserMs[k] * kRightSpread;
            // At least one sample, because allpass indexes the buffer without checking for an
            // empty one.
            diffusers[side][k].resize (std::max (1, (int) (ms * 0.001f * sr)));
        }

    size_t shimmerSize = 1;
    // shift wraps its indices with size - 1 as a bit mask, which works only for a power of two;
    // 9600 samples at 48 kHz become 16384.
    while (shimmerSize < (size_t) (int) (0.2f * sr))
        shimmerSize *= 2;
    shimmerBuffer.assign (shimmerSize, 0.0f);

    spring.prepare (sr);

    const size_t chunk = (size_t) std::max (blockSize, 64);
    for (int c = 0; c < 2; ++c)
    {
        work[c].assign (chunk, 0.0f);
        dryCopy[c].assign (chunk, 0.0f);
    }

    std::fill (std::begin (damping), std::end (damping), 0.0f);
    std::fill (std::begin (lowCut), std::end (lowCut), 0.0f);
    shimmerReturn = 0.0f;
    shimmerLow = 0.0f;
    snapPending = true;
}

Engine::Call Engine::makeCall (const Params& p) const noexcept
{
    const float sr = sampleRate;
    Call c{};
    // Freezing or disabling closes the input gradually, while the tail already in the lines goes
    // on sounding.
    c.targetInput = p.enabled && ! p.freeze ? 1.0f : 0.0f;
    c.targetActive = p.enabled ? 1.0f : 0.0f;
    c.targetFreeze = p.freeze ? 1.0f : 0.0f;
    c.targetLevel = std::pow (10.0f, clampTo (p.levelDb, -36.0f, 12.0f) / 20.0f);
    c.targetMix = clampTo (p.mix, 0.0f, 1.0f);
    c.targetWidth = clampTo (p.width, 0.0f, 1.5f);
    // The extra sample matches inputSample's write-before-read order: 20 ms at 48 kHz is 960
    // samples, read at 961.
    c.targetPreDelay = clampTo (p.preDelayMs, 0.0f, 250.0f) * 0.001f * sr + 1.0f;
    c.decay = limitDecay (p.decay);

    c.a20 = onePoleForTime (0.02f, sr);
    c.a100 = onePoleForTime (0.1f, sr);
    // Tone moves the damping corner by decades: 0 gives 1500 Hz and 1 gives 15 kHz, capped at 0.45
    // of the sample rate.
    c.aDamp = onePoleForHz (std::min (0.45f * sr, 1500.0f * std::pow (10.0f, p.tone)), sr);
    c.aLowCut = onePoleForHz (p.lowCutHz < 20.0f ? 20.0f : std::min (p.lowCutHz, 600.0f), sr);
    c.a250 = onePoleForHz (250.0f, sr);
    c.modDepth = p.modulation * 0.0009f * sr;
    return c;
}

void Engine::run (float* left, float* right, int numSamples, const Params& params) noexcept
{
    if (work[0].empty()) // not prepared
        return;

    const Call c = makeCall (params);
    if (snapPending)
    {
        smoothInput = c.targetInput;
        smoothFreeze = c.targetFreeze;
        smoothLevel = c.targetLevel;
        smoothMix = c.targetMix;
        smoothWidth = c.targetWidth;
        smoothActive = c.targetActive;
        smoothPreDelay = c.targetPreDelay;
        snapPending = false;
    }

    if (params.type == kSpring)
        runSpring (c, params, left, right, numSamples);
    else
        runNetwork (c, params, left, right, numSamples);
}

// Input gain, pre-delay and a two-stage low-cut, shared by both models.
void Engine::inputSample (const Call& c, float inL, float inR, float& outL, float& outR) noexcept
{
    smoothInput += (c.targetInput - smoothInput) * c.a20;
    smoothPreDelay += (c.targetPreDelay - smoothPreDelay) * c.a100;

    // Written before the read, so a pre-delay of 1 sample passes the input straight through.
    preDelay[0].write (inL * smoothInput);
    preDelay[1].write (inR * smoothInput);
    const float y[2] = {preDelay[0].readCubic (smoothPreDelay), preDelay[1].readCubic (smoothPreDelay)};

    float out[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        float& s1 = lowCut[ch];
        float& s2 = lowCut[2 + ch];
        // Two one-pole high-passes in series: each tracks the lows and subtracts them. Entries 0
        // and 1 of lowCut are the first stage's states, 2 and 3 the second's.
        s1 = toRest (s1 + (y[ch] - s1) * c.aLowCut);
        const float y1 = y[ch] - s1;
        s2 = toRest (s2 + (y1 - s2) * c.aLowCut);
        out[ch] = y1 - s2;
    }
    outL = out[0];
    outR = out[1];
}

void Engine::outputSample (const Call& c, float wetL, float wetR, float& left, float* right) noexcept
{
    smoothFreeze += (c.targetFreeze - smoothFreeze) * c.a20;
    smoothLevel += (c.targetLevel - smoothLevel) * c.a20;
    smoothMix += (c.targetMix - smoothMix) * c.a20;
    smoothWidth += (c.targetWidth - smoothWidth) * c.a20;
    smoothActive += (c.targetActive - smoothActive) * c.a20;

    const float mono = 0.5f * (wetL + wetR);
    const float side = 0.5f * (wetL - wetR) * smoothWidth;
    // Dry and wet are both at full gain at mix 0.5, and on either side only one of them falls:
    // 0.75 gives dry 0.5 and wet 1. As smoothActive goes to 0 the dry gain returns to 1 whatever
    // the mix.
    const float dryGain = 1.0f + (std::min (2.0f * (1.0f - smoothMix), 1.0f) - 1.0f) * smoothActive;
    const float wetGain = std::min (2.0f * smoothMix, 1.0f);
    left = (left * dryGain + (mono + side) * wetGain) * smoothLevel;
    if (right != nullptr)
        *right = (*right * dryGain + (mono - side) * wetGain) * smoothLevel;
}

// Octave-up shifter: two crossfaded grains, each reading at twice the write speed.
float Engine::shift (float mono, float a250) noexcept
{
    const int size = (int) shimmerBuffer.size();
    const int mask = size - 1;
    shimmerBuffer[(size_t) (shimmerWrite & mask)] = mono;
    shimmerWrite = (shimmerWrite + 1) & mask;

    const float w = 0.05f * sampleRate; // grain length, samples
    shimmerPhase += 1.0f / w;
    if (shimmerPhase >= 1.0f)
        shimmerPhase -= 1.0f;
    float phaseB = shimmerPhase + 0.5f;
    if (phaseB >= 1.0f)
        phaseB -= 1.0f;

    auto grain = [this, w, size, mask] (float q) noexcept
    {
        // The delay shrinks by one sample for each sample written, so the read point moves by two.
        // It runs from w + 2 down to 2, and the margin of 2 keeps the interpolation's second point
        // no newer than the last sample written.
        float pos = (float) shimmerWrite - ((1.0f - q) * w + 2.0f);
        while (pos < 0.0f)
            pos += (float) size;
        const int i = (int) pos;
        const float fr = pos - (float) i;
        const float a = shimmerBuffer[(size_t) (i & mask)];
        const float b = shimmerBuffer[(size_t) ((i + 1) & mask)];
        // The squared sine is zero where a grain jumps back, and two grains half a cycle apart
        // have weights that sum to 1.
        const float s = std::sin (kPi * q);
        return (a + (b - a) * fr) * (s * s);
    };

    const float sh = grain (shimmerPhase) + grain (phaseB);
    // Subtracting the low-pass leaves a high-pass near 250 Hz. The result is kept for runNetwork
    // to feed back on the next sample.
    shimmerLow = toRest (shimmerLow + (sh - shimmerLow) * a250);
    shimmerReturn = 0.32f * (sh - shimmerLow);
    return shimmerReturn;
}

void Engine::runNetwork (const Call& c, const Params& params, float* left, float* right, int numSamples) noexcept
{
    const float sr = sampleRate;
    const float* lengths = lineLengths (params.type);
    const bool shimmer = params.type == kShimmer;
    const float diffusion = params.type == kPlate ? 0.68f : 0.55f;
    const float scale = 1.0f / std::sqrt (8.0f);

    float gain[kLines], baseDelay[kLines], modIncrement[kLines];
    for (int k = 0; k < kLines; ++k)
    {
        gain[k] = lineGain (lengths[k], c.decay);
        baseDelay[k] = lengths[k] * sr;
        modIncrement[k] = kModHz[k] / sr;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        float xL, xR;
        inputSample (c, left[i], right != nullptr ? right[i] : left[i], xL, xR);

        if (shimmer)
        {
            // This is the previous sample's shifter output. Freezing fades it out, or it would
            // keep adding to a tail that no longer decays.
            const float back = (1.0f - smoothFreeze) * shimmerReturn;
            xL += back;
            xR += back;
        }

        for (auto& d : diffusers[0])
            xL = allpass (d, xL, diffusion);
        for (auto& d : diffusers[1])
            xR = allpass (d, xR, diffusion);

        // Taps are all read before any line is written this sample.
        const float f = smoothFreeze;
        float tap[kLines], v[kLines];
        for (int k = 0; k < kLines; ++k)
        {
            modPhase[k] += modIncrement[k];
            if (modPhase[k] >= 1.0f)
                modPhase[k] -= 1.0f;
            const float d = baseDelay[k] + c.modDepth * std::sin (kTwoPi * modPhase[k]) + 2.0f;
            tap[k] = lines[k].readCubic (d);
            damping[k] = toRest (damping[k] + (tap[k] - damping[k]) * c.aDamp);
            // Freeze bypasses the damping and the loss.
            v[k] = (damping[k] + (tap[k] - damping[k]) * f) * (gain[k] + (1.0f - gain[k]) * f);
        }

        hadamard8 (v);
        const float eL = 0.5f * xL, eR = 0.5f * xR;
        // Left feeds the even lines and right the odd ones. The signs match those of the output
        // taps below, so the first echoes from the lines add up instead of cancelling.
        const float inject[kLines] = {eL, eR, -eL, -eR, eL, eR, -eL, -eR};
        for (int k = 0; k < kLines; ++k)
            lines[k].write (limitLine (v[k] * scale + inject[k]));

        const float wetL = 0.42f * (tap[0] - tap[2] + tap[4] - tap[6]);
        const float wetR = 0.42f * (tap[1] - tap[3] + tap[5] - tap[7]);
        if (shimmer)
            shift (0.5f * (wetL + wetR), c.a250);

        outputSample (c, wetL, wetR, left[i], right != nullptr ? right + i : nullptr);
    }
}

void Engine::runSpring (const Call& c, const Params& params, float* left, float* right, int numSamples) noexcept
{
    const float g = SpringTank::loopGain (c.decay, params.freeze);
    const int chunk = chunkSize();
    float* w0 = work[0].data();
    float* w1 = work[1].data();

    // Stretches longer than the work buffers go through in pieces; a call with
    // no samples still lets the tank clear itself on first use.
    int start = 0;
    do
    {
        // With a chunk of 64, 150 samples go through as 64, 64 and 22. A count of zero or less
        // gives n = 0 and a single pass.
        const int n = std::max (0, std::min (chunk, numSamples - start));
        float* l = left + start;
        float* r = right != nullptr ? right + start : nullptr;

        for (int i = 0; i < n; ++i)
            inputSample (c, l[i], r != nullptr ? r[i] : l[i], w0[i], w1[i]);
        // The tank adds its output on top of its input. This copy of the conditioned input is
        // subtracted afterwards to leave only the wet part, or the pre-delayed signal would leak
        // into it.
        std::copy (w0, w0 + n, dryCopy[0].data());
        std::copy (w1, w1 + n, dryCopy[1].data());

        spring.process (w0, w1, n, g, params.tone);

        for (int i = 0; i < n; ++i)
        {
            const float wetL = 0.9f * (w0[i] - dryCopy[0][(size_t) i]);
            const float wetR = 0.9f * (w1[i] - dryCopy[1][(size_t) i]);
            outputSample (c, wetL, wetR, l[i], r != nullptr ? r + i : nullptr);
        }
        start += n;
    } while (start < numSamples);
}

} // namespace velk::reference::tinmoor::reverb
