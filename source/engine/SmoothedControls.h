#pragma once

// The controls that are smoothed per sample (4 ms one-pole) so they never step:
// each glides to its target from the first call after a prepare, which starts
// them at their targets; the pitch bend glides on from wherever it is.

#include "dsp/DspMath.h"

// One row per smoothed control: its name, and the parameter whose value is its
// target unless the engine derives one (cutoffLog2, gain and bend are derived).
// Everything that holds or steps a control iterates this list.
// clang-format off
#define VELK_SMOOTHED_CONTROLS(X) \
    X(cutoffLog2, cutoff) /* log2 of the cutoff in Hz */ \
    X(reso, reso) \
    X(o1level, o1level) \
    X(o2level, o2level) \
    X(sub, sub) \
    X(noise, noise) \
    X(ring, ring) \
    X(fm, fm) \
    X(gain, volume) /* linear, from dB */ \
    X(ens, ens) \
    X(fdrive, fdrive) \
    X(bend, bend) /* semitones: the range times the wheel */
// clang-format on

namespace velk
{

// A value per smoothed control.
template <class T> struct PerControl
{
#define VELK_CONTROL_FIELD(name, param) T name;
    VELK_SMOOTHED_CONTROLS (VELK_CONTROL_FIELD)
#undef VELK_CONTROL_FIELD
};

struct Smoothed : PerControl<tinmoor::Smoother>
{
    static constexpr float kSeconds = 0.004f; // every control's time constant

    Smoothed() noexcept
    {
        cutoffLog2.value = 11.0f;
        bend.snapPending = false;
    }

    // Every control but the bend starts at its next target.
    void arm() noexcept
    {
#define VELK_CONTROL_ARM(name, param) name.arm();
        VELK_SMOOTHED_CONTROLS (VELK_CONTROL_ARM)
#undef VELK_CONTROL_ARM
        bend.snapPending = false;
    }
};

} // namespace velk
