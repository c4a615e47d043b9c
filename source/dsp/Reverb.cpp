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
constexpr float kPlateLengths[Reverb::kLines] = {0.0113f, 0.0149f, 0.0187f, 0.0221f,
                                                 0.0269f, 0.0313f, 0.0359f, 0.0417f};
constexpr float kHallLengths[Reverb::kLines] = {0.0293f, 0.0371f, 0.0419f, 0.0533f, 0.0617f, 0.0719f, 0.0831f, 0.0973f};
constexpr float kDiffuserMs[Reverb::kDiffusers] = {3.1f, 4.7f, 7.9f, 11.3f};
constexpr float kRightSpread = 1.07f; // right diffusers run this much longer

float clampTo (float v, float lo, float hi) noexcept { return std::min (std::max (v, lo), hi); }
float limitDecay (float decay) noexcept { return clampTo (decay, 0.2f, 20.0f); }

// A Schroeder allpass whose delay is the whole line, over a stretch of n samples
// no longer than the line: every read is of a sample written before the
// stretch, so the samples run side by side. zero[j] stays true while sample j
// wrote only zeros.
inline void allpassStretch (DelayLine& d, float* x, int n, float g, bool* zero) noexcept
{
    float* s = d.data();
    const int size = d.size();
    int p = d.writePos;
    for (int j = 0; j < n;)
    {
        const int span = std::min (n - j, size - p);
        for (int t = 0; t < span; ++t)
        {
            const float out = -g * x[j + t] + s[p + t];
            const float stored = toRest (x[j + t] + g * out);
            s[p + t] = stored;
            zero[j + t] = zero[j + t] && stored == 0.0f;
            x[j + t] = out;
        }
        j += span;
        p = p + span >= size ? 0 : p + span;
    }
    d.writePos = p;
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

// The eight lines side by side, with the values fixed for one run call.
struct Network
{
    using D = hn::CappedTag<float, Reverb::kLines>;
    using V = hn::Vec<D>;
    static constexpr int kLines = Reverb::kLines;

    Reverb& e;
    const Reverb::Call& c;
    bool shimmer;
    int size, longest, shimmerSize;
    float scale = 1.0f / std::sqrt (8.0f);
    alignas (32) float gain[kLines], baseDelay[kLines], modIncrement[kLines];

    Network (Reverb& engine, const Reverb::Call& call, Type type) : e (engine), c (call)
    {
        const float sr = e.sampleRate;
        const float* lengths = Reverb::lineLengths (type);
        for (int k = 0; k < kLines; ++k)
        {
            gain[k] = c.lineGain[k];
            baseDelay[k] = lengths[k] * sr;
            modIncrement[k] = Reverb::kModHz[k] / sr;
        }
        shimmer = type == Type::shimmer;
        size = e.lines[0].size(); // every line has the same length and write position
        longest = e.longestNetworkBuffer();
        shimmerSize = e.shimmer.size();
    }

    // One sample: xL, xR from the diffusers (zero: they wrote only zeros), then
    // the lines, the wet output and, in SHIMMER, the shifter.
    HWY_INLINE void sample (float xL, float xR, bool zero, float* left, float* right) noexcept
    {
        const D d;
        const int width = (int) hn::Lanes (d);
        const V one = hn::Set (d, 1.0f), two = hn::Set (d, 2.0f), half = hn::Set (d, 0.5f);
        const V freeze = hn::Set (d, e.freeze.value);
        const V writePos = hn::Set (d, (float) e.lines[0].writePos);

        // All taps are read before any line is written this sample.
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

            // Catmull-Rom read delay samples behind the write position.
            V delay = hn::Load (d, baseDelay + k0) + hn::Set (d, c.modDepth) * hn::Load (d, swing) + two;
            delay = hn::IfThenElse (hn::Set (d, (float) (size - 4)) < delay, hn::Set (d, (float) (size - 4)), delay);
            delay = hn::IfThenElse (delay < one, one, delay);
            const V pos = writePos - delay;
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
                const float* b = e.lines[k].data();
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
            damp = damp + (t - damp) * hn::Set (d, c.aDamp);
            damp = hn::IfThenZeroElse (hn::Abs (damp) < hn::Set (d, kRestFloor), damp);
            hn::StoreU (damp, d, e.damping + k0);
            const V g = hn::Load (d, gain + k0);
            hn::Store ((damp + (t - damp) * freeze) * (g + (one - g) * freeze), d, v + k0);
        }

        hadamard8 (v);
        const float eL = 0.5f * xL, eR = 0.5f * xR;
        const float inject[kLines] = {eL, eR, -eL, -eR, eL, eR, -eL, -eR};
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

        e.outputSample (c, wetL, wetR, *left, right);
    }
};

