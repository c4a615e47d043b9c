#pragma once

#include "DelayLine.h"

namespace tinmoor::echo
{

enum class Mode : int
{
    Tape = 1,
    Clean = 2,
    Ping = 3
};

struct Params
{
    float timeMs = 375.0f;
    float feedback = 0.0f;
    float tone = 0.5f;
    float wow = 0.0f;
    float width = 1.0f;
    float mix = 0.0f;
    bool active = false;
    Mode mode = Mode::Clean;
};

class Engine
{
public:
    void prepare (float newSampleRate);
    // In place over numSamples samples.
    void process (float* left, float* right, int numSamples, const Params& params) noexcept;

    float sampleRate = 48000.0f;
    DelayLine lines[2];
};

} // namespace tinmoor::echo
