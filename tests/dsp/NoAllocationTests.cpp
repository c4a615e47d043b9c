// Counts heap allocations made while the effects run after prepare: there must
// be none. The global operator new of this test program is replaced by a
// counting one for that purpose.

#include "dsp/Echo.h"
#include "dsp/Reverb.h"
#include "engine/Colour.h"
#include "engine/Effects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace
{
std::atomic<long> allocations{0};
std::atomic<bool> counting{false};

void* allocate (std::size_t size)
{
    if (counting.load())
        allocations.fetch_add (1);
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

struct CountAllocations
{
    CountAllocations()
    {
        allocations = 0;
        counting = true;
    }
    ~CountAllocations() { counting = false; }
};
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

TEST (NoAllocation, EchoReverbColourAndMasterRunWithoutTheHeap)
{
    constexpr int kBlock = 256;
    tinmoor::echo::Echo echo;
    tinmoor::reverb::Reverb reverb;
    echo.prepare (48000.0f);
    reverb.prepare (48000.0f, kBlock);
    velk::Ensemble ensemble;
    ensemble.prepare (48000.0f);
    velk::Grit grit;

    std::vector<float> left (kBlock), right (kBlock);
    {
        CountAllocations scope;
        for (int mode = 1; mode <= 3; ++mode)
            for (const auto type : {tinmoor::reverb::Type::spring, tinmoor::reverb::Type::plate,
                                    tinmoor::reverb::Type::hall, tinmoor::reverb::Type::shimmer})
                for (int block = 0; block < 8; ++block)
                {
                    for (int i = 0; i < kBlock; ++i)
                    {
                        float l = std::sin (0.05f * (float) (block * kBlock + i)), r = -l;
                        grit.process (0.6f, l, r);
                        left[(size_t) i] = l;
                        right[(size_t) i] = r;
                    }
                    float amounts[velk::Ensemble::kMaxRun];
                    std::fill (std::begin (amounts), std::end (amounts), 0.5f);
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
                    reverb.run (left.data(), nullptr, kBlock / 2, p);
                    velk::masterStage (left.data(), right.data(), kBlock, 2.0f, 2.0f);
                }
    }
    EXPECT_EQ (allocations.load(), 0);
}
