/*
 * Runs two spring loops, one per channel, that share the wobble phase and the count of zero
 * samples. Each input sample loses its lows, takes in the feedback from the sample before, passes
 * the allpass chain and enters a delay line. Two taps of that line make the output, and the long
 * one alone makes the next feedback. Once silent() holds and the input is zero, skip can stand in
 * for process.
 */
#include "dsp/Spring.h"

#include <algorithm>
#include <cmath>

namespace tinmoor::reverb
{

void SpringUnit::clear() noexcept
{
    line.clear();
    std::fill (std::begin (chirp), std::end (chirp), 0.0f);
    feedbackLow.value = outputLow.value = inputLow.value = feedback = 0.0f;
}

void SpringTank::prepare (float newSampleRate)
{
    sampleRate = newSampleRate;
    const float lengths[2] = {0.0371f * sampleRate, 0.0433f * sampleRate};
    for (int u = 0; u < 2; ++u)
    {
        // The longest read is 0.0433 + 0.0006 of the rate, about 2107 of 2884 samples at 48 kHz.
        units[u].line.resize ((int) (0.06f * sampleRate) + 4);
        units[u].clear();
        units[u].length = lengths[u];
    }
    // Cleared lines count as a full run of zeros.
    zeroRun = units[0].line.size();
}

void SpringTank::prepareSharing (SpringTank& owner, int maxRun)
{
    sampleRate = owner.sampleRate;
    for (int u = 0; u < 2; ++u)
    {
        units[u].line.share (owner.units[u].line, maxRun);
        units[u].clear();
        units[u].length = owner.units[u].length;
    }
    zeroRun = units[0].line.size();
}

void SpringTank::copyStateFrom (const SpringTank& other) noexcept
{
    // The cast assigns the base part alone, so the lines need copyFrom.
    static_cast<SpringTankState&> (*this) = other;
    for (int u = 0; u < 2; ++u)
    {
        static_cast<SpringUnitState&> (units[u]) = other.units[u];
        units[u].line.copyFrom (other.units[u].line);
    }
}

float SpringTank::loopGain (float decay, bool freeze) noexcept
{
    if (freeze)
        return 0.97f;
    // A 2 s decay gives about 0.87; 0.4 s gives 0.50, raised to 0.55.
    const float p = std::pow (0.001f, 0.04f / decay);
    return std::min (std::max (p, 0.55f), 0.97f);
}

void SpringTank::process (const float* const in[2], float* const out[2], int n, float g, float tone) noexcept
{
    const float s = sampleRate;
    const float aF = onePoleForHz (1800.0f * std::pow (3.0f, tone), s);
    const float aO = onePoleForHz (2500.0f * std::pow (2.6f, tone), s);
    const float aI = onePoleForHz (280.0f, s);
    const float wobbleIncrement = 0.9f / s;
    const float wobbleDepth = 0.0006f * s; // samples
    const int lineSize = units[0].line.size();

    for (int i = 0; i < n; ++i)
    {
        bool zero = true;
        wobblePhase += wobbleIncrement;
        if (wobblePhase >= 1.0f)
            wobblePhase -= 1.0f;

        for (int u = 0; u < 2; ++u)
        {
            SpringUnit& unit = units[u];
            const float z = in[u][i];
            float h = 0.6f * (z - unit.inputLow.stepToRest (z, aI)) + unit.feedback;

            for (float& state : unit.chirp)
            {
                const float y = -0.62f * h + state;
                // Must take h before y replaces it; this pairing gives each section unit gain at
                // every frequency, shifting only phase.
                state = h + 0.62f * y;
                h = y;
            }
            unit.line.write (h);
            zero = zero && h == 0.0f;

            const float m = wobbleDepth * std::sin (kTwoPi * (wobblePhase + 0.37f * (float) u));
            const float tapA = unit.line.readCubic (unit.length + m);
            const float tapB = unit.line.readCubic (0.33f * unit.length);

            // tanh keeps the feedback within -1..1.
            unit.feedback = std::tanh (g * unit.feedbackLow.stepToRest (tapA, aF));
            out[u][i] = unit.outputLow.stepToRest (tapA + 0.35f * tapB, aO);
        }
        // The cap is the value silent() tests for, and stops overflow in long silences.
        zeroRun = zero ? std::min (zeroRun + 1, lineSize) : 0;
    }
}

bool SpringTank::silent() const noexcept
{
    if (zeroRun < units[0].line.size())
        return false;
    for (const auto& unit : units)
    {
        if (unit.feedbackLow.value != 0.0f || unit.outputLow.value != 0.0f || unit.inputLow.value != 0.0f ||
            unit.feedback != 0.0f)
            return false;
        for (float state : unit.chirp)
            if (state != 0.0f)
                return false;
    }
    return true;
}

void SpringTank::skip (int n) noexcept
{
    const float wobbleIncrement = 0.9f / sampleRate;
    for (int i = 0; i < n; ++i)
    {
        // Stepped singly as in process, so the phase rounds identically.
        wobblePhase += wobbleIncrement;
        if (wobblePhase >= 1.0f)
            wobblePhase -= 1.0f;
    }
    for (auto& unit : units)
        unit.line.advance (n);
}

} // namespace tinmoor::reverb
