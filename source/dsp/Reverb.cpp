#include "dsp/Reverb.h"

#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>

// This file is read once per instruction set (below); the plain helpers only once.
#ifndef TINMOOR_DSP_REVERB_HELPERS
#define TINMOOR_DSP_REVERB_HELPERS
namespace tinmoor::reverb
{
namespace
{
constexpr float kPlateLengths[Engine::kLines] = {0.0113f, 0.0149f, 0.0187f, 0.0221f,
                                                 0.0269f, 0.0313f, 0.0359f, 0.0417f};
constexpr float kHallLengths[Engine::kLines] = {0.0293f, 0.0371f, 0.0419f, 0.0533f, 0.0617f, 0.0719f, 0.0831f, 0.0973f};
constexpr float kDiffuserMs[Engine::kDiffusers] = {3.1f, 4.7f, 7.9f, 11.3f};
constexpr float kRightSpread = 1.07f; // right diffusers run this much longer


float clampTo (float v, float lo, float hi) noexcept { return std::min (std::max (v, lo), hi); }
float limitDecay (float decay) noexcept { return clampTo (decay, 0.2f, 20.0f); }

// Schroeder allpass whose delay is the whole buffer; `zero` stays true while
// only zeros are written.
inline float allpass (DelayLine& d, float in, float g, bool& zero) noexcept
{
    float& slot = d.buffer[(size_t) d.writePos];
    const float out = -g * in + slot;
    slot = in + g * out;
    zero = zero && slot == 0.0f;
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
    const float s = 1.5f + 0.5f * std::tanh (2.0f * (a - 1.5f));
    return u < 0.0f ? -s : s;
}

// In-place Walsh-Hadamard transform in natural (Sylvester) order.
void hadamard8 (float* v) noexcept
{
    for (int h = 1; h < 8; h *= 2)
        for (int i = 0; i < 8; i += 2 * h)
            for (int j = i; j < i + h; ++j)
            {
                const float a = v[j], b = v[j + h];
                v[j] = a + b;
                v[j + h] = a - b;
            }
}

void advance (DelayLine& line, int n) noexcept
{
    line.writePos = (int) (((long long) line.writePos + n) % line.size());
}
} // namespace
} // namespace tinmoor::reverb
#endif

// The network's eight lines run side by side in SIMD lanes, once per instruction set.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/Reverb.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace tinmoor::reverb::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

