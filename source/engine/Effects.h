#pragma once

// The settings the engine hands to the echo and the reverb, and the master stage.

#include "dsp/Echo.h"
#include "dsp/Reverb.h"

namespace velk
{

// Echo and reverb settings for one process call, from the engine's parameter snapshot.
tinmoor::echo::Settings echoSettings (const float* params, float timeMs) noexcept;
tinmoor::reverb::Settings reverbSettings (const float* params) noexcept;

// Master gain and soft limiter in place: the gain moves from fromGain to gain
// across the stretch, reaching gain at its last sample. Returns the largest
// output magnitude (0 when empty).
float masterStage (float* left, float* right, int numSamples, float fromGain, float gain) noexcept;

} // namespace velk
