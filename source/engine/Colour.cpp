#include "engine/Colour.h"

#include "engine/Shared.h"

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
// Linear read d samples behind the write index.
inline float readBehind (const std::vector<float>& buffer, int write, float d) noexcept
{
    const int n = (int) buffer.size();
    float p = (float) write - d;
    while (p < 0.0f)
        p += (float) n;
    int i = (int) p;
    const float fr = p - (float) i;
    // A tiny negative p, lifted by n, rounds to n itself: that is sample 0.
    if (i >= n)
        i -= n;
    const int i2 = i + 1 >= n ? 0 : i + 1;
    return buffer[(size_t) i] + (buffer[(size_t) i2] - buffer[(size_t) i]) * fr;
}
} // namespace

void Ensemble::prepare (float sampleRate)
{
    const int size = (int) (0.05f * sampleRate) + 4;
    for (auto& b : buffer)
        b.assign ((size_t) size, 0.0f);
    write = 0;
    zeroRun = size;
}

void Ensemble::process (float amount, float rateHz, float sampleRate, float& left, float& right) noexcept
{
    const float a = amount;
    const int n = (int) buffer[0].size();
    if (a <= 0.0005f || n == 0)
        return;

    const float sr = sampleRate;
    phase[0] += rateHz / sr;
    if (phase[0] >= 1.0f)
        phase[0] -= 1.0f;
    phase[1] += 6.1f * rateHz / sr;
    if (phase[1] >= 1.0f)
        phase[1] -= 1.0f;

    const float dry = 1.0f - 0.35f * a;
    const float wet = 0.75f * a;
    const bool silence = left == 0.0f && right == 0.0f;
    zeroRun = silence ? std::min (zeroRun + 1, n) : 0;
    if (silence && zeroRun >= n)
    {
        // Zeros in, only zeros stored: the reads are zero too.
        if (++write >= n)
            write = 0;
        left = left * dry + wet * (0.8f * 0.0f - 0.2f * 0.0f);
        right = right * dry + wet * (0.8f * 0.0f - 0.2f * 0.0f);
        return;
    }

    buffer[0][(size_t) write] = left;
    buffer[1][(size_t) write] = right;

    // Delays swing around 9 ms by 0.6 to 3 ms: never the sample just written,
    // never past the 50 ms buffer.
    const float depth = (0.6f + 2.4f * a) * 0.001f * sr;
    const float centre = 0.009f * sr;
    const float fast = 0.06f * std::sin (kTwoPi * phase[1]);
    const float dL = (std::sin (kTwoPi * phase[0]) + fast) * depth + centre;
    const float dR = (std::sin (kTwoPi * (phase[0] + 0.25f)) - fast) * depth + centre;

    const float wetL = readBehind (buffer[0], write, dL);
    const float wetR = readBehind (buffer[1], write, dR);
    if (++write >= n)
        write = 0;

    left = left * dry + wet * (0.8f * wetL - 0.2f * wetR);
    right = right * dry + wet * (0.8f * wetR - 0.2f * wetL);
}

} // namespace velk
