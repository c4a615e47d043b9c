// The lane sine, tangent and exp2 against the double-precision library over the
// ranges the instrument feeds them (oscillator phases up to 16 pi for VOX, the
// phase-modulated METAL argument, the filter's pi fc / rate up to 0.45 pi, pitch
// and cutoff exponents), and the same bits on every instruction set.

#include "engine/voice/Simd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "tests/dsp/LaneMathTests.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "dsp/LaneMath-inl.h"

HWY_BEFORE_NAMESPACE();
namespace tinmoor::HWY_NAMESPACE
{
// Runs one of the functions over n values (n a multiple of 16) with the
// engine's vector shape: up to 16 floats, halves for exp2's doubles.
void evaluate (int which, const float* in, float* out, size_t n)
{
    const hn::CappedTag<float, 16> d;
    for (size_t i = 0; i < n; i += hn::Lanes (d))
    {
        const auto x = hn::LoadU (d, in + i);
        const auto y = which == 0   ? sinOf (d, x)
                       : which == 1 ? tanOf (d, x)
                       : which == 2 ? exp2Of (d, x)
                                    : sinFastOf (d, x);
        hn::StoreU (y, d, out + i);
    }
}
} // namespace tinmoor::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tinmoor
{
HWY_EXPORT (evaluate);

namespace
{
constexpr double kPiDouble = 3.14159265358979323846;

enum Function
{
    sine,
    tangent,
    power,
    fastSine
};

std::vector<float> run (Function f, std::vector<float> in)
{
    const size_t n = in.size();
    in.resize ((n + 15) / 16 * 16, 0.0f);
    std::vector<float> out (in.size());
    HWY_DYNAMIC_DISPATCH (evaluate) ((int) f, in.data(), out.data(), in.size());
    out.resize (n);
    return out;
}

double truth (Function f, float x)
{
    switch (f)
    {
        case sine:
        case fastSine:
            return std::sin ((double) x);
        case tangent:
            return std::tan ((double) x);
        case power:
            return std::exp2 ((double) x);
    }
    return 0.0;
}

// Units in the last place of the float nearest t (normal range).
double ulpOf (double t)
{
    const double a = std::max (std::abs (t), (double) std::numeric_limits<float>::min());
    return std::ldexp (1.0, std::ilogb (a) - 23);
}

// Evenly spaced values, seeded random ones, and for the periodic functions the
// floats around every multiple of the half period (where the result is near 0
// or the reduction turns).
std::vector<float> inputs (Function f, float lo, float hi)
{
    std::vector<float> x;
    const int even = 1 << 20;
    for (int i = 0; i <= even; ++i)
        x.push_back (lo + (hi - lo) * (float) i / (float) even);
    std::mt19937 random (20261218u);
    std::uniform_real_distribution<float> any (lo, hi);
    for (int i = 0; i < (1 << 18); ++i)
        x.push_back (any (random));
    if (f != power)
    {
        const double step = f == tangent ? kPiDouble / 2.0 : kPiDouble;
        for (double k = std::ceil (lo / step); k * step <= hi; k += 1.0)
        {
            float v = (float) (k * step);
            for (int j = 0; j < 64; ++j)
                v = std::nextafter (v, -1e9f);
            for (int j = 0; j < 128; ++j, v = std::nextafter (v, 1e9f))
                if (v >= lo && v <= hi)
                    x.push_back (v);
        }
    }
    return x;
}

struct Case
{
    const char* what;
    Function f;
    float lo, hi;
    double maxUlp; // bound on the error in units in the last place of the true result
};

// The ranges: oscillator sines up to 16 pi (VOX at shape 1), the METAL and
// folded-sine arguments down to -3 pi, the filter's pi fc / rate up to 0.45 pi,
// exponents of pitch and cutoff well inside +-30, and the whole float range of exp2.
// sin, tan and exp2 round a double result once: half an ulp, plus a hair for
// the double's own error (below 1e-13 relative, 2e-6 ulp). sinFast is float.
const Case kCases[] = {
    {"sin on [-64, 64]", sine, -64.0f, 64.0f, 0.5001},      {"sin on [0, 2 pi]", sine, 0.0f, 6.2831855f, 0.5001},
    {"tan on [0, 1.45]", tangent, 0.0f, 1.45f, 0.5001},     {"tan on [-1.55, 1.55]", tangent, -1.55f, 1.55f, 0.5001},
    {"exp2 on [-30, 30]", power, -30.0f, 30.0f, 0.5001},    {"exp2 on [-126, 127]", power, -126.0f, 127.0f, 0.5001},
    {"sinFast on [-64, 64]", fastSine, -64.0f, 64.0f, 2.0}, {"sinFast on [0, 2 pi]", fastSine, 0.0f, 6.2831855f, 2.0},
};

TEST (LaneMath, ErrorAgainstTheDoubleLibraryOverTheRangesUsed)
{
    for (const auto& c : kCases)
    {
        const auto x = inputs (c.f, c.lo, c.hi);
        const auto y = run (c.f, x);
        double worstUlp = 0.0, worstAbs = 0.0, libraryUlp = 0.0;
        float at = 0.0f;
        size_t differ = 0; // results that are not the float library's
        for (size_t i = 0; i < x.size(); ++i)
        {
            const double t = truth (c.f, x[i]);
            const double e = std::abs ((double) y[i] - t);
            const float library = c.f == tangent ? std::tan (x[i]) : c.f == power ? std::exp2 (x[i]) : std::sin (x[i]);
            libraryUlp = std::max (libraryUlp, std::abs ((double) library - t) / ulpOf (t));
            differ += library != y[i];
            worstAbs = std::max (worstAbs, e);
            if (e / ulpOf (t) > worstUlp)
            {
                worstUlp = e / ulpOf (t);
                at = x[i];
            }
        }
        std::printf ("%-22s %zu values: max %.3f ulp (at %.9g), max abs %.3g; float library %.3f ulp; "
                     "%.3f %% differ from it\n",
                     c.what, x.size(), worstUlp, (double) at, worstAbs, libraryUlp,
                     100.0 * (double) differ / (double) x.size());
        EXPECT_LE (worstUlp, c.maxUlp) << c.what << " at x = " << at;
    }
}

TEST (LaneMath, EveryInstructionSetGivesTheSameBits)
{
    const auto targets = velk::simd::availableTargets();
    ASSERT_FALSE (targets.empty());
    for (const auto& c : kCases)
    {
        const auto x = inputs (c.f, c.lo, c.hi);
        std::vector<float> first;
        for (const auto target : targets)
        {
            const velk::simd::ScopedTarget only (target);
            const auto y = run (c.f, x);
            if (first.empty())
            {
                first = y;
                continue;
            }
            size_t i = 0;
            while (i < y.size() && std::memcmp (&y[i], &first[i], 4) == 0)
                ++i;
            ASSERT_EQ (i, y.size()) << c.what << " on " << velk::simd::targetName (target) << " at x = " << x[i] << ": "
                                    << y[i] << " against " << first[i] << " on " << velk::simd::targetName (targets[0]);
        }
    }
}

TEST (LaneMath, TheOneValueSineIsTheLaneSine)
{
    const auto x = inputs (sine, -64.0f, 64.0f);
    const auto y = run (sine, x);
    for (size_t i = 0; i < x.size(); ++i)
    {
        const float one = lanemath::sin (x[i]);
        ASSERT_EQ (std::memcmp (&one, &y[i], 4), 0) << "x = " << x[i] << ": " << one << " against " << y[i];
    }
}

TEST (LaneMath, NonFiniteAndOutOfRangeValuesBehaveAsTheLibrary)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (const auto f : {sine, fastSine})
        for (float v : run (f, {inf, -inf, nan}))
            EXPECT_TRUE (std::isnan (v));
    EXPECT_TRUE (std::isnan (run (tangent, {nan})[0]));
    const auto e = run (power, {nan, inf, -inf, 128.0f, 300.0f, -200.0f, 0.0f, 1.0f, -1.0f});
    EXPECT_TRUE (std::isnan (e[0]));
    EXPECT_EQ (e[1], inf);
    EXPECT_EQ (e[2], 0.0f);
    EXPECT_EQ (e[3], inf);
    EXPECT_EQ (e[4], inf);
    EXPECT_EQ (e[5], 0.0f);
    EXPECT_EQ (e[6], 1.0f); // powers of two are exact
    EXPECT_EQ (e[7], 2.0f);
    EXPECT_EQ (e[8], 0.5f);
}

} // namespace
} // namespace tinmoor
#endif
