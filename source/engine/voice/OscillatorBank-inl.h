// The oscillator bank's lane code, compiled once per instruction set. Included only by the voice
// blocks' one translation unit (Voices.cpp), so that it inlines into the one
// entry each chunk dispatches to.

#if defined(VELK_ENGINE_VOICE_OSCILLATOR_BANK_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VELK_ENGINE_VOICE_OSCILLATOR_BANK_INL_H_
#undef VELK_ENGINE_VOICE_OSCILLATOR_BANK_INL_H_
#else
#define VELK_ENGINE_VOICE_OSCILLATOR_BANK_INL_H_
#endif

#include "engine/voice/OscillatorBank.h"

#include "engine/EngineMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <hwy/highway.h>

#include "engine/voice/LaneOps-inl.h"

// From here to HWY_AFTER_NAMESPACE the compiler may use the current target's instructions, so code
// that works on D and V has to stay between the two macros.
HWY_BEFORE_NAMESPACE();
namespace velk::HWY_NAMESPACE
{
namespace
{
constexpr float kHalfPi = kPi * 0.5f;

// 2 phase - 1 - blep (phase, dt): a saw with its jump smoothed.
HWY_INLINE V sawOf (D d, V phase, V dt)
{
    // The naive saw falls from 1 to -1 at the wrap. The residual is -1 at phase 0 and nears 1 just
    // below phase 1, so after the subtraction both sides meet at 0.
    return hn::Set (d, 2.0f) * phase - hn::Set (d, 1.0f) - blepOf (d, phase, dt);
}

// One sample of `wave` per lane.
HWY_INLINE V waveOf (D d, Wave wave, V phase, V dt, V shape, V modPhase)
{
    const V one = hn::Set (d, 1.0f);
    const M plain = shape < hn::Set (d, 0.001f); // shapes this small leave the wave alone
    switch (wave)
    {
        case Wave::saw:
        {
            const V a = sawOf (d, phase, dt);
            // The early return needs every lane of the vector to be plain. In a mixed vector both
            // results are computed and the select on `plain` decides per lane.
            if (hn::AllTrue (d, plain))
                return a;
            // A second saw up to half a cycle later: at shape 1 the pair sounds an octave up.
            const V b = sawOf (d, fracOf (phase + hn::Set (d, 0.5f) * shape), dt);
            // The weight of b and the divisor grow together from shape 0, so the second saw fades
            // in without a level jump. At shape 1 this is (a + b) / 1.5.
            return hn::IfThenElse (plain, a, (a + shape * b) / (one + hn::Set (d, 0.5f) * shape));
        }
        case Wave::pulse:
        {
            // The width goes from 0.5 at shape 0 to 0.05 at shape 1. There the mean is -0.9, and
            // taking it off moves the two levels from 1 and -1 to 1.9 and -0.1.
            const V w = hn::Set (d, 0.5f) - hn::Set (d, 0.45f) * shape;
            V y = hn::IfThenElse (phase < w, one, hn::Set (d, -1.0f));
            // The pulse rises at the wrap, opposite to the saw, so the residual is added. The fall
            // at w takes it with the other sign, on a phase shifted so that this edge lies at 0.
            y = y + blepOf (d, phase, dt);
            y = y - blepOf (d, fracOf (phase - w), dt);
            return y - (hn::Set (d, 2.0f) * w - one); // the naive pulse's mean is 2w - 1
        }
        case Wave::tri:
        {
            // Runs from -1 at phase 0 to 1 at phase 0.5 and back, with no jump to smooth.
            const V a = one - hn::Set (d, 4.0f) * hn::Abs (phase - hn::Set (d, 0.5f));
            if (hn::AllTrue (d, plain))
                return a;
            V y = a * (one + hn::Set (d, 4.0f) * shape);
            // Gain 5 at most, so two folds suffice; six is a hard bound.
            const V two = hn::Set (d, 2.0f);
            for (int fold = 0; fold < 6; ++fold)
            {
                const M above = one < y, below = y < hn::Neg (one);
                if (hn::AllFalse (d, hn::Or (above, below)))
                    break;
                // Reflects each lane at the bound it crossed: a peak of 5 becomes 2 - 5 = -3, then
                // -2 + 3 = 1. Lanes already in range stay as they are while others still fold.
                y = hn::IfThenElse (above, two - y, hn::IfThenElse (below, hn::Neg (two) - y, y));
            }
            return hn::IfThenElse (plain, a, y);
        }
        case Wave::sine:
        {
            const V a = sinOf (d, hn::Set (d, kTwoPi) * phase);
            if (hn::AllTrue (d, plain))
                return a;
            const V f = sinOf (d, (one + hn::Set (d, 5.0f) * shape) * hn::Set (d, kHalfPi) * a);
            // The folded sine is blended in and takes over fully from shape 0.1. Just above the
            // plain threshold its share is about 0.01, so crossing it makes no audible step.
            return hn::IfThenElse (plain, a, a + (f - a) * minOf (hn::Set (d, 10.0f) * shape, one));
        }
        case Wave::vox:
        {
            // The (1 - phase)^2 envelope brings the formant burst to 0 at the wrap.
            const V e = one - phase;
            // The burst runs 1 + 7 shape cycles per period, 4.5 at shape 0.5. With a fractional
            // count the sine need not end at 0, which is why the envelope below has to close it.
            const V s = sinOf (d, hn::Set (d, kTwoPi) * (one + hn::Set (d, 7.0f) * shape) * phase);
            return s * hn::Set (d, 1.8f) * (e * e);
        }
        case Wave::metal:
        default:
        {
            const V m = sinOf (d, hn::Set (d, kTwoPi) * modPhase);
            const V index = hn::Set (d, 1.2f) + hn::Set (d, 2.5f) * shape;
            return sinOf (d, hn::Set (d, kTwoPi) * phase + index * m);
        }
    }
}

// (float) r * 2^-31 - 1 for a 32-bit generator state: the state is converted in
// two exact halves and rounded once, as the plain cast rounds it.
HWY_INLINE V bipolarOf (D d, hn::Vec<hn::RebindToUnsigned<D>> r)
{
    const hn::RebindToUnsigned<D> du;
    const hn::RebindToSigned<D> di;
    // Both halves are below 65536, so the signed conversion cannot turn negative and is exact in a
    // float; only the sum rounds. State 0x80000000 gives 32768 * 65536 * 2^-31 - 1 = 0.
    const V high = hn::ConvertTo (d, hn::BitCast (di, hn::ShiftRight<16> (r)));
    const V low = hn::ConvertTo (d, hn::BitCast (di, hn::And (r, hn::Set (du, 0xFFFFu))));
    return (high * hn::Set (d, 65536.0f) + low) * hn::Set (d, 1.0f / 2147483648.0f) - hn::Set (d, 1.0f);
}
} // namespace

// Fills every lane with the same input and returns the first, so a single sample takes the same
// path through waveOf as the voices do.
float waveOne (Wave wave, float phase, float increment, float shape, float modPhase)
{
    const D d;
    return hn::GetLane (
        waveOf (d, wave, hn::Set (d, phase), hn::Set (d, increment), hn::Set (d, shape), hn::Set (d, modPhase)));
}

// Takes the lanes one vector at a time: loads the group's state into locals, runs its samples,
// then stores the state back. Output rows past the group's longest live count are not written, and
// a written vector also holds values for lanes that have already finished, so readers must go by
// `live`.
HWY_INLINE void processOscillators (OscillatorBank& bank, int n, const LaneFloats& live, const ChunkLanes& pitchIn,
                                    const ChunkLanes& lfoIn, const ChunkControls& c, const VoiceCall& call,
                                    ChunkLanes& leftOut, ChunkLanes& rightOut)
{
    const D d;
    const hn::RebindToUnsigned<D> du;
    const int width = (int) hn::Lanes (d);
    const int copies = call.unisonCount;
    const V zero = hn::Zero (d), one = hn::Set (d, 1.0f), half = hn::Set (d, 0.5f), cap = hn::Set (d, 0.45f);
    const V rate = hn::Set (d, call.sampleRate);
    // The LFO's depths: the call's, or gliding sample by sample across it.
    V shapeLfo = hn::Set (d, call.shapeLfo), vibrato = hn::Set (d, call.vibratoDepth);
    V shape1 = hn::Set (d, call.shape1), shape2 = hn::Set (d, call.shape2);
    const V ratio = hn::Set (d, call.osc2Ratio), gain = hn::Set (d, call.unisonGain);
    V panLeft[kMaxUnison], panRight[kMaxUnison], detune[kMaxUnison];
    // The local arrays are filled for the first `copies` entries only, so every loop over u must
    // stop there, and unisonCount may not exceed kMaxUnison.
    for (int u = 0; u < copies; ++u)
    {
        // A centred copy gets 0.5 on each side, which the 1.4142 in the mix turns into 0.707; a
        // copy panned to -1 gets 1 on the left and 0 on the right.
        panLeft[u] = hn::Set (d, 0.5f - 0.5f * call.pan[u]);
        panRight[u] = hn::Set (d, 0.5f + 0.5f * call.pan[u]);
        detune[u] = hn::Set (d, call.detuneRatio[u]);
    }

    for (int g = 0; g < kLanes; g += width)
    {
        const float* liveLanes = live.data() + g;
        if (hn::AllFalse (d, zero < hn::Load (d, liveLanes)))
            continue;

        V phase1[kMaxUnison], phase2[kMaxUnison], metal1[kMaxUnison], metal2[kMaxUnison];
        V inc1[kMaxUnison], inc2[kMaxUnison];
        for (int u = 0; u < copies; ++u)
        {
            phase1[u] = hn::Load (d, bank.osc1Phase[u].data() + g);
            phase2[u] = hn::Load (d, bank.osc2Phase[u].data() + g);
            metal1[u] = hn::Load (d, bank.metal1Phase[u].data() + g);
            metal2[u] = hn::Load (d, bank.metal2Phase[u].data() + g);
            inc1[u] = hn::Load (d, bank.increment1[u].data() + g);
            inc2[u] = hn::Load (d, bank.increment2[u].data() + g);
        }
        V subPhase = hn::Load (d, bank.subPhase.data() + g);
        V subInc = hn::Load (d, bank.subIncrement.data() + g);
        V key = hn::Load (d, bank.playedKey.data() + g);
        auto noise = hn::Load (du, bank.noiseState + g);

        for (int i = 0; i < n; ++i)
        {
            const M on = liveAt (d, liveLanes, i);
            // The live samples of a lane are its first ones, so once no lane is on, none comes
            // back later in the chunk.
            if (hn::AllFalse (d, on))
                break; // these voices have all finished
            const V lfo = hn::Load (d, lfoIn.row (i) + g);
            if (c.gliding)
            {
                shapeLfo = hn::Set (d, c.shapeLfo[i]);
                vibrato = hn::Set (d, c.vibratoDepth[i]);
                shape1 = hn::Set (d, c.shape1[i]);
                shape2 = hn::Set (d, c.shape2[i]);
            }

            // Played pitch in semitones; the increments follow it only when it moves.
            const V played = hn::Load (d, pitchIn.row (i) + g) + hn::Set (d, c.bend[i]) + lfo * vibrato;
            // A NaN key equals nothing, so after forgetPitches the first live sample always
            // computes the increments. Finished lanes are masked out and keep their cache.
            const M moved = hn::AndNot (played == key, on);
            if (! hn::AllFalse (d, moved))
            {
                // Key 69 gives exponent 0 and 440 Hz; key 57 gives -1 and 220 Hz.
                const V exponent = (played + hn::Set (d, call.shift1) - hn::Set (d, 69.0f)) / hn::Set (d, 12.0f);
                // perLane returns 0 for lanes that did not move, so f1 and f2 are valid only under
                // `moved`, and each use below has to select with it.
                const V f1 = hn::Set (d, 440.0f) * perLane (d, exponent, bitsOf (d, moved), libraryExp2);
                const V f2 = f1 * ratio; // the interval is fixed for the whole call
                for (int u = 0; u < copies; ++u)
                {
                    // The cap of 0.45 cycles per sample lets a single subtraction wrap a phase:
                    // below 1 plus 0.45 is less than 2.
                    inc1[u] = hn::IfThenElse (moved, minOf (f1 * detune[u] / rate, cap), inc1[u]);
                    inc2[u] = hn::IfThenElse (moved, minOf (f2 / detune[u] / rate, cap), inc2[u]);
                }
                subInc = hn::IfThenElse (moved, minOf (half * f1 / rate, cap), subInc);
                key = hn::IfThenElse (moved, played, key);
            }

            // Maps the LFO from -1..1 to 0..1, so a positive depth only raises the shape: by 0 at
            // the bottom and by 0.45 at the top with depth 1.
            const V move = (half * lfo + half) * hn::Set (d, 0.45f) * shapeLfo;
            const V s1 = clampOf (shape1 + move, zero, one);
            const V s2 = clampOf (shape2 + move, zero, one);
            const V ratio1 = hn::Set (d, 1.41f) + hn::Set (d, 2.3f) * s1; // METAL modulator : carrier
            const V ratio2 = hn::Set (d, 1.41f) + hn::Set (d, 2.3f) * s2;
            const bool fmOn = c.fm[i] > 0.0005f;
            const V fm = hn::Set (d, c.fm[i] * 0.9f);
            const V level1 = hn::Set (d, c.o1level[i]), level2 = hn::Set (d, c.o2level[i]),
                    ring = hn::Set (d, c.ring[i]);

            V left = zero, right = zero;
            for (int u = 0; u < copies; ++u)
            {
                V ph1 = phase1[u] + inc1[u];
                const M wrapped = one <= ph1;
                ph1 = hn::IfThenElse (wrapped, ph1 - one, ph1);
                // At a wrap with sync, oscillator 2 restarts where it would be had it
                // started exactly at the wrap.
                const V next2 = call.sync ? hn::IfThenElse (wrapped, ph1 * inc2[u] / inc1[u], phase2[u] + inc2[u])
                                          : phase2[u] + inc2[u];
                // Sync example: with inc1 0.01, inc2 0.03 and ph1 0.004 after the wrap, 0.4 of a
                // sample has passed, so next2 is 0.012.
                const V ph2 = fracOf (next2);
                // The modulators need phases of their own: the ratios are not whole numbers, so a
                // phase derived from the carrier's would jump at each carrier wrap.
                const V m1 = fracOf (metal1[u] + inc1[u] * ratio1);
                const V m2 = fracOf (metal2[u] + inc2[u] * ratio2);

                // Oscillator 2 comes first because its output modulates oscillator 1's phase.
                const V o2 = waveOf (d, call.wave2, ph2, inc2[u], s2, m2);
                // The offset can be negative or pass 1, so the phase is wrapped again for waveOf.
                // The stored phase stays ph1, without the offset, so modulation does not
                // accumulate.
                const V p1 = fmOn ? fracOf (ph1 + fm * o2) : ph1;
                const V o1 = waveOf (d, call.wave1, p1, inc1[u], s1, m1);

                const V mix = (o1 * level1 + o2 * level2 + o1 * o2 * ring) * gain;
                left = left + mix * panLeft[u] * hn::Set (d, 1.4142f);
                right = right + mix * panRight[u] * hn::Set (d, 1.4142f);

                // Only live lanes advance; the others keep the state of their last sounding
                // sample.
                phase1[u] = hn::IfThenElse (on, ph1, phase1[u]);
                phase2[u] = hn::IfThenElse (on, ph2, phase2[u]);
                metal1[u] = hn::IfThenElse (on, m1, metal1[u]);
                metal2[u] = hn::IfThenElse (on, m2, metal2[u]);
            }

            // Square one octave below oscillator 1, without the unison detune.
            V sp = subPhase + subInc;
            sp = hn::IfThenElse (one <= sp, sp - one, sp);
            const V square = hn::IfThenElse (sp < half, one, hn::Neg (one)) + blepOf (d, sp, subInc) -
                             blepOf (d, fracOf (sp - half), subInc);
            const V sub = square * hn::Set (d, c.sub[i]);
            subPhase = hn::IfThenElse (on, sp, subPhase);

            // White noise: one 32-bit xorshift generator per voice.
            auto r = hn::Xor (noise, hn::ShiftLeft<13> (noise));
            // A state of 0 would stay 0 through all three shifts and give a constant -1, so lanes
            // must be seeded with something else.
            r = hn::Xor (r, hn::ShiftRight<17> (r));
            r = hn::Xor (r, hn::ShiftLeft<5> (r));
            noise = hn::IfThenElse (hn::RebindMask (du, on), r, noise);
            const V white = bipolarOf (d, r) * hn::Set (d, c.noise[i]) * hn::Set (d, 0.7f);

            // Sub and noise are added equally to both sides, outside the unison gain and pan.
            hn::Store (left + sub + white, d, leftOut.row (i) + g);
            hn::Store (right + sub + white, d, rightOut.row (i) + g);
        }

        for (int u = 0; u < copies; ++u)
        {
            hn::Store (phase1[u], d, bank.osc1Phase[u].data() + g);
            hn::Store (phase2[u], d, bank.osc2Phase[u].data() + g);
            hn::Store (metal1[u], d, bank.metal1Phase[u].data() + g);
            hn::Store (metal2[u], d, bank.metal2Phase[u].data() + g);
            hn::Store (inc1[u], d, bank.increment1[u].data() + g);
            hn::Store (inc2[u], d, bank.increment2[u].data() + g);
        }
        hn::Store (subPhase, d, bank.subPhase.data() + g);
        hn::Store (subInc, d, bank.subIncrement.data() + g);
        // The key goes back together with its increments; a key stored without them would match
        // later and play a stale pitch.
        hn::Store (key, d, bank.playedKey.data() + g);
        hn::Store (noise, du, bank.noiseState + g);
    }
}

} // namespace velk::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
