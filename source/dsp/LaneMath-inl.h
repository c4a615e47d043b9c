// Lane forms of sin, tan, exp2 and sinFast (dsp/LaneMath.h has the constants,
// the accuracy and the one-value sine), for any float vector tag of the
// calling target. Include inside per-target code (after hwy/highway.h, as the
// other -inl.h stages are), then call tinmoor::HWY_NAMESPACE::sinOf (d, x) etc.
// Only multiplies, adds, divisions and exact steps: no fused multiply-add, so
// every instruction set gives the same bits.

#if defined(TINMOOR_DSP_LANE_MATH_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TINMOOR_DSP_LANE_MATH_INL_H_
#undef TINMOOR_DSP_LANE_MATH_INL_H_
#else
#define TINMOOR_DSP_LANE_MATH_INL_H_
#endif

#include "dsp/LaneMath.h"

#include <cstddef>
#include <cstdint>

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace tinmoor::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

namespace lanemath_detail
{
namespace lm = lanemath;

// The sign of (-1)^q for q in the low bit of a biased sum, as a sign-bit mask.
template <class DD> HWY_INLINE hn::Vec<DD> paritySign (DD dd, hn::Vec<DD> biased)
{
    const hn::RebindToUnsigned<DD> du;
    return hn::BitCast (dd, hn::ShiftLeft<63> (hn::BitCast (du, biased)));
}

// The one-value form's steps (dsp/LaneMath.h) for vectors of doubles, compiled
// for this target; a test holds the two to the same bits.
template <class DD> struct Wide
{
    DD dd;
    using W = hn::Vec<DD>;

    template <std::size_t n> W horner (const double (&c)[n], W x) const
    {
        W p = hn::Set (dd, c[0]);
        for (std::size_t i = 1; i < n; ++i)
            p = p * x + hn::Set (dd, c[i]);
        return p;
    }

    W reduceByPi (W x, W q, double scale) const
    {
        W r = x - q * (hn::Set (dd, scale) * hn::Set (dd, lm::kPiA));
        r = r - q * (hn::Set (dd, scale) * hn::Set (dd, lm::kPiB));
        return r - q * (hn::Set (dd, scale) * hn::Set (dd, lm::kPiC));
    }

    W sinNear (W r) const
    {
        const W z = r * r;
        return r + r * z * horner (lm::kSin, z);
    }

    hn::Vec<DD> sin (hn::Vec<DD> x) const
    {
        const auto biased = x * hn::Set (dd, lm::kInvPi) + hn::Set (dd, lm::kRoundMagic);
        const auto q = biased - hn::Set (dd, lm::kRoundMagic);
        const auto y = sinNear (reduceByPi (x, q, 1.0));
        return hn::Xor (y, paritySign (dd, biased));
    }

    // sin r / cos r around even multiples of pi/2, -cos r / sin r around odd ones.
    hn::Vec<DD> tan (hn::Vec<DD> x) const
    {
        const auto biased = x * hn::Set (dd, lm::kTwoOverPi) + hn::Set (dd, lm::kRoundMagic);
        const auto q = biased - hn::Set (dd, lm::kRoundMagic);
        const auto r = reduceByPi (x, q, 0.5);
        const auto z = r * r;
        const auto s = r + r * z * horner (lm::kQSin, z);
        const auto c = hn::Set (dd, 1.0) + z * horner (lm::kQCos, z);
        const hn::RebindToUnsigned<DD> du;
        const auto oddMask =
            hn::RebindMask (dd, hn::TestBit (hn::BitCast (du, biased), hn::Set (du, (std::uint64_t) 1)));
        return hn::IfThenElse (oddMask, c, s) / hn::IfThenElse (oddMask, hn::Neg (s), c);
    }

    // x = n + f with |f| <= 1/2; 2^n from the exponent bits of n + 1023.
    hn::Vec<DD> exp2 (hn::Vec<DD> x) const
    {
        const hn::RebindToUnsigned<DD> du;
        const auto magic = hn::Set (dd, lm::kRoundMagic);
        x = hn::IfThenElse (x < hn::Set (dd, -200.0), hn::Set (dd, -200.0), x);
        x = hn::IfThenElse (hn::Set (dd, 200.0) < x, hn::Set (dd, 200.0), x);
        const auto n = (x + magic) - magic;
        const auto f = x - n;
        const auto p = hn::Set (dd, 1.0) + f * horner (lm::kExp2, f);
        const auto scale = hn::BitCast (dd, hn::ShiftLeft<52> (hn::BitCast (du, n + hn::Set (dd, 1023.0) + magic)));
        return p * scale;
    }
};

// f applied in double to every lane of a float vector, rounded once.
template <class D, class F> HWY_INLINE hn::Vec<D> inDouble (D d, hn::Vec<D> x, F f)
{
#if HWY_TARGET != HWY_SCALAR
    // Wider than a vector of doubles: each half on its own.
    if constexpr (hn::MaxLanes (D()) > hn::MaxLanes (hn::ScalableTag<double>()))
    {
        const hn::Half<D> dh;
        const Wide<hn::Rebind<double, decltype (dh)>> w{};
        const auto low = f (w, hn::PromoteTo (w.dd, hn::LowerHalf (dh, x)));
        const auto high = f (w, hn::PromoteTo (w.dd, hn::UpperHalf (dh, x)));
        return hn::Combine (d, hn::DemoteTo (dh, high), hn::DemoteTo (dh, low));
    }
    else
#endif
    {
        const Wide<hn::Rebind<double, D>> w{};
        return hn::DemoteTo (d, f (w, hn::PromoteTo (w.dd, x)));
    }
}
} // namespace lanemath_detail

