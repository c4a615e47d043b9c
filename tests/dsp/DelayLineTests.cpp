#include "dsp/DelayLine.h"

#include <gtest/gtest.h>

using tinmoor::DelayLine;

namespace
{
// Writes 0, 1, 2, ... so the sample d behind the write position is (count - d).
DelayLine ramp (int size, int count)
{
    DelayLine line;
    line.resize (size);
    for (int i = 0; i < count; ++i)
        line.write ((float) i);
    return line;
}
} // namespace

TEST (DelayLine, IntegerDelaysReturnTheWrittenSample)
{
    auto line = ramp (64, 100); // wraps past the end once
    for (int d = 1; d <= 60; ++d)
        EXPECT_FLOAT_EQ (line.readCubic ((float) d), (float) (100 - d)) << "d " << d;
}

TEST (DelayLine, CubicReadIsExactOnARampBetweenSamples)
{
    // Catmull-Rom reproduces straight lines, so a fractional read of a ramp is exact.
    auto line = ramp (64, 40);
    EXPECT_NEAR (line.readCubic (2.25f), 40.0f - 2.25f, 1e-4f);
    EXPECT_NEAR (line.readCubic (10.5f), 40.0f - 10.5f, 1e-4f);
}

TEST (DelayLine, DelayIsLimitedToOneAndSizeMinusFour)
{
    auto line = ramp (32, 32);
    EXPECT_FLOAT_EQ (line.readCubic (0.0f), line.readCubic (1.0f));
    EXPECT_FLOAT_EQ (line.readCubic (-5.0f), 31.0f);
    EXPECT_FLOAT_EQ (line.readCubic (1000.0f), line.readCubic (28.0f));
    EXPECT_FLOAT_EQ (line.readCubic (28.0f), 32.0f - 28.0f);
}

TEST (DelayLine, ResizeClearsAndRewinds)
{
    auto line = ramp (16, 10);
    line.resize (24);
    EXPECT_EQ (line.size(), 24);
    EXPECT_EQ (line.writePos, 0);
    for (float v : line.buffer)
        EXPECT_EQ (v, 0.0f);
}
