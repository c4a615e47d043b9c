#include "engine/voice/Envelope.h"
#include "engine/EngineMath.h"

#include <algorithm>
#include <cmath>

namespace velk
{
namespace
{
// Attack heads for 1.3 from 0: reaching 1 takes ln(1.3 / 0.3) time constants.
constexpr float kAttackLn = 1.466337f;
// Decay and release aim 0.0001 past their end from a distance of 1: ln(10001).
constexpr float kDecayLn = 9.2104406f;

// A NaN never equals itself, so a NaN time is recomputed every call too.
bool changed (float value, float cached) noexcept { return value != cached; }
} // namespace

void EnvelopeCoefs::prepare (float newSampleRate, bool declicked) noexcept
{
    *this = EnvelopeCoefs{};
    sampleRate = newSampleRate;
    declickCoef = declicked ? onePoleForTime (kDeclickSeconds, sampleRate) : 0.0f;
}

void EnvelopeCoefs::setTimes (float attack, float decay, float sustainLevel, float release) noexcept
{
    if (changed (attack, attackTime))
    {
        attackTime = attack;
        attackCoef = std::exp (-kAttackLn / (std::max (0.0005f, attack) * sampleRate));
        attackAdd = (1.0f - attackCoef) * 1.3f;
    }
    if (changed (decay, decayTime))
    {
        decayTime = decay;
        decayCoef = std::exp (-kDecayLn / (std::max (0.001f, decay) * sampleRate));
    }
    if (changed (release, releaseTime))
    {
        releaseTime = release;
        releaseCoef = std::exp (-kDecayLn / (std::max (0.001f, release) * sampleRate));
    }
    sustain = sustainLevel;
}

void EnvelopeBank::prepare (float sampleRate, bool declicked) noexcept
{
    level = {};
    output = {};
    stage = {};
    coefs.prepare (sampleRate, declicked);
}
} // namespace velk
