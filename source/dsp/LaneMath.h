#pragma once

// Sine, tangent and 2^x built from multiplies, adds and exact steps only, so
// every instruction set (and the one-value form below) gives the same bits:
// a range reduction by multiples of pi (pi/2, 1) in parts whose products with
// the multiple are exact, then a polynomial. The lane forms are in
// dsp/LaneMath-inl.h; the constants and polynomials are shared here so both
// forms agree.
//
// sin, tan and exp2 run in double and round once to float: the correctly
// rounded result but for rare near-halfway cases, so they agree with the
// library's (also nearly correctly rounded) functions but for about 1 %, 4 %
// and 0.06 % of values, by one rounding. Where a value is integrated (a
// pitch's phase increment) even that drifts over a held note: such callers
// keep the library. sinFast stays in float, within 2 ulp, for modulators.
//
// Ranges (tests/dsp/LaneMathTests.cpp measures the error over them): sin and
// sinFast for |x| <= 64 (exact reduction up to |x| < 65536), tan on
// [-1.55, 1.55], exp2 on all floats (0 below -200, infinity above 200).
// Non-finite inputs give NaN (exp2: 0 and infinity for -inf and inf).

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tinmoor::lanemath
{

// Adding and removing 1.5 * 2^52 (1.5 * 2^23) rounds a double (float) of
// magnitude below 2^51 (2^22) to the nearest integer, ties to even, with plain
// additions; the integer stays in the low bits of the biased sum.
constexpr double kRoundMagic = 6755399441055744.0;
constexpr float kRoundMagicF = 12582912.0f;

constexpr double kInvPi = 0.318309886183790671538;
constexpr double kTwoOverPi = 0.636619772367581343076;

// pi = kPiA + kPiB + kPiC: 33 significant bits each for A and B, so their
// products with a multiple below 2^20 are exact.
constexpr double kPiA = 3.14159265346825122834;
constexpr double kPiB = 1.21542010126079319532e-10;
constexpr double kPiC = 4.04453249759190126308e-21;

// sin r = r + r^3 (c0 + c1 r^2 + ...) on [-pi/2, pi/2], Taylor to r^17:
// truncation below 5e-14 relative.
constexpr double kSin[] = {2.8114572543455206e-15, -7.6471637318198164e-13, 1.6059043836821613e-10,
                           -2.505210838544172e-08, 2.7557319223985893e-06,  -1.9841269841269841e-04,
                           8.3333333333333332e-03, -1.6666666666666666e-01};

// On [-pi/4, pi/4] for the tangent's quotient: sin to r^13, cos to r^14.
constexpr double kQSin[] = {1.6059043836821613e-10,  -2.505210838544172e-08, 2.7557319223985893e-06,
                            -1.9841269841269841e-04, 8.3333333333333332e-03, -1.6666666666666666e-01};
constexpr double kQCos[] = {-1.1470745597729725e-11,
                            2.08767569878681e-09,
                            -2.7557319223985888e-07,
                            2.4801587301587302e-05,
                            -1.3888888888888889e-03,
                            4.1666666666666664e-02,
                            -0.5};

// 2^f = 1 + f (c0 + c1 f + ...) for |f| <= 1/2: (ln 2)^k / k!, Taylor to f^11,
// truncation below 1e-14 relative.
constexpr double kExp2[] = {4.4455382718708101e-10, 7.0549116208011209e-09, 1.0178086009239696e-07,
                            1.3215486790144305e-06, 1.5252733804059838e-05, 1.5403530393381606e-04,
                            1.3333558146428441e-03, 9.6181291076284769e-03, 5.5504108664821576e-02,
                            2.4022650695910069e-01, 6.9314718055994529e-01};

// Horner's rule over a table, highest power first.
template <std::size_t n> inline double horner (const double (&c)[n], double x) noexcept
{
    double p = c[0];
    for (std::size_t i = 1; i < n; ++i)
        p = p * x + c[i];
    return p;
}

// x - q pi scale for an integer q, to about 1e-16 relative.
inline double reduceByPi (double x, double q, double scale) noexcept
{
    double r = x - q * (scale * kPiA);
    r = r - q * (scale * kPiB);
    return r - q * (scale * kPiC);
}

inline double sinNear (double r) noexcept
{
    const double z = r * r;
    return r + r * z * horner (kSin, z);
}

// Float fit for sinFast, on [-pi/2, pi/2]: relative error 6.1e-9 before rounding.
constexpr float kPiAF = 3.140625f;
constexpr float kPiBF = 0.0009670257568359375f;
constexpr float kPiCF = 6.2771141529083251953e-7f;
constexpr float kPiDF = 1.2154201256553420762e-10f;
constexpr float kInvPiF = 0.318309886183790671538f;
constexpr float kSinF[] = {2.605788112e-06f, -1.980960610e-04f, 8.333066287e-03f, -1.666665955e-01f};

// sin x, one value: the same operations in the same order as the lane sinOf.
inline float sin (float x) noexcept
{
    const double xd = (double) x;
    const double biased = xd * kInvPi + kRoundMagic;
    const double q = biased - kRoundMagic;
    double y = sinNear (reduceByPi (xd, q, 1.0));
    // sin (r + q pi) = (-1)^q sin r: the low bit of the biased sum flips the sign.
    std::uint64_t bits, yb;
    std::memcpy (&bits, &biased, 8);
    std::memcpy (&yb, &y, 8);
    yb ^= bits << 63;
    std::memcpy (&y, &yb, 8);
    return (float) y;
}

} // namespace tinmoor::lanemath
