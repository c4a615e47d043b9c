// The colour stage on the voice sum: grit's hold and quantiser, the ensemble's
// width and delays, and the engine running both.

#include "engine/Colour.h"
#include "engine/Effects.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

using namespace velk;
using velk::test::EngineFixture;
using velk::test::peak;
using velk::test::rms;
using velk::test::sine;

namespace
{
constexpr float kRate = 48000.0f;

// The ensemble on its own, prepared as the engine prepares it.
struct EnsembleRig
{
    EnsembleRig() { ensemble.prepare (kRate); }

    // In stretches of up to 64 samples, as the engine runs it in its chunks.
    void run (float amount, float rate, std::vector<float>& left, std::vector<float>& right)
    {
        const std::vector<float> amounts (Ensemble::kMaxRun, amount);
        for (size_t i = 0; i < left.size(); i += Ensemble::kMaxRun)
        {
            const int n = (int) std::min (left.size() - i, (size_t) Ensemble::kMaxRun);
            ensemble.process (amounts.data(), rate, kRate, left.data() + i, right.data() + i, n);
        }
    }

    Ensemble ensemble;
};

} // namespace

TEST (Colour, GritHoldLengths)
{
    // A new sample every 1 + 14 crush^2 samples, the fraction carried over:
    // 15 at 1, alternately 4 and 5 at 0.5, 1 or 2 (1.875 on average) at 0.25.
    struct Row
    {
        float crush;
        double hold;
    };
    for (const Row row : {Row{1.0f, 15.0}, Row{0.5f, 4.5}, Row{0.25f, 1.875}, Row{0.8f, 9.96}})
    {
        Grit g{0.0f, {-100.0f, 100.0f}}; // off the ramp: marks "nothing taken yet"
        std::vector<size_t> taken;       // input index behind each new output value
        for (size_t i = 0; i < 600; ++i)
        {
            float l = 0.0625f * (float) i, r = -l; // a ramp on the coarsest grid: every sample distinct
            g.process (row.crush, l, r);
            if (l == -100.0f)
                continue;
            const size_t from = (size_t) std::lround (l / 0.0625f);
            ASSERT_LE (from, i);
            if (taken.empty() || from != taken.back())
                taken.push_back (from);
            EXPECT_FLOAT_EQ (r, -l);
        }
        ASSERT_GT (taken.size(), 30u) << row.crush;
        std::set<size_t> lengths;
        for (size_t k = 1; k < taken.size(); ++k)
            lengths.insert (taken[k] - taken[k - 1]);
        EXPECT_EQ (*lengths.begin(), (size_t) std::floor (row.hold)) << row.crush;
        EXPECT_EQ (*lengths.rbegin(), (size_t) std::ceil (row.hold)) << row.crush;
        const double average = (double) (taken.back() - taken.front()) / (double) (taken.size() - 1);
        EXPECT_NEAR (average, row.hold, 0.05) << row.crush;
        EXPECT_EQ (taken.front() + 1, (size_t) std::ceil (row.hold)) << "first new sample after one hold";
    }

    // At 0.5 the pattern is exactly 4, 5, 4, 5, ...
    Grit g;
    std::vector<size_t> changes;
    float previous = 0.0f;
    for (size_t i = 0; i < 60; ++i)
    {
        float l = 0.0625f * (float) (i + 1), r = l;
        g.process (0.5f, l, r);
        if (l != previous)
            changes.push_back (i);
        previous = l;
    }
    for (size_t k = 1; k < changes.size(); ++k)
        EXPECT_EQ (changes[k] - changes[k - 1], k % 2 == 1 ? 4u : 5u) << k;
}

TEST (Colour, GritQuantiserGrid)
{
    // Grid 2^(11 crush - 15); nearest step, halves away from zero.
    struct Row
    {
        float crush, in;
        double expected;
    };
    const double q05 = std::pow (2.0, 9.5);
    const Row rows[] = {
        {1.0f, 0.03125f, 0.0625},
        {1.0f, -0.03125f, -0.0625},
        {1.0f, 0.03f, 0.0},
        {1.0f, 0.7f, 11.0 / 16.0},
        {1.0f, -0.72f, -12.0 / 16.0},
        {0.5f, 0.5f, std::round (0.5 * q05) / q05},
        {0.5f, -0.3f, std::round (-0.3 * q05) / q05},
        {0.01f, 0.3f, std::round (0.3 * std::pow (2.0, 14.89)) / std::pow (2.0, 14.89)},
    };
    for (const auto& row : rows)
    {
        Grit g;
        float l = 0.0f, r = 0.0f;
        for (int k = 0; k < 16; ++k) // longer than the longest hold: the input has been taken
        {
            l = r = row.in;
            g.process (row.crush, l, r);
        }
        EXPECT_NEAR (l, row.expected, 1e-6) << "crush " << row.crush << " in " << row.in;
    }
}

