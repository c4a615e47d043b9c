#pragma once

// What the voice blocks read of one chunk besides their own lanes, per sample and
// shared by every voice.

#include "engine/SmoothedControls.h"
#include "engine/voice/Lanes.h"
#include "engine/voice/VoiceCall.h"

namespace velk
{

// The smoothed controls, the LFO and the filter factors of each sample of a chunk.
struct ChunkControls : PerControl<float[kChunk]>
{
    float lfo[kChunk]; // the global LFO's value after its step

    // Per-call settings that glide across the call from where the last one left
    // them; filled only while `gliding`, otherwise they hold at the VoiceCall's values.
    bool gliding = false;
#define VELK_RAMPED_ROW(name) float name[kChunk];
    VELK_RAMPED_SETTINGS (VELK_RAMPED_ROW)
#undef VELK_RAMPED_ROW

    // Drive and filter factors from the smoothed reso and drive.
    float k1[kChunk], k2[kChunk], bandGain[kChunk], driveGain[kChunk], driveComp[kChunk];
};

} // namespace velk
