#include "Reverb.h"

#include <algorithm>

namespace tinmoor::reverb
{

void Engine::prepare (float newSampleRate, int blockSize)
{
    sampleRate = newSampleRate;
    maxChunk = std::max (blockSize, 64);
}

void Engine::run (float*, float*, int, const Params&) noexcept {}

} // namespace tinmoor::reverb
