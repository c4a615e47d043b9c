// The benchmark's workloads: events in time order, and a scenario that means
// twelve voices sounds twelve, while one that does not is refused.

#include "bench/Scenarios.h"

#include <gtest/gtest.h>

using namespace velk;

TEST (BenchScenarios, EventsAreInTimeOrder)
{
    auto all = bench::scenarios (1.0);
    for (const auto& sweep : {bench::voiceSweep (1.0), bench::blockSweep (1.0)})
        all.insert (all.end(), sweep.begin(), sweep.end());
    for (const auto& s : all)
        for (size_t i = 1; i < s.events.size(); ++i)
            ASSERT_LE (s.events[i - 1].seconds, s.events[i].seconds) << s.name << ", event " << i;
}

TEST (BenchScenarios, TwelveHeldNotesSoundTwelveVoicesAndAMissedWorkloadIsRefused)
{
    bench::Scenario twelve;
    for (const auto& s : bench::scenarios (0.25))
        if (s.name == "poly12-init")
            twelve = s;
    ASSERT_EQ (twelve.expectedVoices, 12.0);
    const auto m = bench::measure (twelve, 0.25, 48000.0);
    EXPECT_EQ (m.meanVoices, 12.0);
    EXPECT_TRUE (bench::metWorkload (twelve, m));

    // Each note's on and off stored in turn, as a careless builder would: a player
    // stops at the first future event, so only the first note ever sounds.
    bench::Scenario careless = twelve;
    careless.events.clear();
    for (int note : {48, 52, 55, 59, 62, 65, 69, 72, 76, 79, 83, 86})
    {
        careless.events.push_back ({0.0, note, 0.8f, true});
        careless.events.push_back ({1.25, note, 0.0f, false});
    }
    const auto missed = bench::measure (careless, 0.25, 48000.0);
    EXPECT_LT (missed.meanVoices, 2.0);
    EXPECT_FALSE (bench::metWorkload (careless, missed));
}

// Each row of the block sweep runs in its own block size with twelve voices; a
// measurement taken in another block size is not that row's workload.
TEST (BenchScenarios, TheBlockSweepRunsInItsBlockSizesAndAnotherSizeIsRefused)
{
    const auto sweep = bench::blockSweep (0.1);
    ASSERT_EQ (sweep.size(), 5u);
    for (const auto& s : sweep)
    {
        const auto m = bench::measure (s, 0.1, 48000.0);
        EXPECT_EQ (m.blockSize, s.blockSize) << s.name;
        EXPECT_EQ (m.meanVoices, 12.0) << s.name;
        EXPECT_TRUE (bench::metWorkload (s, m)) << s.name;
    }

    bench::Scenario other = sweep.front();
    other.blockSize = 512;
    EXPECT_FALSE (bench::metWorkload (sweep.front(), bench::measure (other, 0.1, 48000.0)));
}
