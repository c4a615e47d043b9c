// The framework-free value texts against the framework-based ones they replace:
// every row, a dense sweep of each range and every value near a rounding tie or a
// unit boundary, a few float steps either side.

#include "VelkPlugin.h"
#include "engine/Params.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
void addAround (std::vector<float>& values, float centre, int steps)
{
    float up = centre, down = centre;
    values.push_back (centre);
    for (int k = 0; k < steps; ++k)
    {
        up = std::nextafter (up, std::numeric_limits<float>::infinity());
        down = std::nextafter (down, -std::numeric_limits<float>::infinity());
        values.push_back (up);
        values.push_back (down);
    }
}

std::vector<float> valuesFor (const velk::ParamInfo& row)
{
    std::vector<float> values;
    const double lo = row.minValue, hi = row.maxValue, span = hi - lo;

    // the range, evenly, a little beyond both ends
    for (int i = 0; i <= 20000; ++i)
        values.push_back ((float) (lo - 0.05 * span + 1.1 * span * i / 20000.0));

    // every multiple of 0.0005 below 30 in size (ties of 100 v, 1000 v, two and one
    // decimals) and of 0.5 up to 20000 (halves, and ties of v / 1000 at two decimals)
    for (long k = -60000; k <= 60000; ++k)
    {
        const double v = (double) k * 0.0005;
        if (v >= lo - 1.0 && v <= hi + 1.0)
            addAround (values, (float) v, 4);
    }
    for (long k = -40000; k <= 40000; ++k)
    {
        const double v = (double) k * 0.5;
        if (std::abs (v) > 30.0 && v >= lo - 1.0 && v <= hi + 1.0)
            addAround (values, (float) v, 4);
    }

    // the unit boundaries, more closely, and the values named in the issue
    for (float b : { 0.0f, 1.0f, 10.0f, 1000.0f, 999.999f, 9.995f, 2.5f, -2.5f, 0.9995f, 9.9995f, 19.995f })
        addAround (values, b, 64);

    // beyond any range
    for (float v : { -0.0f, FLT_MAX, -FLT_MAX, FLT_MIN, -FLT_MIN, FLT_TRUE_MIN, 1.0e9f, -1.0e9f, 3.0e9f, -3.0e9f,
                     5.0e12f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                     std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN() })
        values.push_back (v);
    return values;
}
} // namespace

TEST (ValueTextEquivalence, FrameworkFreeTextsMatchTheFrameworkTextsEverywhere)
{
    long long compared = 0, differing = 0;
    for (int i = 0; i < velk::kNumParams; ++i)
    {
        const velk::ParamInfo& row = velk::paramTable()[i];
        for (float v : valuesFor (row))
        {
            const juce::String before = ::valueToText (row, v);
            const std::string after = velk::valueToText (row, v);
            ++compared;
            if (before.toStdString() != after)
            {
                if (++differing <= 20)
                    ADD_FAILURE() << row.id << " " << std::hexfloat << v << ": framework \"" << before
                                  << "\", framework-free \"" << after << "\"";
            }
        }
    }
    std::printf ("compared %lld texts, %lld differ\n", compared, differing);
    EXPECT_EQ (differing, 0);
    EXPECT_GT (compared, 1000000);
}
