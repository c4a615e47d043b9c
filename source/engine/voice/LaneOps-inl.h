// Lane-wide helpers for the voice blocks, compiled once per instruction set
// (included by each block's -inl.h stage). Every helper computes
// exactly what the plain float expression in its comment computes, lane by lane:
// same operations, same order, same treatment of NaN and signed zero.

#if defined(VELK_ENGINE_VOICE_LANE_OPS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VELK_ENGINE_VOICE_LANE_OPS_INL_H_
#undef VELK_ENGINE_VOICE_LANE_OPS_INL_H_
#else
#define VELK_ENGINE_VOICE_LANE_OPS_INL_H_
#endif

#include "engine/voice/Lanes.h"

#include <cmath>

#include <hwy/highway.h>

#include "dsp/LaneMath-inl.h"

HWY_BEFORE_NAMESPACE();
namespace velk::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// sin from multiplies and adds, the same on every instruction set.
using tinmoor::HWY_NAMESPACE::sinOf;

// As many voices as one vector holds: 4, 8 or 16.
using D = hn::CappedTag<float, kLanes>;
using V = hn::Vec<D>;
using M = hn::Mask<D>;

// std::min (a, b): b only when b < a.
HWY_INLINE V minOf (V a, V b) { return hn::IfThenElse (b < a, b, a); }

// std::clamp (v, lo, hi).
HWY_INLINE V clampOf (V v, V lo, V hi) { return hn::IfThenElse (v < lo, lo, hn::IfThenElse (hi < v, hi, v)); }

// std::floor, keeping the sign of a zero as the library does.
HWY_INLINE V floorOf (V x)
{
#if HWY_TARGET == HWY_SSSE3 || HWY_TARGET == HWY_EMU128 || HWY_TARGET == HWY_SCALAR
    return hn::CopySign (hn::Floor (x), x); // the emulated floor turns -0 into +0
#else
    return hn::Floor (x);
#endif
}

// x - floor (x)
HWY_INLINE V fracOf (V x) { return x - floorOf (x); }

// The polyBLEP residual: t < dt: x = t / dt, 2x - x^2 - 1; t > 1 - dt: x = (t - 1) / dt,
// x^2 + 2x + 1; else 0.
HWY_INLINE V blepOf (D d, V t, V dt)
{
    const V one = hn::Set (d, 1.0f);
    const V two = hn::Set (d, 2.0f);
    const M start = t < dt;
    const M end = hn::AndNot (start, (one - dt) < t);
    const V x = hn::IfThenElse (start, t, t - one) / dt;
    const V atStart = two * x - x * x - one;
    const V atEnd = x * x + two * x + one;
    return hn::IfThenElse (start, atStart, hn::IfThenElseZero (end, atEnd));
}

// Lanes of one vector that are live at sample i: i < live.
HWY_INLINE M liveAt (D d, const float* live, int i) { return hn::Set (d, (float) i) < hn::Load (d, live); }

// The lanes (bits, lowest lane first) of a vector's mask.
HWY_INLINE LaneBits bitsOf (D d, M m)
{
    uint8_t bytes[8] = {};
    hn::StoreMaskBits (d, m, bytes);
    return (LaneBits) bytes[0] | ((LaneBits) bytes[1] << 8);
}

// The library's exp2, for the pitches and the cutoffs, through perLane. It
// misrounds about 0.06 % of values, and the lane form rounded correctly would
// move the output away from the reference: a phase integrates its increment, so
// one rounding drifts a held note audibly over a second, and a resonant filter
// near its limits carries it to -118 dB.
HWY_INLINE float libraryExp2 (float x) { return std::exp2 (x); }

// f (x) for the lanes in `bits`, 0 in the others: the library's own scalar
// function, called once per lane that needs it.
template <class F> HWY_INLINE V perLane (D d, V x, LaneBits bits, F f)
{
    alignas (64) float buffer[kLanes];
    hn::Store (x, d, buffer);
    const int n = (int) hn::Lanes (d);
    for (int k = 0; k < n; ++k)
        buffer[k] = (bits >> k) & 1u ? f (buffer[k]) : 0.0f;
    return hn::Load (d, buffer);
}

} // namespace velk::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
