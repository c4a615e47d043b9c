// The drive and filter's lane code, compiled once per instruction set. Included only by the voice
// blocks' one translation unit (Voices.cpp), so that it inlines into the one
// entry each chunk dispatches to.

#if defined(VELK_ENGINE_VOICE_DRIVE_FILTER_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VELK_ENGINE_VOICE_DRIVE_FILTER_INL_H_
#undef VELK_ENGINE_VOICE_DRIVE_FILTER_INL_H_
#else
#define VELK_ENGINE_VOICE_DRIVE_FILTER_INL_H_
#endif

#include "engine/voice/DriveFilter.h"

#include "engine/EngineMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <hwy/highway.h>

#include "engine/voice/LaneOps-inl.h"

// Runs the saturator and the state-variable filter over a chunk of left and right samples in
// place, one vector of voices at a time. For a group with a live lane, processFilter loads the
// integrators and cached coefficients from the DriveFilter, steps through the samples and stores
// them back at the end. The modulations sum to a cutoff in octaves, and the exp2 and tan behind
// the coefficients are redone only for lanes where that sum or a damping changed. setCall and
// setFactors must have filled the VoiceCall and ChunkControls beforehand.
HWY_BEFORE_NAMESPACE();
namespace velk::HWY_NAMESPACE
{
namespace
{
// The library's tan for the coefficients (with libraryExp2): the correctly
// rounded lane forms differ from them in about 4 % of values by one rounding,
// and a resonant filter near its limits carries that measurably (-118 dB) away
// from the reference. They run only while a cutoff moves.
HWY_INLINE float libraryTan (float x) { return std::tan (x); }

// softClip: 1 above 3, -1 below -3, else v (27 + v^2) / (27 + 9 v^2).
HWY_INLINE V softClipOf (D d, V v)
{
    // The curve meets the limits without a step: at v = 3 it gives 3 * 36 / 108 = 1.
    const V three = hn::Set (d, 3.0f), one = hn::Set (d, 1.0f), k27 = hn::Set (d, 27.0f);
    const V curve = v * (k27 + v * v) / (k27 + hn::Set (d, 9.0f) * v * v);
    return hn::IfThenElse (three < v, one, hn::IfThenElse (v < hn::Neg (three), hn::Neg (one), curve));
}

// For g = tan (pi fc / rate) and damping k: a1 = 1 / (1 + g (g + k)), a2 = g a1, a3 = g a2.
struct Stage
{
    V a1, a2, a3;
};

// One trapezoidal SVF step: states ic1, ic2, input e; low-pass and band-pass out.
HWY_INLINE void runStage (D d, const Stage& c, V e, V& ic1, V& ic2, V& bp, V& lp)
{
    const V two = hn::Set (d, 2.0f);
    const V t = e - ic2;
    // Both outputs need the old states, so they come before ic1 and ic2 are overwritten for the
    // next sample.
    bp = c.a1 * ic1 + c.a2 * t;
    lp = ic2 + c.a2 * ic1 + c.a3 * t;
    ic1 = two * bp - ic1;
    ic2 = two * lp - ic2;
}
} // namespace

HWY_INLINE void processFilter (DriveFilter& f, int n, const LaneFloats& live, const ChunkLanes& filterEnv,
                               const ChunkLanes& pitchIn, const ChunkLanes& lfoIn, const ChunkLanes& velocity,
                               const ChunkControls& c, const VoiceCall& call, ChunkLanes& leftIO, ChunkLanes& rightIO)
{
    const D d;
    const int width = (int) hn::Lanes (d);
    const V zero = hn::Zero (d), one = hn::Set (d, 1.0f);
    // The modulation depths: the call's, or gliding sample by sample across it.
    V envOctaves = hn::Set (d, call.envOctaves), keyTrack = hn::Set (d, call.keyTrack),
      velOctaves = hn::Set (d, call.velOctaves), lfoOctaves = hn::Set (d, call.lfoOctaves);
    // At 48 kHz the top is 21600 Hz, which holds the tan's argument to 0.45 pi, short of the pole
    // at pi / 2.
    const V rate = hn::Set (d, call.sampleRate), top = hn::Set (d, 0.45f * call.sampleRate),
            bottom = hn::Set (d, 16.0f);
    const FilterType type = call.filterType;

    for (int g = 0; g < kLanes; g += width)
    {
        const float* liveLanes = live.data() + g;
        // A group with no live lane keeps its states, cache and samples as they are.
        if (hn::AllFalse (d, zero < hn::Load (d, liveLanes)))
            continue;

        V s[8];
        for (int k = 0; k < 8; ++k)
            s[k] = hn::Load (d, f.state[k].data() + g);
        V key = hn::Load (d, f.octaves.data() + g), keyK1 = hn::Load (d, f.k1.data() + g),
          keyK2 = hn::Load (d, f.k2.data() + g);
        Stage first{hn::Load (d, f.first[0].data() + g), hn::Load (d, f.first[1].data() + g),
                    hn::Load (d, f.first[2].data() + g)};
        Stage second{hn::Load (d, f.second[0].data() + g), hn::Load (d, f.second[1].data() + g),
                     hn::Load (d, f.second[2].data() + g)};

        for (int i = 0; i < n; ++i)
        {
            const M on = liveAt (d, liveLanes, i);
            // Live samples run from the chunk's start, so once no lane is on, none comes back.
            if (hn::AllFalse (d, on))
                break;

            // Cutoff in octaves: envelope, key tracking around note 60, velocity around 0.7, LFO.
            const V pitch = hn::Load (d, pitchIn.row (i) + g);
            if (c.gliding)
            {
                envOctaves = hn::Set (d, c.envOctaves[i]);
                keyTrack = hn::Set (d, c.keyTrack[i]);
                velOctaves = hn::Set (d, c.velOctaves[i]);
                lfoOctaves = hn::Set (d, c.lfoOctaves[i]);
            }
            const V velocityTerm = velOctaves * (hn::Load (d, velocity.row (i) + g) - hn::Set (d, 0.7f));
            // With cutoffLog2 10 (1024 Hz), an envelope depth of 3.5 at level 1 and note 72 at
            // keyTrack 1, the sum is 10 + 3.5 + 1 = 14.5; velocity 0.7 adds nothing.
            const V octaves = hn::Set (d, c.cutoffLog2[i]) + envOctaves * hn::Load (d, filterEnv.row (i) + g) +
                              keyTrack * (pitch - hn::Set (d, 60.0f)) / hn::Set (d, 12.0f) + velocityTerm +
                              lfoOctaves * hn::Load (d, lfoIn.row (i) + g);
            const V k1 = hn::Set (d, c.k1[i]), k2 = hn::Set (d, c.k2[i]);
            // Not (a == b) holds for NaN, so a lane whose cached octaves are NaN recomputes. Lanes
            // past their live count are left out and keep their cache.
            const M stale =
                hn::And (on, hn::Or (hn::Not (octaves == key), hn::Or (hn::Not (k1 == keyK1), hn::Not (k2 == keyK2))));
            if (! hn::AllFalse (d, stale))
            {
                const LaneBits bits = bitsOf (d, stale);
                // The scalar library calls matter only for the stale lanes; whatever the others
                // hold here is dropped by the masked selects below.
                V fc = perLane (d, octaves, bits, libraryExp2);
                fc = hn::IfThenElse (fc < bottom, bottom, minOf (fc, top));
                const V gain = perLane (d, hn::Set (d, kPi) * fc / rate, bits, libraryTan);
                const V a1 = one / (one + gain * (gain + k1));
                const V a2 = gain * a1;
                const V b1 = one / (one + gain * (gain + k2));
                const V b2 = gain * b1;
                first = {hn::IfThenElse (stale, a1, first.a1), hn::IfThenElse (stale, a2, first.a2),
                         hn::IfThenElse (stale, gain * a2, first.a3)};
                second = {hn::IfThenElse (stale, b1, second.a1), hn::IfThenElse (stale, b2, second.a2),
                          hn::IfThenElse (stale, gain * b2, second.a3)};
                key = hn::IfThenElse (stale, octaves, key);
                keyK1 = hn::IfThenElse (stale, k1, keyK1);
                keyK2 = hn::IfThenElse (stale, k2, keyK2);
            }

            // Drive: gain h into the saturator, compensated after it.
            const V driveIn = hn::Set (d, 0.5f * c.driveGain[i]);
            const V driveOut = hn::Set (d, 2.0f * c.driveComp[i]);
            float* rows[2] = {leftIO.row (i) + g, rightIO.row (i) + g};
            for (int ch = 0; ch < 2; ++ch)
            {
                const V e = driveOut * softClipOf (d, driveIn * hn::Load (d, rows[ch]));
                V ic1 = s[2 * ch], ic2 = s[2 * ch + 1];
                V bp, lp;
                runStage (d, first, e, ic1, ic2, bp, lp);
                V out;
                switch (type)
                {
                    case FilterType::lp24:
                    {
                        // The second stage filters the first's low-pass. Its states advance only
                        // for this type and hold still under the others.
                        V jc1 = s[4 + 2 * ch], jc2 = s[5 + 2 * ch];
                        V bp2, lp2;
                        runStage (d, second, lp, jc1, jc2, bp2, lp2);
                        s[4 + 2 * ch] = hn::IfThenElse (on, jc1, s[4 + 2 * ch]);
                        s[5 + 2 * ch] = hn::IfThenElse (on, jc2, s[5 + 2 * ch]);
                        out = lp2;
                        break;
                    }
                    case FilterType::lp12:
                        out = lp;
                        break;
                    case FilterType::bp:
                        out = hn::Set (d, c.bandGain[i]) * bp;
                        break;
                    case FilterType::hp:
                    default:
                        // The high-pass is what remains of the input after the damped band-pass
                        // and the low-pass.
                        out = e - k1 * bp - lp;
                        break;
                }
                // Only live lanes advance their integrators. The store of the output is unmasked,
                // so a finished lane in the group still has its sample overwritten.
                s[2 * ch] = hn::IfThenElse (on, ic1, s[2 * ch]);
                s[2 * ch + 1] = hn::IfThenElse (on, ic2, s[2 * ch + 1]);
                hn::Store (out, d, rows[ch]);
            }
        }

        for (int k = 0; k < 8; ++k)
            hn::Store (s[k], d, f.state[k].data() + g);
        hn::Store (key, d, f.octaves.data() + g);
        hn::Store (keyK1, d, f.k1.data() + g);
        hn::Store (keyK2, d, f.k2.data() + g);
        hn::Store (first.a1, d, f.first[0].data() + g);
        hn::Store (first.a2, d, f.first[1].data() + g);
        hn::Store (first.a3, d, f.first[2].data() + g);
        hn::Store (second.a1, d, f.second[0].data() + g);
        hn::Store (second.a2, d, f.second[1].data() + g);
        hn::Store (second.a3, d, f.second[2].data() + g);
    }
}

} // namespace velk::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