void runNetwork (Engine& e, const Engine::Call& c, const Params& params, float* left, float* right,
                 int numSamples)
{
    using D = hn::CappedTag<float, Engine::kLines>;
    using V = hn::Vec<D>;
    const D d;
    const int width = (int) hn::Lanes (d);
    constexpr int kLines = Engine::kLines;

    const float sr = e.sampleRate;
    const float* lengths = Engine::lineLengths (params.type);
    const bool shimmer = params.type == Type::shimmer;
    const float diffusion = params.type == Type::plate ? 0.68f : 0.55f;
    const float scale = 1.0f / std::sqrt (8.0f);

    alignas (32) float gain[kLines], baseDelay[kLines], modIncrement[kLines];
    for (int k = 0; k < kLines; ++k)
    {
        gain[k] = Engine::lineGain (lengths[k], c.decay);
        baseDelay[k] = lengths[k] * sr;
        modIncrement[k] = Engine::kModHz[k] / sr;
    }
    const int size = e.lines[0].size(); // every line has the same length
    const V one = hn::Set (d, 1.0f), two = hn::Set (d, 2.0f), half = hn::Set (d, 0.5f);
    const V maxDelay = hn::Set (d, (float) (size - 4)), depth = hn::Set (d, c.modDepth), aDamp = hn::Set (d, c.aDamp);
    const int longest = e.longestNetworkBuffer();
    const int shimmerSize = (int) e.shimmerBuffer.size();

    for (int i = 0; i < numSamples; ++i)
    {
        float xL, xR;
        e.inputSample (c, left[i], right != nullptr ? right[i] : left[i], xL, xR);

        if (shimmer)
        {
            const float back = (1.0f - e.smoothFreeze) * e.shimmerReturn;
            xL += back;
            xR += back;
        }

        bool zero = true;
        for (auto& diffuser : e.diffusers[0])
            xL = allpass (diffuser, xL, diffusion, zero);
        for (auto& diffuser : e.diffusers[1])
            xR = allpass (diffuser, xR, diffusion, zero);

        // All taps are read before any line is written this sample.
        const V freeze = hn::Set (d, e.smoothFreeze);
        alignas (32) float tap[kLines], v[kLines], floorPos[kLines], y[4][kLines];
        for (int k0 = 0; k0 < kLines; k0 += width)
        {
            V phase = hn::LoadU (d, e.modPhase + k0) + hn::Load (d, modIncrement + k0);
            phase = hn::IfThenElse (one <= phase, phase - one, phase);
            hn::StoreU (phase, d, e.modPhase + k0);
            alignas (32) float swing[kLines];
            hn::Store (hn::Set (d, kTwoPi) * phase, d, swing);
            for (int k = 0; k < width; ++k)
                swing[k] = std::sin (swing[k]);

            // Catmull-Rom read delay samples behind each line's write position.
            V delay = hn::Load (d, baseDelay + k0) + depth * hn::Load (d, swing) + two;
            delay = hn::IfThenElse (maxDelay < delay, maxDelay, delay);
            delay = hn::IfThenElse (delay < one, one, delay);
            alignas (32) float writePos[kLines];
            for (int k = 0; k < width; ++k)
                writePos[k] = (float) e.lines[k0 + k].writePos;
            const V pos = hn::Load (d, writePos) - delay;
            const V fl = hn::Floor (pos);
            const V f = pos - fl;
            hn::Store (fl, d, floorPos + k0);
            for (int k = k0; k < k0 + width; ++k)
            {
                int j = (int) floorPos[k];
                if (j < 0)
                    j += size;
                const int jm1 = j == 0 ? size - 1 : j - 1;
                const int j1 = j + 1 >= size ? j + 1 - size : j + 1;
                const int j2 = j1 + 1 >= size ? j1 + 1 - size : j1 + 1;
                const float* b = e.lines[k].buffer.data();
                y[0][k] = b[jm1];
                y[1][k] = b[j];
                y[2][k] = b[j1];
                y[3][k] = b[j2];
            }
            const V ym1 = hn::Load (d, y[0] + k0), y0 = hn::Load (d, y[1] + k0), y1 = hn::Load (d, y[2] + k0),
                    y2 = hn::Load (d, y[3] + k0);
            const V c1 = half * (y1 - ym1);
            const V c2 = ym1 - hn::Set (d, 2.5f) * y0 + two * y1 - half * y2;
            const V c3 = half * (y2 - ym1) + hn::Set (d, 1.5f) * (y0 - y1);
            const V t = y0 + f * (c1 + f * (c2 + f * c3));
            hn::Store (t, d, tap + k0);

            // Damping, and the loss per pass; freeze bypasses both.
            V damp = hn::LoadU (d, e.damping + k0);
            damp = damp + (t - damp) * aDamp;
            hn::StoreU (damp, d, e.damping + k0);
            const V g = hn::Load (d, gain + k0);
            hn::Store ((damp + (t - damp) * freeze) * (g + (one - g) * freeze), d, v + k0);
        }

        hadamard8 (v);
        const float eL = 0.5f * xL, eR = 0.5f * xR;
        const float inject[kLines] = { eL, eR, -eL, -eR, eL, eR, -eL, -eR };
        for (int k = 0; k < kLines; ++k)
        {
            const float u = limitLine (v[k] * scale + inject[k]);
            e.lines[k].write (u);
            zero = zero && u == 0.0f;
        }
        e.networkZeroRun = zero ? std::min (e.networkZeroRun + 1, longest) : 0;

        const float wetL = 0.42f * (tap[0] - tap[2] + tap[4] - tap[6]);
        const float wetR = 0.42f * (tap[1] - tap[3] + tap[5] - tap[7]);
        if (shimmer)
        {
            const float mono = 0.5f * (wetL + wetR);
            e.shift (mono, c.a250);
            e.shimmerZeroRun = mono == 0.0f ? std::min (e.shimmerZeroRun + 1, shimmerSize) : 0;
        }

        e.outputSample (c, wetL, wetR, left[i], right != nullptr ? right + i : nullptr);
    }
}

} // namespace tinmoor::reverb::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tinmoor::reverb
{
HWY_EXPORT (runNetwork);

const float* Engine::lineLengths (Type type) noexcept { return type == Type::plate ? kPlateLengths : kHallLengths; }

float Engine::lineGain (float lengthSeconds, float decay) noexcept
{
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
            diffusers[side][k].resize (std::max (1, (int) (ms * 0.001f * sr)));
        }

    size_t shimmerSize = 1;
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

    // Everything was just cleared.
    inputZeroRun = preDelay[0].size();
    networkZeroRun = longestNetworkBuffer();
    shimmerZeroRun = (int) shimmerBuffer.size();
}

