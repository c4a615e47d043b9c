#include "dsp/DelayLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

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

// A line sharing its owner's buffer (the crossfade's old sound) must see exactly
// what a line of its own would: each writes different samples into the same
// places and reads them back, from one sample behind (whose cubic read reaches
// the samples about to be overwritten) to the furthest a sharer may read
// (size - maxRun - 3), over runs split into blocks of several lengths, the
// sharer running each block first.
TEST (DelayLine, ASharingLineReadsWhatALineOfItsOwnWould)
{
    constexpr int kSize = 200, kMaxRun = 50;
    const float delays[] = {1.0f, 1.3f, 2.7f, 17.25f, 60.0f, (float) (kSize - kMaxRun - 3)};
    for (const int block : {1, 7, 50})
    {
        DelayLine owner, sharer, alone, ownerAlone;
        owner.resize (kSize);
        ownerAlone.resize (kSize);
        alone.resize (kSize);
        sharer.share (owner, kMaxRun);
        // A history in both buffers, then the sharer takes the owner's state.
        for (int i = 0; i < 3 * kSize + 11; ++i)
        {
            owner.write (std::sin (0.1f * (float) i));
            ownerAlone.write (std::sin (0.1f * (float) i));
        }
        sharer.copyFrom (owner);
        alone.copyFrom (owner);

        // Each writes a signal of its own, fed back from its reads.
        float fedSharer = 0.0f, fedAlone = 0.0f, fedOwner = 0.0f, fedOwnerAlone = 0.0f;
        for (int start = 0; start < kMaxRun; start += block)
        {
            const int n = std::min (block, kMaxRun - start);
            sharer.beginRun (n);
            for (int i = start; i < start + n; ++i)
            {
                sharer.write (0.5f + 0.01f * (float) i + 0.3f * fedSharer);
                alone.write (0.5f + 0.01f * (float) i + 0.3f * fedAlone);
                fedSharer = fedAlone = 0.0f;
                for (float d : delays)
                {
                    const float a = sharer.readCubic (d), b = alone.readCubic (d);
                    ASSERT_EQ (a, b) << "block " << block << ", sample " << i << ", delay " << d;
                    fedSharer += a;
                    fedAlone += b;
                }
            }
            sharer.endRun();
            for (int i = start; i < start + n; ++i)
            {
                owner.write (-0.25f * (float) i + 0.2f * fedOwner);
                ownerAlone.write (-0.25f * (float) i + 0.2f * fedOwnerAlone);
                fedOwner = fedOwnerAlone = 0.0f;
                for (float d : delays)
                {
                    const float a = owner.readCubic (d), b = ownerAlone.readCubic (d);
                    ASSERT_EQ (a, b) << "owner, block " << block << ", sample " << i << ", delay " << d;
                    fedOwner += a;
                    fedOwnerAlone += b;
                }
            }
        }
    }
}
