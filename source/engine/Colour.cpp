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

void Ensemble::prepare (float sampleRate)
{
    const int size = (int) (0.05f * sampleRate) + 4;
    for (auto& line : lines)
        line.resize (size);
    zeroRun = size;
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
    int from[kMaxRun];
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
            skipped = 0;
        }
        lines[0].write (left[i]);
        lines[1].write (right[i]);
        from[i] = lines[0].writePos == 0 ? size - 1 : lines[0].writePos - 1; // the sample just written
        full[i] = true;
        ++sounding;
    }
    if (skipped > 0)
        for (auto& line : lines)
            line.advance (skipped);
    if (sounding == 0)
        return;

    // 2. The swings, side by side: delays swing around 9 ms by 0.6 to 3 ms, never
    // the sample just written, never past the 50 ms buffer.
    float sinSlow[kMaxRun], cosSlow[kMaxRun], sinFast[kMaxRun];
    for (int i = 0; i < n; ++i)
    {
        const float p = full[i] ? slow[i] : 0.0f, q = full[i] ? fast[i] : 0.0f;
        sinSlow[i] = std::sin (kTwoPi * p);
        cosSlow[i] = std::sin (kTwoPi * (p + 0.25f));
        sinFast[i] = std::sin (kTwoPi * q);
    }

    // 3. The reads behind each sample, and the cross-mixed wet.
    const float centre = 0.009f * sr;
    for (int i = 0; i < n; ++i)
    {
        if (! full[i])
            continue;
        const float a = amount[i];
        const float depth = (0.6f + 2.4f * a) * 0.001f * sr;
        const float f = 0.06f * sinFast[i];
        const float dL = (sinSlow[i] + f) * depth + centre;
        const float dR = (cosSlow[i] - f) * depth + centre;
        const float wetL = lines[0].readLinearFrom (from[i], dL);
        const float wetR = lines[1].readLinearFrom (from[i], dR);
        const float dry = 1.0f - 0.35f * a;
        const float wet = 0.75f * a;
        left[i] = left[i] * dry + wet * (0.8f * wetL - 0.2f * wetR);
        right[i] = right[i] * dry + wet * (0.8f * wetR - 0.2f * wetL);
    }
}

} // namespace velk
