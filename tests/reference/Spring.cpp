/*
 * Runs a two-channel spring simulation in place, adding each unit's echo to its own work buffer.
 * process carries a sample through a high-pass, the allpass chain and the delay line, whose
 * low-passed tap returns as feedback one sample later. prepare must come first, since it sizes the
 * lines and sets the loop lengths.
 */
#include "Spring.h"

#include "DspMath.h"

#include <algorithm>
#include <cmath>

namespace velk::reference::tinmoor::reverb
{

void SpringUnit::clear() noexcept
{
    line.clear();
    std::fill (std::begin (chirp), std::end (chirp), 0.0f);
    feedbackLow = outputLow = inputLow = feedback = 0.0f;
}

void SpringTank::prepare (float newSampleRate)
{
    sampleRate = newSampleRate;
    const float lengths[2] = {0.0371f * sampleRate, 0.0433f * sampleRate};
    for (int u = 0; u < 2; ++u)
    {
        units[u].line.resize ((int) (0.06f * sampleRate) + 4);
        units[u].clear();
        units[u].length = lengths[u];
    }
}

float SpringTank::loopGain (float decay, bool freeze) noexcept
{
    if (freeze)
        return 0.97f;
    // A 2 s decay gives 0.001^0.02, about 0.87, and the ceiling takes over above roughly 9 s. The
    // decay must not be zero; runSpring passes one already limited to 0.2 s or more.
    const float p = std::pow (0.001f, 0.04f / decay);
    return std::min (std::max (p, 0.55f), 0.97f);
}

void SpringTank::process (float* work0, float* work1, int n, float g, float tone) noexcept
{
    if (! ready)
    {
        units[0].clear();
        units[1].clear();
        ready = true;
    }

    const float s = sampleRate;
    const float aF = onePoleForHz (1800.0f * std::pow (3.0f, tone), s);
    const float aO = onePoleForHz (2500.0f * std::pow (2.6f, tone), s);
    const float aI = onePoleForHz (280.0f, s);
    const float wobbleIncrement = 0.9f / s;
    const float wobbleDepth = 0.0006f * s; // samples
    float* work[2] = {work0, work1};

    for (int i = 0; i < n; ++i)
    {
        wobblePhase += wobbleIncrement;
        if (wobblePhase >= 1.0f)
            wobblePhase -= 1.0f;

        for (int u = 0; u < 2; ++u)
        {
            SpringUnit& unit = units[u];
            const float z = work[u][i];

            unit.inputLow = toRest (unit.inputLow + (z - unit.inputLow) * aI);
            float h = 0.6f * (z - unit.inputLow) + unit.feedback;

            for (float& state : unit.chirp)
            {
                // Each section passes all frequencies at equal gain but delays them differently,
                // and these delays add up along the chain.
                const float y = -0.62f * h + state;
                state = h + 0.62f * y;
                h = y;
            }
            unit.line.write (h);

            const float m = wobbleDepth * std::sin (kTwoPi * (wobblePhase + 0.37f * (float) u));
            const float tapA = unit.line.readCubic (unit.length + m);
            // A fixed early tap heard only in the output; the loop is fed by tapA alone.
            const float tapB = unit.line.readCubic (0.33f * unit.length);

            unit.feedbackLow = toRest (unit.feedbackLow + (tapA - unit.feedbackLow) * aF);
            unit.outputLow = toRest (unit.outputLow + (tapA + 0.35f * tapB - unit.outputLow) * aO);
            // tanh holds the feedback within -1..1 whatever builds up in the line.
            unit.feedback = std::tanh (g * unit.feedbackLow);

            work[u][i] = z + 1.4f * unit.outputLow;
        }
    }
}

} // namespace velk::reference::tinmoor::reverb
