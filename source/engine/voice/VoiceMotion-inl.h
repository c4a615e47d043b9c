// The voice motion's lane code, compiled once per instruction set. Included only by the voice
// blocks' one translation unit (Voices.cpp), so that it inlines into the one
// entry each chunk dispatches to.

#if defined(VELK_ENGINE_VOICE_VOICE_MOTION_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VELK_ENGINE_VOICE_VOICE_MOTION_INL_H_
#undef VELK_ENGINE_VOICE_VOICE_MOTION_INL_H_
#else
#define VELK_ENGINE_VOICE_VOICE_MOTION_INL_H_
#endif

#include "engine/voice/VoiceMotion.h"

#include <hwy/highway.h>

#include "engine/voice/LaneOps-inl.h"

HWY_BEFORE_NAMESPACE();
namespace velk::HWY_NAMESPACE
{

// Works one vector of lanes through all n samples before the next, so the state stays in registers
// and is written back once per vector. Whole aligned vectors are loaded, so kLanes must be a
// multiple of the width.
HWY_INLINE void processMotion (VoiceMotion& m, int n, const LaneFloats& live, const LaneFloats& velocity,
                               const VoiceMotion::Inputs& in, ChunkLanes& pitchOut, ChunkLanes& velocityOut,
                               ChunkLanes& lfoOut)
{
    const D d;
    const int width = (int) hn::Lanes (d);
    const V coef = hn::Set (d, in.glideCoef), velocityCoef = hn::Set (d, in.velocityCoef),
            increment = hn::Set (d, in.fadeIncrement), one = hn::Set (d, 1.0f);

    for (int g = 0; g < kLanes; g += width)
    {
        // A skipped vector keeps its state and leaves its output rows unwritten, so readers must
        // check the live counts.
        if (hn::AllFalse (d, hn::Zero (d) < hn::Load (d, live.data() + g)))
            continue; // no voice of this vector sounds
        V pitch = hn::Load (d, m.pitch.data() + g);
        V heard = hn::Load (d, m.heardVelocity.data() + g);
        V fade = hn::Load (d, m.lfoFade.data() + g);
        const V target = hn::Load (d, m.targetPitch.data() + g);
        const V note = hn::Load (d, velocity.data() + g);
        for (int i = 0; i < n; ++i)
        {
            // A lane that ends inside the chunk holds its values from then on while its neighbours
            // keep moving.
            const M on = liveAt (d, live.data() + g, i);
            // With target 60, pitch 72 and a coefficient of 0.5, the next samples give 66, then
            // 63.
            pitch = hn::IfThenElse (on, (pitch - target) * coef + target, pitch);
            heard = hn::IfThenElse (on, heard + (note - heard) * velocityCoef, heard);
            // The minimum stops an overshoot: 0.9 plus 0.25 gives 1.
            const V raised = hn::IfThenElse (fade < one, minOf (fade + increment, one), fade);
            fade = hn::IfThenElse (on, raised, fade);
            hn::Store (pitch, d, pitchOut.row (i) + g);
            hn::Store (heard, d, velocityOut.row (i) + g);
            // One LFO value serves all lanes, scaled by the fade already stepped for this sample.
            hn::Store (fade * hn::Set (d, in.lfoValues[i]), d, lfoOut.row (i) + g);
        }
        hn::Store (pitch, d, m.pitch.data() + g);
        hn::Store (heard, d, m.heardVelocity.data() + g);
        hn::Store (fade, d, m.lfoFade.data() + g);
    }
}

} // namespace velk::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
