#pragma once

// A 5 Hz one-pole high-pass on the stereo voice sum: VOX waves and asymmetric
// waves through the drive carry DC, which would waste headroom and feed the echo
// and the reverb, while 5 Hz touches nothing audible.

#include "dsp/DspMath.h"

namespace velk
{

struct DcBlocker
{
    float coef = 0.0f;
    tinmoor::OnePole low[2]; // the DC that is removed, per side

    void prepare (float sampleRate) noexcept
    {
        coef = tinmoor::onePoleForHz (5.0f, sampleRate);
        reset();
    }

    void reset() noexcept { low[0].value = low[1].value = 0.0f; }

    void process (float& left, float& right) noexcept
    {
        left -= low[0].stepToRest (left, coef);
        right -= low[1].stepToRest (right, coef);
    }
};

} // namespace velk
