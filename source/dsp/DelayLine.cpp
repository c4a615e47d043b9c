#include "DelayLine.h"

#include <algorithm>
#include <cmath>

namespace tinmoor
{

void DelayLine::resize (int numSamples)
{
    buffer.assign ((std::size_t) (numSamples > 0 ? numSamples : 1), 0.0f);
    buffer.shrink_to_fit();
    samples = buffer.data();
    length = (int) buffer.size();
    stash.clear();
    stash.shrink_to_fit();
    writePos = runStart = runLength = 0;
}

void DelayLine::resizeWithin (float* storage, int numSamples)
{
    buffer.clear();
    buffer.shrink_to_fit();
    samples = storage;
    length = numSamples;
    stash.clear();
    stash.shrink_to_fit();
    std::fill (samples, samples + length, 0.0f);
    writePos = runStart = runLength = 0;
}

void DelayLine::clear() noexcept
{
    if (! shared())
        std::fill (samples, samples + length, 0.0f);
    writePos = runStart = runLength = 0;
}

void DelayLine::share (DelayLine& owner, int maxRun)
{
    buffer.clear();
    buffer.shrink_to_fit();
    samples = owner.samples;
    length = owner.length;
    stash.assign ((std::size_t) std::max (1, std::min (maxRun, length)), 0.0f);
    writePos = runStart = owner.writePos;
    runLength = 0;
}

// Positions since runStart: [0, done) hold what the owner wrote there; this
// line's own samples wait in the stash. Swapped, and the owner's next n samples
// saved, this line reads its own past and writes freely.
void DelayLine::beginRun (int n) noexcept
{
    if (! shared())
        return;
    const int room = (int) stash.size();
    const int done = std::min ((int) (((long long) writePos - runStart + length) % length), room);
    runLength = std::min (done + std::max (n, 0), room);
    for (int o = 0, p = runStart; o < runLength; ++o, p = p + 1 >= length ? 0 : p + 1)
    {
        const float mine = stash[(std::size_t) o];
        stash[(std::size_t) o] = samples[p];
        if (o < done)
            samples[p] = mine;
    }
}

// Gives the owner back its samples and keeps this line's in the stash.
void DelayLine::endRun() noexcept
{
    for (int o = 0, p = runStart; o < runLength; ++o, p = p + 1 >= length ? 0 : p + 1)
        std::swap (stash[(std::size_t) o], samples[p]);
    runLength = 0;
}

} // namespace tinmoor