int Engine::longestNetworkBuffer() const noexcept
{
    int longest = lines[0].size();
    for (const auto& side : diffusers)
        for (const auto& d : side)
            longest = std::max (longest, d.size());
    return longest;
}

// Nothing rings in the pre-delay, nor in the model of this type.
bool Engine::silent (Type type) const noexcept
{
    if (inputZeroRun < preDelay[0].size() || lowCut[0] != 0.0f || lowCut[1] != 0.0f || lowCut[2] != 0.0f
        || lowCut[3] != 0.0f)
        return false;
    if (type == Type::spring)
        return spring.silent();
    if (networkZeroRun < longestNetworkBuffer())
        return false;
    for (float v : damping)
        if (v != 0.0f)
            return false;
    return type != Type::shimmer
           || (shimmerZeroRun >= (int) shimmerBuffer.size() && shimmerReturn == 0.0f && shimmerLow == 0.0f);
}

// A stretch in which the reverb stays silent: its wet output is zero, so only
// the smoothed settings, the modulators and the write positions move.
void Engine::skip (const Call& c, const Params& params, float* left, float* right, int numSamples) noexcept
{
    const bool springType = params.type == Type::spring;
    const bool shimmer = params.type == Type::shimmer;
    float modIncrement[kLines];
    for (int k = 0; k < kLines; ++k)
        modIncrement[k] = kModHz[k] / sampleRate;
    const float grain = 1.0f / (0.05f * sampleRate);

    for (int i = 0; i < numSamples; ++i)
    {
        smoothInput += (c.targetInput - smoothInput) * c.a20;
        smoothPreDelay += (c.targetPreDelay - smoothPreDelay) * c.a100;
        if (! springType)
            for (int k = 0; k < kLines; ++k)
            {
                modPhase[k] += modIncrement[k];
                if (modPhase[k] >= 1.0f)
                    modPhase[k] -= 1.0f;
            }
        if (shimmer)
        {
            shimmerPhase += grain;
            if (shimmerPhase >= 1.0f)
                shimmerPhase -= 1.0f;
        }
        outputSample (c, 0.0f, 0.0f, left[i], right != nullptr ? right + i : nullptr);
    }

    for (auto& d : preDelay)
        advance (d, numSamples);
    if (springType)
    {
        spring.skip (numSamples);
        return;
    }
    for (auto& side : diffusers)
        for (auto& d : side)
            advance (d, numSamples);
    for (auto& line : lines)
        advance (line, numSamples);
    if (shimmer)
        shimmerWrite = (int) (((long long) shimmerWrite + numSamples) & (long long) (shimmerBuffer.size() - 1));
}

