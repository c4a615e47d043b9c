#pragma once

// Drives the real processor through processBlock the way a host does.

#include "common/Patterns.h"
#include "plugin/Processor.h"

#include <memory>
#include <vector>

namespace velk::drive
{

std::unique_ptr<VelkProcessor> makeProcessor (double sampleRate, int blockSize);

void setParameter (VelkProcessor& processor, const char* id, float plainValue);

struct Stereo
{
    std::vector<float> left, right;
};

// Plays the events and renders `seconds` of audio in blocks of blockSize.
Stereo render (VelkProcessor& processor, const std::vector<patterns::NoteEvent>& events, double seconds, int blockSize);

} // namespace velk::drive
