#include "Echo.h"

namespace tinmoor::echo
{

void Engine::prepare (float newSampleRate)
{
    sampleRate = newSampleRate;
    for (auto& line : lines)
        line.resize ((int) (2.7f * sampleRate) + 4);
}

void Engine::process (float*, float*, int, const Params&) noexcept {}

} // namespace tinmoor::echo
