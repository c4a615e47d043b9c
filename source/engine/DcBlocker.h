#pragma once

// A 5 Hz one-pole high-pass on the stereo voice sum: VOX waves and asymmetric
// waves through the drive carry DC, which would waste headroom and feed the echo
// and the reverb, while 5 Hz touches nothing audible.

#include "engine/Shared.h"

namespace velk
{

struct DcBlocker
{
    float coef = 0.0f;
    float state[2] {};

    void prepare (float sampleRate) noexcept
    {
        coef = onePoleForHz (5.0f, sampleRate);
        reset();
    }

    void reset() noexcept { state[0] = state[1] = 0.0f; }

    void process (float& left, float& right) noexcept
    {
        state[0] += (left - state[0]) * coef;
        state[1] += (right - state[1]) * coef;
        left -= state[0];
        right -= state[1];
    }
};

} // namespace velk
