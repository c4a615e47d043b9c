// The envelopes' lane code, compiled once per instruction set. Included only by the voice
// blocks' one translation unit (Voices.cpp), so that it inlines into the one
// entry each chunk dispatches to.

#if defined(VELK_ENGINE_VOICE_ENVELOPE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VELK_ENGINE_VOICE_ENVELOPE_INL_H_
#undef VELK_ENGINE_VOICE_ENVELOPE_INL_H_
#else
#define VELK_ENGINE_VOICE_ENVELOPE_INL_H_
#endif

#include "engine/EngineMath.h"
#include "engine/voice/Envelope.h"

#include <algorithm>
#include <cmath>

#include <hwy/highway.h>

#include "engine/voice/LaneOps-inl.h"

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
HWY_INLINE void processEnvelopes (EnvelopeBank& bank, int n, ChunkLanes& levels, LaneFloats* live)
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

#endif