Engine::Call Engine::makeCall (const Params& p) const noexcept
{
    const float sr = sampleRate;
    Call c{};
    c.targetInput = p.enabled && ! p.freeze ? 1.0f : 0.0f;
    c.targetActive = p.enabled ? 1.0f : 0.0f;
    c.targetFreeze = p.freeze ? 1.0f : 0.0f;
    c.targetLevel = std::pow (10.0f, clampTo (p.levelDb, -36.0f, 12.0f) / 20.0f);
    c.targetMix = clampTo (p.mix, 0.0f, 1.0f);
    c.targetWidth = clampTo (p.width, 0.0f, 1.5f);
    c.targetPreDelay = clampTo (p.preDelayMs, 0.0f, 250.0f) * 0.001f * sr + 1.0f;
    c.decay = limitDecay (p.decay);

    c.a20 = onePoleForTime (0.02f, sr);
    c.a100 = onePoleForTime (0.1f, sr);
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

    // A silent reverb stays silent while nothing enters it: no input, or an input
    // gain that is shut and stays shut.
    if (silent (params.type))
    {
        bool zero = true, finite = true;
        for (int i = 0; i < numSamples; ++i)
        {
            const float r = right != nullptr ? right[i] : left[i];
            zero = zero && left[i] == 0.0f && r == 0.0f;
            finite = finite && std::isfinite (left[i]) && std::isfinite (r);
        }
        if (zero || (finite && c.targetInput == 0.0f && smoothInput == 0.0f))
        {
            skip (c, params, left, right, numSamples);
            return;
        }
    }

    if (params.type == Type::spring)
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
    const float writeL = inL * smoothInput, writeR = inR * smoothInput;
    preDelay[0].write (writeL);
    preDelay[1].write (writeR);
    inputZeroRun = writeL == 0.0f && writeR == 0.0f ? std::min (inputZeroRun + 1, preDelay[0].size()) : 0;
    // Both pre-delay lines have one length and one write position: one tap serves both.
    const DelayLine::Tap tap = preDelay[0].tapAt (smoothPreDelay);
    const float y[2] = { preDelay[0].cubicAt (tap), preDelay[1].cubicAt (tap) };

    float out[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        float& s1 = lowCut[ch];
        float& s2 = lowCut[2 + ch];
        s1 += (y[ch] - s1) * c.aLowCut;
        const float y1 = y[ch] - s1;
        s2 += (y1 - s2) * c.aLowCut;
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
        float pos = (float) shimmerWrite - ((1.0f - q) * w + 2.0f);
        while (pos < 0.0f)
            pos += (float) size;
        const int i = (int) pos;
        const float fr = pos - (float) i;
        const float a = shimmerBuffer[(size_t) (i & mask)];
        const float b = shimmerBuffer[(size_t) ((i + 1) & mask)];
        const float s = std::sin (kPi * q);
        return (a + (b - a) * fr) * (s * s);
    };

    const float sh = grain (shimmerPhase) + grain (phaseB);
    shimmerLow += (sh - shimmerLow) * a250;
    shimmerReturn = 0.32f * (sh - shimmerLow);
    return shimmerReturn;
}

void Engine::runNetwork (const Call& c, const Params& params, float* left, float* right, int numSamples) noexcept
{
    HWY_DYNAMIC_DISPATCH (runNetwork) (*this, c, params, left, right, numSamples);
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
        const int n = std::max (0, std::min (chunk, numSamples - start));
        float* l = left + start;
        float* r = right != nullptr ? right + start : nullptr;

        for (int i = 0; i < n; ++i)
            inputSample (c, l[i], r != nullptr ? r[i] : l[i], w0[i], w1[i]);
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

} // namespace tinmoor::reverb
#endif
