#pragma once

// Voice state lives in lanes: lane k of every array belongs to voice k, so the
// voice blocks run several voices side by side in SIMD registers.

namespace velk
{

constexpr int kNumVoices = 12;
constexpr int kMaxUnison = 4;

// Voice lanes, padded to the widest vector (16 floats); lanes 12..15 stay idle.
constexpr int kLanes = 16;

// Samples the voice blocks run per pass; a process call is cut into chunks this long.
constexpr int kChunk = 32;

// One float per voice lane.
struct alignas (64) LaneFloats
{
    float v[kLanes]{};

    float& operator[] (int lane) noexcept { return v[lane]; }
    float operator[] (int lane) const noexcept { return v[lane]; }
    float* data() noexcept { return v; }
    const float* data() const noexcept { return v; }
};

// One float per voice lane and sample of a chunk: row i is sample i.
struct alignas (64) ChunkLanes
{
    float v[kChunk][kLanes];

    float* row (int i) noexcept { return v[i]; }
    const float* row (int i) const noexcept { return v[i]; }
};

// Bit k set for each lane k that a pass runs.
using LaneBits = unsigned int;

} // namespace velk
