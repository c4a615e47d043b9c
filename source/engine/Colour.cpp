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

void Ensemble::prepare (float sampleRate)
{
    const int size = (int) (0.05f * sampleRate) + 4;
    for (auto& line : lines)
        line.resize (size);
    zeroRun = size;
}

void Ensemble::process (float amount, float rateHz, float sampleRate, float& left, float& right) noexcept
{
    const float a = amount;
    const int n = lines[0].size();
    if (a <= 0.0005f || lines[0].buffer.empty())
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
        for (auto& line : lines)
            line.advance (1);
        left = left * dry + wet * (0.8f * 0.0f - 0.2f * 0.0f);
        right = right * dry + wet * (0.8f * 0.0f - 0.2f * 0.0f);
        return;
    }

    lines[0].write (left);
    lines[1].write (right);

    // Delays swing around 9 ms by 0.6 to 3 ms: never the sample just written,
    // never past the 50 ms buffer.
    const float depth = (0.6f + 2.4f * a) * 0.001f * sr;
    const float centre = 0.009f * sr;
    const float fast = 0.06f * std::sin (kTwoPi * phase[1]);
    const float dL = (std::sin (kTwoPi * phase[0]) + fast) * depth + centre;
    const float dR = (std::sin (kTwoPi * (phase[0] + 0.25f)) - fast) * depth + centre;

    // Read behind the sample just written.
    const float wetL = lines[0].readLinearBehindLast (dL);
    const float wetR = lines[1].readLinearBehindLast (dR);

    left = left * dry + wet * (0.8f * wetL - 0.2f * wetR);
    right = right * dry + wet * (0.8f * wetR - 0.2f * wetL);
}

} // namespace velk
