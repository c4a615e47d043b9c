#include "Engine.h"

namespace velk
{

float Engine::lfoRateHz() const noexcept { return params[pid::lrate]; }

void Engine::stepLfo() noexcept {}

} // namespace velk
