/*
 * Holds the smoothed controls both as named floats and as one array, so Engine::process can step
 * them by index and read them by name; member order must match the target indices filled in
 * beginCall.
 */
#pragma once

namespace velk::reference
{

// Per-sample smoothed controls (4 ms one-pole), in the engine's fixed order.
struct Smoothed
{
    float cutoffLog2 = 11.0f;
    float reso = 0.0f;
    float o1level = 0.0f;
    float o2level = 0.0f;
    float sub = 0.0f;
    float noise = 0.0f;
    float ring = 0.0f;
    float fm = 0.0f;
    float gain = 0.0f;
    float ens = 0.0f;
    float fdrive = 0.0f;
    float bend = 0.0f;

    static constexpr int count = 12;
    float* data() noexcept { return &cutoffLog2; }
    const float* data() const noexcept { return &cutoffLog2; }
};

static_assert (sizeof (Smoothed) == Smoothed::count * sizeof (float), "Smoothed is a plain array of floats");

} // namespace velk::reference
