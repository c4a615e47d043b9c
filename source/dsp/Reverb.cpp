#include "dsp/Reverb.h"
#include "dsp/ReverbStages.h"

#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>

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
} // namespace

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

    // The pre-delay's and the shimmer's longest reads leave at least 20 ms of
    // their buffers unread, the network's lines kShareSeconds: room for a second
    // reverb sharing them. The shimmer buffer is a power of two, so the grains'
    // reads wrap by masking.
    int shimmerSize = 1;
    while (shimmerSize < (int) (0.2f * sr))
        shimmerSize *= 2;
    if (owner != nullptr)
    {
        for (int c = 0; c < 2; ++c)
            preDelay[c].share (owner->preDelay[c], maxRun);
        for (int k = 0; k < kLines; ++k)
            lines[k].share (owner->lines[k], maxRun);
        ring = owner->ring;
        lineStore.clear();
        lineStore.shrink_to_fit();
        shimmer.share (owner->shimmer, maxRun);
    }
    else
    {
        for (auto& d : preDelay)
            d.resize ((int) (0.27f * sr) + 4);
        // The lines lie end to end in one block, which the network reads with
        // gathers. Each holds its deepest read: its longer length (the hall's),
        // full modulation, the read offset and the cubic's neighbours.
        int lineSize[kLines], total = 0;
        const int room = (int) std::ceil (kShareSeconds * sr) + kStretch + 4; // and a stretch of writes
        for (int k = 0; k < kLines; ++k)
        {
            const float deepest = std::max (kHallLengths[k], kPlateLengths[k]) * sr + 0.0009f * sr + 2.0f;
            lineSize[k] = (int) std::ceil (deepest) + 4 + room;
            total += lineSize[k];
        }
        lineStore.assign ((std::size_t) total, 0.0f);
        lineStore.shrink_to_fit();
        for (int k = 0, at = 0; k < kLines; at += lineSize[k++])
            lines[k].resizeWithin (lineStore.data() + at, lineSize[k]);
        ring.reset ((int) (0.13f * sr) + 4);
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

    longestNetwork = 0;
    for (const auto& line : lines)
        longestNetwork = std::max (longestNetwork, line.size());
    for (const auto& side : diffusers)
        for (const auto& d : side)
            longestNetwork = std::max (longestNetwork, d.size());

    // Everything was just cleared.
    inputZeroRun = preDelay[0].size();
    networkZeroRun = longestNetworkBuffer();
    shimmerZeroRun = shimmer.size();
}

void Reverb::copyStateFrom (const Reverb& other) noexcept
{
    static_cast<ReverbState&> (*this) = other;
    for (int c = 0; c < 2; ++c)
        preDelay[c].copyFrom (other.preDelay[c]);
    for (int k = 0; k < kLines; ++k)
        lines[k].copyFrom (other.lines[k]);
    for (int side = 0; side < 2; ++side)
        for (int k = 0; k < kDiffusers; ++k)
            diffusers[side][k].copyFrom (other.diffusers[side][k]);
    shimmer.copyFrom (other.shimmer);
    spring.copyStateFrom (other.spring);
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
    ring.advance (numSamples);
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
    c.modDepth = clampTo (p.modulation, 0.0f, 1.0f) * 0.0009f * sr;
    const float* lengths = lineLengths (p.type);
    for (int k = 0; k < kLines; ++k)
    {
        c.lineGain[k] = lineGain (lengths[k], c.decay);
        c.baseDelay[k] = lengths[k] * sr;
        c.modIncrement[k] = kModHz[k] / sr;
    }

    // A tap of sample j of a stretch reads no later than 2 samples after
    // (start + j - delay): it precedes the stretch while delay > j + 2.
    float shortest = c.baseDelay[0];
    for (float b : c.baseDelay)
        shortest = std::min (shortest, b);
    const float leastDelay = std::max (1.0f, shortest + 2.0f - std::abs (c.modDepth));
    c.stretchLimit = std::clamp ((int) std::floor (leastDelay) - 2, 1, kStretch);
    return c;
}

const Reverb::Call& Reverb::callFor (const Settings& params) noexcept
{
    if (! (calledAtRate == sampleRate && calledWith.sameAs (params)))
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
        const InputScan in = scanInput (left, right != nullptr ? right : left, numSamples);
        if (in.zero || (in.finite && c.targetInput == 0.0f && input.value == 0.0f))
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
