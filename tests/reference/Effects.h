#pragma once

// The stages around the echo and the reverb: grit and ensemble on the voice
// sum, the settings the engine hands to the two DSP components, and the master
// stage. Free functions over explicit state, so each stage can be driven alone.

#include "Echo.h"
#include "Reverb.h"

#include <vector>

namespace velk::reference
{

// Grit: a sample-and-hold whose hold length is 1 + 14 * crush^2 samples (the
// fraction carries over), rounding each new sample to a grid of 2^(11 crush - 15).
// Off at crush <= 0.001. counter and held are the stage's state.
void grit (float crush, float& counter, float (&held)[2], float& left, float& right) noexcept;

// Ensemble chorus: one modulated delay per channel (slow sine plus a small fast
// one, the right side a quarter cycle behind), wet outputs cross-mixed. amount is
// the smoothed `ens`; off at 0.0005 or below. buffer, write and phase are its state.
void ensemble (float amount, float rateHz, float sampleRate, std::vector<float> (&buffer)[2], int& write,
               float (&phase)[2], float& left, float& right) noexcept;

// Echo and reverb settings for one process call, from the engine's parameter snapshot.
tinmoor::echo::Params echoSettings (const float* params, float timeMs) noexcept;
tinmoor::reverb::Params reverbSettings (const float* params) noexcept;

// Master gain and soft limiter in place; returns the largest output magnitude (0 when empty).
float masterStage (float* left, float* right, int numSamples, float gain) noexcept;

} // namespace velk::reference
