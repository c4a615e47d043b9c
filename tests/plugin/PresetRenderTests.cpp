/*
 * Renders each factory preset through its own processor at 48 kHz, checks both output channels,
 * and writes a WAV file once a check has failed.
 */
#include "common/Drive.h"
#include "engine/Presets.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

// Every factory preset, played with a pattern that suits it, is finite, within
// the limiter's bound, audible and free of DC.
TEST (PresetRenders, EveryPresetIsFiniteBoundedAudibleAndCentred)
{
    const auto& bank = velk::presets();
    // One float step above 1.0, so a peak that rounds up by a single step still passes.
    const float bound = std::nextafter (1.0f, 2.0f);
    for (size_t i = 0; i < bank.size(); ++i)
    {
        SCOPED_TRACE (bank[i].name);
        auto p = velk::drive::makeProcessor (48000.0, 512);
        p->setCurrentProgram ((int) i);
        const auto events = velk::patterns::forCategory (bank[i].category);
        const auto out = velk::drive::render (*p, events, velk::patterns::endTime (events) + 1.0, 512);

        for (const auto* channel : {&out.left, &out.right})
        {
            EXPECT_TRUE (velk::test::allFinite (*channel));
            EXPECT_LE (velk::test::peak (*channel), bound);
            EXPECT_GT (velk::test::rmsDb (*channel), -50.0f);
            // The 0.0 start value keeps the sum in double; a float sum would gather rounding
            // error.
            const double mean = std::accumulate (channel->begin(), channel->end(), 0.0) / (double) channel->size();
            EXPECT_LT (std::abs (mean), 0.01);
        }
        // HasFailure covers the whole test so far, so presets after the first failing one are
        // written too.
        if (::testing::Test::HasFailure())
            velk::test::writeWav ("preset-" + std::to_string (i) + ".wav", out.left, &out.right, 48000.0f);
    }
}
