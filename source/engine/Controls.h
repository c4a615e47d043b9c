#pragma once

// The controls that are smoothed per sample (4 ms one-pole) so they never step:
// each glides to its target from the first call after a prepare, which starts
// them at their targets; the pitch bend glides on from wherever it is.

#include "dsp/DspMath.h"

namespace velk
{

struct Smoothed
{
    tinmoor::Smoother cutoffLog2, reso, o1level, o2level, sub, noise, ring, fm, gain, ens, fdrive, bend;

    Smoothed() noexcept
    {
        cutoffLog2.value = 11.0f;
        bend.snapPending = false;
    }

    // Every control but the bend starts at its next target.
    void arm() noexcept
    {
        for (tinmoor::Smoother* s :
             {&cutoffLog2, &reso, &o1level, &o2level, &sub, &noise, &ring, &fm, &gain, &ens, &fdrive})
            s->arm();
    }
};

} // namespace velk
