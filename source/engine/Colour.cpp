#include "engine/Colour.h"

#include "engine/EngineMath.h"

#include <algorithm>
#include <cmath>

namespace velk
{

void Grit::process (float crush, float& left, float& right) noexcept
{
    if (crush <= 0.001f)
        return;

    const float hold = 1.0f + 14.0f * crush * crush; // samples
    counter += 1.0f;
    if (counter >= hold)
    {
        counter -= hold; // the fraction carries, so whole hold lengths alternate around `hold`
        const float q = std::exp2 (15.0f - 11.0f * crush);
        held[0] = roundHalfAway (left * q) / q;
        held[1] = roundHalfAway (right * q) / q;
    }
    left = held[0];
    right = held[1];
}

namespace
{
// The delays swing around the centre by the depth, the slow sine plus a
// fraction of the fast one; the depth grows with the amount.
constexpr float kCentreSeconds = 0.009f;
constexpr float kFastShare = 0.06f;
constexpr float kDepthMs = 0.6f, kDepthPerAmountMs = 2.4f;
} // namespace

void Ensemble::prepare (float sampleRate)
{
    // The deepest read at amount 1, in samples, and the sample past it that the
    // straight-line read takes; a sharing line needs 3 beyond that and its run.
    const float deepest =
        (1.0f + kFastShare) * (kDepthMs + kDepthPerAmountMs) * 0.001f * sampleRate + kCentreSeconds * sampleRate + 2.0f;
    const int size = (int) std::ceil (deepest) + 3 + (int) std::ceil (kShareSeconds * sampleRate);
    for (auto& line : lines)
        line.resize (size);
    zeroRun = size;
    ring.reset ((int) (0.05f * sampleRate) + 4);
}

// A straight-line read d samples behind index `from` of the line, which is
// ringFrom on the reckoning ring (see tinmoor::ReckoningRing).
float Ensemble::read (const tinmoor::DelayLine& line, int from, int ringFrom, float d) const noexcept
{
    const int length = ring.length, n = line.size();
    const auto [i, fr] = tinmoor::behind (ringFrom, d, length);
    int back = ringFrom - i; // samples before the one at ringFrom
    if (back < 0)
        back += length;
    int j = from - back;
    if (j < 0)
        j += n;
    const int j2 = j + 1 >= n ? 0 : j + 1;
    const float* x = line.data();
    return x[j] + (x[j2] - x[j]) * fr;
}

void Ensemble::process (const float* amount, float rateHz, float sampleRate, float* left, float* right, int n) noexcept
{
    const int size = lines[0].size();
    if (size == 0)
        return;

    // 1. Per sample, in order: the modulators, the write (or, while only zeros
    // are stored and come in, the step past it), and where the read starts.
    const float sr = sampleRate;
    const float inc0 = rateHz / sr, inc1 = 6.1f * rateHz / sr;
    float slow[kMaxRun], fast[kMaxRun];
    int from[kMaxRun], ringFrom[kMaxRun];
    bool full[kMaxRun];
    int sounding = 0, skipped = 0; // skipped: steps past the write position not yet taken
    for (int i = 0; i < n; ++i)
    {
        full[i] = false;
        if (amount[i] <= 0.0005f)
            continue;
        phase[0] += inc0;
        if (phase[0] >= 1.0f)
            phase[0] -= 1.0f;
        phase[1] += inc1;
        if (phase[1] >= 1.0f)
            phase[1] -= 1.0f;
        slow[i] = phase[0];
        fast[i] = phase[1];

        const bool silence = left[i] == 0.0f && right[i] == 0.0f;
        zeroRun = silence ? std::min (zeroRun + 1, size) : 0;
        if (silence && zeroRun >= size)
        {
            // Zeros in, only zeros stored: the reads are zero too.
            ++skipped;
            const float dry = 1.0f - 0.35f * amount[i];
            const float wet = 0.75f * amount[i];
            left[i] = left[i] * dry + wet * (0.8f * 0.0f - 0.2f * 0.0f);
            right[i] = right[i] * dry + wet * (0.8f * 0.0f - 0.2f * 0.0f);
            continue;
        }
        if (skipped > 0)
        {
            for (auto& line : lines)
                line.advance (skipped);
            ring.advance (skipped);
            skipped = 0;
        }
        lines[0].write (left[i]);
        lines[1].write (right[i]);
        from[i] = lines[0].writePos == 0 ? size - 1 : lines[0].writePos - 1; // the sample just written
        ringFrom[i] = ring.pos;
        ring.advance (1);
        full[i] = true;
        ++sounding;
    }
    if (skipped > 0)
    {
        for (auto& line : lines)
            line.advance (skipped);
        ring.advance (skipped);
    }
    if (sounding == 0)
        return;

    // 2. The swings, side by side: delays swing around 9 ms by 0.6 to 3 ms, never
    // the sample just written, never into the room left for a sharing line.
    float sinSlow[kMaxRun], cosSlow[kMaxRun], sinFast[kMaxRun];
    for (int i = 0; i < n; ++i)
    {
        const float p = full[i] ? slow[i] : 0.0f, q = full[i] ? fast[i] : 0.0f;
        sinSlow[i] = std::sin (kTwoPi * p);
        cosSlow[i] = std::sin (kTwoPi * (p + 0.25f));
        sinFast[i] = std::sin (kTwoPi * q);
    }

    // 3. The reads behind each sample, and the cross-mixed wet.
    const float centre = kCentreSeconds * sr;
    for (int i = 0; i < n; ++i)
    {
        if (! full[i])
            continue;
        const float a = amount[i];
        const float depth = (kDepthMs + kDepthPerAmountMs * a) * 0.001f * sr;
        const float f = kFastShare * sinFast[i];
        const float dL = (sinSlow[i] + f) * depth + centre;
        const float dR = (cosSlow[i] - f) * depth + centre;
        const float wetL = read (lines[0], from[i], ringFrom[i], dL);
        const float wetR = read (lines[1], from[i], ringFrom[i], dR);
        const float dry = 1.0f - 0.35f * a;
        const float wet = 0.75f * a;
        left[i] = left[i] * dry + wet * (0.8f * wetL - 0.2f * wetR);
        right[i] = right[i] * dry + wet * (0.8f * wetR - 0.2f * wetL);
    }
}

} // namespace velk
