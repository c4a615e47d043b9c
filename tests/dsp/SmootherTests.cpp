// The smoother's run over a stretch: once a step leaves its value in place it
// writes the value instead of stepping, and the samples must be the very ones
// that stepping gives.

#include "dsp/DspMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using tinmoor::OnePole;
using tinmoor::Smoother;

namespace
{
struct Stretch
{
    float target;
    float share; // a, the one-pole's step share
    int samples;
};

// Runs the stretches through run() in chunks of `chunk` and through plain
// per-sample steps; returns the samples of both.
void render (const std::vector<Stretch>& stretches, float start, int chunk, std::vector<float>& run,
             std::vector<float>& stepped)
{
    Smoother s;
    s.start (start);
    OnePole plain;
    plain.value = start;
    for (const auto& st : stretches)
        for (int done = 0; done < st.samples; done += chunk)
        {
            const int n = std::min (chunk, st.samples - done);
            std::vector<float> out ((size_t) n);
            s.run (st.target, st.share, out.data(), n);
            run.insert (run.end(), out.begin(), out.end());
            for (int i = 0; i < n; ++i)
                stepped.push_back (plain.step (st.target, st.share));
        }
}
} // namespace

TEST (Smoother, RunGivesTheSamplesOfSteppingEverySample)
{
    const float a = tinmoor::onePoleForTime (0.004f, 48000.0f); // the engine's 4 ms controls
    struct Row
    {
        const char* what;
        float start;
        std::vector<Stretch> stretches;
    };
    const Row rows[] = {
        {"at its target from the start", 0.7f, {{0.7f, a, 3000}}},
        {"a glide that comes to rest", 0.2f, {{0.9f, a, 6000}}},
        {"to rest, then a new target", 0.2f, {{0.9f, a, 6000}, {0.3f, a, 6000}}},
        {"a glide to zero, through the smallest numbers", 1.0f, {{0.0f, a, 40000}}},
        {"at rest, then another share", 0.5f, {{0.5f, a, 100}, {0.25f, a, 20}, {0.25f, 0.5f, 200}}},
        {"a target that changes every few samples", 0.0f, {{1.0f, a, 7}, {-1.0f, a, 5}, {1.0f, a, 9}, {0.5f, a, 5000}}},
        {"a target that is not a number", 0.5f, {{0.5f, a, 50}, {NAN, a, 50}, {0.5f, a, 50}}},
    };
    for (const auto& row : rows)
        for (int chunk : {1, 16, 32})
        {
            SCOPED_TRACE (testing::Message() << row.what << ", chunks of " << chunk);
            std::vector<float> run, stepped;
            render (row.stretches, row.start, chunk, run, stepped);
            ASSERT_EQ (run.size(), stepped.size());
            for (size_t i = 0; i < run.size(); ++i)
                if (! (run[i] == stepped[i] || (std::isnan (run[i]) && std::isnan (stepped[i]))))
                {
                    ADD_FAILURE() << "sample " << i << ": run " << run[i] << ", stepped " << stepped[i];
                    break;
                }
        }
}

// A 4 ms glide at 48 kHz over half of full scale: each step takes 0.52 % of the
// distance, which stops moving a value near 1 once the distance is below half its
// spacing (6e-8) over that share, about 6e-6: ln (0.5 / 6e-6) / 0.0052, some 2200
// samples. It must then rest, and leave its rest for a new target or share.
TEST (Smoother, ComesToRestAfterItsGlideAndLeavesItForANewTarget)
{
    const float a = tinmoor::onePoleForTime (0.004f, 48000.0f);
    Smoother s;
    s.start (0.5f);
    std::vector<float> out (32);
    int samples = 0;
    while (! s.restsAt (1.0f, a) && samples < 48000)
    {
        s.run (1.0f, a, out.data(), 32);
        samples += 32;
    }
    EXPECT_GT (samples, 1500);
    EXPECT_LT (samples, 3000);
    EXPECT_NEAR (s.value, 1.0f, 1e-5f);
    EXPECT_FALSE (s.restsAt (0.9f, a));
    EXPECT_FALSE (s.restsAt (1.0f, 2.0f * a));
}