void runNetwork (Reverb& e, const Reverb::Call& c, const Settings& params, float* left, float* right, int numSamples)
{
    Network network (e, c, params.type);
    const bool shimmer = params.type == Type::shimmer;
    const float diffusion = params.type == Type::plate ? 0.68f : 0.55f;

    // The input stage and the diffusers run a stretch at a time: no longer than
    // the shortest diffuser, whose reads then all precede the stretch. SHIMMER's
    // return enters the diffusers sample by sample.
    int shortest = e.diffusers[0][0].size();
    for (const auto& side : e.diffusers)
        for (const auto& diffuser : side)
            shortest = std::min (shortest, diffuser.size());
    const int stretch = shimmer ? 1 : std::min (shortest, Reverb::kStretch);

    for (int start = 0; start < numSamples; start += stretch)
    {
        const int n = std::min (stretch, numSamples - start);
        float xs[2][Reverb::kStretch];
        bool zeros[Reverb::kStretch];
        for (int j = 0; j < n; ++j)
        {
            const int i = start + j;
            e.inputSample (c, left[i], right != nullptr ? right[i] : left[i], xs[0][j], xs[1][j]);
            if (shimmer)
            {
                const float back = (1.0f - e.freeze.value) * e.shimmerReturn;
                xs[0][j] += back;
                xs[1][j] += back;
            }
            zeros[j] = true;
        }
        for (int side = 0; side < 2; ++side)
            for (auto& diffuser : e.diffusers[side])
                allpassStretch (diffuser, xs[side], n, diffusion, zeros);

        for (int j = 0; j < n; ++j)
            network.sample (xs[0][j], xs[1][j], zeros[j], left + start + j,
                            right != nullptr ? right + start + j : nullptr);
    }
}

} // namespace tinmoor::reverb::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tinmoor::reverb
{
HWY_EXPORT (runNetwork);

const float* Reverb::lineLengths (Type type) noexcept { return type == Type::plate ? kPlateLengths : kHallLengths; }

float Reverb::lineGain (float lengthSeconds, float decay) noexcept
{
    return std::pow (10.0f, -3.0f * lengthSeconds / limitDecay (decay));
}

void Reverb::prepare (float newSampleRate, int blockSize) { prepareWith (newSampleRate, blockSize, nullptr, 0); }

void Reverb::prepareSharing (Reverb& owner, int blockSize, int maxRun)
{
    prepareWith (owner.sampleRate, blockSize, &owner, maxRun);
}

void Reverb::beginRun (int numSamples) noexcept
{
    forEachSharedLine ([numSamples] (DelayLine& d) { d.beginRun (numSamples); });
}

void Reverb::endRun() noexcept
{
    forEachSharedLine ([] (DelayLine& d) { d.endRun(); });
}

void Reverb::prepareWith (float newSampleRate, int blockSize, Reverb* owner, int maxRun)
{
    sampleRate = newSampleRate;
    const float sr = sampleRate;

    // The longest reads leave at least 20 ms of each buffer unread: room for a
    // second reverb sharing them. The shimmer buffer is a power of two, so the
    // grains' reads wrap by masking.
    int shimmerSize = 1;
    while (shimmerSize < (int) (0.2f * sr))
        shimmerSize *= 2;
    if (owner != nullptr)
    {
        for (int c = 0; c < 2; ++c)
            preDelay[c].share (owner->preDelay[c], maxRun);
        for (int k = 0; k < kLines; ++k)
            lines[k].share (owner->lines[k], maxRun);
        shimmer.share (owner->shimmer, maxRun);
    }
    else
    {
        for (auto& d : preDelay)
            d.resize ((int) (0.27f * sr) + 4);
        for (auto& line : lines)
            line.resize ((int) (0.13f * sr) + 4);
        shimmer.resize (shimmerSize);
    }
    for (int side = 0; side < 2; ++side)
        for (int k = 0; k < kDiffusers; ++k)
        {
            const float ms = side == 0 ? kDiffuserMs[k] : kDiffuserMs[k] * kRightSpread;
            diffusers[side][k].resize (std::max (1, (int) (ms * 0.001f * sr)));
        }

    if (owner != nullptr)
        spring.prepareSharing (owner->spring, maxRun);
    else
        spring.prepare (sr);

    const size_t chunk = (size_t) std::max (blockSize, 64);
    for (int c = 0; c < 2; ++c)
    {
        springInput[c].assign (chunk, 0.0f);
        springOutput[c].assign (chunk, 0.0f);
    }

    std::fill (std::begin (damping), std::end (damping), 0.0f);
    for (auto& state : lowCut)
        state.value = 0.0f;
    shimmerReturn = 0.0f;
    shimmerLow.value = 0.0f;
    for (Smoother* s : {&input, &freeze, &level, &mix, &width, &active, &preDelayTime})
        s->arm();

    // Everything was just cleared.
    inputZeroRun = preDelay[0].size();
    networkZeroRun = longestNetworkBuffer();
    shimmerZeroRun = shimmer.size();
}

void Reverb::copyStateFrom (const Reverb& other) noexcept
{
    sampleRate = other.sampleRate;
    for (int c = 0; c < 2; ++c)
        preDelay[c].copyFrom (other.preDelay[c]);
    std::copy (std::begin (other.lowCut), std::end (other.lowCut), std::begin (lowCut));
    for (int k = 0; k < kLines; ++k)
        lines[k].copyFrom (other.lines[k]);
    for (int side = 0; side < 2; ++side)
        for (int k = 0; k < kDiffusers; ++k)
            diffusers[side][k].copyFrom (other.diffusers[side][k]);
    std::copy (std::begin (other.damping), std::end (other.damping), std::begin (damping));
    std::copy (std::begin (other.modPhase), std::end (other.modPhase), std::begin (modPhase));
    shimmer.copyFrom (other.shimmer);
    shimmerPhase = other.shimmerPhase;
    shimmerReturn = other.shimmerReturn;
    shimmerLow = other.shimmerLow;
    spring.copyStateFrom (other.spring);
    input = other.input;
    freeze = other.freeze;
    level = other.level;
    mix = other.mix;
    width = other.width;
    active = other.active;
    preDelayTime = other.preDelayTime;
    inputZeroRun = other.inputZeroRun;
    networkZeroRun = other.networkZeroRun;
    shimmerZeroRun = other.shimmerZeroRun;
}

int Reverb::longestNetworkBuffer() const noexcept
{
    int longest = lines[0].size();
    for (const auto& side : diffusers)
        for (const auto& d : side)
            longest = std::max (longest, d.size());
    return longest;
}

// Nothing rings in the pre-delay, nor in the model of this type.
bool Reverb::silent (Type type) const noexcept
{
    if (inputZeroRun < preDelay[0].size())
        return false;
    for (const auto& state : lowCut)
        if (state.value != 0.0f)
            return false;
    if (type == Type::spring)
        return spring.silent();
    if (networkZeroRun < longestNetworkBuffer())
        return false;
    for (float v : damping)
        if (v != 0.0f)
            return false;
    return type != Type::shimmer ||
           (shimmerZeroRun >= shimmer.size() && shimmerReturn == 0.0f && shimmerLow.value == 0.0f);
}

// A stretch in which the reverb stays silent: its wet output is zero, so only
// the smoothed settings, the modulators and the write positions move.
void Reverb::skip (const Call& c, const Settings& params, float* left, float* right, int numSamples) noexcept
{
    const bool springType = params.type == Type::spring;
    const bool shimmerType = params.type == Type::shimmer;
    float modIncrement[kLines];
    for (int k = 0; k < kLines; ++k)
        modIncrement[k] = kModHz[k] / sampleRate;
    const float grain = 1.0f / (0.05f * sampleRate);

    // Settings that have arrived stay where they are: only the modulators move,
    // and the dry passes through one gain.
    const bool arrived = input.value == c.targetInput && preDelayTime.value == c.targetPreDelay &&
                         freeze.value == c.targetFreeze && level.value == c.targetLevel && mix.value == c.targetMix &&
                         width.value == c.targetWidth && active.value == c.targetActive;
    for (int i = 0; arrived && i < numSamples; ++i)
    {
        if (! springType)
            for (int k = 0; k < kLines; ++k)
            {
                modPhase[k] += modIncrement[k];
                if (modPhase[k] >= 1.0f)
                    modPhase[k] -= 1.0f;
            }
        if (shimmerType)
        {
            shimmerPhase += grain;
            if (shimmerPhase >= 1.0f)
                shimmerPhase -= 1.0f;
        }
    }
    if (arrived)
    {
        const float mx = mix.value, lv = level.value, ac = active.value;
        const float dryGain = 1.0f + (std::min (2.0f * (1.0f - mx), 1.0f) - 1.0f) * ac;
        const float wetGain = std::min (2.0f * mx, 1.0f);
        for (int i = 0; i < numSamples; ++i)
            left[i] = (left[i] * dryGain + 0.0f * wetGain) * lv;
        if (right != nullptr)
            for (int i = 0; i < numSamples; ++i)
                right[i] = (right[i] * dryGain + 0.0f * wetGain) * lv;
    }

    for (int i = 0; ! arrived && i < numSamples; ++i)
    {
        input.step (c.targetInput, c.a20);
        preDelayTime.step (c.targetPreDelay, c.a100);
        if (! springType)
            for (int k = 0; k < kLines; ++k)
            {
                modPhase[k] += modIncrement[k];
                if (modPhase[k] >= 1.0f)
                    modPhase[k] -= 1.0f;
            }
        if (shimmerType)
        {
            shimmerPhase += grain;
            if (shimmerPhase >= 1.0f)
                shimmerPhase -= 1.0f;
        }
        outputSample (c, 0.0f, 0.0f, left[i], right != nullptr ? right + i : nullptr);
    }

    for (auto& d : preDelay)
        d.advance (numSamples);
    if (springType)
    {
        spring.skip (numSamples);
        return;
    }
    for (auto& side : diffusers)
        for (auto& d : side)
            d.advance (numSamples);
    for (auto& line : lines)
        line.advance (numSamples);
    if (shimmerType)
        shimmer.advance (numSamples);
}

Reverb::Call Reverb::makeCall (const Settings& p) const noexcept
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
    const float* lengths = lineLengths (p.type);
    for (int k = 0; k < kLines; ++k)
        c.lineGain[k] = lineGain (lengths[k], c.decay);
    return c;
}

