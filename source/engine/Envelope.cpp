#include "engine/Envelope.h"
#include "engine/Shared.h"

#include <algorithm>
#include <cmath>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/Envelope.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "engine/LaneOps-inl.h"

HWY_BEFORE_NAMESPACE();
namespace velk::HWY_NAMESPACE
{

// One step per sample, per lane by its stage:
//   Attack:  level = level * attackCoef + attackAdd, until it reaches 1 (then Decay)
//   Decay:   level = decayCoef * level + (1 - decayCoef) * (sustain - 0.0001), down to sustain
//   Sustain: level += (sustain - level) * 0.002
//   Release: level = releaseCoef * level + (1 - releaseCoef) * -0.0001, down to 0 (then Idle)
// then, with the declick, output = output + (level - output) * declickCoef, and a
// release that reached 0 ends once the output is at or below kDeclickSilence
// (then output = 0); without it output = level.
void processEnvelopes (EnvelopeBank& bank, int n, ChunkLanes& levels, LaneFloats* live)
{
    const D d;
    const int width = (int) hn::Lanes (d);
    const EnvelopeCoefs& c = bank.coefs;
    const V attackCoef = hn::Set (d, c.attackCoef), attackAdd = hn::Set (d, c.attackAdd);
    const V decayCoef = hn::Set (d, c.decayCoef);
    const V decayAdd = hn::Set (d, (1.0f - c.decayCoef) * (c.sustain - 0.0001f));
    const V releaseCoef = hn::Set (d, c.releaseCoef);
    const V releaseAdd = hn::Set (d, (1.0f - c.releaseCoef) * -0.0001f);
    const V sustain = hn::Set (d, c.sustain);
    const V follow = hn::Set (d, 0.002f);
    const bool declick = c.declickCoef > 0.0f;
    const V declickCoef = hn::Set (d, c.declickCoef), silence = hn::Set (d, kDeclickSilence);
    const V zero = hn::Zero (d), one = hn::Set (d, 1.0f);
    const V idle = zero, attack = one, decay = hn::Set (d, 2.0f), sustainStage = hn::Set (d, 3.0f),
            release = hn::Set (d, 4.0f);

    for (int g = 0; g < kLanes; g += width)
    {
        V level = hn::Load (d, bank.level.data() + g);
        V output = hn::Load (d, bank.output.data() + g);
        V stage = hn::Load (d, bank.stage.data() + g);
        V steps = zero;
        if (hn::AllTrue (d, stage == idle))
        {
            // An idle envelope holds its output.
            for (int i = 0; i < n; ++i)
                hn::Store (output, d, levels.row (i) + g);
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                const M isAttack = stage == attack, isDecay = stage == decay, isSustain = stage == sustainStage,
                        isRelease = stage == release;
                steps = steps + hn::IfThenZeroElse (stage == idle, one);

                const V a = level * attackCoef + attackAdd;
                const V dc = decayCoef * level + decayAdd;
                const V s = level + (sustain - level) * follow;
                const V r = releaseCoef * level + releaseAdd;
                const M attackDone = hn::And (isAttack, a >= one);
                const M decayDone = hn::And (isDecay, dc <= sustain);
                const M released = hn::And (isRelease, r <= zero);

                level = hn::IfThenElse (
                    isAttack, hn::IfThenElse (attackDone, one, a),
                    hn::IfThenElse (
                        isDecay, hn::IfThenElse (decayDone, sustain, dc),
                        hn::IfThenElse (isSustain, s,
                                        hn::IfThenElse (isRelease, hn::IfThenElse (released, zero, r), level))));
                M releaseDone = released;
                if (declick)
                {
                    output = output + (level - output) * declickCoef;
                    releaseDone = hn::And (released, output <= silence);
                    output = hn::IfThenZeroElse (releaseDone, output);
                }
                else
                {
                    output = level;
                }
                stage = hn::IfThenElse (
                    attackDone, decay,
                    hn::IfThenElse (decayDone, sustainStage, hn::IfThenElse (releaseDone, idle, stage)));
                hn::Store (output, d, levels.row (i) + g);
            }
            hn::Store (level, d, bank.level.data() + g);
            hn::Store (output, d, bank.output.data() + g);
            hn::Store (stage, d, bank.stage.data() + g);
        }
        if (live != nullptr)
            hn::Store (steps, d, live->data() + g);
    }
}

} // namespace velk::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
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

HWY_EXPORT (processEnvelopes);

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
        // An attack of 0.01 s at 48000 Hz is 480 samples and gives about 0.99695. A NaN fails the
        // comparison inside std::max, which then returns its first argument, 0.0005.
        attackCoef = std::exp (-kAttackLn / (std::max (0.0005f, attack) * sampleRate));
        attackAdd = (1.0f - attackCoef) * 1.3f;
    }
    if (changed (decay, decayTime))
    {
        decayTime = decay;
        // The full time is for a fall from 1 to 0. With sustain at 0.5 the distance to the target
        // shrinks from 0.5001 to 0.0001, which needs ln(5001) = 8.52 of the 9.21, about 92% of the
        // time.
        decayCoef = std::exp (-kDecayLn / (std::max (0.001f, decay) * sampleRate));
    }
    if (changed (release, releaseTime))
    {
        releaseTime = release;
        releaseCoef = std::exp (-kDecayLn / (std::max (0.001f, release) * sampleRate));
    }
    // No coefficient here depends on sustain; processEnvelopes works out the decay offset from it
    // on each call.
    sustain = sustainLevel;
}

void EnvelopeBank::prepare (float sampleRate, bool declicked) noexcept
{
    level = {};
    output = {};
    stage = {};
    coefs.prepare (sampleRate, declicked);
}

void EnvelopeBank::process (int n, ChunkLanes& levels, LaneFloats* live) noexcept
{
    HWY_DYNAMIC_DISPATCH (processEnvelopes) (*this, n, levels, live);
}
} // namespace velk
#endif
