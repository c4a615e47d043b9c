// The master stage: the soft limiter's curve and ceiling, the output peak it
// reports, and what a non-finite voice sum does.

#include "engine/Effects.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace velk;
using velk::test::EngineFixture;
using velk::test::peak;
using velk::test::rms;
using velk::test::sine;

TEST (Master, SoftClipCurve)
{
    struct Row
    {
        float in;
        double expected;
    };
    const Row rows[] = {
        {0.0f, 0.0},
        {0.5f, 0.5 * 27.25 / 29.25},
        {1.0f, 28.0 / 36.0},
        {-1.0f, -28.0 / 36.0},
        {3.0f, 1.0},
        {10.0f, 1.0},
        {-4.0f, -1.0},
        {std::numeric_limits<float>::infinity(), 1.0},
        {-std::numeric_limits<float>::infinity(), -1.0},
    };
    for (const auto& row : rows)
        EXPECT_NEAR (softClip (row.in), row.expected, 1e-6) << row.in;
    EXPECT_TRUE (std::isnan (softClip (std::numeric_limits<float>::quiet_NaN())));
}

TEST (Master, FullScaleSineAtPlus12DbIsARoundedSquareWithinOne)
{
    const float gain = std::pow (10.0f, 12.0f / 20.0f); // about 3.981
    auto left = sine (4800, 100.0, 1.0f), right = sine (4800, 150.0, -1.0f);
    const float outPeak = masterStage (left.data(), right.data(), (int) left.size(), gain, gain);

    EXPECT_FLOAT_EQ (outPeak, 1.0f);
    EXPECT_LE (peak (left), 1.0f);
    EXPECT_LE (peak (right), 1.0f);
    // |3.98 sin| passes 3 (exactly +-1 out) over 1 - (2/pi) asin(3 / 3.98) = 45.6 % of a cycle.
    size_t flat = 0;
    for (float v : left)
        flat += std::abs (v) == 1.0f ? 1 : 0;
    EXPECT_NEAR ((double) flat / (double) left.size(), 0.456, 0.01);

    // Quiet material passes at the gain: -6 dB of 0.1 is about 0.0501.
    std::vector<float> l (1, 0.1f), r (1, -0.1f);
    masterStage (l.data(), r.data(), 1, std::pow (10.0f, -6.0f / 20.0f), std::pow (10.0f, -6.0f / 20.0f));
    EXPECT_NEAR (l[0], 0.0501f, 2e-4f);
    EXPECT_NEAR (r[0], -0.0501f, 2e-4f);
}

TEST (Master, OutputPeakFallsByATenthPerCallInSilence)
{
    EngineFixture f;
    f.set ("dmix", 0.0f);
    f.set ("rmix", 0.0f);
    f.engine->outputPeak = 1.0f;
    float left[64], right[64];
    f.engine->process (left, right, 64);
    EXPECT_FLOAT_EQ (f.engine->outputPeak, 0.9f);
    f.engine->process (left, right, 0); // an empty stretch decays it too
    EXPECT_FLOAT_EQ (f.engine->outputPeak, 0.81f);
    for (int k = 0; k < 300; ++k)
        f.engine->process (left, right, 64);
    EXPECT_GE (f.engine->outputPeak, 0.0f);
    EXPECT_LT (f.engine->outputPeak, 1e-12f);
}

TEST (Master, ANonFiniteVoiceSumSilencesVoicesAndLeavesTheTails)
{
    // A NaN velocity amount turns every sounding voice's output into NaN.
    struct Row
    {
        const char* what;
        float dmix, rmix;
    };
    for (const Row row : {Row{"effects off", 0.0f, 0.0f}, Row{"echo on", 0.6f, 0.0f}, Row{"reverb on", 0.0f, 0.6f}})
    {
        EngineFixture f (48000.0, 256);
        f.set ("dmix", row.dmix);
        f.set ("dfb", 0.6f);
        f.set ("rmix", row.rmix);
        f.set ("ens", 0.0f); // no chorus memory of the notes after the guard
        f.noteOn (60);
        f.noteOn (64);
        f.render (256);
        ASSERT_EQ (f.engine->numActiveVoices(), 2) << row.what;

        // A loud burst straight into the tails, with the settings the engine uses.
        Engine& e = *f.engine;
        std::vector<float> burstL = sine (256, 300.0, 0.5f), burstR = burstL;
        e.echo.process (burstL.data(), burstR.data(), 256, echoSettings (e.params, e.delayMs()));
        e.reverb.run (burstL.data(), burstR.data(), 256, reverbSettings (e.params));

        f.set ("avel", std::numeric_limits<float>::quiet_NaN());
        f.clearOutput();
        f.render (1);
        EXPECT_EQ (e.numActiveVoices(), 0) << row.what << ": every voice stops at once";
        f.set ("avel", 0.0f);
        f.render (48000);

        EXPECT_TRUE (velk::test::allFinite (f.left) && velk::test::allFinite (f.right)) << row.what;
        if (row.dmix == 0.0f && row.rmix == 0.0f)
        {
            EXPECT_EQ (f.left[0], 0.0f) << row.what;
            EXPECT_EQ (peak (f.left), 0.0f) << row.what;
            EXPECT_EQ (peak (f.right), 0.0f) << row.what;
        }
        if (row.dmix > 0.0f)
        {
            // The notes (echo samples 0 .. 255) and the burst (256 .. 511) went in
            // before the guard at 512: their echo (1/8 at 120 bpm = 12000
            // samples, + 2) comes back at 11490 .. 12002 here, nothing before.
            EXPECT_EQ (peak (f.left, 0, 11488), 0.0f) << row.what;
            EXPECT_GT (peak (f.left, 11746, 12002), 0.05f) << row.what << ": echo repeat";
        }
        if (row.rmix > 0.0f)
        {
            EXPECT_GT (rms (f.left, 0, 4800), 1e-3f) << row.what << ": reverb tail";
        }
    }
}

// ---------------------------------------------------------------- colour