const Reverb::Call& Reverb::callFor (const Settings& params) noexcept
{
    if (! (calledAtRate == sampleRate && calledWith == params))
    {
        called = makeCall (params);
        calledWith = params;
        calledAtRate = sampleRate;
    }
    return called;
}

void Reverb::run (float* left, float* right, int numSamples, const Settings& params) noexcept
{
    if (springInput[0].empty()) // not prepared
        return;

    const Call& c = callFor (params);
    input.start (c.targetInput);
    freeze.start (c.targetFreeze);
    level.start (c.targetLevel);
    mix.start (c.targetMix);
    width.start (c.targetWidth);
    active.start (c.targetActive);
    preDelayTime.start (c.targetPreDelay);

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
        if (zero || (finite && c.targetInput == 0.0f && input.value == 0.0f))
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
void Reverb::inputSample (const Call& c, float inL, float inR, float& outL, float& outR) noexcept
{
    const float gain = input.step (c.targetInput, c.a20);
    const float delay = preDelayTime.step (c.targetPreDelay, c.a100);

    // Written before the read, so a pre-delay of 1 sample passes the input straight through.
    const float writeL = inL * gain, writeR = inR * gain;
    preDelay[0].write (writeL);
    preDelay[1].write (writeR);
    inputZeroRun = writeL == 0.0f && writeR == 0.0f ? std::min (inputZeroRun + 1, preDelay[0].size()) : 0;
    // Both pre-delay lines have one length and one write position: one tap serves both.
    const DelayLine::Tap tap = preDelay[0].tapAt (delay);
    const float y[2] = {preDelay[0].cubicAt (tap), preDelay[1].cubicAt (tap)};

    float out[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        const float y1 = y[ch] - lowCut[ch].stepToRest (y[ch], c.aLowCut);
        out[ch] = y1 - lowCut[2 + ch].stepToRest (y1, c.aLowCut);
    }
    outL = out[0];
    outR = out[1];
}

void Reverb::outputSample (const Call& c, float wetL, float wetR, float& left, float* right) noexcept
{
    freeze.step (c.targetFreeze, c.a20);
    const float lv = level.step (c.targetLevel, c.a20);
    const float mx = mix.step (c.targetMix, c.a20);
    const float wd = width.step (c.targetWidth, c.a20);
    const float ac = active.step (c.targetActive, c.a20);

    const float mono = 0.5f * (wetL + wetR);
    const float side = 0.5f * (wetL - wetR) * wd;
    const float dryGain = 1.0f + (std::min (2.0f * (1.0f - mx), 1.0f) - 1.0f) * ac;
    const float wetGain = std::min (2.0f * mx, 1.0f);
    left = (left * dryGain + (mono + side) * wetGain) * lv;
    if (right != nullptr)
        *right = (*right * dryGain + (mono - side) * wetGain) * lv;
}

// Octave-up shifter: two crossfaded grains, each reading at twice the write speed.
float Reverb::shift (float mono, float a250) noexcept
{
    shimmer.write (mono);

    const float w = 0.05f * sampleRate; // grain length, samples
    shimmerPhase += 1.0f / w;
    if (shimmerPhase >= 1.0f)
        shimmerPhase -= 1.0f;
    float phaseB = shimmerPhase + 0.5f;
    if (phaseB >= 1.0f)
        phaseB -= 1.0f;

    // Each grain reads (1 - q) w + 2 samples behind the write position: the delay
    // shrinks by one sample per sample, so the grain plays twice as fast.
    auto grain = [this, w] (float q) noexcept
    {
        const float s = std::sin (kPi * q);
        return shimmer.readLinear ((1.0f - q) * w + 2.0f) * (s * s);
    };

    const float sh = grain (shimmerPhase) + grain (phaseB);
    shimmerReturn = 0.32f * (sh - shimmerLow.stepToRest (sh, a250));
    return shimmerReturn;
}

void Reverb::runNetwork (const Call& c, const Settings& params, float* left, float* right, int numSamples) noexcept
{
    HWY_DYNAMIC_DISPATCH (runNetwork) (*this, c, params, left, right, numSamples);
}

// The spring runs in stretches that fit its buffers: the input stage for the
// stretch, the tank, then the output stage, whose wet is what the tank added
// to its input, 0.9 ((z + 1.4 out) - z).
void Reverb::runSpring (const Call& c, const Settings& params, float* left, float* right, int numSamples) noexcept
{
    const float g = SpringTank::loopGain (c.decay, params.freeze);
    const int chunk = chunkSize();
    float* const in[2] = {springInput[0].data(), springInput[1].data()};
    float* const out[2] = {springOutput[0].data(), springOutput[1].data()};

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        float* l = left + start;
        float* r = right != nullptr ? right + start : nullptr;

        for (int i = 0; i < n; ++i)
            inputSample (c, l[i], r != nullptr ? r[i] : l[i], in[0][i], in[1][i]);
        spring.process (in, out, n, g, params.tone);
        for (int i = 0; i < n; ++i)
        {
            const float wetL = 0.9f * ((in[0][i] + 1.4f * out[0][i]) - in[0][i]);
            const float wetR = 0.9f * ((in[1][i] + 1.4f * out[1][i]) - in[1][i]);
            outputSample (c, wetL, wetR, l[i], r != nullptr ? r + i : nullptr);
        }
    }
}

} // namespace tinmoor::reverb
#endif
