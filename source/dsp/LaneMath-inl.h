// Lane forms of sin, tan and exp2 (dsp/LaneMath.h has the constants, the
// accuracy and the one-value sine), for any float vector tag of the calling
// target. Include inside per-target code (after hwy/highway.h, as the other
// -inl.h stages are), then call tinmoor::HWY_NAMESPACE::sinOf (d, x) etc.
// Only multiplies, adds, divisions and exact steps: no fused multiply-add, so
// every instruction set gives the same bits.

#if defined(TINMOOR_DSP_LANE_MATH_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TINMOOR_DSP_LANE_MATH_INL_H_
#undef TINMOOR_DSP_LANE_MATH_INL_H_
#else
#define TINMOOR_DSP_LANE_MATH_INL_H_
#endif

#include "dsp/LaneMath.h"

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace tinmoor::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// sin x in radians, lane by lane; the one-value lanemath::sin gives the same bits.
template <class D> HWY_INLINE hn::Vec<D> sinOf (D d, hn::Vec<D> x)
{
    namespace lm = lanemath;
    const hn::RebindToUnsigned<D> du;
    const auto magic = hn::Set (d, lm::kRoundMagic);
    const auto biased = x * hn::Set (d, lm::kInvPi) + magic;
    const auto q = biased - magic;
    auto r = x - q * hn::Set (d, lm::kPiA);
    r = r - q * hn::Set (d, lm::kPiB);
    r = r - q * hn::Set (d, lm::kPiC);
    r = r - q * hn::Set (d, lm::kPiD);
    const auto z = r * r;
    const auto p = ((hn::Set (d, lm::kSin3) * z + hn::Set (d, lm::kSin2)) * z + hn::Set (d, lm::kSin1)) * z +
                   hn::Set (d, lm::kSin0);
    const auto y = r + r * z * p;
    // The quadrant's parity is the low bit of the biased sum: its sign flips the result.
    return hn::Xor (y, hn::BitCast (d, hn::ShiftLeft<31> (hn::BitCast (du, biased))));
}

// tan x in radians, lane by lane: sin r / cos r around even multiples of pi/2,
// -cos r / sin r around odd ones.
template <class D> HWY_INLINE hn::Vec<D> tanOf (D d, hn::Vec<D> x)
{
    namespace lm = lanemath;
    const hn::RebindToUnsigned<D> du;
    const auto magic = hn::Set (d, lm::kRoundMagic);
    const auto biased = x * hn::Set (d, lm::kTwoOverPi) + magic;
    const auto q = biased - magic;
    const auto half = hn::Set (d, 0.5f);
    auto r = x - q * (half * hn::Set (d, lm::kPiA));
    r = r - q * (half * hn::Set (d, lm::kPiB));
    r = r - q * (half * hn::Set (d, lm::kPiC));
    r = r - q * (half * hn::Set (d, lm::kPiD));
    const auto z = r * r;
    const auto s = r + r * z * ((hn::Set (d, lm::kQSin2) * z + hn::Set (d, lm::kQSin1)) * z + hn::Set (d, lm::kQSin0));
    const auto c = hn::Set (d, 1.0f) - half * z +
                   z * z * ((hn::Set (d, lm::kQCos2) * z + hn::Set (d, lm::kQCos1)) * z + hn::Set (d, lm::kQCos0));
    const auto odd = hn::RebindMask (d, hn::TestBit (hn::BitCast (du, biased), hn::Set (du, 1u)));
    return hn::IfThenElse (odd, c, s) / hn::IfThenElse (odd, hn::Neg (s), c);
}

namespace lanemath_detail
{
// 2^x in double for |x| <= 200 (or NaN): x = n + f with |f| <= 1/2, 2^f from
// its Taylor series to degree 11 (error below 1e-14), 2^n from the exponent bits.
template <class DD> HWY_INLINE hn::Vec<DD> exp2Wide (DD dd, hn::Vec<DD> x)
{
    const hn::RebindToUnsigned<DD> du;
    const auto magic = hn::Set (dd, 6755399441055744.0); // 1.5 * 2^52
    x = hn::IfThenElse (x < hn::Set (dd, -200.0), hn::Set (dd, -200.0), x);
    x = hn::IfThenElse (hn::Set (dd, 200.0) < x, hn::Set (dd, 200.0), x);
    const auto n = (x + magic) - magic;
    const auto f = x - n;
    // (f ln 2)^k / k!, k = 11 down to 1.
    constexpr double c[] = {4.4455382718708101e-10, 7.0549116208011209e-09, 1.0178086009239696e-07,
                            1.3215486790144305e-06, 1.5252733804059838e-05, 1.5403530393381606e-04,
                            1.3333558146428441e-03, 9.6181291076284769e-03, 5.5504108664821576e-02,
                            2.4022650695910069e-01, 6.9314718055994529e-01};
    auto p = hn::Set (dd, c[0]);
    for (int k = 1; k < 11; ++k)
        p = p * f + hn::Set (dd, c[k]);
    p = p * f + hn::Set (dd, 1.0);
    // The integer n + 1023 sits in the low bits of the biased sum; shifted up it is 2^n.
    const auto scale = hn::BitCast (dd, hn::ShiftLeft<52> (hn::BitCast (du, n + hn::Set (dd, 1023.0) + magic)));
    return p * scale;
}
} // namespace lanemath_detail

// 2^x, lane by lane, evaluated in double and rounded once: the correctly rounded
// float but for rare halfway cases, so pitches and cutoffs integrate as the
// library's exp2 makes them. Saturates to 0 and infinity as exp2 does.
template <class D> HWY_INLINE hn::Vec<D> exp2Of (D d, hn::Vec<D> x)
{
#if HWY_TARGET != HWY_SCALAR
    // Wider than a vector of doubles: each half on its own.
    if constexpr (hn::MaxLanes (D()) > hn::MaxLanes (hn::ScalableTag<double>()))
    {
        const hn::Half<D> dh;
        const hn::Rebind<double, decltype (dh)> dd;
        const auto low = lanemath_detail::exp2Wide (dd, hn::PromoteTo (dd, hn::LowerHalf (dh, x)));
        const auto high = lanemath_detail::exp2Wide (dd, hn::PromoteTo (dd, hn::UpperHalf (dh, x)));
        return hn::Combine (d, hn::DemoteTo (dh, high), hn::DemoteTo (dh, low));
    }
    else
#endif
    {
        const hn::Rebind<double, D> dd;
        return hn::DemoteTo (d, lanemath_detail::exp2Wide (dd, hn::PromoteTo (dd, x)));
    }
}

} // namespace tinmoor::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