// sin x in radians, lane by lane; the one-value lanemath::sin gives the same bits.
template <class D> HWY_INLINE hn::Vec<D> sinOf (D d, hn::Vec<D> x)
{
    return lanemath_detail::inDouble (d, x, [] (const auto& w, auto v) { return w.sin (v); });
}

// tan x in radians, lane by lane.
template <class D> HWY_INLINE hn::Vec<D> tanOf (D d, hn::Vec<D> x)
{
    return lanemath_detail::inDouble (d, x, [] (const auto& w, auto v) { return w.tan (v); });
}

// 2^x, lane by lane; saturates to 0 and infinity as exp2 does.
template <class D> HWY_INLINE hn::Vec<D> exp2Of (D d, hn::Vec<D> x)
{
    const auto y = lanemath_detail::inDouble (d, x, [] (const auto& w, auto v) { return w.exp2 (v); });
    // The one-lane target's narrowing saturates at the largest float where the
    // others round to infinity; 2^x overflows a float exactly from x = 128 on.
    return hn::IfThenElse (x >= hn::Set (d, 128.0f), hn::Inf (d), y);
}

// sin x in float, within 2 ulp: for modulators, where a rounding cannot add up.
template <class D> HWY_INLINE hn::Vec<D> sinFastOf (D d, hn::Vec<D> x)
{
    namespace lm = lanemath;
    const hn::RebindToUnsigned<D> du;
    const auto magic = hn::Set (d, lm::kRoundMagicF);
    const auto biased = x * hn::Set (d, lm::kInvPiF) + magic;
    const auto q = biased - magic;
    auto r = x - q * hn::Set (d, lm::kPiAF);
    r = r - q * hn::Set (d, lm::kPiBF);
    r = r - q * hn::Set (d, lm::kPiCF);
    r = r - q * hn::Set (d, lm::kPiDF);
    const auto z = r * r;
    const auto p = ((hn::Set (d, lm::kSinF[0]) * z + hn::Set (d, lm::kSinF[1])) * z + hn::Set (d, lm::kSinF[2])) * z +
                   hn::Set (d, lm::kSinF[3]);
    const auto y = r + r * z * p;
    return hn::Xor (y, hn::BitCast (d, hn::ShiftLeft<31> (hn::BitCast (du, biased))));
}

} // namespace tinmoor::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
