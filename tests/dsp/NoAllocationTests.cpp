// Counts the heap allocations and locks made while the effects run after
// prepare: there must be none, as on the audio thread.

#include "dsp/Echo.h"
#include "dsp/Reverb.h"
#include "engine/Colour.h"
#include "engine/Effects.h"
#include "tests/support/HeapAndLockCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

// One set of effects lives through all 96 blocks (3 echo modes, 4 reverb types, 8 blocks each), so
// changing mode or type on a running instance is counted along with steady processing.
TEST (NoAllocation, EchoReverbColourAndMasterRunWithoutHeapOrLocks)
{
    constexpr int kBlock = 256;
    tinmoor::echo::Echo echo;
    tinmoor::reverb::Reverb reverb;
    echo.prepare (48000.0f);
    reverb.prepare (48000.0f, kBlock);
    velk::Ensemble ensemble;
    ensemble.prepare (48000.0f);
    velk::Grit grit;

    // Sized before the counted lambda because constructing a vector allocates; inside, the buffers
    // are only written in place.
    std::vector<float> left (kBlock), right (kBlock);
    const velk::test::Counted counted = velk::test::countHeapAndLocks (
        [&]
        {
            for (int mode = 1; mode <= 3; ++mode)
                for (const auto type : {tinmoor::reverb::Type::spring, tinmoor::reverb::Type::plate,
                                        tinmoor::reverb::Type::hall, tinmoor::reverb::Type::shimmer})
                    for (int block = 0; block < 8; ++block)
                    {
                        for (int i = 0; i < kBlock; ++i)
                        {
                            // The phase runs on across the 8 blocks of a type: block 1 starts at
                            // sample 256, where block 0 stopped after 255. The right side is the
                            // left inverted, so the two channels differ.
                            float l = std::sin (0.05f * (float) (block * kBlock + i)), r = -l;
                            grit.process (0.6f, l, r);
                            left[(size_t) i] = l;
                            right[(size_t) i] = r;
                        }
                        float amounts[velk::Ensemble::kMaxRun];
                        std::fill (std::begin (amounts), std::end (amounts), 0.5f);
                        // The amounts array holds kMaxRun values, so the block is cut into runs no
                        // longer than that, and the minimum shortens the last one if kBlock is not
                        // a multiple.
                        for (int i = 0; i < kBlock; i += velk::Ensemble::kMaxRun)
                            ensemble.process (amounts, 1.0f, 48000.0f, left.data() + i, right.data() + i,
                                              std::min (velk::Ensemble::kMaxRun, kBlock - i));
                        tinmoor::echo::Settings e;
                        e.mode = (tinmoor::echo::Mode) mode;
                        e.feedback = 0.9f;
                        e.mix = 0.5f;
                        e.wow = 0.35f;
                        e.active = true;
                        echo.process (left.data(), right.data(), kBlock, e);
                        tinmoor::reverb::Settings p;
                        p.type = type;
                        p.mix = 0.5f;
                        p.enabled = true;
                        reverb.run (left.data(), right.data(), kBlock, p);
                        // A second call on the same instance takes the path without a right
                        // channel, and with 128 samples a length below the prepared 256.
                        reverb.run (left.data(), nullptr, kBlock / 2, p);
                        velk::masterStage (left.data(), right.data(), kBlock, 2.0f, 2.0f);
                    }
        });
    // Checked after the counted call returns, so whatever the test macros allocate themselves
    // stays out of the count.
    EXPECT_EQ (counted.allocations, 0);
    EXPECT_TRUE (counted.locks.empty());
}
