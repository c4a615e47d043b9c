#include "Engine.h"

#include <algorithm>
#include <cmath>

namespace velk
{

void Engine::colour (float&, float&) noexcept {}

float Engine::delayMs() const noexcept { return params[pid::dtime]; }

void Engine::runEffects (float* left, float* right, int numSamples) noexcept
{
    // Master: the gain reached at the stretch's last sample, then the soft limiter.
    const float g = smoothed.gain;
    float peak = 0.0f;
    for (int j = 0; j < numSamples; ++j)
    {
        left[j] = softClip (left[j] * g);
        right[j] = softClip (right[j] * g);
        peak = std::max (peak, std::max (std::abs (left[j]), std::abs (right[j])));
    }
    outputPeak = std::max (0.9f * outputPeak, peak);
}

} // namespace velk