TEST (Colour, OffSettingsPassAudioUnchanged)
{
    const auto input = sine (2000, 330.0, 0.8f);
    for (const float crush : {0.0f, 0.001f})
    {
        Grit g{3.0f, {0.25f, -0.25f}};
        for (float x : input)
        {
            float l = x, r = -x;
            g.process (crush, l, r);
            ASSERT_EQ (l, x) << crush;
            ASSERT_EQ (r, -x) << crush;
        }
        EXPECT_EQ (g.counter, 3.0f) << "nothing counts while off";
    }
    for (const float amount : {0.0f, 0.0005f})
    {
        EnsembleRig rig;
        std::vector<float> left (input), right (input);
        rig.run (amount, 0.6f, left, right);
        EXPECT_EQ (left, input) << amount;
        EXPECT_EQ (right, input) << amount;
        EXPECT_EQ (rig.ensemble.lines[0].writePos, 0) << "buffers and phases rest while off";
        EXPECT_EQ (rig.ensemble.phase[0], 0.0f);
    }
}

TEST (Colour, EnsembleMakesAMonoInputWide)
{
    EnsembleRig rig;
    const size_t n = 48000;
    std::vector<float> left = sine (n, 440.0, 0.5f), right = left;
    rig.run (0.35f, 0.6f, left, right);

    std::vector<float> difference (n);
    for (size_t i = 0; i < n; ++i)
        difference[i] = left[i] - right[i];
    // The two reads are a quarter cycle apart, 1.44 ms deep: the channels differ
    // by a good part of the wet (0.2625 of it).
    EXPECT_GT (rms (difference, 4800), 0.05f * rms (left, 4800));
    EXPECT_NEAR (rms (left, 4800) / rms (right, 4800), 1.0f, 0.1f);
}

TEST (Colour, EnsembleDelaysStayBetween6And12Ms)
{
    // At full amount the delay swings 9 +- 3.18 ms (depth 3 ms, fast part 6 %):
    // an impulse comes back only inside that window, on both sides.
    for (const float phase0 : {0.0f, 0.25f, 0.5f, 0.75f})
    {
        EnsembleRig rig;
        rig.ensemble.phase[0] = phase0;
        std::vector<float> left (1200, 0.0f), right (1200, 0.0f);
        left[0] = right[0] = 1.0f;
        rig.run (1.0f, 0.6f, left, right);

        EXPECT_FLOAT_EQ (left[0], 1.0f - 0.35f) << "dry part";
        const size_t early = (size_t) (0.00582f * kRate), late = (size_t) (0.01218f * kRate) + 2;
        for (const auto* x : {&left, &right})
        {
            EXPECT_EQ (peak (*x, 1, early), 0.0f) << phase0;
            EXPECT_EQ (peak (*x, late), 0.0f) << phase0;
            EXPECT_GT (peak (*x, early, late), 0.1f) << phase0;
        }
    }
}

TEST (Colour, EngineRunsGritAndEnsembleOnTheVoiceSum)
{
    // One centred voice, no echo or reverb: what grit and ensemble do shows
    // straight through the master stage (constant gain, monotonic limiter).
    auto play = [] (float crush, float ens)
    {
        EngineFixture f;
        f.set ("dmix", 0.0f);
        f.set ("rmix", 0.0f);
        f.set ("unison", 0.0f);
        f.set ("crush", crush);
        f.set ("ens", ens);
        f.noteOn (57);
        f.render (9600);
        return f;
    };

    // Grit at 1 holds every new sample for 15 samples.
    const auto gritty = play (1.0f, 0.0f);
    // Runs between changes, after the first change; two equal captures in a
    // row make a run of 30.
    std::set<size_t> runs;
    size_t start = 0;
    for (size_t i = 4801; i < gritty.left.size(); ++i)
        if (gritty.left[i] != gritty.left[i - 1])
        {
            if (start > 0)
                runs.insert (i - start);
            start = i;
        }
    ASSERT_FALSE (runs.empty()) << "the note sounds";
    EXPECT_EQ (*runs.begin(), 15u);
    for (size_t run : runs)
        EXPECT_EQ (run % 15, 0u) << run;

    // The ensemble turns the centred voice into two different channels.
    auto width = [] (const EngineFixture& f)
    {
        std::vector<float> d (f.left.size());
        for (size_t i = 0; i < d.size(); ++i)
            d[i] = f.left[i] - f.right[i];
        return rms (d, 4800) / std::max (rms (f.left, 4800), 1e-9f);
    };
    const auto dry = play (0.0f, 0.0f), chorus = play (0.0f, 1.0f);
    EXPECT_GT (rms (dry.left, 4800), 1e-3f) << "the note sounds";
    EXPECT_GT (width (chorus), 0.05f);
    EXPECT_GT (width (chorus), 10.0f * width (dry));
}
