#pragma once

// Sine, tangent and 2^x built from multiplies, adds and exact steps only, so
// every instruction set (and the one-value form below) gives the same bits:
// a range reduction by multiples of pi (or pi/2) in four parts, then a
// polynomial fitted for least maximum relative error. The lane forms are in
// dsp/LaneMath-inl.h; the constants are shared here so both forms agree.
//
// Accuracy (tests/dsp/LaneMathTests.cpp measures it against the double
// library): sine within 2 ulp for |x| <= 64, tangent within 3.5 ulp on
// [0, 1.45] (the filter's range), exp2 correctly rounded but for rare halfway
// cases (evaluated in double) on [-126, 127]. Outside |x| < 65536 the sine's
// reduction is no longer exact; non-finite inputs give NaN.

#include <cstdint>
#include <cstring>

namespace tinmoor::lanemath
{

// Adding and removing 1.5 * 2^23 rounds a float of magnitude below 2^22 to the
// nearest integer, ties to even, with plain additions.
constexpr float kRoundMagic = 12582912.0f;

constexpr float kInvPi = 0.318309886183790671538f;
constexpr float kTwoOverPi = 0.636619772367581343076f;

// pi = kPiA + kPiB + kPiC + kPiD; kPiA and kPiB have few bits, so their
// products with the quadrant are exact for quadrants below 2^14.
constexpr float kPiA = 3.140625f;
constexpr float kPiB = 0.0009670257568359375f;
constexpr float kPiC = 6.2771141529083251953e-7f;
constexpr float kPiD = 1.2154201256553420762e-10f;

// sin r ~ r + r^3 (s0 + s1 r^2 + s2 r^4 + s3 r^6) on [-pi/2, pi/2]: relative
// error 6.1e-9 (0.1 ulp) before rounding.
constexpr float kSin0 = -1.666665955e-01f;
constexpr float kSin1 = 8.333066287e-03f;
constexpr float kSin2 = -1.980960610e-04f;
constexpr float kSin3 = 2.605788112e-06f;

// On [-pi/4, pi/4] for the tangent's quotient: sin r ~ r + r^3 (t0 + t1 r^2 +
// t2 r^4), cos r ~ 1 - r^2 / 2 + r^4 (c0 + c1 r^2 + c2 r^4).
constexpr float kQSin0 = -1.666666441e-01f;
constexpr float kQSin1 = 8.332647057e-03f;
constexpr float kQSin2 = -1.956690394e-04f;
constexpr float kQCos0 = 4.166664569e-02f;
constexpr float kQCos1 = -1.388731641e-03f;
constexpr float kQCos2 = 2.443317565e-05f;

// sin x, one value: the same operations in the same order as the lane form.
inline float sin (float x) noexcept
{
    const float q = (x * kInvPi + kRoundMagic) - kRoundMagic;
    float r = x - q * kPiA;
    r = r - q * kPiB;
    r = r - q * kPiC;
    r = r - q * kPiD;
    const float z = r * r;
    const float p = ((kSin3 * z + kSin2) * z + kSin1) * z + kSin0;
    float y = r + r * z * p;
    // sin (r + q pi) = (-1)^q sin r; the flip is the sign bit, as in the lanes.
    const float biased = x * kInvPi + kRoundMagic;
    std::uint32_t bits, yb;
    std::memcpy (&bits, &biased, 4);
    std::memcpy (&yb, &y, 4);
    yb ^= bits << 31;
    std::memcpy (&y, &yb, 4);
    return y;
}

} // namespace tinmoor::lanemath
