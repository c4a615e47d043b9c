#pragma once

#include "DelayLine.h"

namespace tinmoor::reverb
{

struct Params
{
    int type = 2;
    float decay = 3.0f;
    float preDelayMs = 20.0f;
    float tone = 0.5f;
    float modulation = 0.35f;
    float lowCutHz = 110.0f;
    float width = 1.2f;
    float mix = 0.0f;
    float levelDb = 0.0f;
    bool freeze = false;
    bool enabled = false;
};

class Engine
{
public:
    void prepare (float newSampleRate, int blockSize);
    // In place; numSamples must not exceed chunkSize().
    void run (float* left, float* right, int numSamples, const Params& params) noexcept;
    int chunkSize() const noexcept { return maxChunk; }

    float sampleRate = 48000.0f;
    int maxChunk = 64;
};

} // namespace tinmoor::reverb
